#pragma once

#include <QMetaObject>
#include <QObject>

#include <coroutine>
#include <memory>

namespace quorvi {

// Awaits the next emission of `signal` and resumes the coroutine on a later
// turn of the event loop, never inside the emission. QCoro's own signal
// awaiter resumes inside it, and when the resumed coroutine finishes (or
// awaits the same signal again) before the emission returns, the awaiter is
// used after its frame has gone. Never resumes if `sender` is destroyed
// first, so a caller keeps its own guard on whatever it returns to.
template<typename Sender, typename Signal> class NextSignal
{
public:
    NextSignal(Sender *sender, Signal signal)
        : m_sender(sender)
        , m_signal(signal)
    {}

    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> waiting) const
    {
        auto connection = std::make_shared<QMetaObject::Connection>();
        Sender *sender = m_sender;
        *connection = QObject::connect(m_sender, m_signal, m_sender, [connection, sender, waiting](auto &&...) {
            QObject::disconnect(*connection);
            QMetaObject::invokeMethod(
                sender, [waiting] { waiting.resume(); }, Qt::QueuedConnection);
        });
    }
    void await_resume() const noexcept {}

private:
    Sender *m_sender;
    Signal m_signal;
};

} // namespace quorvi
