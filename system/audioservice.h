#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace quorvi {

class PulsePlayer;

// Speaks a word aloud. One utterance is heard at a time: a new one cuts the
// current one off at once. Nothing is reported back and nothing blocks: the
// speech is made on a thread of its own and played by the sound server.
class AudioService : public QObject
{
    Q_OBJECT
public:
    explicit AudioService(QObject *parent = nullptr);
    ~AudioService() override;

    Q_INVOKABLE void speak(const QString &text, const QString &languageCode);

signals:
    // Each request as it was made, before any sound: what callers asked for
    // can be checked without listening.
    void speechRequested(const QString &text, const QString &languageCode);

private:
    struct Request {
        QString text;
        QString languageCode;
        quint64 generation = 0;
    };
    void run();

    std::unique_ptr<PulsePlayer> m_player;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::optional<Request> m_pending;
    quint64 m_generation = 0;
    bool m_quit = false;
    std::thread m_worker;
};

} // namespace quorvi
