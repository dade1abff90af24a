/*
 * In-memory implementations of the platform interfaces, so that a test can play both the user and
 * the desktop without a window system. A test sets public fields to choose what the fakes answer,
 * calls press, release or drag to emit signals, and reads the counters to see what was asked for.
 * FakePlatform owns its hotkey backend, reader, mouse watcher and accessibility state and hands
 * out references to them, so it must outlive their users; input monitors are made afresh per
 * request and belong to the caller.
 */
#pragma once

#include "hotkeybackend.h"
#include "mousewatcher.h"
#include "platform.h"
#include "selectionreader.h"

#include <QDBusConnection>

#include <QList>
#include <QPair>

#include <qcoro/qcorosignal.h>

namespace quorvi::test {

class FakeMouseWatcher : public MouseWatcher
{
public:
    bool started = false;
    bool start() override { return started = true; }
    void stop() override { started = false; }
    void press(QPointF at) { emit leftButtonPressed(at); }
    void release(QPointF at, int clickCount) { emit leftButtonReleased(at, clickCount); }
    void drag(QPointF from, QPointF to)
    {
        // Just the two end points are emitted, with a click count of 1, so a drag differs from a
        // plain click by the distance between press and release.
        press(from);
        release(to, 1);
    }
};

// Holds awaited reads until opened, as an application that is slow to
// answer would.
class Gate : public QObject
{
    Q_OBJECT
signals:
    void opened();
};

class FakeSelectionReader : public SelectionReader
{
public:
    Gate *gate = nullptr; // when set, awaited reads wait for it
    int heldReads = 0;
    QCoro::Task<std::optional<SelectionResult>> readSelectionAsync() override
    {
        // The pointer is read once, as the read begins. A test can wait for heldReads to rise
        // before it emits opened; a signal emitted earlier is not remembered and would leave the
        // read waiting.
        if (Gate *g = gate) {
            ++heldReads;
            co_await qCoro(g, &Gate::opened);
            --heldReads;
        }
        // Looked up after the wait, so a held read returns what selection holds when the gate
        // opens, and counts in reads only then.
        co_return readSelection();
    }
    std::optional<SelectionResult> selection;
    std::optional<QString> copied;
    int reads = 0;
    int copies = 0;
    std::optional<SelectionResult> readSelection() override
    {
        ++reads;
        return selection;
    }
    std::optional<QRectF> readSelectionBounds() override { return selection ? selection->bounds : std::nullopt; }
    std::optional<QString> copySelectionViaPasteboard() override
    {
        ++copies;
        return copied;
    }
};

class FakeHotkeyBackend : public HotkeyBackend
{
public:
    QList<QPair<quint16, quint64>> grabs; // currently held
    int grabCalls = 0;
    bool refuse = false;
    bool grab(quint16 keyCode, quint64 modifierFlags) override
    {
        // Counted before the refusal, so refused attempts show up too.
        ++grabCalls;
        if (refuse)
            return false;
        // Entries pile up until ungrab() clears them, so grabbing again without releasing first
        // leaves two.
        grabs.append({keyCode, modifierFlags});
        return true;
    }
    void ungrab() override { grabs.clear(); }
    void press() { emit activated(); }
};

class FakeInputMonitor : public GlobalInputMonitor
{
public:
    bool running = false;
    bool start() override { return running = true; }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
};

// A desktop session of the test's making: every piece a fake the test
// drives, and an accessibility state on no bus (never trusted).
class FakePlatform : public Platform
{
public:
    FakeHotkeyBackend hotkeys;
    FakeSelectionReader reader;
    FakeMouseWatcher mouse;
    AccessibilityState accessibilityState{QDBusConnection(QStringLiteral("quorvi-fake-platform: no bus"))};
    bool readsWithoutAccessibility = true;
    QString frontmost;
    int inputMonitors = 0;

    QString sessionName() const override { return QStringLiteral("fake"); }
    HotkeyBackend &hotkeyBackend() override { return hotkeys; }
    SelectionReader &selectionReader() override { return reader; }
    MouseWatcher &selectionGestures() override { return mouse; }
    std::unique_ptr<GlobalInputMonitor> createInputMonitor() override
    {
        ++inputMonitors;
        return std::make_unique<FakeInputMonitor>();
    }
    AccessibilityState &accessibility() override { return accessibilityState; }
    bool readsSelectionWithoutAccessibility() const override { return readsWithoutAccessibility; }
    QString frontmostWindowClass() override { return frontmost; }
};

} // namespace quorvi::test
