/*
 * Checks the hotkey service without a display: its defaults, display names, storage, grabbing and
 * the recording of a new shortcut. A shortcut is a key code plus modifier bits; the service loads
 * both from the settings when constructed and hands them to the backend on registration, and an
 * accepted recording is saved and grabbed at once. FakeHotkeyBackend takes the place of the window
 * system, and a test passes null for the settings or the backend when it does not need them.
 */
#include "hotkeyservice.h"
#include "fakes.h"
#include "settingsstore.h"

#include <QKeyEvent>
#include <QSignalSpy>
#include <QTest>

using namespace quorvi;
using namespace quorvi::test;

class HotkeyServiceTest : public QObject
{
    Q_OBJECT

    static QString key(const char *name) { return QString::fromLatin1(name); }

private slots:
    void defaultsToAltD()
    {
        SettingsStore settings{QString()};
        HotkeyService service(&settings, nullptr);
        QCOMPARE(service.keyCode(), quint16(2));
        QCOMPARE(service.modifierFlags(), 0x80000ull);
        QCOMPARE(service.displayString(), QStringLiteral("Alt+D"));
    }

    void displayString_data()
    {
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<qulonglong>("flags");
        QTest::addColumn<QString>("expected");
        // The flags are a sum of bits: 0x40000 is Ctrl and 0x100000 is Super, together 0x140000.
        // With 0x80000 for Alt and 0x20000 for Shift, all four make 0x1E0000. Names appear in the
        // order Ctrl, Alt, Shift, Super.
        QTest::addRow("control and command, K") << 40 << 0x140000ull << "Ctrl+Super+K";
        QTest::addRow("all four, A") << 0 << 0x1E0000ull << "Ctrl+Alt+Shift+Super+A";
        QTest::addRow("space has no name") << 49 << 0x80000ull << "Alt+Key49";
        // 0x90000 is Alt (0x80000) plus 0x10000, and the extra bit adds nothing to the text.
        QTest::addRow("caps lock bit is not shown") << 2 << 0x90000ull << "Alt+D";
        QTest::addRow("shift command L") << 37 << 0x120000ull << "Shift+Super+L";
        QTest::addRow("no modifiers") << 46 << 0ull << "M";
    }
    void displayString()
    {
        QFETCH(int, keyCode);
        QFETCH(qulonglong, flags);
        QFETCH(QString, expected);
        HotkeyService service(nullptr, nullptr);
        service.setKeyCode(quint16(keyCode));
        service.setModifierFlags(flags);
        QCOMPARE(service.displayString(), expected);
    }

    void keyNames()
    {
        // All 26 letters with their codes. The codes follow no alphabetical order and have gaps,
        // so the table cannot be replaced by arithmetic.
        const QList<QPair<int, QString>> letters{
            {0, "A"},  {1, "S"},  {2, "D"},  {3, "F"},  {4, "H"},  {5, "G"},  {6, "Z"},  {7, "X"},  {8, "C"},
            {9, "V"},  {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {31, "O"},
            {32, "U"}, {34, "I"}, {35, "P"}, {37, "L"}, {38, "J"}, {40, "K"}, {45, "N"}, {46, "M"}};
        for (const auto &[code, name] : letters)
            QCOMPARE(HotkeyService::keyName(quint16(code)), name);
        // Code 10 falls in a gap between V (9) and B (11), and a code without a letter is shown as
        // its number. 65535 is the largest value a quint16 holds.
        QCOMPARE(HotkeyService::keyName(10), QStringLiteral("Key10"));
        QCOMPARE(HotkeyService::keyName(65535), QStringLiteral("Key65535"));
    }

    // Each field is judged by itself: a value of the wrong type or range gives way to the default
    // (code 2 or flags 0x80000), while a valid value in the other field is kept.
    void loadsStoredValuesFieldByField_data()
    {
        QTest::addColumn<QVariant>("storedCode");
        QTest::addColumn<QVariant>("storedFlags");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<qulonglong>("flags");
        QTest::addRow("control command K") << QVariant(40) << QVariant(0x140000) << 40 << 0x140000ull;
        // Loading does not strip bits outside the four modifiers, unlike recording.
        QTest::addRow("extra bits kept") << QVariant(2) << QVariant(0x90000) << 2 << 0x90000ull;
        // QVariant would gladly turn "40" into a number, so the stored type has to be looked at,
        // not just the conversion.
        QTest::addRow("string code ignored") << QVariant("40") << QVariant(0x40000) << 2 << 0x40000ull;
        // Converted to a number, true would be 1 and pass for flags; the default must win while
        // the code 3 stays.
        QTest::addRow("bool flags ignored") << QVariant(3) << QVariant(true) << 3 << 0x80000ull;
        // Cut down to 16 bits, 70000 would become 70000 - 65536 = 4464, a wrong but plausible
        // code, so the range is checked before narrowing.
        QTest::addRow("code out of range ignored") << QVariant(70000) << QVariant() << 2 << 0x80000ull;
        QTest::addRow("negative code ignored") << QVariant(-1) << QVariant() << 2 << 0x80000ull;
        // Read as an unsigned number, -5 would have nearly every bit set.
        QTest::addRow("negative flags ignored") << QVariant() << QVariant(-5) << 2 << 0x80000ull;
        QTest::addRow("double ignored") << QVariant(2.5) << QVariant(1.5) << 2 << 0x80000ull;
    }
    void loadsStoredValuesFieldByField()
    {
        QFETCH(QVariant, storedCode);
        QFETCH(QVariant, storedFlags);
        QFETCH(int, keyCode);
        QFETCH(qulonglong, flags);
        SettingsStore settings{QString()};
        // An invalid QVariant in a row means that nothing is stored, so the key is left out
        // altogether.
        if (storedCode.isValid())
            settings.setValue(key(SettingsStore::kHotkeyKeyCode), storedCode);
        if (storedFlags.isValid())
            settings.setValue(key(SettingsStore::kHotkeyModifiers), storedFlags);
        HotkeyService service(&settings, nullptr);
        QCOMPARE(service.keyCode(), quint16(keyCode));
        QCOMPARE(service.modifierFlags(), flags);
    }

    void savesBothFields()
    {
        SettingsStore settings{QString()};
        HotkeyService service(&settings, nullptr);
        service.setKeyCode(40);
        service.setModifierFlags(0x140000);
        service.saveHotkey();
        QCOMPARE(settings.intValue(key(SettingsStore::kHotkeyKeyCode)), std::optional<qint64>(40));
        QCOMPARE(settings.intValue(key(SettingsStore::kHotkeyModifiers)), std::optional<qint64>(0x140000));
        // A second service on the same store starts from the saved values, which completes the
        // round trip.
        HotkeyService reloaded(&settings, nullptr);
        QCOMPARE(reloaded.displayString(), QStringLiteral("Ctrl+Super+K"));
    }

    void registeringTwiceLeavesOneGrab()
    {
        FakeHotkeyBackend backend;
        HotkeyService service(nullptr, &backend);
        QCOMPARE(backend.grabs.size(), 0); // construction registers nothing
        service.registerHotkey();
        service.registerHotkey();
        // Both calls reach the backend, yet one grab is held. The fake appends on each success, so
        // this holds only if the service releases its old grab before it takes the new one.
        QCOMPARE(backend.grabCalls, 2);
        QCOMPARE(backend.grabs.size(), 1);
        // The extra parentheses keep the comma in the template arguments from splitting the
        // macro's argument.
        QCOMPARE(backend.grabs.first(), (QPair<quint16, quint64>(2, 0x80000)));
        QVERIFY(service.isRegistered());
    }

    void refusedShortcutIsLoggedOnce()
    {
        FakeHotkeyBackend backend;
        backend.refuse = true;
        HotkeyService service(nullptr, &backend);
        // Has to be set up before the call that logs. It also serves as a check, since the test
        // fails if this exact message never comes.
        QTest::ignoreMessage(QtWarningMsg, "The shortcut Alt+D is taken by another application; no shortcut is active");
        service.registerHotkey();
        QVERIFY(!service.isRegistered());
    }

    void pressIsAnnouncedLaterOnTheEventLoop()
    {
        FakeHotkeyBackend backend;
        HotkeyService service(nullptr, &backend);
        QSignalSpy pressed(&service, &HotkeyService::hotkeyPressed);
        service.registerHotkey();
        backend.press();
        // The fake emits activated() directly, so an announcement made inside the handler would
        // already be in the spy.
        QCOMPARE(pressed.size(), 0); // not inside the window system's handler
        QTRY_COMPARE(pressed.size(), 1);
        // Two presses before the event loop runs again must not be merged into one announcement.
        backend.press();
        backend.press();
        QTRY_COMPARE(pressed.size(), 3); // one announcement per press
    }

    void recordingRule_data()
    {
        QTest::addColumn<int>("qtKey");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("result");
        QTest::addColumn<int>("keyCode");
        QTest::addColumn<qulonglong>("flags");
        QTest::addColumn<QString>("display");
        // The results travel as int, so the enum needs no metatype declaration for the data table.
        const int accepted = int(HotkeyService::RecordResult::Accepted);
        const int cancelled = int(HotkeyService::RecordResult::Cancelled);
        const int passed = int(HotkeyService::RecordResult::PassedOn);
        const int shiftMeta = int(Qt::ShiftModifier | Qt::MetaModifier);
        // Rows that end in "passed" or "cancelled" expect code 2 and flags 0x80000, the default,
        // because the shortcut must stay as it was.
        QTest::addRow("D alone passes on") << int(Qt::Key_D) << 0 << passed << 2 << 0x80000ull << "Alt+D";
        QTest::addRow("Escape alone cancels") << int(Qt::Key_Escape) << 0 << cancelled << 2 << 0x80000ull << "Alt+D";
        QTest::addRow("Shift+Super+L") << int(Qt::Key_L) << shiftMeta << accepted << 37 << 0x120000ull
                                       << "Shift+Super+L";
        // Escape cancels only when pressed alone; with a modifier it is recorded like any other
        // key.
        QTest::addRow("Ctrl+Escape is a shortcut")
            << int(Qt::Key_Escape) << int(Qt::ControlModifier) << accepted << 53 << 0x40000ull << "Ctrl+Key53";
        QTest::addRow("Alt+Space") << int(Qt::Key_Space) << int(Qt::AltModifier) << accepted << 49 << 0x80000ull
                                   << "Alt+Key49";
        // Pressing a modifier gives an event whose modifiers already include that key. Taken as a
        // shortcut, it would end the recording before the user reaches the actual key.
        QTest::addRow("Shift key itself")
            << int(Qt::Key_Shift) << int(Qt::ShiftModifier) << passed << 2 << 0x80000ull << "Alt+D";
        QTest::addRow("Control key itself")
            << int(Qt::Key_Control) << int(Qt::ControlModifier) << passed << 2 << 0x80000ull << "Alt+D";
        QTest::addRow("Alt key itself") << int(Qt::Key_Alt) << int(Qt::AltModifier) << passed << 2 << 0x80000ull
                                        << "Alt+D";
        QTest::addRow("Super key itself")
            << int(Qt::Key_Super_L) << int(Qt::MetaModifier) << passed << 2 << 0x80000ull << "Alt+D";
        // The keypad flag is none of the four modifiers, so D with it is treated like D alone.
        QTest::addRow("keypad modifier only")
            << int(Qt::Key_D) << int(Qt::KeypadModifier) << passed << 2 << 0x80000ull << "Alt+D";
    }
    void recordingRule()
    {
        QFETCH(int, qtKey);
        QFETCH(int, modifiers);
        QFETCH(int, result);
        QFETCH(int, keyCode);
        QFETCH(qulonglong, flags);
        QFETCH(QString, display);
        SettingsStore settings{QString()};
        FakeHotkeyBackend backend;
        HotkeyService service(&settings, &backend);
        service.registerHotkey();
        // The registration above has already made one call, so the test compares against this
        // number and not against zero.
        const int grabsBefore = backend.grabCalls;
        QKeyEvent event(QEvent::KeyPress, qtKey, Qt::KeyboardModifiers(modifiers));
        QCOMPARE(int(service.recordKeyEvent(event)), result);
        QCOMPARE(service.keyCode(), quint16(keyCode));
        QCOMPARE(service.modifierFlags(), flags);
        QCOMPARE(service.displayString(), display);
        const bool wasAccepted = result == int(HotkeyService::RecordResult::Accepted);
        // An accepted shortcut is grabbed at once, with exactly one call; the other results do not
        // touch the backend.
        QCOMPARE(backend.grabCalls, grabsBefore + (wasAccepted ? 1 : 0));
        // The test stored nothing itself, so the presence of the key tells whether the service
        // saved.
        QCOMPARE(settings.contains(key(SettingsStore::kHotkeyKeyCode)), wasAccepted);
        if (wasAccepted) {
            QCOMPARE(settings.intValue(key(SettingsStore::kHotkeyModifiers)), std::optional<qint64>(qint64(flags)));
            // One entry with the new code means that the earlier grab of Alt+D was released.
            QCOMPARE(backend.grabs.size(), 1);
            QCOMPARE(backend.grabs.first().first, quint16(keyCode));
        }
    }

    void recordedFlagsKeepOnlyTheFourModifiers()
    {
        HotkeyService service(nullptr, nullptr);
        // Of the three bits passed in, only 0x40000 (Ctrl) is a modifier the service knows;
        // 0x10000 and 0x800000 are dropped. One known modifier is enough for the shortcut to be
        // accepted.
        QCOMPARE(service.recordKey(3, 0x40000 | 0x10000 | 0x800000), HotkeyService::RecordResult::Accepted);
        QCOMPARE(service.modifierFlags(), 0x40000ull);
    }

    void publishesChanges()
    {
        HotkeyService service(nullptr, nullptr);
        QSignalSpy display(&service, &HotkeyService::displayStringChanged);
        QSignalSpy code(&service, &HotkeyService::keyCodeChanged);
        service.setKeyCode(3);
        // Setting the same value again must stay silent, so both spies count a single change.
        service.setKeyCode(3);
        QCOMPARE(code.size(), 1);
        QCOMPARE(display.size(), 1);
        // Reads the value by name through the meta-object, as a property binding would, and not
        // through the C++ getter.
        QCOMPARE(service.property("displayString").toString(), QStringLiteral("Alt+F"));
    }
};

// Runs with a plain QCoreApplication and needs no display: the key events are built by hand and
// passed in directly, and the event loop is enough for the delayed signals.
QTEST_GUILESS_MAIN(HotkeyServiceTest)
#include "hotkeyservicetest.moc"
