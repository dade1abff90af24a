#pragma once

#include <QFuture>
#include <QPromise>

#include <functional>
#include <memory>

namespace quorvi {

// The one thread on which this process calls libatspi. libatspi is not
// thread-safe and answers a hung application only after its timeout, so its
// calls stay off the GUI thread, all on this one. The thread runs a GLib
// loop of its own, to which libatspi's bus connection is moved: its messages
// are handled there too, never on the GUI thread. It lives as long as the
// process.
class AtspiWorker
{
public:
    static AtspiWorker &instance();

    // Runs the task on the worker thread after every task posted before.
    void post(std::function<void()> task);

    // The work's result, once the worker has run it.
    template<typename T> QFuture<T> submit(std::function<T()> work)
    {
        auto promise = std::make_shared<QPromise<T>>();
        QFuture<T> future = promise->future();
        promise->start();
        post([promise, work = std::move(work)] {
            promise->addResult(work());
            promise->finish();
        });
        return future;
    }

    // Whether libatspi could be set up; call on the worker thread only.
    bool ensureAtspi();

    AtspiWorker(const AtspiWorker &) = delete;
    AtspiWorker &operator=(const AtspiWorker &) = delete;

private:
    AtspiWorker();
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace quorvi
