/*
 * Fetches the selected text and its rectangle in coroutines, which the synchronous methods run to
 * their end with QCoro::waitFor. A read checks trust, asks the helper for the focused window and
 * queries the accessibility bus for that window's process. It leaves in m_nothingSelected whether
 * the answer was an explicit empty selection. The copy methods consume that flag, so their result
 * depends on the read before them: a read that merely failed still lets them go on to the primary
 * selection.
 */
#include "waylandselectionreader.h"

#include "accessibility.h"
#include "compositorhelper.h"
#include "coordinates.h"

#include <QPointer>
#include <QProcess>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcoroprocess.h>

#include <unistd.h>

namespace quorvi {

WaylandSelectionReader::WaylandSelectionReader(CompositorHelper *helper, QObject *parent)
    : QObject(parent)
    , m_helper(helper)
    , m_trustCheck(isAccessibilityTrusted)
{}

WaylandSelectionReader::~WaylandSelectionReader() = default;

QCoro::Task<std::optional<SelectionResult>> WaylandSelectionReader::read(bool withText)
{
    // The reader may be destroyed while a co_await is pending, so self is tested after each one
    // here before a member is touched.
    QPointer<WaylandSelectionReader> self(this);
    // Cleared before the early returns, so that a refused or failed read leaves no verdict from an
    // earlier one.
    m_nothingSelected = false;
    if (!m_trustCheck || !m_trustCheck())
        co_return std::nullopt;
    std::optional<FocusedWindow> window;
    if (m_helper)
        window = co_await m_helper->focusedWindow();
    if (!self)
        co_return std::nullopt;
    const qint64 pid = window ? window->pid : -1;
    // Our own process answers on the accessibility bus from the GUI thread,
    // which is the one waiting here.
    if (pid == qint64(::getpid()))
        co_return std::nullopt;
    const auto found = co_await withDeadline(readAtspiSelection(pid, withText, m_readSerial), m_readDeadlineMs);
    if (!self)
        co_return std::nullopt;
    m_nothingSelected = found && found->nothingSelected;
    if (!found || found->nothingSelected)
        co_return std::nullopt;
    std::optional<QRectF> bounds;
    // Without a window the rectangle has no origin and the text goes out alone. A rectangle at
    // (10, 20) in a window whose buffer starts at (100, 50) becomes (110, 70) before fromTopLeft
    // converts it.
    if (found->rect && window)
        bounds = fromTopLeft(QRectF(found->rect->translated(window->buffer.topLeft())));
    co_return SelectionResult{found->text, bounds};
}

QCoro::Task<std::optional<SelectionResult>> WaylandSelectionReader::readSelectionAsync()
{
    return read(true);
}

std::optional<SelectionResult> WaylandSelectionReader::readSelection()
{
    return QCoro::waitFor(read(true));
}

std::optional<QRectF> WaylandSelectionReader::readSelectionBounds()
{
    // This is a full read as far as m_nothingSelected goes: it replaces the verdict of the read
    // before it.
    const auto found = QCoro::waitFor(read(false));
    return found ? found->bounds : std::nullopt;
}

std::optional<QString> WaylandSelectionReader::copySelectionViaPasteboard()
{
    return QCoro::waitFor(copySelectionAsync());
}

// The verdict counts once: a second copy with no read in between goes on to the primary selection.
QCoro::Task<std::optional<QString>> WaylandSelectionReader::copySelectionAsync()
{
    // The accessibility bus has just said that nothing is selected in the
    // text in front: PRIMARY would give an older selection.
    if (std::exchange(m_nothingSelected, false))
        co_return std::nullopt;
    if (m_helper && m_helper->offersPrimarySelection())
        co_return co_await m_helper->primarySelection();
    co_return co_await readPrimary();
}

QCoro::Task<std::optional<QString>> WaylandSelectionReader::readPrimary()
{
    QProcess paste;
    paste.setProgram(QStringLiteral("wl-paste"));
    // Text only, never an image offered first; as it was selected, with
    // no newline added.
    paste.setArguments({QStringLiteral("--primary"), QStringLiteral("--no-newline"), QStringLiteral("--type"),
                        QStringLiteral("text")});
    paste.setProcessChannelMode(QProcess::SeparateChannels);
    paste.setStandardInputFile(QProcess::nullDevice());
    QByteArray text;
    bool tooLarge = false;
    QObject::connect(&paste, &QProcess::readyReadStandardOutput, &paste, [&] {
        text += paste.readAllStandardOutput();
        // Counted in bytes before decoding: exactly kMaxPrimaryBytes pass, one more ends the
        // process, and tooLarge then discards what had arrived.
        if (text.size() > kMaxPrimaryBytes) {
            tooLarge = true;
            paste.kill();
        }
    });
    auto process = qCoro(paste);
    if (!co_await process.start())
        co_return std::nullopt; // wl-paste is not installed
    if (!co_await process.waitForFinished(std::chrono::milliseconds(kPrimaryTimeoutMs))) {
        // Waits briefly after the kill so that the QProcess is not destroyed with its child still
        // running.
        paste.kill();
        paste.waitForFinished(100);
        co_return std::nullopt;
    }
    text += paste.readAllStandardOutput();
    // Exit status 1: nothing selected, or no primary selection on this
    // compositor.
    if (tooLarge || paste.exitStatus() != QProcess::NormalExit || paste.exitCode() != 0 || text.isEmpty())
        co_return std::nullopt;
    co_return QString::fromUtf8(text);
}

} // namespace quorvi
