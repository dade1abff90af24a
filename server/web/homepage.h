#pragma once

#include <httplib.h>

#include <string>

namespace quorvi::server {

// The product's home page at "/": what Quorvi is, and a sign-up form that creates an account
// through accounts:signUp. Everything it needs (HTML, CSS, script) is served from here; the page
// loads nothing from elsewhere.
void registerHomePage(httplib::Server &server, const std::string &apiKey);

// The page with the API key filled in, HTML-escaped.
std::string homePageHtml(const std::string &apiKey);

} // namespace quorvi::server
