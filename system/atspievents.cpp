// libatspi pulls in GLib, whose headers use "signals" as a plain name: it
// has to come before any Qt header.
#include <atspi/atspi.h>

#include "atspievents.h"

#include "atspiworker.h"
#include "x11/x11keysyms.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QScopeGuard>

#include <Qt>

namespace quorvi {

// Lives on the AT-SPI thread; the GUI side only hands it over and asks it
// to go, through the worker's queue.
struct AtspiDesktopEvents::Listeners {
    QPointer<AtspiDesktopEvents> owner;
    // Stays null when AT-SPI could not be set up, which the destructor allows for.
    AtspiEventListener *events = nullptr;
    AtspiDeviceListener *keys = nullptr;
    // What libatspi accepted, not what was asked for: after a failed registration it stays false,
    // so switching off has nothing to undo and switching on tries again.
    bool keysRegistered = false;

    static void onEvent(AtspiEvent *event, void *data)
    {
        if (!event)
            return;
        // Covers the early returns as well. The event is gone once this function ends, so the
        // queued call below captures the pid and a flag rather than the event.
        const auto freeEvent = qScopeGuard([event] { g_boxed_free(ATSPI_TYPE_EVENT, event); });
        auto *self = static_cast<Listeners *>(data);
        if (!event->source || !event->type)
            return;
        GError *error = nullptr;
        // Asked here because the call may wait on the application; without a pid there is nothing
        // to report, and the event is dropped.
        const qint64 pid = atspi_accessible_get_process_id(event->source, &error);
        if (error) {
            g_clear_error(&error);
            return;
        }
        // The prefix also matches a type with further detail after the name. Just two types are
        // registered, so anything else is taken as a caret move.
        const bool selection = g_str_has_prefix(event->type, "object:text-selection-changed");
        // The owner may be going on the GUI thread meanwhile: it is looked at
        // only there.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [owner = self->owner, pid, selection] {
                if (!owner)
                    return;
                if (selection)
                    emit owner->selectionChanged(pid);
                else
                    emit owner->caretMoved(pid);
            },
            Qt::QueuedConnection);
    }

    static gboolean onKey(AtspiDeviceEvent *event, void *data)
    {
        auto *self = static_cast<Listeners *>(data);
        // Releases are not forwarded, but they still have to be freed below.
        if (event && event->type == ATSPI_KEY_PRESSED_EVENT) {
            const int key = qtKeyForKeysym(static_cast<unsigned long>(event->id)).value_or(int(Qt::Key_unknown));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                [owner = self->owner, key] {
                    if (owner)
                        emit owner->keyPressed(key);
                },
                Qt::QueuedConnection);
        }
        // By now the key has been copied into the queued call, which no longer needs the event.
        if (event)
            g_boxed_free(ATSPI_TYPE_DEVICE_EVENT, event);
        // Never consumed: the key still reaches the application.
        return FALSE;
    }

    void setKeys(bool on)
    {
        if (on == keysRegistered)
            return;
        GError *error = nullptr;
        const auto types = AtspiKeyEventMask(ATSPI_KEY_PRESSED_EVENT);
        if (on) {
            // Created at the first switch-on and kept through later switches, so that
            // deregistering names the same listener that was registered.
            if (!keys)
                keys = atspi_device_listener_new(onKey, this, nullptr);
            // The null key set asks for all keys, and the mask 0 for those pressed with no
            // modifier held. NOSYNC lets the application go on without waiting for onKey, which
            // fits its never consuming a key.
            keysRegistered =
                atspi_register_keystroke_listener(keys, nullptr, 0, types, ATSPI_KEYLISTENER_NOSYNC, &error);
        } else {
            // Repeats the arguments of the registration so that it matches. The flag is cleared
            // whatever the outcome.
            atspi_deregister_keystroke_listener(keys, nullptr, 0, types, &error);
            keysRegistered = false;
        }
        g_clear_error(&error);
    }

    // Runs on the worker thread, as a posted task. Both listeners hold this object as their
    // callback data, so they are deregistered before it goes.
    ~Listeners()
    {
        setKeys(false);
        if (keys)
            g_object_unref(keys);
        if (events) {
            for (const char *type : kEventTypes)
                atspi_event_listener_deregister(events, type, nullptr);
            g_object_unref(events);
        }
    }

    static constexpr const char *kEventTypes[] = {"object:text-selection-changed", "object:text-caret-moved"};
};

AtspiDesktopEvents::AtspiDesktopEvents(QObject *parent)
    : QObject(parent)
{}

AtspiDesktopEvents::~AtspiDesktopEvents()
{
    // The worker runs tasks in order, so earlier ones holding this raw pointer are done before the
    // delete. The exchange leaves null behind, and nothing is posted if following never began.
    if (Listeners *listeners = std::exchange(m_listeners, nullptr))
        AtspiWorker::instance().post([listeners] { delete listeners; });
}

void AtspiDesktopEvents::followSelections()
{
    if (m_listeners)
        return;
    m_listeners = new Listeners;
    // Set before the task is posted, so the worker finds the owner in place when the first event
    // arrives.
    m_listeners->owner = this;
    AtspiWorker::instance().post([listeners = m_listeners] {
        if (!AtspiWorker::instance().ensureAtspi())
            return;
        listeners->events = atspi_event_listener_new(Listeners::onEvent, listeners, nullptr);
        for (const char *type : Listeners::kEventTypes) {
            GError *error = nullptr;
            // A type that fails to register is passed over, and the other is still tried.
            if (!atspi_event_listener_register(listeners->events, type, &error))
                g_clear_error(&error);
        }
    });
}

void AtspiDesktopEvents::setWatchingKeys(bool watching)
{
    // Ensures that m_listeners exists before the task below captures it; as a result, even a call
    // with false starts the selection events.
    followSelections();
    if (watching == m_watchingKeys)
        return;
    // Records the wish on the caller's side, while keysRegistered records the outcome on the
    // worker's. Quick calls with true and then false are queued in that order and end switched
    // off.
    m_watchingKeys = watching;
    AtspiWorker::instance().post([listeners = m_listeners, watching] {
        if (AtspiWorker::instance().ensureAtspi())
            listeners->setKeys(watching);
    });
}

} // namespace quorvi
