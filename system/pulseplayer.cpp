/*
 * Plays mono 16-bit samples through a PulseAudio stream that is served on a threaded main loop.
 * play() and stop() take the loop's lock, which guards the context, the stream, the sample buffer
 * and the generation number they share with the loop thread. play() makes sure of a ready context,
 * replaces the old stream and returns; PulseAudio then pulls the sound piece by piece through
 * writeCallback(). Methods ending in Locked expect the caller to hold that lock.
 */
#include "pulseplayer.h"

#include <pulse/pulseaudio.h>

#include <cstring>

namespace quorvi {

struct PulsePlayer::Playback {
    // Kept here because the stream asks for the sound in pieces after play() has returned.
    std::vector<short> samples;
    size_t offsetBytes = 0;
};

PulsePlayer::PulsePlayer()
{
    m_loop = pa_threaded_mainloop_new();
    // Without a running loop m_loop stays null, and play(), stop() and the destructor return at
    // once.
    if (m_loop && pa_threaded_mainloop_start(m_loop) < 0) {
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

PulsePlayer::~PulsePlayer()
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    dropStreamLocked();
    if (m_context) {
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    // The lock is given up before the stop, which waits for the loop thread to end; that thread
    // may need the lock to get there.
    pa_threaded_mainloop_unlock(m_loop);
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

void PulsePlayer::contextStateCallback(pa_context *, void *userdata)
{
    // Runs on the loop thread and wakes the wait in connectLocked().
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop *>(userdata), 0);
}

bool PulsePlayer::connectLocked()
{
    if (m_context) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return true;
        // A server that went away: start over with a new context.
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "Quorvi");
    if (!m_context)
        return false;
    pa_context_set_state_callback(m_context, contextStateCallback, m_loop);
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    for (;;) {
        const pa_context_state_t state = pa_context_get_state(m_context);
        if (state == PA_CONTEXT_READY)
            return true;
        if (!PA_CONTEXT_IS_GOOD(state))
            return false;
        // Waiting releases the lock so that the loop thread can advance the connection. The state
        // is read again after each wake, since a change may be just one step on the way to READY.
        pa_threaded_mainloop_wait(m_loop);
    }
}

void PulsePlayer::dropStreamLocked()
{
    if (m_stream) {
        // The callback goes first, so that nothing asks for samples while the stream and then its
        // buffer are taken away.
        pa_stream_set_write_callback(m_stream, nullptr, nullptr);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
        m_stream = nullptr;
    }
    m_playback.reset();
}

void PulsePlayer::writeCallback(pa_stream *stream, size_t bytes, void *userdata)
{
    auto *self = static_cast<PulsePlayer *>(userdata);
    Playback *playback = self->m_playback.get();
    if (!playback || stream != self->m_stream)
        return;
    const size_t total = playback->samples.size() * sizeof(short);
    // With 1000 samples the total is 2000 bytes: requests of 1500 and 1500 write 1500, then 500,
    // and later ones find 0 left. The offset never passes the total, so the subtraction cannot
    // wrap.
    const size_t chunk = std::min(bytes, total - playback->offsetBytes);
    if (chunk == 0)
        return;
    const auto *data = reinterpret_cast<const char *>(playback->samples.data()) + playback->offsetBytes;
    // With no free callback given, PulseAudio copies the data, so the buffer stays ours.
    pa_stream_write(stream, data, chunk, nullptr, 0, PA_SEEK_RELATIVE);
    playback->offsetBytes += chunk;
}

void PulsePlayer::stop(quint64 generation)
{
    if (!m_loop)
        return;
    pa_threaded_mainloop_lock(m_loop);
    m_generation = std::max(m_generation, generation);
    dropStreamLocked();
    pa_threaded_mainloop_unlock(m_loop);
}

void PulsePlayer::play(std::vector<short> samples, int sampleRate, quint64 generation)
{
    if (!m_loop || samples.empty() || sampleRate <= 0)
        return;
    pa_threaded_mainloop_lock(m_loop);
    // After stop(5), play(4) is refused here without connecting, while play(5) goes on.
    if (generation < m_generation || !connectLocked()) {
        pa_threaded_mainloop_unlock(m_loop);
        return;
    }
    m_generation = generation;
    dropStreamLocked();
    const pa_sample_spec format{PA_SAMPLE_S16NE, static_cast<uint32_t>(sampleRate), 1};
    m_stream = pa_stream_new(m_context, "speech", &format, nullptr);
    if (m_stream) {
        m_playback = std::make_unique<Playback>();
        m_playback->samples = std::move(samples);
        pa_stream_set_write_callback(m_stream, writeCallback, this);
        if (pa_stream_connect_playback(m_stream, nullptr, nullptr, PA_STREAM_NOFLAGS, nullptr, nullptr) < 0)
            dropStreamLocked();
    }
    pa_threaded_mainloop_unlock(m_loop);
}

} // namespace quorvi
