/*
 * Checks rules that are plain computation: flipping coordinates, mapping keys, counting clicks,
 * matching window classes and choosing a speech language. Nothing here opens a window or waits for
 * events, so inputs go straight into the functions and results are compared at once. The
 * table-driven tests pair a _data() function, which fills the rows, with a test of the same name
 * that runs once per row. ClickCounter is the exception that carries state, so the order of its
 * calls matters.
 */
#include "clickcounter.h"
#include "coordinates.h"
#include "keycodetable.h"
#include "speechsynthesizer.h"
#include "windowclasses.h"
#include "x11keysyms.h"

#include <QTest>

#include <X11/keysym.h>

using namespace quorvi;

class PlatformRulesTest : public QObject
{
    Q_OBJECT
private slots:
    // The new y is the screen height minus the old y minus the size of the rectangle's height: 900
    // - 100 - 20 = 780. The rectangle's origin moves to its other horizontal edge, which is why
    // its height enters the sum.
    void flipsBetweenTopLeftAndBottomLeft_data()
    {
        QTest::addColumn<QRectF>("input");
        QTest::addColumn<std::optional<double>>("height");
        QTest::addColumn<QRectF>("expected");
        QTest::addRow("900 high screen") << QRectF(10, 100, 50, 20) << std::optional<double>(900)
                                         << QRectF(10, 780, 50, 20);
        QTest::addRow("no screens: unchanged")
            << QRectF(10, 100, 50, 20) << std::optional<double>() << QRectF(10, 100, 50, 20);
        QTest::addRow("zero size kept") << QRectF(5, 0, 0, 0) << std::optional<double>(800) << QRectF(5, 800, 0, 0);
        // The height counts by its absolute value, so -20 also gives 900 - 100 - 20 = 780, while
        // the rectangle keeps its negative height.
        QTest::addRow("negative height measured as its size")
            << QRectF(0, 100, 10, -20) << std::optional<double>(900) << QRectF(0, 780, 10, -20);
    }
    void flipsBetweenTopLeftAndBottomLeft()
    {
        QFETCH(QRectF, input);
        QFETCH(std::optional<double>, height);
        QFETCH(QRectF, expected);
        QCOMPARE(flipScreenY(input, height), expected);
        // The same function converts back.
        if (input.height() >= 0)
            QCOMPARE(flipScreenY(flipScreenY(input, height), height), input);
    }

    void keysymsMapBackToVirtualKeys()
    {
        int known = 0;
        // The counter is an int because a quint16 would wrap from 0xFFFF to 0 and the loop would
        // never end.
        for (int code = 0; code <= 0xFFFF; ++code) {
            const auto keysym = keysymForVirtualKey(quint16(code));
            if (!keysym)
                continue;
            ++known;
            // The exact way back also proves that no two virtual keys share a keysym, since one of
            // them would then come back as the other.
            QCOMPARE(virtualKeyForKeysym(*keysym), std::optional<quint16>(quint16(code)));
        }
        // Guards against an empty or shrunken table, with which the loop would skip its comparison
        // and still pass.
        QVERIFY(known > 60);
        QCOMPARE(virtualKeyForKeysym(XK_Escape), std::optional<quint16>(VirtualKey::kEscape));
        // The way from keysym to virtual key may be many to one: the right Control key gives the
        // general kControl.
        QCOMPARE(virtualKeyForKeysym(XK_Control_R), std::optional<quint16>(VirtualKey::kControl));
        QCOMPARE(virtualKeyForKeysym(XK_KP_Add), std::nullopt);
    }

    // The interval runs from the previous press, not from the first of the series. The third press
    // comes 500 ms after the first but 300 ms after the second, so it still counts as a triple;
    // 1901 - 1500 = 401 ms is one more than the 400 allowed.
    void countsClicks()
    {
        ClickCounter counter(400);
        QCOMPARE(counter.press({100, 100}, 1000), 1);
        QCOMPARE(counter.press({102, 101}, 1200), 2); // within interval and distance
        QCOMPARE(counter.press({102, 101}, 1500), 3); // triple
        QCOMPARE(counter.press({102, 101}, 1901), 1); // too late
        QCOMPARE(counter.press({102, 101}, 2000), 2);
        QCOMPARE(counter.press({120, 101}, 2100), 1); // too far
        counter.reset();
        // Same point and only 50 ms later, so without the reset this would be 2.
        QCOMPARE(counter.press({120, 101}, 2150), 1);
    }

    void matchesWindowClasses_data()
    {
        QTest::addColumn<QString>("windowClass");
        QTest::addColumn<bool>("excluded");
        QTest::addColumn<bool>("terminal");
        QTest::addRow("file manager") << "nautilus org.gnome.Nautilus" << true << false;
        QTest::addRow("spreadsheet") << "libreoffice libreoffice-calc" << true << false;
        QTest::addRow("settings, other case") << "SystemSettings systemsettings" << true << false;
        QTest::addRow("xterm") << "xterm XTerm" << false << true;
        QTest::addRow("gnome terminal") << "gnome-terminal-server Gnome-terminal" << false << true;
        QTest::addRow("konsole") << "konsole konsole" << false << true;
        QTest::addRow("editor") << "gedit Gedit" << false << false;
        // Names are compared whole: a prefix such as xterm in xtermish is not enough.
        QTest::addRow("part of a name does not match") << "xtermish Xtermish" << false << false;
        QTest::addRow("unknown") << "" << false << false;
    }
    void matchesWindowClasses()
    {
        QFETCH(QString, windowClass);
        QFETCH(bool, excluded);
        QFETCH(bool, terminal);
        QCOMPARE(isExcludedWindowClass(windowClass), excluded);
        QCOMPARE(isTerminalWindowClass(windowClass), terminal);
    }

    // The tag is first matched regardless of case and of underscore or hyphen, then by its primary
    // language (fr-CA gives fr), then by a regional form of that language (pt gives pt-br).
    void picksNearestVoice_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<QString>("expected");
        const QString none;
        QTest::addRow("exact") << "en-US"
                               << "en-us";
        QTest::addRow("underscore") << "en_GB"
                                    << "en-gb";
        QTest::addRow("primary language") << "fr-CA"
                                          << "fr";
        QTest::addRow("regional form only") << "pt"
                                            << "pt-br";
        QTest::addRow("unknown") << "zz-ZZ" << none;
        QTest::addRow("empty") << "" << none;
        QTest::addRow("hostile") << "../../etc/passwd" << none;
    }
    void picksNearestVoice()
    {
        QFETCH(QString, tag);
        QFETCH(QString, expected);
        // Holds both en and en-us, so the exact row shows that the full tag wins over the bare
        // language. It also has two regional forms of pt and no plain one.
        const QStringList installed{"en", "en-us", "en-gb", "fr", "pt-br", "pt-pt", "de"};
        QCOMPARE(SpeechSynthesizer::nearestLanguage(tag, installed), expected);
    }

    void rateIsEightyFivePercentOfDefault()
    {
        // Ties the two constants together: whoever changes kDefaultRate has to change kRate with
        // it.
        QCOMPARE(SpeechSynthesizer::kRate, qRound(SpeechSynthesizer::kDefaultRate * 0.85f));
    }
};

QTEST_GUILESS_MAIN(PlatformRulesTest)
#include "platformrulestest.moc"
