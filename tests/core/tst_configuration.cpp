/*
 * Checks how the hosting file, the local-port variable and the settings file turn into
 * configuration values, and which input is refused. The hosting cases write a file into a fresh
 * temporary directory, or leave it out, and look at what HostingConfig::load returns: a config or
 * an error message. The settings cases drive a SettingsStore, with an empty path where nothing has
 * to outlive the test and with a real file where reloading matters. Environment variables belong
 * to the whole process, so the cases that set one also unset it.
 */
#include "hostingconfig.h"
#include "paths.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvi;

namespace {

// QVERIFY returns from this helper only: after a failed open the test is marked as failed, but its
// caller runs on. The file is flushed and closed when it goes out of scope, so a load right after
// the call sees the whole content.
void writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot ending in _data fills a
// table, and the slot of the same name without the suffix runs once for each row.
class ConfigurationTest : public QObject
{
    Q_OBJECT
private slots:
    void pathsFollowXdg();
    void missingFileMeansLocalServices();
    void localPortFromTheEnvironment_data();
    void localPortFromTheEnvironment();
    void keysOverrideDefaultsOneByOne();
    void malformedFilesAreRefusedWhole_data();
    void malformedFilesAreRefusedWhole();
    void settingsKeepTypesAndDefaults();
    void settingsSurviveARestartAndNotify();
    void everyKeyIsAPropertyWithItsOwnSignal_data();
    void everyKeyIsAPropertyWithItsOwnSignal();
    void ankiConnectUrlOnlyOnThisMachine_data();
    void ankiConnectUrlOnlyOnThisMachine();
    void unreadableSettingsAreMovedAside();
};

// The variable changes while the process runs and the paths have to follow it, so a path
// remembered from an earlier call would not do.
void ConfigurationTest::pathsFollowXdg()
{
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-config");
    QCOMPARE(HostingConfig::defaultPath(), QStringLiteral("/tmp/xdg-config/quorvi/hosting.json"));
    QCOMPARE(SettingsStore::defaultPath(), QStringLiteral("/tmp/xdg-config/quorvi/settings.json"));
    // Relative values are ignored, as the XDG rules say.
    qputenv("XDG_CONFIG_HOME", "relative/dir");
    QCOMPARE(configDir(), QDir::homePath() + QStringLiteral("/.config/quorvi"));
    // An unset variable leads to the same fallback as a relative one. Unsetting it here also keeps
    // the value from the tests that run later.
    qunsetenv("XDG_CONFIG_HOME");
    QCOMPARE(configDir(), QDir::homePath() + QStringLiteral("/.config/quorvi"));
}

// Nothing is written to the directory, so load() gets a path that doesn't exist. That is a valid
// setup and not an error: the defaults come back, and fromFile tells them apart from a config that
// was read.
void ConfigurationTest::missingFileMeansLocalServices()
{
    QTemporaryDir dir;
    const auto result = HostingConfig::load(dir.filePath(QStringLiteral("hosting.json")));
    QVERIFY(result.config);
    QVERIFY(result.error.isEmpty());
    const HostingConfig &c = *result.config;
    QVERIFY(!c.fromFile);
    // The four service addresses share one host and port and differ only in their path.
    QCOMPARE(c.defineUrl, QStringLiteral("http://127.0.0.1:47815/defineWord"));
    QCOMPARE(c.identityUrl, QStringLiteral("http://127.0.0.1:47815/identitytoolkit.googleapis.com/v1"));
    QCOMPARE(c.secureTokenUrl, QStringLiteral("http://127.0.0.1:47815/securetoken.googleapis.com/v1"));
    QCOMPARE(c.firestoreUrl, QStringLiteral("http://127.0.0.1:47815/v1"));
    QCOMPARE(c.databaseName(), QStringLiteral("projects/quorvi-local/databases/quorvi"));
    QVERIFY(c.oauthClientId.isEmpty());
    // No feed unless one is configured: update checks stay off.
    QVERIFY(c.updateFeedUrl.isEmpty());
}

// The rows sit on the edges of the range: 65535 passes, while 0 and 65536 are refused.
void ConfigurationTest::localPortFromTheEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("defineUrl"); // empty: refused
    QTest::newRow("a port") << QByteArray("47900") << QStringLiteral("http://127.0.0.1:47900/defineWord");
    QTest::newRow("the highest") << QByteArray("65535") << QStringLiteral("http://127.0.0.1:65535/defineWord");
    QTest::newRow("zero") << QByteArray("0") << QString();
    QTest::newRow("too high") << QByteArray("65536") << QString();
    QTest::newRow("negative") << QByteArray("-1") << QString();
    QTest::newRow("a word") << QByteArray("http") << QString();
    QTest::newRow("a URL") << QByteArray("127.0.0.1:1/x") << QString();
    // Far more digits than an integer type can hold. The length limit on the message, checked in
    // the test, means the value can't be quoted back in full.
    QTest::newRow("oversized") << QByteArray(100000, '9') << QString();
}

void ConfigurationTest::localPortFromTheEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(QString, defineUrl);
    QTemporaryDir dir;
    qputenv(HostingConfig::kLocalPortVariable, value);
    const auto result = HostingConfig::load(dir.filePath(QStringLiteral("hosting.json")));
    // Unset before the first check, because a failing QVERIFY returns at once and would leave the
    // value in place for the tests that follow.
    qunsetenv(HostingConfig::kLocalPortVariable);
    if (defineUrl.isEmpty()) {
        QVERIFY(!result.config);
        QVERIFY2(result.error.startsWith(QLatin1String("QUORVI_LOCAL_PORT must be a port number")),
                 qPrintable(result.error));
        QVERIFY(result.error.size() < 200);
        return;
    }
    QVERIFY(result.config);
    QVERIFY(!result.config->fromFile);
    QCOMPARE(result.config->defineUrl, defineUrl);

    // A hosting file wins: the variable only moves the local services.
    QFile file(dir.filePath(QStringLiteral("hosting.json")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(R"({"defineUrl": "https://lookup.example/defineWord"})");
    // Closing writes the buffered text out; the file object is still alive when load() opens the
    // same path.
    file.close();
    qputenv(HostingConfig::kLocalPortVariable, value);
    const auto hosted = HostingConfig::load(file.fileName());
    qunsetenv(HostingConfig::kLocalPortVariable);
    QVERIFY(hosted.config);
    QCOMPARE(hosted.config->defineUrl, QStringLiteral("https://lookup.example/defineWord"));
}

// A partial file gives a mix: firestoreUrl points to the hosted service while defineUrl stays on
// the local one. Naming one service must not switch the others.
void ConfigurationTest::keysOverrideDefaultsOneByOne()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hosting.json"));
    writeFile(path, R"({"apiKey":"AIzaKey","projectId":"prod","firestoreUrl":"https://firestore.googleapis.com/v1",
                        "oauthClientId":"id.apps","updateFeedUrl":"https://quorvi.example/updates.xml"})");
    const auto result = HostingConfig::load(path);
    QVERIFY2(result.config, qPrintable(result.error));
    const HostingConfig &c = *result.config;
    QVERIFY(c.fromFile);
    QCOMPARE(c.apiKey, QStringLiteral("AIzaKey"));
    QCOMPARE(c.projectId, QStringLiteral("prod"));
    QCOMPARE(c.firestoreUrl, QStringLiteral("https://firestore.googleapis.com/v1"));
    QCOMPARE(c.oauthClientId, QStringLiteral("id.apps"));
    QCOMPARE(c.updateFeedUrl, QStringLiteral("https://quorvi.example/updates.xml"));
    // Everything not named keeps its local default.
    QCOMPARE(c.databaseId, QStringLiteral("quorvi"));
    QCOMPARE(c.defineUrl, HostingConfig::localDefaults().defineUrl);
}

// Each row breaks one rule: syntax, top-level type, value type, known keys, form of a URL, or
// size. The second column is the part of the message that has to point at the cause.
void ConfigurationTest::malformedFilesAreRefusedWhole_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("mentions");
    QTest::addRow("not json") << QByteArray("apiKey = x") << "not valid JSON";
    QTest::addRow("truncated") << QByteArray(R"({"apiKey":"x")") << "not valid JSON";
    QTest::addRow("array") << QByteArray(R"(["apiKey"])") << "one JSON object";
    // The apiKey is fine here, yet the file is refused as a whole because of projectId.
    QTest::addRow("number value") << QByteArray(R"({"apiKey":"x","projectId":7})") << "\"projectId\" must be a string";
    // Keys are case-sensitive. A misspelt one is reported, since otherwise the default would stay
    // in force without a word.
    QTest::addRow("unknown key") << QByteArray(R"({"apikey":"x"})") << "unknown key \"apikey\"";
    QTest::addRow("bad url") << QByteArray(R"({"defineUrl":"ftp://x/defineWord"})") << "\"defineUrl\" is not";
    QTest::addRow("relative url") << QByteArray(R"({"firestoreUrl":"/v1"})") << "\"firestoreUrl\" is not";
    QTest::addRow("file feed") << QByteArray(R"({"updateFeedUrl":"file:///tmp/feed.xml"})")
                               << "\"updateFeedUrl\" is not";
    // The raw string needs its own delimiter, x, because the content holds a closing parenthesis
    // followed by a quote, which would end a plain raw string.
    QTest::addRow("javascript feed") << QByteArray(R"x({"updateFeedUrl":"javascript:alert(1)"})x")
                                     << "\"updateFeedUrl\" is not";
    QTest::addRow("misspelt feed key") << QByteArray(R"({"updateFeedURL":"https://x/feed"})")
                                       << "unknown key \"updateFeedURL\"";
    // The length is given because the first byte is zero; measured as a C string, the content
    // would be empty.
    QTest::addRow("binary") << QByteArray("\x00\xff\xfe", 3) << "not valid JSON";
    // Well-formed JSON with a known key, 70013 bytes long, so its size is the one reason left to
    // refuse it.
    QTest::addRow("oversized") << QByteArray(R"({"apiKey":")") + QByteArray(70000, 'a') + "\"}"
                               << "larger than";
}

void ConfigurationTest::malformedFilesAreRefusedWhole()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, mentions);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("hosting.json"));
    writeFile(path, content);
    const auto result = HostingConfig::load(path);
    QVERIFY(!result.config);
    QVERIFY2(result.error.contains(mentions), qPrintable(result.error));
    // The message leads with the file's path and has to stay on one line, even for binary content.
    QVERIFY(result.error.startsWith(path));
    QVERIFY(!result.error.contains(QLatin1Char('\n')));
}

void ConfigurationTest::settingsKeepTypesAndDefaults()
{
    SettingsStore store(QString{});
    QCOMPARE(store.nativeLanguage(), QStringLiteral("Mongolian"));
    QVERIFY(store.autoSave());
    QVERIFY(store.autoPopup());
    // The typed getters return an optional, which keeps an unset key apart from a stored 0 or
    // false.
    QVERIFY(!store.intValue(SettingsStore::kHotkeyKeyCode));

    store.setValue(SettingsStore::kAutoPopup, false);
    QVERIFY(!store.autoPopup());
    // Removing the key takes the stored false away, and the getter falls back to its default,
    // true.
    store.remove(SettingsStore::kAutoPopup);
    QVERIFY(store.autoPopup());

    // A value of the wrong type counts as absent.
    store.setValue(SettingsStore::kAutoSave, QStringLiteral("false"));
    QVERIFY(store.autoSave());
    store.setValue(SettingsStore::kNativeLanguage, 3);
    QCOMPARE(store.nativeLanguage(), QStringLiteral("Mongolian"));
    // 2.5 is a number but not an integer: the key reads as unset and isn't rounded to 2 or 3.
    store.setValue(SettingsStore::kHotkeyKeyCode, 2.5);
    QVERIFY(!store.intValue(SettingsStore::kHotkeyKeyCode));
    // 0x140000 is 1310720, which a double holds exactly, so it comes back unchanged. Read as a
    // boolean, the same key gives nothing rather than true.
    store.setValue(SettingsStore::kHotkeyModifiers, 0x140000);
    QCOMPARE(store.intValue(SettingsStore::kHotkeyModifiers), std::optional<qint64>(0x140000));
    QVERIFY(!store.boolValue(SettingsStore::kHotkeyModifiers));
}

void ConfigurationTest::settingsSurviveARestartAndNotify()
{
    QTemporaryDir dir;
    // The folder "nested" doesn't exist yet, so the store has to create it. The inner block ends
    // the first store before the second one opens, which means the values below can only come from
    // the file.
    const QString path = dir.filePath(QStringLiteral("nested/settings.json"));
    {
        SettingsStore store(path);
        QSignalSpy changed(&store, &SettingsStore::valueChanged);
        store.setValue(SettingsStore::kNativeLanguage, QStringLiteral("French"));
        store.setValue(SettingsStore::kAutoSave, false);
        store.setValue(SettingsStore::kHotkeyKeyCode, 40);
        store.setValue(SettingsStore::kHotkeyKeyCode, 40); // unchanged: no signal
        QCOMPARE(changed.count(), 3);
        QCOMPARE(changed.at(0).at(0).toString(), QStringLiteral("nativeLanguage"));
    }
    SettingsStore again(path);
    QVERIFY(again.loadError().isEmpty());
    QCOMPARE(again.nativeLanguage(), QStringLiteral("French"));
    QCOMPARE(again.boolValue(SettingsStore::kAutoSave), std::optional<bool>(false));
    QCOMPARE(again.intValue(SettingsStore::kHotkeyKeyCode), std::optional<qint64>(40));
}

// The text breaks off inside "false" and can't be parsed. The store reports this, runs on its
// defaults and keeps the old bytes under another name, so that the next write doesn't destroy
// them.
void ConfigurationTest::unreadableSettingsAreMovedAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("settings.json"));
    writeFile(path, "{\"autoSave\": fal");
    SettingsStore store(path);
    QVERIFY(store.loadError().contains(QStringLiteral("moved aside")));
    QVERIFY(store.autoSave());
    store.setValue(SettingsStore::kAutoPopup, false);
    // The broken file is still there for the user, next to the new one.
    const QStringList files = QDir(dir.path()).entryList({QStringLiteral("settings.json*")}, QDir::Files);
    QCOMPARE(files.size(), 2);
    // If no name matches, value(0) gives an empty string instead of an index assertion; the path
    // is then the directory itself, and the open() check fails.
    QFile aside(dir.filePath(files.filter(QStringLiteral("broken")).value(0)));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), QByteArray("{\"autoSave\": fal"));
}

// Each stored value differs from the absent one, so a read after the write can't pass on the
// default alone. The absent value belongs to the property: hotkeyKeyCode reads as 2 without its
// key, while intValue() for the same key is empty.
void ConfigurationTest::everyKeyIsAPropertyWithItsOwnSignal_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("absent"); // the property's value without the key
    QTest::addColumn<QVariant>("stored");
    QTest::addRow("nativeLanguage") << "nativeLanguage" << QVariant(QStringLiteral("Mongolian"))
                                    << QVariant(QStringLiteral("German"));
    QTest::addRow("autoSave") << "autoSave" << QVariant(true) << QVariant(false);
    QTest::addRow("autoPopup") << "autoPopup" << QVariant(true) << QVariant(false);
    QTest::addRow("theme") << "theme" << QVariant(QString()) << QVariant(QStringLiteral("dark"));
    // The qint64 matters: the last check of the test picks out integer rows by this type.
    QTest::addRow("hotkeyKeyCode") << "hotkeyKeyCode" << QVariant(qint64(2)) << QVariant(qint64(37));
    QTest::addRow("hotkeyModifiers") << "hotkeyModifiers" << QVariant(qint64(0x80000)) << QVariant(qint64(0x140000));
    QTest::addRow("launchAtLoginConfigured") << "launchAtLoginConfigured" << QVariant(false) << QVariant(true);
    QTest::addRow("accessibilityPromptShown") << "accessibilityPromptShown" << QVariant(false) << QVariant(true);
    QTest::addRow("automaticallyChecksForUpdates")
        << "automaticallyChecksForUpdates" << QVariant(true) << QVariant(false);
    QTest::addRow("ankiRecallCards") << "ankiRecallCards" << QVariant(false) << QVariant(true);
    QTest::addRow("ankiSendSavedWords") << "ankiSendSavedWords" << QVariant(false) << QVariant(true);
    QTest::addRow("ankiConnectUrl") << "ankiConnectUrl" << QVariant(QStringLiteral("http://127.0.0.1:8765"))
                                    << QVariant(QStringLiteral("http://localhost:9999"));
}

void ConfigurationTest::ankiConnectUrlOnlyOnThisMachine_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("accepted");
    QTest::addRow("default") << "http://127.0.0.1:8765" << true;
    QTest::addRow("localhost") << "http://localhost:8765" << true;
    QTest::addRow("other loopback") << "http://127.0.0.2:8765/" << true;
    QTest::addRow("ipv6 loopback") << "http://[::1]:8765" << true;
    QTest::addRow("https") << "https://127.0.0.1:8765" << false;
    QTest::addRow("remote host") << "http://example.com:8765" << false;
    QTest::addRow("lan address") << "http://192.168.1.2:8765" << false;
    QTest::addRow("loopback-looking name") << "http://127.0.0.1.example.com:8765" << false;
    QTest::addRow("credentials") << "http://user:pw@127.0.0.1:8765" << false;
    QTest::addRow("path") << "http://127.0.0.1:8765/elsewhere" << false;
    QTest::addRow("garbage") << "not a url" << false;
    QTest::addRow("empty") << "" << false;
}

// The words go to this machine only: a stored address that is not loopback
// HTTP is ignored as well as refused.
void ConfigurationTest::ankiConnectUrlOnlyOnThisMachine()
{
    QFETCH(QString, url);
    QFETCH(bool, accepted);
    SettingsStore store(QString{});
    QCOMPARE(store.setAnkiConnectUrl(url), accepted);
    QCOMPARE(store.ankiConnectUrl(), accepted ? url : QStringLiteral("http://127.0.0.1:8765"));
    // Written past the check in setAnkiConnectUrl(), as an edited settings file could do it, so
    // the getter has to judge the value again.
    store.setValue(SettingsStore::kAnkiConnectUrl, url);
    QCOMPARE(store.ankiConnectUrl(), accepted ? url : QStringLiteral("http://127.0.0.1:8765"));
}

// Views bind to the properties by name: each key must be one, with the
// default applied, and a write of one key must announce that key alone.
void ConfigurationTest::everyKeyIsAPropertyWithItsOwnSignal()
{
    QFETCH(QString, key);
    QFETCH(QVariant, absent);
    QFETCH(QVariant, stored);
    SettingsStore store(QString{});
    const QMetaObject *meta = store.metaObject();
    const int index = meta->indexOfProperty(key.toLatin1().constData());
    QVERIFY(index >= 0);
    const QMetaProperty property = meta->property(index);
    QVERIFY(property.hasNotifySignal());
    QCOMPARE(property.read(&store), absent);

    QList<QSignalSpy *> spies;
    // Starting at propertyOffset() leaves out inherited properties such as objectName. Spy i
    // therefore belongs to property offset + i: with an offset of 1, property 3 is watched by spy
    // 2.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        spies << new QSignalSpy(&store, meta->property(i).notifySignal());
    store.setValue(key, stored);
    QCOMPARE(property.read(&store), stored);
    // One signal for the written key and none for the rest. This also fails when two properties
    // share a notify signal, since both spies would then count 1.
    for (int i = 0; i < spies.size(); ++i)
        QCOMPARE(spies[i]->count(), meta->property(meta->propertyOffset() + i).name() == key ? 1 : 0);
    store.remove(key);
    QCOMPARE(property.read(&store), absent);
    // The spy keeps counting from before: one signal for the write and one for the removal.
    QCOMPARE(spies[index - meta->propertyOffset()]->count(), 2);
    qDeleteAll(spies);

    // Read-only properties end here. A writable one must store its value under the key of its own
    // name.
    if (property.isWritable()) {
        QVERIFY(property.write(&store, stored));
        // An integer is expected back as a double, the way JSON keeps numbers: 37 is compared as
        // 37.0. Other types are compared as they were written.
        QCOMPARE(store.value(key), stored.typeId() == QMetaType::LongLong ? QVariant(stored.toDouble()) : stored);
    }
}

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(ConfigurationTest)
#include "tst_configuration.moc"
