/*
 * Turns start at login on and off by reading, writing and deleting one desktop entry in the user's
 * autostart directory. isEnabled reads the user's entry and falls back to a system-wide one only
 * when the user has none; enable and disable write through the same helper, which replaces the
 * file as a whole. The state lives on disk, so each call looks at the files again, and the object
 * itself keeps only the executable path and the last error. The public operations clear that error
 * first, and whatever step fails fills it in.
 */
#include "autostart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace quorvi {

namespace {

// Checked before the file is read, so a huge file at the entry's path is refused instead of loaded
// into memory. A file of exactly 65536 bytes still passes.
constexpr qint64 kMaxEntrySize = 64 * 1024;

QString userConfigHome()
{
    const QString xdg = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.config");
}

QStringList systemConfigDirs()
{
    QStringList dirs;
    // Order matters, since the first directory with an entry wins. Empty and relative parts are
    // dropped: "/a::b:/c" gives /a and /c.
    for (const QString &dir : qEnvironmentVariable("XDG_CONFIG_DIRS").split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (QDir::isAbsolutePath(dir))
            dirs << dir;
    }
    // Also reached when the variable is set but holds no absolute path.
    if (dirs.isEmpty())
        dirs << QStringLiteral("/etc/xdg");
    return dirs;
}

// The keys of the [Desktop Entry] group that decide whether the entry runs;
// nothing when the file is not a desktop entry.
struct EntryState {
    // Both defaults mean "runs", so an entry that lacks these keys counts as enabled.
    bool hidden = false;
    bool gnomeDisabled = false;
};

// `error` must not be null; it is written only when nothing is returned.
std::optional<EntryState> readEntry(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("%1: cannot be read (%2)").arg(path, file.errorString());
        return std::nullopt;
    }
    if (file.size() > kMaxEntrySize) {
        *error = QStringLiteral("%1: too large for a desktop entry").arg(path);
        return std::nullopt;
    }
    EntryState state;
    bool inMainGroup = false;
    bool sawMainGroup = false;
    for (QByteArray line : file.readAll().split('\n')) {
        // Trimming also drops the carriage return of files with CRLF line ends.
        line = line.trimmed();
        if (line.startsWith('[')) {
            // Any other group header ends the main group, so a Hidden key in a later group has no
            // effect here.
            inMainGroup = line == "[Desktop Entry]";
            sawMainGroup = sawMainGroup || inMainGroup;
            continue;
        }
        if (!inMainGroup)
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        // Space around the equals sign is ignored: "Hidden = true" gives the key Hidden and the
        // value true. Names and values are compared case-sensitively, and the last of several
        // equal keys wins.
        const QByteArray key = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "Hidden")
            state.hidden = value == "true";
        else if (key == "X-GNOME-Autostart-enabled")
            state.gnomeDisabled = value == "false";
    }
    if (!sawMainGroup) {
        *error = QStringLiteral("%1: not a desktop entry").arg(path);
        return std::nullopt;
    }
    return state;
}

// The first system-wide entry of ours, which a missing user entry leaves in
// force.
QString systemEntryPath()
{
    // The search stops at the first file that exists, whatever it holds: a Hidden entry in an
    // earlier directory masks an active one in a later directory.
    for (const QString &dir : systemConfigDirs()) {
        const QString path = dir + QStringLiteral("/autostart/") + QLatin1String(Autostart::kEntryName);
        if (QFileInfo::exists(path))
            return path;
    }
    return {};
}

} // namespace

Autostart::Autostart(QString executable)
    : m_executable(std::move(executable))
{
    // Asking for the running executable's path needs the application object, so it must exist
    // before an Autostart is made without a path.
    if (m_executable.isEmpty())
        m_executable = QCoreApplication::applicationFilePath();
}

QString Autostart::entryPath()
{
    return userConfigHome() + QStringLiteral("/autostart/") + QLatin1String(kEntryName);
}

QString Autostart::execValue(const QString &program)
{
    // Quoting rule: a program path with a reserved character goes in double
    // quotes, inside which ", `, $ and \ take a backslash.
    static const QString kReserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    bool needsQuotes = false;
    for (const QChar c : program)
        needsQuotes = needsQuotes || kReserved.contains(c);
    QString quoted;
    if (needsQuotes) {
        quoted += QLatin1Char('"');
        // For /opt/a$b this pass gives "/opt/a\$b", quotes included.
        for (const QChar c : program) {
            if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
                quoted += QLatin1Char('\\');
            quoted += c;
        }
        quoted += QLatin1Char('"');
    } else {
        quoted = program;
    }
    // Then the rules of every string value, applied on top: backslash and
    // control characters are escaped, and % is a field code unless doubled.
    QString value;
    // The second pass works on the quoted text, so backslashes added above are doubled too:
    // "/opt/a\$b" becomes "/opt/a\\$b". A path /opt/50% needs no quotes and becomes /opt/50%%.
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            value += QStringLiteral("\\n");
        else if (c == QLatin1Char('\t'))
            value += QStringLiteral("\\t");
        else if (c == QLatin1Char('\r'))
            value += QStringLiteral("\\r");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return value;
}

bool Autostart::isEnabled()
{
    m_error.clear();
    QString path = entryPath();
    // exists() follows links, so a dangling link counts as no user entry and the system-wide one
    // decides.
    if (!QFileInfo::exists(path)) {
        path = systemEntryPath();
        // No entry anywhere is a plain "off" with an empty errorString(); an entry that cannot be
        // read also gives false, but with a reason.
        if (path.isEmpty())
            return false;
    }
    const std::optional<EntryState> state = readEntry(path, &m_error);
    return state && !state->hidden && !state->gnomeDisabled;
}

bool Autostart::enable()
{
    m_error.clear();
    // Tested before anything is written, so a refused path leaves an existing entry as it was.
    if (!QDir::isAbsolutePath(m_executable))
        return fail(QStringLiteral("cannot start \"%1\" at login: not an absolute path").arg(m_executable));
    // The whole file is replaced, which also removes a Hidden=true left by an earlier disable().
    const QByteArray entry = "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Quorvi\n"
                             "Comment=Tray dictionary and translator\n"
                             "Exec=" +
                             execValue(m_executable).toUtf8() +
                             "\n"
                             "Icon=org.quorvi.Quorvi\n"
                             "Terminal=false\n"
                             "X-GNOME-Autostart-enabled=true\n";
    return write(entry);
}

bool Autostart::disable()
{
    m_error.clear();
    const QString path = entryPath();
    const QFileInfo info(path);
    // The link test catches a dangling link, for which exists() is false and which would otherwise
    // stay behind.
    if (info.exists() || info.isSymLink()) {
        if (info.isDir() && !info.isSymLink())
            return fail(QStringLiteral("%1: is a directory, not a desktop entry").arg(path));
        QFile file(path);
        if (!file.remove())
            return fail(QStringLiteral("cannot remove %1 (%2)").arg(path, file.errorString()));
    }
    // Looked up only after the user's file is gone: with no system-wide entry, nothing is left to
    // start Quorvi.
    if (systemEntryPath().isEmpty())
        return true;
    return write("[Desktop Entry]\n"
                 "Type=Application\n"
                 "Name=Quorvi\n"
                 "Exec=quorvi\n"
                 "Hidden=true\n");
}

bool Autostart::fail(const QString &error)
{
    m_error = error;
    return false;
}

bool Autostart::write(const QByteArray &content)
{
    const QString path = entryPath();
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir))
        return fail(QStringLiteral("cannot create the directory %1").arg(dir));
    // The content goes to a temporary file that takes the entry's place on commit, so a failure
    // before that leaves the old entry whole.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1 (%2)").arg(path, file.errorString()));
    file.write(content);
    // commit() also fails when the write before it failed, so this one test covers both.
    if (!file.commit())
        return fail(QStringLiteral("cannot write %1 (%2)").arg(path, file.errorString()));
    return true;
}

} // namespace quorvi
