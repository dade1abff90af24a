/*
 * Turns a word into the bytes of a WAV file: wav() maps the language name to a tag, has the
 * synthesizer speak, trims the silence off both ends and puts a header before what is left. An
 * empty array means there was nothing to hear or no usable sample rate. One synthesizer is kept as
 * a member and serves each call.
 */
#include "espeakpronunciation.h"

#include <QHash>
#include <QtEndian>

#include <algorithm>

namespace quorvi {

namespace {

void appendLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

void appendLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

} // namespace

QString EspeakPronunciation::languageTag(const QString &languageName)
{
    static const QHash<QString, QString> kTags = {
        {QStringLiteral("english"), QStringLiteral("en")},    {QStringLiteral("french"), QStringLiteral("fr")},
        {QStringLiteral("german"), QStringLiteral("de")},     {QStringLiteral("spanish"), QStringLiteral("es")},
        {QStringLiteral("italian"), QStringLiteral("it")},    {QStringLiteral("portuguese"), QStringLiteral("pt")},
        {QStringLiteral("dutch"), QStringLiteral("nl")},      {QStringLiteral("swedish"), QStringLiteral("sv")},
        {QStringLiteral("finnish"), QStringLiteral("fi")},    {QStringLiteral("russian"), QStringLiteral("ru")},
        {QStringLiteral("japanese"), QStringLiteral("ja")},   {QStringLiteral("chinese"), QStringLiteral("cmn")},
        {QStringLiteral("korean"), QStringLiteral("ko")},     {QStringLiteral("mongolian"), QStringLiteral("mn")},
        {QStringLiteral("polish"), QStringLiteral("pl")},     {QStringLiteral("turkish"), QStringLiteral("tr")},
        {QStringLiteral("greek"), QStringLiteral("el")},      {QStringLiteral("arabic"), QStringLiteral("ar")},
        {QStringLiteral("hindi"), QStringLiteral("hi")},      {QStringLiteral("czech"), QStringLiteral("cs")},
        {QStringLiteral("danish"), QStringLiteral("da")},     {QStringLiteral("norwegian"), QStringLiteral("nb")},
        {QStringLiteral("hungarian"), QStringLiteral("hu")},  {QStringLiteral("ukrainian"), QStringLiteral("uk")},
        {QStringLiteral("vietnamese"), QStringLiteral("vi")}, {QStringLiteral("indonesian"), QStringLiteral("id")},
    };
    // Trimming and lower-casing let " English " find the same entry as "english"; an empty or
    // unknown name gives "en".
    return kTags.value(languageName.trimmed().toLower(), QStringLiteral("en"));
}

QByteArray EspeakPronunciation::wavFile(const std::vector<short> &samples, int sampleRate)
{
    const auto dataBytes = static_cast<quint32>(samples.size() * sizeof(short));
    QByteArray out;
    out.reserve(static_cast<qsizetype>(44 + dataBytes));
    out += "RIFF";
    // The RIFF size leaves out its own first eight bytes: 44 bytes of header less 8 is 36, so 100
    // samples store 236 here and 200 in the data chunk.
    appendLe32(out, 36 + dataBytes);
    out += "WAVEfmt ";
    appendLe32(out, 16);
    appendLe16(out, 1); // PCM
    appendLe16(out, 1); // mono
    appendLe32(out, static_cast<quint32>(sampleRate));
    // Bytes per second, then bytes per sample frame, then bits per sample: with one 16-bit
    // channel, a rate of 22050 gives 44100, 2 and 16.
    appendLe32(out, static_cast<quint32>(sampleRate) * 2);
    appendLe16(out, 2);
    appendLe16(out, 16);
    out += "data";
    appendLe32(out, dataBytes);
    const qsizetype header = out.size();
    out.resize(header + static_cast<qsizetype>(dataBytes));
    // Writes the samples straight into the resized tail, swapping bytes only on a big-endian host.
    qToLittleEndian<qint16>(samples.data(), static_cast<qsizetype>(samples.size()), out.data() + header);
    return out;
}

std::vector<short> EspeakPronunciation::trimmed(const std::vector<short> &samples, int sampleRate)
{
    // Quieter than this is the voice's own silence, which espeak-ng adds
    // after every utterance; a little of it is kept so the word does not end
    // abruptly.
    constexpr int kThreshold = 96;
    const auto loud = [](short s) { return s > kThreshold || s < -kThreshold; };
    const auto first = std::find_if(samples.begin(), samples.end(), loud);
    if (first == samples.end())
        return {};
    // base() of a reverse iterator points one past the element found, so this is already an
    // exclusive end.
    const auto last = std::find_if(samples.rbegin(), samples.rend(), loud).base();
    const auto margin = static_cast<std::ptrdiff_t>(sampleRate / 20);
    // The margin is clamped to the samples there are, so neither iterator leaves the vector: at
    // 22050 Hz it is 1102 samples, but a word starting at sample 300 keeps just those 300.
    const auto begin = first - std::min(margin, first - samples.begin());
    const auto end = last + std::min(margin, samples.end() - last);
    return {begin, end};
}

QByteArray EspeakPronunciation::wav(const QString &text, const QString &languageName)
{
    const std::vector<short> samples = m_synthesizer.synthesize(text, languageTag(languageName));
    if (samples.empty() || m_synthesizer.sampleRate() <= 0)
        return {};
    const std::vector<short> word = trimmed(samples, m_synthesizer.sampleRate());
    if (word.empty())
        return {};
    return wavFile(word, m_synthesizer.sampleRate());
}

} // namespace quorvi
