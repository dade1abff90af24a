#pragma once

#include <QByteArray>
#include <QString>

namespace quorvi {

// Spoken words as sound files, for exports that carry a word's
// pronunciation. Called from a worker thread; an implementation that keeps
// shared state guards it itself.
class PronunciationSource
{
public:
    virtual ~PronunciationSource() = default;
    // A complete WAV file of `text` spoken in `languageName` (a language as
    // the vault names it, "English"); empty when nothing could be spoken.
    virtual QByteArray wav(const QString &text, const QString &languageName) = 0;
};

} // namespace quorvi
