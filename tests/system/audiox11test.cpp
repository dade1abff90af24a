/*
 * Checks the speech output by listening to it: AudioService speaks into the session's null sink
 * while SinkRecorder captures what the sink plays through parec. SpeechSynthesizer renders the
 * same text in memory and supplies the lengths to compare with. A recorder has to be running
 * before speak is called, or the start of the sound could be missed. Positions are sample indexes
 * from the start of the recording, and they serve as the tests' clock.
 */
#include "audioservice.h"
#include "speechsynthesizer.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <cmath>

using namespace quorvi;

namespace {

// Samples per second of the recording. The synthesizer has a rate of its own, so lengths are
// compared in seconds. kRate / 10 below is 2205 samples, a tenth of a second.
constexpr int kRate = 22050;
// Quieter than any spoken sound, louder than the null sink's silence.
constexpr int kSoundLevel = 200;

// Records what the session's null sink plays, as 16-bit mono samples.
class SinkRecorder
{
public:
    SinkRecorder()
    {
        // Needs the parec program and a sink named quorvi_null. The format matches qint16 on a
        // little-endian machine, and the low latency keeps the sample count close to real time.
        m_parec.start(QStringLiteral("parec"),
                      {"--device=quorvi_null.monitor", "--format=s16le", "--rate=" + QString::number(kRate),
                       "--channels=1", "--raw", "--latency-msec=10"});
        m_parec.waitForStarted();
    }
    ~SinkRecorder()
    {
        // parec records until it is stopped, so it is ended and reaped before the QProcess is
        // destroyed.
        m_parec.kill();
        m_parec.waitForFinished();
    }
    const QByteArray &data()
    {
        // Each call takes over whatever has arrived since the last one, so the buffer may move. A
        // pointer from at() holds only until the next call of data, samples or at.
        m_data += m_parec.readAllStandardOutput();
        return m_data;
    }
    // Two bytes make a sample; a half sample at the end is left out until its second byte arrives.
    qsizetype samples() { return data().size() / 2; }
    const qint16 *at() { return reinterpret_cast<const qint16 *>(data().constData()); }
    // Index of the first and last sample above the sound level from a start.
    std::optional<QPair<qsizetype, qsizetype>> soundSpan(qsizetype from = 0)
    {
        // The count is taken before the pointer. at() may append more data, which leaves n within
        // the buffer; the other way round, samples() could move the buffer and leave s dangling.
        const qsizetype n = samples();
        const qint16 *s = at();
        qsizetype first = -1;
        qsizetype last = -1;
        for (qsizetype i = from; i < n; ++i) {
            // Only the outer edges matter, so quiet gaps inside a word belong to the span. Loud
            // samples at 1000 and 12025 give 11025 samples, half a second.
            if (std::abs(s[i]) > kSoundLevel) {
                if (first < 0)
                    first = i;
                last = i;
            }
        }
        if (first < 0)
            return std::nullopt;
        return QPair<qsizetype, qsizetype>(first, last);
    }
    // Waits until the recording has run for a number of samples beyond a
    // point (the recording itself is the clock).
    bool recordUntil(qsizetype count)
    {
        // A wall-clock limit of 30 seconds: if parec delivers nothing, the result is false instead
        // of an endless loop. qWait runs the event loop between the checks.
        QElapsedTimer guard;
        guard.start();
        while (samples() < count && guard.elapsed() < 30000)
            QTest::qWait(20);
        return samples() >= count;
    }

private:
    QProcess m_parec;
    QByteArray m_data;
};

// Sound length of a sample buffer from its first to its last loud sample.
double spanSeconds(const std::vector<short> &samples, int sampleRate)
{
    // Uses the same threshold as soundSpan, so that the silence around the speech is left out of
    // both the synthesised and the heard length.
    qsizetype first = -1;
    qsizetype last = -1;
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::abs(samples[i]) > kSoundLevel) {
            if (first < 0)
                first = qsizetype(i);
            last = qsizetype(i);
        }
    }
    // A buffer without a loud sample counts as 0 seconds, where soundSpan returns an empty
    // optional.
    return first < 0 ? 0.0 : double(last - first) / sampleRate;
}

const QString kSentence = QStringLiteral(
    "The quick brown fox jumps over the lazy dog, and then it runs far away across the wide green fields.");

} // namespace

class AudioX11Test : public QObject
{
    Q_OBJECT
private slots:
    void synthesisUsesTheSlowerRate()
    {
        SpeechSynthesizer synthesizer;
        QVERIFY(synthesizer.initialize());
        const auto slow = synthesizer.synthesize(kSentence, QStringLiteral("en-US"), SpeechSynthesizer::kRate);
        const auto normal = synthesizer.synthesize(kSentence, QStringLiteral("en-US"), SpeechSynthesizer::kDefaultRate);
        // Also guards the division below against zero.
        QVERIFY(!normal.empty());
        // Both buffers come from the same synthesizer, so the ratio of their sample counts is the
        // ratio of their durations.
        const double ratio = double(slow.size()) / double(normal.size());
        // 175/149 = 1.17 for the words; pauses do not stretch as much.
        QVERIFY2(ratio > 1.08 && ratio < 1.3, qPrintable(QString::number(ratio)));
    }

    void speaksIntoTheSoundServerAtTheSetRate()
    {
        SpeechSynthesizer synthesizer;
        const auto expected = synthesizer.synthesize(QStringLiteral("pronunciation"), QStringLiteral("en-US"));
        const double expectedSeconds = spanSeconds(expected, synthesizer.sampleRate());
        QVERIFY(expectedSeconds > 0.3);

        SinkRecorder recorder;
        // A first tenth of a second proves that the recording runs before anything is spoken.
        QVERIFY(recorder.recordUntil(kRate / 10));
        AudioService audio;
        QElapsedTimer call;
        call.start();
        audio.speak(QStringLiteral("pronunciation"), QStringLiteral("en-US"));
        QVERIFY(call.elapsed() < 1000); // returns at once; the speech follows
        QTRY_VERIFY_WITH_TIMEOUT(recorder.soundSpan().has_value(), 10000);
        const qsizetype start = recorder.soundSpan()->first;
        // Records one second more than the expected length, so that speech that is too slow is
        // caught whole. For 0.8 s this is 1.8 * 22050 = 39690 samples after the start.
        QVERIFY(recorder.recordUntil(start + qsizetype((expectedSeconds + 1.0) * kRate)));
        const auto span = recorder.soundSpan();
        const double heard = double(span->second - span->first) / kRate;
        // The tolerance grows with the length: a word of 0.8 s may be off by less than 0.12 s.
        QVERIFY2(std::abs(heard - expectedSeconds) < 0.15 * expectedSeconds,
                 qPrintable(QStringLiteral("heard %1 s, synthesised %2 s").arg(heard).arg(expectedSeconds)));
    }

    void newSpeechCutsTheCurrentOneAtOnce()
    {
        SpeechSynthesizer synthesizer;
        const double sentenceSeconds =
            spanSeconds(synthesizer.synthesize(kSentence, QStringLiteral("en-US")), synthesizer.sampleRate());
        const double wordSeconds = spanSeconds(synthesizer.synthesize(QStringLiteral("word"), QStringLiteral("en-US")),
                                               synthesizer.sampleRate());
        // The sentence has to be long enough to fail the check if it is not cut: half a second in,
        // more than 3 s would remain, enough to fill the 3 s recorded after the cut.
        QVERIFY(sentenceSeconds > 4.0);

        SinkRecorder recorder;
        QVERIFY(recorder.recordUntil(kRate / 10));
        AudioService audio;
        audio.speak(kSentence, QStringLiteral("en-US"));
        // Half a second into the sentence, a new word.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.soundSpan().has_value(), 10000);
        const qsizetype start = recorder.soundSpan()->first;
        QVERIFY(recorder.recordUntil(start + kRate / 2));
        // Taken before the new call, so a tail of the old sentence falls into the measured part.
        const qsizetype cut = recorder.samples();
        audio.speak(QStringLiteral("word"), QStringLiteral("en-US"));
        QVERIFY(recorder.recordUntil(cut + qsizetype(3.0 * kRate)));
        const auto after = recorder.soundSpan(cut);
        QVERIFY(after.has_value()); // the new word is heard
        // Measured from the cut and not from the first sound after it, so a delay before the new
        // word counts as well. The 0.8 s allowed below has to cover both that delay and the tail.
        const double soundAfterCut = double(after->second - cut) / kRate;
        // Without the cut the sentence would go on for seconds.
        QVERIFY2(soundAfterCut < wordSeconds + 0.8,
                 qPrintable(QStringLiteral("%1 s of sound after the cut").arg(soundAfterCut)));
    }

    void emptyTextStopsAndStaysSilent()
    {
        SinkRecorder recorder;
        QVERIFY(recorder.recordUntil(kRate / 10));
        AudioService audio;
        audio.speak(kSentence, QStringLiteral("en-US"));
        QTRY_VERIFY_WITH_TIMEOUT(recorder.soundSpan().has_value(), 10000);
        const qsizetype cut = recorder.samples();
        audio.speak(QString(), QStringLiteral("en-US"));
        QVERIFY(recorder.recordUntil(cut + 2 * kRate));
        const auto after = recorder.soundSpan(cut);
        // No sound at all after the cut counts as 0. Up to half a second is accepted for audio
        // that was already on its way to the sink.
        const double soundAfterCut = after ? double(after->second - cut) / kRate : 0.0;
        QVERIFY2(soundAfterCut < 0.5, qPrintable(QString::number(soundAfterCut)));
        audio.speak(QString(), QString()); // harmless when nothing plays
    }

    void unknownLanguageFallsBackToTheDefaultVoice()
    {
        SinkRecorder recorder;
        QVERIFY(recorder.recordUntil(kRate / 10));
        AudioService audio;
        audio.speak(QStringLiteral("hello"), QStringLiteral("zz-ZZ"));
        // Any sound above the threshold is enough here; the recording does not tell which voice
        // spoke.
        QTRY_VERIFY_WITH_TIMEOUT(recorder.soundSpan().has_value(), 10000);

        // No installed voice fits, so the default voice spoke it.
        SpeechSynthesizer synthesizer;
        // An empty result means that no installed language is near the requested one, which
        // confirms that the sound above came from a fallback and not from a match.
        QVERIFY(
            SpeechSynthesizer::nearestLanguage(QStringLiteral("zz-ZZ"), synthesizer.installedLanguages()).isEmpty());
        QVERIFY(synthesizer.installedLanguages().contains(QStringLiteral("en-us")));
    }
};

// An application without a GUI is enough: the tests need just the event loop, for the recorder's
// process and the timed waits.
QTEST_GUILESS_MAIN(AudioX11Test)
#include "audiox11test.moc"
