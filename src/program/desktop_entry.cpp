/*
 * Works in two passes, because one special character anywhere decides whether the opening quote is
 * written.
 */
#include "program/desktop_entry.h"

namespace corvane {

namespace {

bool is_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '/' || c == '.' || c == '-' || c == '_' || c == '+' || c == ',' || c == ':' ||
           c == '@' || c == '=' || c == '%';
}

}  // namespace

std::string desktop_exec_argument(std::string_view argument) {
    // An empty argument is not plain, so it comes out as a pair of quotes instead of vanishing.
    bool plain = !argument.empty();
    for (const char c : argument) plain = plain && is_plain(c);
    std::string out;
    if (!plain) out.push_back('"');
    for (const char c : argument) {
        // Doubling needs no quotes: /a/5% becomes /a/5%%.
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (!plain && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
        out.push_back(c);
    }
    if (!plain) out.push_back('"');
    return out;
}

}  // namespace corvane
