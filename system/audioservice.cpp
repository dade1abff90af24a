#include "audioservice.h"

#include "pulseplayer.h"
#include "speechsynthesizer.h"

namespace quorvi {

AudioService::AudioService(QObject *parent)
    : QObject(parent)
    , m_player(std::make_unique<PulsePlayer>())
    , m_worker([this] { run(); })
{}

AudioService::~AudioService()
{
    {
        std::lock_guard lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void AudioService::speak(const QString &text, const QString &languageCode)
{
    quint64 generation = 0;
    {
        std::lock_guard lock(m_mutex);
        generation = ++m_generation;
        // Only the newest request matters; an older one not yet started is
        // replaced.
        m_pending = Request{text, languageCode, generation};
    }
    // Cut at the output: synthesis runs far ahead of playback, so the sound
    // of an earlier word is already queued at the server.
    m_player->stop(generation);
    m_wake.notify_one();
    emit speechRequested(text, languageCode);
}

void AudioService::run()
{
    SpeechSynthesizer synthesizer;
    for (;;) {
        Request request;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_quit || m_pending.has_value(); });
            if (m_quit)
                return;
            request = *m_pending;
            m_pending.reset();
        }
        if (request.text.isEmpty())
            continue;
        std::vector<short> samples = synthesizer.synthesize(request.text, request.languageCode);
        m_player->play(std::move(samples), synthesizer.sampleRate(), request.generation);
    }
}

} // namespace quorvi
