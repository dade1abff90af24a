/*
 * Maps locale names and the desktop's environment variables to the display names of the
 * translation languages on offer. desktopTranslationLanguage() chooses which variable counts and
 * passes its value to translationLanguageForLocale(), which reduces it to a language code and
 * looks that up in a table. Chinese takes a separate path, because its code alone does not tell
 * the two written forms apart. The name list and the code table are each built once, on first use,
 * and are read-only afterwards. The two are joined only by the spelling of the names, so a name
 * changed in one must be changed in the other.
 */
#include "languages.h"

#include <QHash>
#include <QRegularExpression>

namespace quorvi {

namespace {

// The order here is the order translationLanguages() returns. Names are compared exactly, so
// changing a spelling makes isTranslationLanguage() reject a value stored under the old one.
const char *const kLanguages[] = {
    "Afrikaans",
    "Albanian",
    "Amharic",
    "Arabic",
    "Armenian",
    "Azerbaijani",
    "Basque",
    "Belarusian",
    "Bengali",
    "Bosnian",
    "Bulgarian",
    "Catalan",
    "Cebuano",
    "Chichewa",
    "Chinese (Simplified)",
    "Chinese (Traditional)",
    "Corsican",
    "Croatian",
    "Czech",
    "Danish",
    "Dutch",
    "English",
    "Esperanto",
    "Estonian",
    "Filipino",
    "Finnish",
    "French",
    "Frisian",
    "Galician",
    "Georgian",
    "German",
    "Greek",
    "Gujarati",
    "Haitian Creole",
    "Hausa",
    "Hawaiian",
    "Hebrew",
    "Hindi",
    "Hmong",
    "Hungarian",
    "Icelandic",
    "Igbo",
    "Indonesian",
    "Irish",
    "Italian",
    "Japanese",
    "Javanese",
    "Kannada",
    "Kazakh",
    "Khmer",
    "Kinyarwanda",
    "Korean",
    "Kurdish (Kurmanji)",
    "Kyrgyz",
    "Lao",
    "Latin",
    "Latvian",
    "Lithuanian",
    "Luxembourgish",
    "Macedonian",
    "Malagasy",
    "Malay",
    "Malayalam",
    "Maltese",
    "Maori",
    "Marathi",
    "Mongolian",
    "Myanmar (Burmese)",
    "Nepali",
    "Norwegian",
    "Odia (Oriya)",
    "Pashto",
    "Persian",
    "Polish",
    "Portuguese",
    "Punjabi",
    "Romanian",
    "Russian",
    "Samoan",
    "Scots Gaelic",
    "Serbian",
    "Sesotho",
    "Shona",
    "Sindhi",
    "Sinhala",
    "Slovak",
    "Slovenian",
    "Somali",
    "Spanish",
    "Sundanese",
    "Swahili",
    "Swedish",
    "Tajik",
    "Tamil",
    "Tatar",
    "Telugu",
    "Thai",
    "Turkish",
    "Turkmen",
    "Ukrainian",
    "Urdu",
    "Uyghur",
    "Uzbek",
    "Vietnamese",
    "Welsh",
    "Xhosa",
    "Yiddish",
    "Yoruba",
    "Zulu",
};

// ISO 639 codes as locale names carry them: two letters where ISO 639-1 has
// a code, three otherwise, plus the withdrawn codes older systems still set
// (iw, in, ji, jw, mo) and the separate codes of languages the list names
// once (Tagalog for Filipino, Bokmål and Nynorsk for Norwegian). Chinese is
// decided by territory or script, below. Sorani Kurdish (ckb) is not
// Kurmanji and stays unmapped.
const QHash<QString, QString> &codeTable()
{
    // Built by the first call; C++ guarantees that concurrent first calls initialise a function's
    // static only once. Later calls share the same table.
    static const QHash<QString, QString> table = [] {
        // Several codes may lead to one name, as "nb", "nn" and "no" do for Norwegian. Nothing
        // checks these names against kLanguages, so a misspelt one would be returned although the
        // list does not contain it.
        const std::pair<const char *, const char *> pairs[] = {
            {"af", "Afrikaans"},
            {"sq", "Albanian"},
            {"am", "Amharic"},
            {"ar", "Arabic"},
            {"hy", "Armenian"},
            {"az", "Azerbaijani"},
            {"eu", "Basque"},
            {"be", "Belarusian"},
            {"bn", "Bengali"},
            {"bs", "Bosnian"},
            {"bg", "Bulgarian"},
            {"ca", "Catalan"},
            {"ceb", "Cebuano"},
            {"ny", "Chichewa"},
            {"co", "Corsican"},
            {"hr", "Croatian"},
            {"cs", "Czech"},
            {"da", "Danish"},
            {"nl", "Dutch"},
            {"en", "English"},
            {"eo", "Esperanto"},
            {"et", "Estonian"},
            {"fil", "Filipino"},
            {"tl", "Filipino"},
            {"fi", "Finnish"},
            {"fr", "French"},
            {"fy", "Frisian"},
            {"gl", "Galician"},
            {"ka", "Georgian"},
            {"de", "German"},
            {"el", "Greek"},
            {"gu", "Gujarati"},
            {"ht", "Haitian Creole"},
            {"ha", "Hausa"},
            {"haw", "Hawaiian"},
            {"he", "Hebrew"},
            {"iw", "Hebrew"},
            {"hi", "Hindi"},
            {"hmn", "Hmong"},
            {"hu", "Hungarian"},
            {"is", "Icelandic"},
            {"ig", "Igbo"},
            {"id", "Indonesian"},
            {"in", "Indonesian"},
            {"ga", "Irish"},
            {"it", "Italian"},
            {"ja", "Japanese"},
            {"jv", "Javanese"},
            {"jw", "Javanese"},
            {"kn", "Kannada"},
            {"kk", "Kazakh"},
            {"km", "Khmer"},
            {"rw", "Kinyarwanda"},
            {"ko", "Korean"},
            {"ku", "Kurdish (Kurmanji)"},
            {"kmr", "Kurdish (Kurmanji)"},
            {"ky", "Kyrgyz"},
            {"lo", "Lao"},
            {"la", "Latin"},
            {"lv", "Latvian"},
            {"lt", "Lithuanian"},
            {"lb", "Luxembourgish"},
            {"mk", "Macedonian"},
            {"mg", "Malagasy"},
            {"ms", "Malay"},
            {"ml", "Malayalam"},
            {"mt", "Maltese"},
            {"mi", "Maori"},
            {"mr", "Marathi"},
            {"mn", "Mongolian"},
            {"my", "Myanmar (Burmese)"},
            {"ne", "Nepali"},
            {"no", "Norwegian"},
            {"nb", "Norwegian"},
            {"nn", "Norwegian"},
            {"or", "Odia (Oriya)"},
            {"ps", "Pashto"},
            {"fa", "Persian"},
            {"pl", "Polish"},
            {"pt", "Portuguese"},
            {"pa", "Punjabi"},
            {"ro", "Romanian"},
            {"mo", "Romanian"},
            {"ru", "Russian"},
            {"sm", "Samoan"},
            {"gd", "Scots Gaelic"},
            {"sr", "Serbian"},
            {"st", "Sesotho"},
            {"sn", "Shona"},
            {"sd", "Sindhi"},
            {"si", "Sinhala"},
            {"sk", "Slovak"},
            {"sl", "Slovenian"},
            {"so", "Somali"},
            {"es", "Spanish"},
            {"su", "Sundanese"},
            {"sw", "Swahili"},
            {"sv", "Swedish"},
            {"tg", "Tajik"},
            {"ta", "Tamil"},
            {"tt", "Tatar"},
            {"te", "Telugu"},
            {"th", "Thai"},
            {"tr", "Turkish"},
            {"tk", "Turkmen"},
            {"uk", "Ukrainian"},
            {"ur", "Urdu"},
            {"ug", "Uyghur"},
            {"uz", "Uzbek"},
            {"vi", "Vietnamese"},
            {"cy", "Welsh"},
            {"xh", "Xhosa"},
            {"yi", "Yiddish"},
            {"ji", "Yiddish"},
            {"yo", "Yoruba"},
            {"zu", "Zulu"},
        };
        QHash<QString, QString> t;
        // insert() overwrites, so if a code were entered twice, the later row would win without
        // notice.
        for (const auto &[code, name] : pairs)
            t.insert(QString::fromLatin1(code), QString::fromLatin1(name));
        return t;
    }();
    return table;
}

// Drops codeset and modifier before comparing, so "C.UTF-8" counts as "C". An empty name counts
// too, which makes an environment with no locale set behave like the C locale. The comparison is
// case-sensitive.
bool isCLocale(const QString &locale)
{
    const QString base = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    return base.isEmpty() || base == QLatin1String("C") || base == QLatin1String("POSIX");
}

} // namespace

const QStringList &translationLanguages()
{
    static const QStringList list = [] {
        QStringList l;
        for (const char *name : kLanguages)
            l << QString::fromLatin1(name);
        return l;
    }();
    return list;
}

bool isTranslationLanguage(const QString &name)
{
    // Exact match, including case: "German" is found, "german" is not.
    return translationLanguages().contains(name);
}

std::optional<QString> translationLanguageForLocale(const QString &locale)
{
    if (isCLocale(locale))
        return std::nullopt;
    // language[_territory][.codeset][@modifier]; BCP 47 uses '-' and may put
    // a script between language and territory.
    QString name = locale.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
    // The codeset is already gone at this point, so the hyphen in "UTF-8" cannot add a part.
    // "pt-BR" becomes "pt_BR" and splits into "pt" and "BR".
    name.replace(QLatin1Char('-'), QLatin1Char('_'));
    const QStringList parts = name.split(QLatin1Char('_'));
    // split() keeps empty parts by default and so returns at least one element, which makes
    // first() valid even for an empty name. Lowercasing lets "DE_de" find the same entry as
    // "de_DE".
    const QString language = parts.first().toLower();
    static const QRegularExpression kCode(QStringLiteral("^[a-z]{2,3}$"));
    if (!kCode.match(language).hasMatch())
        return std::nullopt;

    if (language == QLatin1String("zh")) {
        // Simplified is the default, so plain "zh" and "zh_CN" both end there; only a Traditional
        // script or one of the three territories changes it.
        bool traditional = false;
        for (const QString &part : parts.mid(1)) {
            const QString p = part.toUpper();
            if (p == QLatin1String("HANT") || p == QLatin1String("TW") || p == QLatin1String("HK") ||
                p == QLatin1String("MO"))
                traditional = true;
            // An explicit script outranks the territory after it. "zh-Hans-HK" stops at HANS
            // before HK is seen and stays Simplified, while "zh-HK" gives Traditional.
            if (p == QLatin1String("HANS"))
                break;
        }
        return traditional ? QStringLiteral("Chinese (Traditional)") : QStringLiteral("Chinese (Simplified)");
    }

    const auto it = codeTable().constFind(language);
    // English is in the table and can be picked from the list, but as a locale it gives nothing:
    // "en_GB" ends here, just like an unknown code such as "ckb".
    if (it == codeTable().constEnd() || *it == QLatin1String("English"))
        return std::nullopt;
    return *it;
}

std::optional<QString> desktopTranslationLanguage(const QProcessEnvironment &environment)
{
    QString locale;
    // The first variable that is not empty wins, and one set to an empty string counts as unset.
    // With LC_ALL empty, LC_MESSAGES "de_DE" and LANG "en_US", the locale is "de_DE".
    for (const char *variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = environment.value(QString::fromLatin1(variable));
        if (!locale.isEmpty())
            break;
    }
    // Has to come before LANGUAGE is read: with LANG "C" and LANGUAGE "de" the result is nothing.
    if (isCLocale(locale))
        return std::nullopt;
    const QStringList preferred =
        environment.value(QStringLiteral("LANGUAGE")).split(QLatin1Char(':'), Qt::SkipEmptyParts);
    // Only the first entry of LANGUAGE is tried. "de:fr" gives German, but "en:de" gives nothing,
    // because English is not skipped in favour of the next entry. An empty LANGUAGE leaves the
    // choice to the locale.
    return translationLanguageForLocale(preferred.isEmpty() ? locale : preferred.first());
}

} // namespace quorvi
