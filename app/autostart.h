#pragma once

#include <QString>

namespace quorvi {

// Launch at login through the XDG autostart entry
// $XDG_CONFIG_HOME/autostart/org.quorvi.Quorvi.desktop, which every desktop
// following the XDG autostart rules starts at login. Nothing here throws: a
// failed operation answers false and leaves its reason in errorString().
class Autostart
{
public:
    static constexpr const char *kEntryName = "org.quorvi.Quorvi.desktop";

    // `executable` is what the entry starts; by default the running
    // executable's absolute path.
    explicit Autostart(QString executable = {});

    // The user's entry: $XDG_CONFIG_HOME/autostart/org.quorvi.Quorvi.desktop
    // (~/.config/autostart/... when XDG_CONFIG_HOME is unset or relative).
    static QString entryPath();

    // True when an entry starts Quorvi at login: the user's, or else a
    // system-wide one in $XDG_CONFIG_DIRS/autostart, and it is neither
    // Hidden nor switched off with X-GNOME-Autostart-enabled=false.
    bool isEnabled();
    // Writes the user's entry (atomically); true when it is in place.
    bool enable();
    // Removes the user's entry; where a system-wide entry would still start
    // Quorvi, writes a Hidden one over it instead, as the rules require.
    bool disable();

    QString errorString() const { return m_error; }

    // The Exec value that runs `program` with no arguments: quoted when
    // needed and escaped as the Desktop Entry rules ask.
    static QString execValue(const QString &program);

private:
    bool fail(const QString &error);
    bool write(const QByteArray &content);

    QString m_executable;
    QString m_error;
};

} // namespace quorvi
