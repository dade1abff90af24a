#pragma once

// What the tests in a headless Wayland compositor share: driving another
// application's text through the accessibility bus (no client can type or
// click into another on Wayland, and the compositors' own input tools are
// not reliable with modifiers), running tools, and finding pixels in a
// screenshot.

#include "atspiworker.h"

#include <QElapsedTimer>
#include <QImage>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>

#include <functional>
#include <optional>

namespace quorvi::test {

inline QByteArray run(const QString &program, const QStringList &arguments, int *exitCode = nullptr)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForStarted();
    QElapsedTimer timer;
    timer.start();
    while (process.state() != QProcess::NotRunning && timer.elapsed() < 10000)
        QTest::qWait(5);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
    }
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// Selects [start, end) of the focused text of the process (an empty range
// moves the caret there), on the process's one AT-SPI thread. False when
// the application has no focused text on the bus.
bool selectText(qint64 pid, int start, int end);

// The focused text's whole content in the process.
std::optional<QString> focusedText(qint64 pid);

// GNOME's keyboard for tests: a remote-desktop session of Mutter's, one for
// the whole run (ending one takes the keyboard focus from the focused
// window). Keys are evdev codes.
class MutterKeyboard
{
public:
    MutterKeyboard();
    ~MutterKeyboard();
    MutterKeyboard(const MutterKeyboard &) = delete;
    MutterKeyboard &operator=(const MutterKeyboard &) = delete;

    bool isValid() const { return !m_session.isEmpty(); }
    bool key(uint code, bool pressed);
    // Moves the pointer by so much.
    bool movePointer(double dx, double dy);
    // Mutter's virtual keyboard enters the focused window only with its
    // first key after the window appeared: a lone Shift.
    void reachFocusedWindow();

private:
    bool call(const QString &method, const QVariantList &arguments);
    QString m_session;
};

// The bounding box of the pixels of one colour (within a tolerance) inside
// the area, or nothing.
inline std::optional<QRect> boxOfColour(const QImage &image, QRgb colour, const QRect &area, int tolerance = 8)
{
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    const QRect within = area.intersected(image.rect());
    for (int y = within.top(); y <= within.bottom(); ++y) {
        for (int x = within.left(); x <= within.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            if (std::abs(qRed(p) - qRed(colour)) <= tolerance && std::abs(qGreen(p) - qGreen(colour)) <= tolerance &&
                std::abs(qBlue(p) - qBlue(colour)) <= tolerance) {
                left = std::min(left, x);
                top = std::min(top, y);
                right = std::max(right, x);
                bottom = std::max(bottom, y);
            }
        }
    }
    if (right < 0)
        return std::nullopt;
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace quorvi::test
