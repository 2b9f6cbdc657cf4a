/*
 * Keeps one optional language per thread; a scope saves the outer value when it opens and puts it
 * back when it closes, so scopes must close innermost first.
 */
#include "gateway/page_language.h"

namespace corvane {

namespace {

thread_local std::optional<std::string> t_page_language;

}  // namespace

PageLanguageScope::PageLanguageScope(std::string_view language)
    : previous_(std::move(t_page_language)) {
    t_page_language = std::string(language);
}

PageLanguageScope::~PageLanguageScope() { t_page_language = std::move(previous_); }

std::optional<std::string> current_page_language() { return t_page_language; }

const char* in_page_language(const char* zh, const char* en) {
    return t_page_language == "en" ? en : zh;
}

}  // namespace corvane
