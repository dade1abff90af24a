#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace quorvi {

// Text to 16-bit mono samples with espeak-ng. espeak-ng keeps one state per
// process: every instance shares it, one call at a time.
class SpeechSynthesizer
{
public:
    // espeak-ng's default rate in words per minute, and the rate used:
    // 0.85 of the default.
    static constexpr int kDefaultRate = 175;
    static constexpr int kRate = 149;

    SpeechSynthesizer() = default;
    ~SpeechSynthesizer();
    SpeechSynthesizer(const SpeechSynthesizer &) = delete;
    SpeechSynthesizer &operator=(const SpeechSynthesizer &) = delete;

    bool initialize();
    int sampleRate() const { return m_sampleRate; }
    // Every language of every installed voice, lower-case ("en-us", "fr").
    QStringList installedLanguages();

    // The installed voice language nearest to a BCP 47 tag: the same tag,
    // then its primary language, then any regional form of it; empty when
    // nothing fits (the default voice then speaks).
    static QString nearestLanguage(const QString &tag, const QStringList &installed);

    // Samples for the text in the voice nearest to the tag, at the rate.
    std::vector<short> synthesize(const QString &text, const QString &languageTag, int rate = kRate);

private:
    bool m_initialized = false;
    int m_sampleRate = 0;
    QStringList m_languages;
};

} // namespace quorvi
