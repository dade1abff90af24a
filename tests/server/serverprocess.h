#pragma once

// Starts the real quorvi-server on 127.0.0.1 port 0 with a fresh temporary data directory,
// waits for its "listening on http://HOST:PORT" line and stops it when it goes out of scope.
//
//   quorvi::test::ServerProcess server(serverBinary, {"--token-lifetime", "2"});
//   auto client = server.client();
//   auto res = client.Get("/healthz");
//
// The server's standard error (its request log) goes to a file that log() returns.

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace quorvi::test {

// A directory under $TMPDIR removed with everything in it on scope exit.
class TemporaryDirectory
{
public:
    TemporaryDirectory()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvi-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        m_path = pattern;
    }
    ~TemporaryDirectory()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryDirectory(const TemporaryDirectory &) = delete;
    TemporaryDirectory &operator=(const TemporaryDirectory &) = delete;
    const std::string &path() const { return m_path; }

private:
    std::string m_path;
};

class ServerProcess
{
public:
    // `dataDir` empty: a temporary directory owned by this object. Pass a directory to restart a
    // server over the same data.
    // `inChild` runs in the forked child just before the server is executed: limits or an
    // environment of the server's own. Only async-signal-safe work belongs there.
    explicit ServerProcess(std::string binary, std::vector<std::string> extraArgs = {}, std::string dataDir = {},
                           std::function<void()> inChild = {})
        : m_binary(std::move(binary))
        , m_inChild(std::move(inChild))
    {
        if (dataDir.empty()) {
            m_ownDir = std::make_unique<TemporaryDirectory>();
            m_dataDir = m_ownDir->path() + "/data";
        } else {
            m_dataDir = std::move(dataDir);
        }
        m_logDir = std::make_unique<TemporaryDirectory>();
        m_logPath = m_logDir->path() + "/stderr.log";
        start(extraArgs);
    }

    ~ServerProcess() { stop(); }
    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    const std::string &host() const { return m_host; }
    int port() const { return m_port; }
    std::string baseUrl() const { return "http://" + m_host + ":" + std::to_string(m_port); }
    const std::string &dataDir() const { return m_dataDir; }
    pid_t pid() const { return m_pid; }

    httplib::Client client() const
    {
        httplib::Client c(m_host, m_port);
        c.set_connection_timeout(10);
        c.set_read_timeout(30);
        return c;
    }

    // Everything the server wrote to standard error so far.
    std::string log() const
    {
        std::ifstream in(m_logPath);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // SIGTERM, then wait for the exit. Returns the exit status as waitpid reports it (-1 when
    // already stopped).
    int stop() { return terminate(SIGTERM); }
    // SIGKILL: the crash a durability test needs.
    int kill() { return terminate(SIGKILL); }

    // Runs the binary once with `args` (plus --data-dir) to completion, e.g. an admin command;
    // returns its exit code and fills `output` with its standard output.
    static int runOnce(const std::string &binary, const std::string &dataDir, const std::vector<std::string> &args,
                       std::string *output = nullptr)
    {
        std::string command = shellQuote(binary) + " --data-dir " + shellQuote(dataDir);
        for (const auto &a : args)
            command += " " + shellQuote(a);
        FILE *pipe = ::popen((command + " 2>&1").c_str(), "r");
        if (!pipe)
            throw std::runtime_error("popen failed");
        std::string text;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            text.append(buffer, n);
        const int status = ::pclose(pipe);
        if (output)
            *output = text;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    static std::string shellQuote(const std::string &s)
    {
        std::string out = "'";
        for (char c : s)
            out += c == '\'' ? std::string("'\\''") : std::string(1, c);
        return out + "'";
    }

    void start(const std::vector<std::string> &extraArgs)
    {
        std::vector<std::string> args = {m_binary, "--data-dir", m_dataDir, "--listen", "127.0.0.1:0"};
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        int out[2];
        if (::pipe(out) != 0)
            throw std::runtime_error("pipe failed");
        m_pid = ::fork();
        if (m_pid < 0)
            throw std::runtime_error("fork failed");
        if (m_pid == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            ::close(out[0]);
            ::close(out[1]);
            FILE *err = std::fopen(m_logPath.c_str(), "w");
            if (err)
                ::dup2(::fileno(err), STDERR_FILENO);
            if (m_inChild)
                m_inChild();
            std::vector<char *> argv;
            for (auto &a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            std::_Exit(127);
        }
        ::close(out[1]);
        // Read the first line; the server prints it once it is bound.
        std::string line;
        char c = 0;
        while (::read(out[0], &c, 1) == 1 && c != '\n')
            line.push_back(c);
        m_stdout = out[0];
        const std::string prefix = "listening on http://";
        if (line.rfind(prefix, 0) != 0) {
            terminate(SIGKILL);
            throw std::runtime_error("quorvi-server did not start: \"" + line + "\"; log: " + log());
        }
        const auto hostPort = line.substr(prefix.size());
        const auto colon = hostPort.rfind(':');
        m_host = hostPort.substr(0, colon);
        m_port = std::stoi(hostPort.substr(colon + 1));
        // Ready means /healthz answers, not just that the socket is bound.
        auto c2 = client();
        for (int attempt = 0; attempt < 500; ++attempt) {
            if (auto res = c2.Get("/healthz"); res && res->status == 200)
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        terminate(SIGKILL);
        throw std::runtime_error("quorvi-server never answered /healthz; log: " + log());
    }

    int terminate(int signal)
    {
        if (m_pid <= 0)
            return -1;
        ::kill(m_pid, signal);
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
        if (m_stdout >= 0)
            ::close(m_stdout);
        m_stdout = -1;
        return status;
    }

    std::string m_binary;
    std::function<void()> m_inChild;
    std::unique_ptr<TemporaryDirectory> m_ownDir;
    std::unique_ptr<TemporaryDirectory> m_logDir;
    std::string m_dataDir;
    std::string m_logPath;
    std::string m_host;
    int m_port = 0;
    pid_t m_pid = -1;
    int m_stdout = -1;
};

} // namespace quorvi::test
