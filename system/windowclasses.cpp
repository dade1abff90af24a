/*
 * Tells whether a window class belongs to one of two fixed lists, applications to leave out and
 * terminals. Both predicates hand their list to one matcher, which compares whole names. Covering
 * another application therefore takes only a new entry.
 */
#include "windowclasses.h"

namespace quorvi {

namespace {

// True as soon as one space-separated part equals an entry, ignoring case: "foo XTerm" matches
// through its second part, while "xterm-dev" does not match "xterm". An empty class has no parts
// and so is in neither list, which is what WaylandPlatform's empty frontmostWindowClass() leads
// to.
bool matches(const QStringList &list, const QString &windowClass)
{
    const QStringList parts = windowClass.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        if (list.contains(part, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

const QStringList &excludedWindowClasses()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. An application that appears under two names needs both, since a part of a name never
    // matches.
    static const QStringList list{
        QStringLiteral("nautilus"),             // file manager
        QStringLiteral("org.gnome.Nautilus"),   // file manager
        QStringLiteral("dolphin"),              // file manager
        QStringLiteral("eog"),                  // photo viewer
        QStringLiteral("rhythmbox"),            // music player
        QStringLiteral("libreoffice-impress"),  // presentations
        QStringLiteral("libreoffice-calc"),     // spreadsheets
        QStringLiteral("gnome-system-monitor"), // system monitor
        QStringLiteral("gnome-control-center"), // settings
        QStringLiteral("systemsettings"),       // settings
    };
    return list;
}

bool isExcludedWindowClass(const QString &windowClass)
{
    return matches(excludedWindowClasses(), windowClass);
}

const QStringList &terminalWindowClasses()
{
    // An entry must not contain a space: the class is split at spaces before the comparison, so
    // such an entry could never match.
    static const QStringList list{
        QStringLiteral("xterm"),
        QStringLiteral("uxterm"),
        QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),
        QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"),
        QStringLiteral("org.gnome.Terminal"),
        QStringLiteral("org.gnome.Console"),
        QStringLiteral("kgx"),
        QStringLiteral("konsole"),
        QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),
        QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),
        QStringLiteral("terminator"),
        QStringLiteral("tilix"),
        QStringLiteral("kitty"),
        QStringLiteral("alacritty"),
        QStringLiteral("st-256color"),
        QStringLiteral("foot"),
        QStringLiteral("wezterm"),
        QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("sakura"),
        QStringLiteral("terminology"),
        QStringLiteral("guake"),
        QStringLiteral("tilda"),
        QStringLiteral("yakuake"),
        QStringLiteral("eterm"),
        QStringLiteral("aterm"),
        QStringLiteral("x-terminal-emulator"),
    };
    return list;
}

bool isTerminalWindowClass(const QString &windowClass)
{
    return matches(terminalWindowClasses(), windowClass);
}

} // namespace quorvi
