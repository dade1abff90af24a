#pragma once

#include "pronunciationsource.h"
#include "speechsynthesizer.h"

namespace quorvi {

// Words spoken by espeak-ng into WAV files (16-bit mono), in the voice of the
// vault language's nearest installed voice, at the rate the tray speaks.
class EspeakPronunciation : public PronunciationSource
{
public:
    QByteArray wav(const QString &text, const QString &languageName) override;

    // The BCP 47 tag of a language as the vault names it ("English" is
    // "en"); "en" for a name it does not know.
    static QString languageTag(const QString &languageName);
    static QByteArray wavFile(const std::vector<short> &samples, int sampleRate);
    // Without the silence before and after the word, but for a twentieth of
    // a second each side; empty when all of it is silence.
    static std::vector<short> trimmed(const std::vector<short> &samples, int sampleRate);

private:
    SpeechSynthesizer m_synthesizer;
};

} // namespace quorvi
