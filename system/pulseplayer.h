#pragma once

#include <QtGlobal>

#include <memory>
#include <vector>

struct pa_threaded_mainloop;
struct pa_context;
struct pa_stream;

namespace quorvi {

// Plays one sound at a time through the desktop's sound server. Stopping
// removes the stream from the server, so what it still holds is never heard:
// the sound stops at once. Safe to call from any thread.
class PulsePlayer
{
public:
    PulsePlayer();
    ~PulsePlayer();
    PulsePlayer(const PulsePlayer &) = delete;
    PulsePlayer &operator=(const PulsePlayer &) = delete;

    // Cuts whatever plays and makes every play() of an older generation a
    // no-op.
    void stop(quint64 generation);
    // Plays 16-bit mono samples unless a newer generation was stopped since.
    void play(std::vector<short> samples, int sampleRate, quint64 generation);

private:
    struct Playback;
    bool connectLocked();
    void dropStreamLocked();
    static void writeCallback(pa_stream *stream, size_t bytes, void *userdata);
    static void contextStateCallback(pa_context *context, void *userdata);

    pa_threaded_mainloop *m_loop = nullptr;
    pa_context *m_context = nullptr;
    pa_stream *m_stream = nullptr;
    std::unique_ptr<Playback> m_playback;
    quint64 m_generation = 0;
};

} // namespace quorvi
