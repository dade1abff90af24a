/*
 * Serves one web page, its style sheet and its script from strings compiled into the program. The
 * API key is written into the page once, when the routes are registered; in the browser the script
 * reads it back from a meta tag and posts the sign-up form to the same server. The three strings
 * are tied together by element ids, class names and the two /static paths, so a rename in one has
 * to be followed in the others.
 */
#include "homepage.h"

namespace quorvi::server {

namespace {

// The script tag needs defer: home.js looks up signup-form as soon as it runs, and without the
// form parsed that lookup would give null. novalidate turns off the browser's own checks at
// submit, so an empty field still reaches the server and its error code is put into words by the
// script.
constexpr const char *kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta name="quorvi-api-key" content="@API_KEY@">
<title>Quorvi</title>
<link rel="stylesheet" href="/static/home.css">
<script src="/static/home.js" defer></script>
</head>
<body>
<main>
<header>
<h1>Quorvi</h1>
<p class="tagline">A tray dictionary and translator for your Linux desktop.</p>
</header>
<section class="about">
<p>Select a word in any application and press <kbd>Alt</kbd>+<kbd>D</kbd>, or click the small
<em>Look up</em> button that appears after you select it with the mouse. A card opens beside the
selection with the word's pronunciation, part of speech, definition, a translation into your
language, an example and a memory aid. The words you look up are kept in your personal vault,
which you can browse from the tray.</p>
</section>
<section class="signup">
<h2>Create your account</h2>
<form id="signup-form" novalidate>
<label for="email">Email</label>
<input id="email" name="email" type="email" autocomplete="email" required>
<label for="password">Password</label>
<input id="password" name="password" type="password" autocomplete="new-password" minlength="6" required>
<button id="signup-button" type="submit">Sign up</button>
</form>
<p id="signup-status" role="status" aria-live="polite"></p>
</section>
</main>
</body>
</html>
)html";

// The error and ok classes are the ones showStatus sets. The dark block has to stay last, since
// its selectors weigh the same as the earlier ones and win by order alone.
constexpr const char *kStyle = R"css(:root { --accent: rgb(79, 69, 230); color-scheme: light dark; }
body { margin: 0; font-family: system-ui, sans-serif; line-height: 1.5; background: #f6f6fa; color: #1d1d24; }
main { max-width: 36rem; margin: 3rem auto; padding: 0 1.25rem; }
h1 { color: var(--accent); margin-bottom: 0; font-size: 2.4rem; }
.tagline { margin-top: 0.25rem; font-size: 1.15rem; }
.signup { background: #fff; border-radius: 12px; padding: 1.25rem 1.5rem; box-shadow: 0 1px 4px rgba(0,0,0,0.12); }
form { display: grid; gap: 0.4rem; }
input { font: inherit; padding: 0.5rem; border: 1px solid #bbb; border-radius: 6px; }
button { margin-top: 0.8rem; font: inherit; font-weight: 600; padding: 0.6rem; border: 0; border-radius: 6px;
         background: var(--accent); color: #fff; cursor: pointer; }
button:disabled { opacity: 0.6; cursor: progress; }
#signup-status.error { color: #b3261e; }
#signup-status.ok { color: #1b7f3b; }
kbd { border: 1px solid #aaa; border-radius: 4px; padding: 0 0.3rem; font-size: 0.9em; }
@media (prefers-color-scheme: dark) {
  body { background: #1c1c22; color: #e8e8ee; }
  .signup { background: #2a2a33; }
  input { background: #1c1c22; color: inherit; border-color: #555; }
}
)css";

// The button is disabled while a request runs, so a second submit cannot start, and finally
// enables it again on every path. An error message is looked up by the part before its first
// colon: "WEAK_PASSWORD : too short" gives WEAK_PASSWORD. An unlisted code is shown as it came,
// and an error body that is not JSON falls back to the HTTP status. Text goes in through
// textContent, so markup in an answer is not interpreted.
constexpr const char *kScript = R"js('use strict';
const messages = {
  EMAIL_EXISTS: 'An account with this email already exists. Sign in from the tray instead.',
  INVALID_EMAIL: 'Enter a valid email address.',
  MISSING_EMAIL: 'Enter your email address.',
  MISSING_PASSWORD: 'Enter a password.',
  WEAK_PASSWORD: 'Password should be at least 6 characters.',
  OPERATION_NOT_ALLOWED: 'Sign-up is not enabled on this server.',
};
function showStatus(text, kind) {
  const status = document.getElementById('signup-status');
  status.textContent = text;
  status.className = kind;
}
async function signUp(event) {
  event.preventDefault();
  const button = document.getElementById('signup-button');
  const email = document.getElementById('email').value.trim();
  const password = document.getElementById('password').value;
  const key = document.querySelector('meta[name="quorvi-api-key"]').content;
  button.disabled = true;
  showStatus('Creating your account…', '');
  try {
    const response = await fetch('/identitytoolkit.googleapis.com/v1/accounts:signUp?key=' + encodeURIComponent(key), {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ email, password, returnSecureToken: true }),
    });
    const body = await response.json().catch(() => ({}));
    if (response.ok) {
      document.getElementById('signup-form').reset();
      showStatus('Your account ' + body.email + ' is ready. Sign in from the Quorvi icon in your tray.', 'ok');
    } else {
      const message = (body.error && body.error.message) || '';
      const code = message.split(':')[0].trim();
      showStatus(messages[code] || 'Sign-up failed: ' + (message || response.status), 'error');
    }
  } catch (e) {
    showStatus('Could not reach the Quorvi server. Is it running?', 'error');
  } finally {
    button.disabled = false;
  }
}
document.getElementById('signup-form').addEventListener('submit', signUp);
)js";

// Works in one pass over the input, so the ampersands it adds are not escaped again: a"b&c becomes
// a&quot;b&amp;c. The double quote matters most here, because the key lands inside a quoted
// attribute.
std::string htmlEscape(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

void setCommonHeaders(httplib::Response &res)
{
    // default-src 'self' also blocks inline script and style, which is why both have routes of
    // their own, and it holds fetch to this origin. The other two directives do not fall back to
    // default-src and must be named.
    res.set_header("Content-Security-Policy", "default-src 'self'; frame-ancestors 'none'; base-uri 'none'");
    // With nosniff a browser refuses a script or style sheet sent under the wrong type, so the
    // content types given by the handlers matter.
    res.set_header("X-Content-Type-Options", "nosniff");
}

} // namespace

std::string homePageHtml(const std::string &apiKey)
{
    std::string page = kPage;
    const std::string marker = "@API_KEY@";
    // kPage must contain the marker: otherwise find returns npos and replace throws
    // std::out_of_range.
    page.replace(page.find(marker), marker.size(), htmlEscape(apiKey));
    return page;
}

void registerHomePage(httplib::Server &server, const std::string &apiKey)
{
    // The page is built here and kept in the handler, so requests only read it, and a key changed
    // later needs a new registration.
    server.Get("/", [page = homePageHtml(apiKey)](const httplib::Request &, httplib::Response &res) {
        setCommonHeaders(res);
        res.set_content(page, "text/html; charset=utf-8");
    });
    server.Get("/static/home.css", [](const httplib::Request &, httplib::Response &res) {
        setCommonHeaders(res);
        res.set_content(kStyle, "text/css; charset=utf-8");
    });
    server.Get("/static/home.js", [](const httplib::Request &, httplib::Response &res) {
        setCommonHeaders(res);
        res.set_content(kScript, "text/javascript; charset=utf-8");
    });
}

} // namespace quorvi::server
