// What the shortcut looks up for a selection.
#include "lookuptext.h"

#include <QtTest>

using namespace quorvi;

// Each row of the table runs selections() once, with a selection and the text expected from it.
class LookupTextTest : public QObject
{
    Q_OBJECT
private slots:
    void selections_data();
    void selections();
};

void LookupTextTest::selections_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("expected"); // empty: nothing to look up
    const QString ephemeral = QStringLiteral("Ephemeral ") + QString(140, QLatin1Char('x')); // 150 characters
    // "serendipity " is 12 characters, and 88 more make exactly 100, the longest selection that is
    // still looked up whole.
    const QString hundred = QStringLiteral("serendipity ") + QString(88, QLatin1Char('y'));
    QTest::addRow("nothing") << QString() << QString();
    QTest::addRow("white space and line breaks only") << QStringLiteral(" \n\t \r\n") << QString();
    QTest::addRow("trimmed") << QStringLiteral("\n  apple pie \t") << QStringLiteral("apple pie");
    QTest::addRow("150 characters: the first word") << ephemeral << QStringLiteral("Ephemeral");
    QTest::addRow("exactly 100: all of it") << hundred << hundred;
    QTest::addRow("101: the first word") << hundred + QLatin1Char('z') << QStringLiteral("serendipity");
    // 105 characters as selected, 100 once trimmed: the limit applies after trimming.
    QTest::addRow("100 after trimming") << QStringLiteral("   ") + hundred + QStringLiteral("\n\n") << hundred;
    // Over the limit, but without white space the first word is the whole text, so nothing is cut.
    QTest::addRow("long, without white space") << QString(120, QLatin1Char('w')) << QString(120, QLatin1Char('w'));
    QTest::addRow("long, first word ends at a line break")
        << QStringLiteral("Word\nrest ") + QString(100, QLatin1Char('r')) << QStringLiteral("Word");
    // 100 user-perceived characters written with 200 code points.
    const QString accented = QString(100, QLatin1Char('e')).replace(QLatin1Char('e'), QStringLiteral("e\u0301"));
    QTest::addRow("combining accents count once") << accented << accented;
    // 105 characters in all, so the first word is taken, and the no-break space has to end it.
    QTest::addRow("non-breaking space is white space")
        << QStringLiteral("Wort\u00a0") + QString(100, QLatin1Char('a')) << QStringLiteral("Wort");
    // Words as people select them: with the comma, the quotes or the
    // brackets around them.
    QTest::addRow("trailing comma") << QStringLiteral("quickly,") << QStringLiteral("quickly");
    QTest::addRow("brackets") << QStringLiteral("(serendipity)") << QStringLiteral("serendipity");
    QTest::addRow("typographic quotes") << QStringLiteral("\u201cHaus\u201d") << QStringLiteral("Haus");
    // Marks and spaces alternate at the end: the full stop, the guillemet and then a space must go
    // in turn, so one pass over either kind would not do.
    QTest::addRow("guillemets and a full stop") << QStringLiteral("\u00ab maison \u00bb.") << QStringLiteral("maison");
    QTest::addRow("nested marks and spaces") << QStringLiteral(" \"(well-known)!\" ") << QStringLiteral("well-known");
    QTest::addRow("inner apostrophe stays") << QStringLiteral("'don't'") << QStringLiteral("don't");
    QTest::addRow("phrase keeps its inner comma") << QStringLiteral("apple, pie.") << QStringLiteral("apple, pie");
    // Unicode classes the plus sign as a symbol and the comma as punctuation, and only punctuation
    // is stripped from the ends.
    QTest::addRow("symbols are part of the word") << QStringLiteral("C++,") << QStringLiteral("C++");
    QTest::addRow("Spanish marks") << QStringLiteral("\u00bfqu\u00e9?") << QStringLiteral("qu\u00e9");
    QTest::addRow("only punctuation") << QStringLiteral("\u2014 ... !?") << QString();
    // Two rules in a row: the length reduces the text to "Serendipity,", then the comma goes.
    QTest::addRow("long paragraph: its first word without the comma")
        << QStringLiteral("Serendipity, the faculty of making fortunate discoveries by accident, is what every "
                          "reader of old letters and long dictionaries hopes for.")
        << QStringLiteral("Serendipity");
    // Each emoji takes two UTF-16 units, so stripping unit by unit must not split one.
    QTest::addRow("emoji survive whole") << QStringLiteral("\U0001F600word\U0001F600")
                                         << QStringLiteral("\U0001F600word\U0001F600");
}

void LookupTextTest::selections()
{
    QFETCH(QString, selected);
    QFETCH(QString, expected);
    const std::optional<QString> text = textForLookup(selected);
    // An empty expectation stands for no value at all; an optional holding an empty string fails
    // here. In the other branch the placeholder makes a missing value show up as a readable
    // mismatch.
    if (expected.isEmpty())
        QVERIFY(!text);
    else
        QCOMPARE(text.value_or(QStringLiteral("<nothing>")), expected);
}

QTEST_GUILESS_MAIN(LookupTextTest)
#include "tst_lookuptext.moc"
