// The page's language while a thread answers one of the page's requests, so that what the gateway
// writes for the person, and what we write of its failures, reads in the language they chose.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The page's language ("en" or "zh") while the calling thread answers one page request: the request
// frame opens a scope around each handler, and every function posted on that thread meanwhile
// carries it as "x-ui-lang", so what the gateway itself writes for the person (a refusal, a test's
// result) comes back in the language they read. Scopes nest; outside any, nothing is sent.
class PageLanguageScope {
public:
    explicit PageLanguageScope(std::string_view language);
    ~PageLanguageScope();
    PageLanguageScope(const PageLanguageScope&) = delete;
    PageLanguageScope& operator=(const PageLanguageScope&) = delete;

private:
    std::optional<std::string> previous_;
};

// The language of the innermost open scope on this thread, if any.
std::optional<std::string> current_page_language();

// `zh`, or `en` while an English page's request is answered on this thread.
const char* in_page_language(const char* zh, const char* en);

}  // namespace corvane
