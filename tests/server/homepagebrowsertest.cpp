// Fills in and sends the home page's sign-up form in a real headless Chromium, driven over the
// DevTools protocol on a pipe (--remote-debugging-pipe: NUL-terminated JSON on fds 3 and 4).
#include "identityclient.h"
#include "serverprocess.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

using namespace quorvi::test;
using nlohmann::json;

namespace {

// Used both for the check that skips the test and for starting the browser, so the two cannot
// disagree about which program is meant.
constexpr const char *kChromium = "/usr/bin/chromium";

// Owns one browser process, the two pipes to it and its profile directory. It is used from one
// thread: call sends a command and then reads until the matching reply, and the other public
// methods are built on it.
class Browser
{
public:
    Browser()
    {
        int toBrowser[2];
        int fromBrowser[2];
        if (::pipe(toBrowser) != 0 || ::pipe(fromBrowser) != 0)
            throw std::runtime_error("pipe failed");
        const std::string profile = "--user-data-dir=" + m_profile.path();
        const std::string logPath = m_profile.path() + "/chromium.log";
        m_pid = ::fork();
        // The child first becomes the leader of its own process group. That lets the destructor
        // kill the browser along with the helper processes it started, without touching the test
        // itself.
        if (m_pid == 0) {
            ::setpgid(0, 0);
            // Chromium reads commands from fd 3 and writes replies to fd 4.
            const int in = ::dup(toBrowser[0]);
            // Both ends are copied before 3 and 4 are overwritten, because a pipe end may already
            // have one of these numbers and would otherwise be lost.
            const int out = ::dup(fromBrowser[1]);
            ::dup2(in, 3);
            ::dup2(out, 4);
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(log, STDERR_FILENO);
            ::dup2(log, STDOUT_FILENO);
            // Drops the original pipe ends, the copies and whatever else was inherited from the
            // test. If the browser kept the other end of its own command pipe, it would not see
            // that pipe close when the test goes away.
            for (int fd = 5; fd < 1024; ++fd)
                ::close(fd);
            // Headless needs no desktop. Inside the desktop test session, where
            // accessibility is switched on, the browser waits on the
            // accessibility bus and never finishes loading the page.
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
            ::setenv("NO_AT_BRIDGE", "1", 1);
            ::execl(kChromium, kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                    "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync",
                    "--remote-debugging-pipe", profile.c_str(), "about:blank", static_cast<char *>(nullptr));
            // Reached only when the browser could not be started. _Exit ends the child without
            // running the test program's exit handlers or flushing its copied output a second
            // time.
            std::_Exit(127);
        }
        ::close(toBrowser[0]);
        ::close(fromBrowser[1]);
        // The parent has just closed the child's ends. Without that, a read here would not report
        // the end of the pipe once the browser is gone, and receive would run into its deadline
        // instead.
        m_write = toBrowser[1];
        m_read = fromBrowser[0];
    }

    ~Browser()
    {
        if (m_pid > 0) {
            // An exception must not leave a destructor, and the send fails if the browser has
            // already gone.
            try {
                send("Browser.close", json::object());
            } catch (...) {
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            int status = 0;
            // waitpid returns 0 while the browser is still running. Otherwise it has been
            // collected and the loop ends. After 10 s the whole group is killed, and the blocking
            // wait then collects the process so that no zombie stays behind.
            while (::waitpid(m_pid, &status, WNOHANG) == 0) {
                if (std::chrono::steady_clock::now() > deadline) {
                    ::kill(-m_pid, SIGKILL);
                    ::waitpid(m_pid, &status, 0);
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        ::close(m_write);
        ::close(m_read);
    }

    // Sends a command and waits for its reply, skipping events.
    json call(const std::string &method, const json &params, const std::string &session = {})
    {
        const int id = send(method, params, session);
        // One deadline covers the whole wait, so a steady stream of events cannot prolong it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (true) {
            const auto message = receive(deadline);
            // Events have no id and read as -1, which never matches because ids start at 1.
            if (message.value("id", -1) == id) {
                if (message.contains("error"))
                    throw std::runtime_error(method + ": " + message["error"].dump());
                return message["result"];
            }
        }
    }

    // Returns the value as JSON, waiting for it first if the script yields a promise. A script
    // without a value gives null. An error thrown in the page is not a protocol error: it arrives
    // in a normal reply, so it is checked for separately.
    json evaluate(const std::string &session, const std::string &expression)
    {
        const auto r = call("Runtime.evaluate",
                            {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}, session);
        if (r.contains("exceptionDetails"))
            throw std::runtime_error("page script failed: " + r["exceptionDetails"].dump());
        return r["result"].value("value", json());
    }

    // Opens `url` in a new page and attaches to it.
    std::string openPage(const std::string &url)
    {
        const auto target = call("Target.createTarget", {{"url", url}});
        // With flatten, the page shares this pipe, and its commands are told apart by the
        // sessionId that send puts at the top level of the message.
        return call("Target.attachToTarget", {{"targetId", target["targetId"]}, {"flatten", true}})["sessionId"];
    }

    // Evaluates `expression` until it yields `expected` or the time runs out; returns the last value.
    json waitFor(const std::string &session, const std::string &expression,
                 const std::function<bool(const json &)> &done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        json value;
        while (std::chrono::steady_clock::now() < deadline) {
            value = evaluate(session, expression);
            if (done(value))
                return value;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // Running out of time does not throw. The caller gets the last value seen and has to check
        // it.
        return value;
    }

private:
    int send(const std::string &method, const json &params, const std::string &session = {})
    {
        json message = {{"id", ++m_nextId}, {"method", method}, {"params", params}};
        if (!session.empty())
            message["sessionId"] = session;
        std::string text = message.dump();
        // The terminator cannot be confused with content, because dump writes a NUL inside a
        // string as an escape.
        text.push_back('\0');
        std::size_t done = 0;
        // A pipe may take only part of a long message, so writing goes on from where the last call
        // stopped.
        while (done < text.size()) {
            const auto n = ::write(m_write, text.data() + done, text.size() - done);
            if (n <= 0)
                throw std::runtime_error("the browser closed its pipe");
            done += static_cast<std::size_t>(n);
        }
        return m_nextId;
    }

    // Returns the next whole message. One read may bring several messages or only part of one, so
    // what is left over stays in m_buffer for the next call, and the pipe is read only when no
    // complete message is waiting there.
    json receive(std::chrono::steady_clock::time_point deadline)
    {
        while (true) {
            const auto end = m_buffer.find('\0');
            if (end != std::string::npos) {
                const auto text = m_buffer.substr(0, end);
                m_buffer.erase(0, end + 1);
                return json::parse(text);
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                throw std::runtime_error("the browser did not answer in time");
            pollfd p{m_read, POLLIN, 0};
            // A time-out and an interrupted wait both go back to the top, where the time left
            // decides whether to give up.
            if (::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char chunk[65536];
            const auto n = ::read(m_read, chunk, sizeof chunk);
            if (n <= 0)
                throw std::runtime_error("the browser went away; its log: " + m_profile.path() + "/chromium.log");
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // Declared first and so destroyed last, after the destructor has waited for the browser that
    // uses the directory.
    TemporaryDirectory m_profile;
    pid_t m_pid = -1;
    int m_write = -1;
    int m_read = -1;
    int m_nextId = 0;
    std::string m_buffer;
};

// Waits for the form to report an outcome; returns "<class>: <text>".
std::string statusText(Browser &browser, const std::string &session)
{
    const auto kind = browser.waitFor(session, "document.getElementById('signup-status').className",
                                      [](const json &v) { return v == "ok" || v == "error"; });
    const auto text = browser.evaluate(session, "document.getElementById('signup-status').textContent");
    // dump keeps the quotes around the class, giving for example "ok": followed by the text. The
    // test looks for the quoted word, so an "ok" within the message itself does not count.
    return kind.dump() + ": " + text.get<std::string>();
}

// insertText goes to whichever element has the focus, so the field is emptied and focused first.
// The id is put into the script as it is and must not contain quotes.
void typeInto(Browser &browser, const std::string &session, const char *id, const std::string &text)
{
    browser.evaluate(session, std::string("document.getElementById('") + id +
                                  "').value = ''; document.getElementById('" + id + "').focus(); true");
    browser.call("Input.insertText", {{"text", text}}, session);
}

void submit(Browser &browser, const std::string &session)
{
    // The class is reset before the click. Otherwise statusText could pick up the outcome of the
    // previous submission and return too early.
    browser.evaluate(session, "document.getElementById('signup-status').className = 'pending'; "
                              "document.getElementById('signup-button').click(); true");
}

} // namespace

TEST(HomePageBrowser, TheSignUpFormCreatesAnAccountAndExplainsFailures)
{
    if (::access(kChromium, X_OK) != 0)
        GTEST_SKIP() << "chromium is not installed";
    ServerProcess server(QUORVI_SERVER_BINARY,
                         {"--api-key", kTestApiKey, "--password-hash-ops", "1", "--password-hash-mem", "8"});
    // Declared after the server and so closed before it, which keeps the page's server running for
    // as long as the browser is.
    Browser browser;
    const auto session = browser.openPage(server.baseUrl() + "/");
    browser.call("Runtime.enable", json::object(), session);
    const auto ready =
        browser.waitFor(session, "document.readyState === 'complete' && !!document.getElementById('signup-form')",
                        [](const json &v) { return v == true; });
    ASSERT_EQ(ready, true);
    EXPECT_NE(browser.evaluate(session, "document.body.innerText").get<std::string>().find("dictionary"),
              std::string::npos);
    // The stylesheet from the server was applied.
    EXPECT_EQ(browser.evaluate(session, "getComputedStyle(document.getElementById('signup-button')).borderTopWidth"),
              "0px");

    // Typed with capitals on purpose: the message and the sign-in below expect the address in
    // small letters.
    typeInto(browser, session, "email", "Browser.User@example.com");
    typeInto(browser, session, "password", "browser-secret");
    submit(browser, session);
    const auto done = statusText(browser, session);
    EXPECT_NE(done.find("\"ok\""), std::string::npos) << done;
    EXPECT_NE(done.find("browser.user@example.com"), std::string::npos) << done;
    EXPECT_NE(done.find("tray"), std::string::npos) << done;

    auto c = server.client();
    // Signing in through the API shows that the account exists on the server with the typed
    // password, and not just that the page said so.
    EXPECT_EQ(signIn(c, "browser.user@example.com", "browser-secret").status, 200);

    typeInto(browser, session, "email", "browser.user@example.com");
    typeInto(browser, session, "password", "another-secret");
    submit(browser, session);
    const auto exists = statusText(browser, session);
    EXPECT_NE(exists.find("\"error\""), std::string::npos) << exists;
    EXPECT_NE(exists.find("already exists"), std::string::npos) << exists;

    // The password has 5 characters, one fewer than the 6 the message asks for. The sign-in
    // afterwards must find no such email, which shows that the refused form left no account
    // behind.
    typeInto(browser, session, "email", "short@example.com");
    typeInto(browser, session, "password", "12345");
    submit(browser, session);
    const auto weak = statusText(browser, session);
    EXPECT_NE(weak.find("at least 6 characters"), std::string::npos) << weak;
    EXPECT_EQ(signIn(c, "short@example.com", "12345").code(), "EMAIL_NOT_FOUND");
}
