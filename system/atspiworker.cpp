// libatspi pulls in GLib, whose headers use "signals" as a plain name: it
// has to come before any Qt header.
#include <atspi/atspi.h>

#include "atspiworker.h"

#include <thread>

namespace quorvi {

namespace {

// A hung application must not hold the worker for long.
constexpr int kAtspiTimeoutMs = 1500;

struct Task {
    std::function<void()> run;
};

gboolean runTask(gpointer data)
{
    static_cast<Task *>(data)->run();
    return G_SOURCE_REMOVE;
}

void freeTask(gpointer data)
{
    delete static_cast<Task *>(data);
}

} // namespace

struct AtspiWorker::Private {
    GMainContext *context = g_main_context_new();
    GMainLoop *loop = g_main_loop_new(context, FALSE);
    std::thread thread;
    int atspiState = -1; // unknown, then 0 (failed) or 1 (ready)
};

AtspiWorker &AtspiWorker::instance()
{
    // Never destroyed: the thread may be waiting on a hung application when
    // the process ends, and nothing needs to wait for it then.
    static AtspiWorker *worker = new AtspiWorker;
    return *worker;
}

AtspiWorker::AtspiWorker()
    : d(std::make_unique<Private>())
{
    d->thread = std::thread([context = d->context, loop = d->loop] {
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
    });
}

void AtspiWorker::post(std::function<void()> task)
{
    g_main_context_invoke_full(d->context, G_PRIORITY_DEFAULT, runTask, new Task{std::move(task)}, freeTask);
}

bool AtspiWorker::ensureAtspi()
{
    if (d->atspiState < 0) {
        const int status = atspi_init();
        const bool ready = status == 0 || status == 1;
        if (ready) {
            atspi_set_timeout(kAtspiTimeoutMs, kAtspiTimeoutMs * 4);
            // atspi_init hooks the bus connection to GLib's default context,
            // which Qt's GUI thread runs: move it to this thread's loop.
            atspi_set_main_context(d->context);
        }
        d->atspiState = ready ? 1 : 0;
    }
    return d->atspiState == 1;
}

} // namespace quorvi
