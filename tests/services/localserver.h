#pragma once

#include "../server/serverprocess.h"
#include "hostingconfig.h"

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace quorvi::test {

// The real quorvi-server on 127.0.0.1 with a fresh data directory, started
// with the local defaults the application itself uses, and the matching
// client configuration.
class LocalServer
{
public:
    explicit LocalServer(std::vector<std::string> extra = {}, std::string dataDir = {})
        : m_extra(std::move(extra))
    {
        m_process = std::make_unique<ServerProcess>(QUORVI_SERVER_BINARY, args(), std::move(dataDir));
    }

    // The server's own lookup data and password costs stay out of the way:
    // the cheapest argon2id parameters keep sign-ins quick.
    std::vector<std::string> args() const
    {
        std::vector<std::string> out = {"--password-hash-ops", "1",  "--password-hash-mem", "8",
                                        "--lookup-cache",      "off"};
        out.insert(out.end(), m_extra.begin(), m_extra.end());
        return out;
    }

    ServerProcess &process() { return *m_process; }
    quint16 port() const { return static_cast<quint16>(m_process->port()); }
    HostingConfig config() const { return HostingConfig::localDefaults(port()); }

    // Creates an account; gives its uid.
    QString signUp(const std::string &email, const std::string &password)
    {
        auto client = m_process->client();
        const nlohmann::json body = {{"email", email}, {"password", password}, {"returnSecureToken", true}};
        const auto res = client.Post(std::string("/identitytoolkit.googleapis.com/v1/accounts:signUp?key=") +
                                         HostingConfig::kDefaultLocalApiKey,
                                     body.dump(), "application/json");
        if (!res || res->status != 200)
            throw std::runtime_error("sign-up failed: " + (res ? res->body : std::string("no response")));
        return QString::fromStdString(nlohmann::json::parse(res->body)["localId"].get<std::string>());
    }

    int adminCommand(const std::vector<std::string> &args)
    {
        return ServerProcess::runOnce(QUORVI_SERVER_BINARY, m_process->dataDir(), args);
    }

    // How many requests for `path` the server has logged so far.
    int requestCount(const std::string &method, const std::string &path) const
    {
        const std::string log = m_process->log();
        const std::string needle = method + " " + path + " ";
        int count = 0;
        for (std::size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++count;
        return count;
    }

    // Stops the server and starts it again over the same data, on the same
    // port when it is still free.
    void restart()
    {
        const std::string dataDir = m_process->dataDir();
        const int port = m_process->port();
        // The old process owns the temporary data directory; keep it alive.
        m_previous.push_back(std::move(m_process));
        m_previous.back()->stop();
        std::vector<std::string> args = this->args();
        args.push_back("--listen");
        args.push_back("127.0.0.1:" + std::to_string(port));
        m_process = std::make_unique<ServerProcess>(QUORVI_SERVER_BINARY, args, dataDir);
    }

    void stop() { m_process->stop(); }

private:
    std::vector<std::string> m_extra;
    std::unique_ptr<ServerProcess> m_process;
    std::vector<std::unique_ptr<ServerProcess>> m_previous;
};

} // namespace quorvi::test
