/*
 * Checks the list of translation languages and the two functions that lead into it. One turns a
 * single locale name such as de_DE.UTF-8 into a language name; the other chooses a locale from the
 * environment variables of a desktop and gives the language for that. Both return an empty
 * optional when there is no match, which the tables write as an empty string. The tests share no
 * state, and the environment is built by hand, so the settings of the machine do not matter.
 */
#include "languages.h"

#include <QSet>
#include <QTest>

using namespace quorvi;

class LanguagesTest : public QObject
{
    Q_OBJECT
private slots:
    void listHasEveryNameOnceInOrder();
    void localeNames_data();
    void localeNames();
    void desktopLanguage_data();
    void desktopLanguage();
};

void LanguagesTest::listHasEveryNameOnceInOrder()
{
    const QStringList &names = translationLanguages();
    // The second count, taken through a set, shows that no name is repeated. The fixed positions
    // below catch what a count cannot, such as one name added while another is dropped.
    QCOMPARE(names.size(), 109);
    QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), 109);
    QCOMPARE(names.first(), QStringLiteral("Afrikaans"));
    QCOMPARE(names.at(14), QStringLiteral("Chinese (Simplified)"));
    QCOMPARE(names.at(15), QStringLiteral("Chinese (Traditional)"));
    QCOMPARE(names.at(52), QStringLiteral("Kurdish (Kurmanji)"));
    QCOMPARE(names.at(66), QStringLiteral("Mongolian"));
    QCOMPARE(names.last(), QStringLiteral("Zulu"));
    // Alphabetical, as the list is shown.
    for (qsizetype i = 1; i < names.size(); ++i)
        QVERIFY2(names.at(i - 1) < names.at(i), qPrintable(names.at(i)));
    QVERIFY(isTranslationLanguage(QStringLiteral("Odia (Oriya)")));
    // Names match exactly, including case.
    QVERIFY(!isTranslationLanguage(QStringLiteral("odia (oriya)")));
    QVERIFY(!isTranslationLanguage(QStringLiteral("Klingon")));
}

void LanguagesTest::localeNames_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language"); // empty: none

    QTest::addRow("plain") << "de"
                           << "German";
    QTest::addRow("territory and codeset") << "de_DE.UTF-8"
                                           << "German";
    QTest::addRow("modifier") << "de_DE@euro"
                              << "German";
    // Codeset and modifier are both dropped: sr_RS.UTF-8@latin comes down to sr, and the script
    // named in the modifier does not change the result.
    QTest::addRow("codeset and modifier") << "sr_RS.UTF-8@latin"
                                          << "Serbian";
    QTest::addRow("bcp47") << "pt-BR"
                           << "Portuguese";
    QTest::addRow("upper-case language") << "FR_fr"
                                         << "French";
    QTest::addRow("zh_CN") << "zh_CN.UTF-8"
                           << "Chinese (Simplified)";
    QTest::addRow("zh_SG") << "zh_SG"
                           << "Chinese (Simplified)";
    // Chinese is the language here whose result depends on more than its code. Without a territory
    // it is Simplified, as for CN and SG, while TW, HK and MO give Traditional.
    QTest::addRow("zh alone") << "zh"
                              << "Chinese (Simplified)";
    QTest::addRow("zh_TW") << "zh_TW.UTF-8"
                           << "Chinese (Traditional)";
    QTest::addRow("zh_HK") << "zh_HK"
                           << "Chinese (Traditional)";
    QTest::addRow("zh_MO") << "zh_MO"
                           << "Chinese (Traditional)";
    QTest::addRow("zh-Hant") << "zh-Hant"
                             << "Chinese (Traditional)";
    // A script outranks the territory: HK alone gives Traditional, but Hans before it gives
    // Simplified.
    QTest::addRow("zh-Hans-HK") << "zh-Hans-HK"
                                << "Chinese (Simplified)";
    QTest::addRow("three-letter code") << "fil_PH.UTF-8"
                                       << "Filipino";
    // Two codes may lead to one name: tl and fil to Filipino, nb and nn to Norwegian, iw and he to
    // Hebrew.
    QTest::addRow("tagalog") << "tl_PH"
                             << "Filipino";
    QTest::addRow("bokmal") << "nb_NO.UTF-8"
                            << "Norwegian";
    QTest::addRow("nynorsk") << "nn_NO"
                             << "Norwegian";
    QTest::addRow("old hebrew code") << "iw_IL"
                                     << "Hebrew";
    QTest::addRow("hebrew") << "he_IL.UTF-8"
                            << "Hebrew";
    QTest::addRow("kurmanji") << "ku_TR.UTF-8"
                              << "Kurdish (Kurmanji)";
    QTest::addRow("burmese") << "my_MM"
                             << "Myanmar (Burmese)";
    QTest::addRow("odia") << "or_IN"
                          << "Odia (Oriya)";
    QTest::addRow("scots gaelic") << "gd_GB.UTF-8"
                                  << "Scots Gaelic";
    QTest::addRow("punjabi in pakistan") << "pa_PK"
                                         << "Punjabi";
    QTest::addRow("uzbek cyrillic") << "uz_UZ.UTF-8@cyrillic"
                                    << "Uzbek";
    QTest::addRow("hawaiian") << "haw"
                              << "Hawaiian";
    // English gives no language at all, just like C and POSIX, so a caller has to cope with an
    // empty result on an ordinary desktop.
    QTest::addRow("english") << "en_US.UTF-8"
                             << "";
    QTest::addRow("english gb") << "en_GB"
                                << "";
    QTest::addRow("C") << "C"
                       << "";
    QTest::addRow("C.UTF-8") << "C.UTF-8"
                             << "";
    QTest::addRow("POSIX") << "POSIX"
                           << "";
    QTest::addRow("empty") << ""
                           << "";
    // A related language must not be taken for a listed one: ku gives Kurdish (Kurmanji), but ckb
    // gives nothing.
    QTest::addRow("sorani is not kurmanji") << "ckb_IQ"
                                            << "";
    QTest::addRow("unknown language") << "tlh"
                                      << "";
    // The input must be a code. A language's name does not count, even when it begins with a valid
    // one like "ge".
    QTest::addRow("not a code") << "german"
                                << "";
    QTest::addRow("digits") << "12_DE"
                            << "";
    // 5002 characters that begin with a valid code. Matching on the first two letters would
    // wrongly give German.
    QTest::addRow("hostile") << QString(QStringLiteral("de") + QString(5000, QLatin1Char('x'))) << "";
}

void LanguagesTest::localeNames()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    const std::optional<QString> result = translationLanguageForLocale(locale);
    if (language.isEmpty()) {
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
    } else {
        // value_or() makes a missing result fail as a readable mismatch. QCOMPARE leaves the
        // function on failure, so the dereference below is reached only with a value.
        QCOMPARE(result.value_or(QStringLiteral("(none)")), language);
        // Ties the mapping to the list: a name spelled differently in the two places would fail
        // here.
        QVERIFY(isTranslationLanguage(*result));
    }
}

void LanguagesTest::desktopLanguage_data()
{
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected"); // empty: none

    struct Row {
        const char *name, *language, *lcAll, *lcMessages, *lang, *expected;
    };
    // LC_ALL goes before LC_MESSAGES, and that before LANG. LANGUAGE outranks them, but only if
    // they name a real locale: with C or nothing set it is ignored. Its first entry that is not
    // empty decides, so "::de" gives German, while "en_GB:de" gives none and does not move on to
    // de.
    const Row rows[] = {
        {"LANG alone", "", "", "", "de_DE.UTF-8", "German"},
        {"LC_MESSAGES over LANG", "", "", "fr_FR.UTF-8", "de_DE.UTF-8", "French"},
        {"LC_ALL over LC_MESSAGES", "", "es_ES.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8", "Spanish"},
        {"LANGUAGE first entry over all", "ja:de", "es_ES.UTF-8", "", "de_DE.UTF-8", "Japanese"},
        {"LANGUAGE english first", "en_GB:de", "", "", "de_DE.UTF-8", ""},
        {"LANGUAGE with territory", "zh_TW:zh_CN", "", "", "zh_CN.UTF-8", "Chinese (Traditional)"},
        {"LANGUAGE empty entries skipped", "::de", "", "", "fr_FR.UTF-8", "German"},
        {"LANGUAGE ignored under C", "de", "", "", "C.UTF-8", ""},
        {"LANGUAGE ignored without a locale", "de", "", "", "", ""},
        {"LC_ALL C wins over LANG", "", "C", "", "de_DE.UTF-8", ""},
        {"POSIX", "", "", "POSIX", "", ""},
        {"nothing set", "", "", "", "", ""},
        {"english desktop", "", "", "", "en_US.UTF-8", ""},
        {"unknown language", "", "", "", "tlh_XX.UTF-8", ""},
    };
    for (const Row &row : rows) {
        QTest::addRow("%s", row.name) << QString::fromLatin1(row.language) << QString::fromLatin1(row.lcAll)
                                      << QString::fromLatin1(row.lcMessages) << QString::fromLatin1(row.lang)
                                      << QString::fromLatin1(row.expected);
    }
}

void LanguagesTest::desktopLanguage()
{
    QFETCH(QString, language);
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    // Starts empty, so the LANG or LC_ALL of whoever runs the tests cannot leak in.
    QProcessEnvironment environment;
    const std::pair<const char *, QString> variables[] = {
        {"LANGUAGE", language}, {"LC_ALL", lcAll}, {"LC_MESSAGES", lcMessages}, {"LANG", lang}};
    for (const auto &[name, value] : variables) {
        // An empty cell leaves the variable out altogether.
        if (!value.isEmpty())
            environment.insert(QString::fromLatin1(name), value);
    }
    // A set but empty variable counts as unset, as in the C library.
    environment.insert(QStringLiteral("LC_CTYPE"), QString());
    const std::optional<QString> result = desktopTranslationLanguage(environment);
    if (expected.isEmpty())
        QVERIFY2(!result, qPrintable(result.value_or(QString())));
    else
        QCOMPARE(result.value_or(QStringLiteral("(none)")), expected);
}

QTEST_GUILESS_MAIN(LanguagesTest)
#include "tst_languages.moc"
