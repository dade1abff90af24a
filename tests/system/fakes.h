#pragma once

#include "hotkeybackend.h"
#include "mousewatcher.h"
#include "selectionreader.h"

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
        if (Gate *g = gate) {
            ++heldReads;
            co_await qCoro(g, &Gate::opened);
            --heldReads;
        }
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
        ++grabCalls;
        if (refuse)
            return false;
        grabs.append({keyCode, modifierFlags});
        return true;
    }
    void ungrab() override { grabs.clear(); }
    void press() { emit activated(); }
};

} // namespace quorvi::test
