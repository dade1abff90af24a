/*
 * Tests how Autostart creates, judges, hides and removes the desktop entry that starts Quorvi with
 * the session. The tests work on real files: init() points the XDG configuration variables into a
 * fresh temporary directory, so the user's own entries stay untouched. An entry is written by
 * enable() or writeFile(), and its effect is read back through isEnabled(), readAll() or a real
 * launcher. Autostart has to look the variables up at each call, because one test changes them
 * under an existing object.
 */
#include "autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvi;

namespace {

// A file that cannot be opened reads as empty, so a caller can poll for one that does not exist
// yet.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    // Everything before the last slash is the directory: "/a/b/c" gives "/a/b". If it cannot be
    // made, the open below fails and the caller gets false.
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(content) == content.size();
}

} // namespace

class AutostartTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void enableWritesAnEntryThatStartsThisProgram();
    void execValueQuotesAndEscapes_data();
    void execValueQuotesAndEscapes();
    void disableRemovesTheEntry();
    void switchedOffEntriesCountAsDisabled_data();
    void switchedOffEntriesCountAsDisabled();
    void systemWideEntryIsHiddenOnDisable();
    void unwritablePlacesAreReported();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Runs before each test function and each data row. Replacing the pointer deletes the previous
// directory with its files, so no row sees an entry left by another.
void AutostartTest::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_CONFIG_DIRS", m_dir->filePath(QStringLiteral("system")).toUtf8());
}

// The entry a desktop would run, run the way a desktop runs it: the program
// lives under a directory whose name needs every kind of quoting, and GLib's
// launcher must still start exactly that program. (No % in it: GLib looks
// for the program before it undoes the %% escape.)
void AutostartTest::enableWritesAnEntryThatStartsThisProgram()
{
    const QString odd = m_dir->filePath(QStringLiteral("my apps $HOME 'single' \"double\" back\\slash `x`"));
    QVERIFY(QDir().mkpath(odd));
    const QString program = odd + QStringLiteral("/quorvi");
    const QString marker = m_dir->filePath(QStringLiteral("started"));
    // The script records its argument count, so "started 0" proves both that this very file ran
    // and that the odd path was not split into arguments.
    QVERIFY(writeFile(program, "#!/bin/sh\necho \"started $#\" > \"$QUORVI_TEST_MARKER\"\n"));
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Autostart autostart(program);
    QVERIFY(!autostart.isEnabled());
    QVERIFY2(autostart.enable(), qPrintable(autostart.errorString()));
    QVERIFY(autostart.errorString().isEmpty());
    QVERIFY(autostart.isEnabled());
    const QString path = m_dir->filePath(QStringLiteral("config/autostart/org.quorvi.Quorvi.desktop"));
    QCOMPARE(Autostart::entryPath(), path);
    const QByteArray entry = readAll(path);
    QVERIFY(entry.startsWith("[Desktop Entry]\n"));
    QVERIFY(entry.contains("\nType=Application\n"));
    QVERIFY(entry.contains("\nX-GNOME-Autostart-enabled=true\n"));
    QVERIFY(entry.contains("\nExec=\"" + QDir::toNativeSeparators(m_dir->path()).toUtf8()));

    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    QVERIFY(validate.waitForFinished(30000));
    QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
    QVERIFY2(validate.readAll().isEmpty(), "desktop-file-validate has remarks");

    QProcess launch;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QUORVI_TEST_MARKER"), marker);
    launch.setProcessEnvironment(environment);
    launch.setProcessChannelMode(QProcess::ForwardedChannels);
    launch.start(QStringLiteral("gio"), {QStringLiteral("launch"), path});
    QVERIFY(launch.waitForFinished(30000));
    QCOMPARE(launch.exitCode(), 0);
    // The launcher may end before the script has written its marker, so the file is polled.
    QTRY_COMPARE_WITH_TIMEOUT(readAll(marker), QByteArray("started 0\n"), 20000);

    // Enabling again rewrites the same entry.
    QVERIFY(autostart.enable());
    QCOMPARE(readAll(path), entry);
}

// The expected values carry two layers of escaping: the quoting of the Exec key, and on top of it
// the backslash escapes of string values in a desktop entry. The C++ literals double the
// backslashes once more.
void AutostartTest::execValueQuotesAndEscapes_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("exec");
    QTest::addRow("plain") << "/usr/bin/quorvi"
                           << "/usr/bin/quorvi";
    QTest::addRow("space") << "/opt/My Apps/quorvi"
                           << "\"/opt/My Apps/quorvi\"";
    // The quoting turns $ into \$, and the string layer doubles that backslash: the file holds
    // \\$x.
    QTest::addRow("dollar") << "/opt/$x/quorvi"
                            << "\"/opt/\\\\$x/quorvi\"";
    // One backslash becomes two by quoting and four by the string layer.
    QTest::addRow("backslash") << "/opt/a\\b/quorvi"
                               << "\"/opt/a\\\\\\\\b/quorvi\"";
    QTest::addRow("double quote") << "/opt/a\"b/quorvi"
                                  << "\"/opt/a\\\\\"b/quorvi\"";
    QTest::addRow("single quote") << "/opt/a'b/quorvi"
                                  << "\"/opt/a'b/quorvi\"";
    // % introduces a field code in Exec, so it is doubled; it is no reason for quotes.
    QTest::addRow("percent") << "/opt/100%/quorvi"
                             << "/opt/100%%/quorvi";
    // Only the string layer has an escape for a newline, hence a single backslash and an n.
    QTest::addRow("newline") << "/opt/a\nb/quorvi"
                             << "\"/opt/a\\nb/quorvi\"";
}

void AutostartTest::execValueQuotesAndEscapes()
{
    QFETCH(QString, program);
    QFETCH(QString, exec);
    QCOMPARE(Autostart::execValue(program), exec);
}

void AutostartTest::disableRemovesTheEntry()
{
    Autostart autostart(QStringLiteral("/usr/bin/quorvi"));
    QVERIFY(autostart.enable());
    QVERIFY(autostart.isEnabled());
    QVERIFY2(autostart.disable(), qPrintable(autostart.errorString()));
    QVERIFY(!QFile::exists(Autostart::entryPath()));
    QVERIFY(!autostart.isEnabled());
    // Nothing to remove is no failure.
    QVERIFY(autostart.disable());
    QVERIFY(autostart.errorString().isEmpty());
}

void AutostartTest::switchedOffEntriesCountAsDisabled_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("enabled");
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Quorvi\nExec=quorvi\n";
    QTest::addRow("plain entry") << head << true;
    QTest::addRow("hidden") << head + "Hidden=true\n" << false;
    QTest::addRow("gnome switch off") << head + "X-GNOME-Autostart-enabled=false\n" << false;
    QTest::addRow("gnome switch on") << head + "X-GNOME-Autostart-enabled=true\n" << true;
    // Keys count only in the [Desktop Entry] group; this Hidden belongs to an action.
    QTest::addRow("hidden in another group") << head + "[Desktop Action x]\nHidden=true\n" << true;
    QTest::addRow("not a desktop entry") << QByteArray("just text\n") << false;
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    QTest::addRow("binary") << QByteArray("\x00\xff\x7f[", 4) << false;
    QTest::addRow("huge") << head + QByteArray(200 * 1024, 'x') << false;
}

void AutostartTest::switchedOffEntriesCountAsDisabled()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, enabled);
    QVERIFY(writeFile(Autostart::entryPath(), content));
    // The entries say Exec=quorvi while the object names another path: isEnabled() must not depend
    // on the two matching.
    Autostart autostart(QStringLiteral("/usr/bin/quorvi"));
    QCOMPARE(autostart.isEnabled(), enabled);
}

// An entry from a system directory is not the user's to delete. disable() therefore has to write a
// user entry of the same file name with Hidden=true, which takes precedence, and enable() has to
// replace that one.
void AutostartTest::systemWideEntryIsHiddenOnDisable()
{
    const QString system = m_dir->filePath(QStringLiteral("system/autostart/org.quorvi.Quorvi.desktop"));
    QVERIFY(writeFile(system, "[Desktop Entry]\nType=Application\nName=Quorvi\nExec=quorvi\n"));
    Autostart autostart(QStringLiteral("/usr/bin/quorvi"));
    QVERIFY(autostart.isEnabled());
    QVERIFY(autostart.disable());
    QVERIFY(!autostart.isEnabled());
    QVERIFY(readAll(Autostart::entryPath()).contains("\nHidden=true\n"));
    QVERIFY(QFile::exists(system));
    QVERIFY(autostart.enable());
    QVERIFY(autostart.isEnabled());
}

void AutostartTest::unwritablePlacesAreReported()
{
    // XDG_CONFIG_HOME names a file: no directory can be made under it, for
    // root as for anyone.
    const QString file = m_dir->filePath(QStringLiteral("a-file"));
    QVERIFY(writeFile(file, "x"));
    qputenv("XDG_CONFIG_HOME", file.toUtf8());
    Autostart autostart(QStringLiteral("/usr/bin/quorvi"));
    QVERIFY(!autostart.enable());
    QVERIFY2(autostart.errorString().contains(file), qPrintable(autostart.errorString()));
    QVERIFY(!autostart.isEnabled());
    QVERIFY(autostart.disable());

    // The entry's place is taken by a directory: neither written nor removed.
    qputenv("XDG_CONFIG_HOME", m_dir->filePath(QStringLiteral("config")).toUtf8());
    // The inner directory keeps the one at the entry's path from being empty, so it cannot be
    // removed as an empty directory either.
    QVERIFY(QDir().mkpath(Autostart::entryPath() + QStringLiteral("/inside")));
    QVERIFY(!autostart.enable());
    QVERIFY2(autostart.errorString().contains(Autostart::entryPath()), qPrintable(autostart.errorString()));
    QVERIFY(!autostart.disable());
    QVERIFY2(autostart.errorString().contains(QStringLiteral("directory")), qPrintable(autostart.errorString()));
    QVERIFY(!autostart.isEnabled());

    // A relative program path would start whatever the session's working
    // directory holds.
    QVERIFY(QDir().rmpath(Autostart::entryPath() + QStringLiteral("/inside")));
    // rmpath() also removed the parents it left empty, so the entry's path is free again and the
    // refusal below comes from the relative program.
    Autostart relative(QStringLiteral("bin/quorvi"));
    QVERIFY(!relative.enable());
    QVERIFY(relative.errorString().contains(QStringLiteral("absolute")));
    QVERIFY(!QFile::exists(Autostart::entryPath()));
}

QTEST_GUILESS_MAIN(AutostartTest)
#include "tst_autostart.moc"
