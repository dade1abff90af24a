#pragma once

#include <QString>
#include <QStringList>

namespace quorvi {

// Window classes matched case-insensitively against either part of WM_CLASS.

// Applications whose mouse selections are never examined: file managers,
// photo viewers, music players, presentation and spreadsheet programs,
// system monitors and settings, where a drag or double-click is rarely a
// text selection.
const QStringList &excludedWindowClasses();
bool isExcludedWindowClass(const QString &windowClass);

// Terminal emulators: Ctrl+C there interrupts the running program instead of
// copying, so they never receive the synthetic copy.
const QStringList &terminalWindowClasses();
bool isTerminalWindowClass(const QString &windowClass);

} // namespace quorvi
