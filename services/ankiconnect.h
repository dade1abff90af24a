#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <QCoroTask>

#include <stdexcept>

namespace quorvi {

class HttpTransport;

// Why a request to the flash-card program's add-on failed.
class AnkiConnectError : public std::runtime_error
{
public:
    enum class Kind {
        NotRunning, // no answer at all: the program is closed or the add-on missing
        Unreadable, // an answer that is not the add-on's
        Refused,    // the add-on's own "error"
    };
    AnkiConnectError(Kind kind, const QString &message)
        : std::runtime_error(message.toStdString())
        , m_kind(kind)
        , m_message(message)
    {}
    Kind kind() const { return m_kind; }
    QString message() const { return m_message; }

private:
    Kind m_kind;
    QString m_message;
};

// The add-on's JSON protocol, version 6: {"action", "version", "params"} in,
// {"result", "error"} out, over plain HTTP on this machine.
class AnkiConnect
{
public:
    static constexpr int kVersion = 6;
    static constexpr int kTimeoutMs = 15000;
    // A search answer for a whole collection is far below this.
    static constexpr qint64 kMaxAnswerBytes = qint64{8} * 1024 * 1024;

    AnkiConnect(HttpTransport &transport, QString url);

    QString url() const { return m_url; }

    // The action's "result". Throws AnkiConnectError.
    QCoro::Task<QJsonValue> invoke(QString action, QJsonObject params = {});

    // The add-on's duplicate refusal of addNote, which means "already there".
    static bool isDuplicateError(const QString &message);

private:
    HttpTransport &m_transport;
    QString m_url;
};

} // namespace quorvi
