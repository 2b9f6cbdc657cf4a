#include "base/secret_mask.h"

#include <array>
#include <cstddef>

namespace corvane {
namespace {

constexpr std::array<std::string_view, 8> kSecretNames = {
    "password", "passwd", "token", "secret", "authorization", "x-mail-session", "api_key", "apikey",
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool ends_with_name_at(std::string_view text, std::size_t end, std::string_view name) {
    if (end < name.size()) return false;
    const std::size_t begin = end - name.size();
    for (std::size_t i = 0; i < name.size(); ++i)
        if (lower(text[begin + i]) != name[i]) return false;
    return true;
}

bool is_key_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-';
}

bool ends_value(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '&' || c == ',' || c == ';' ||
           c == '}' || c == ']' || c == ')' || c == '"' || c == '\'' || c == '\\';
}

// A value to mask: [begin, end) in the text.
struct Span {
    std::size_t begin;
    std::size_t end;
};

// After a key that ends at `at`: the separator and the value, when there is one.
std::optional<Span> value_after_key(std::string_view text, std::size_t at) {
    std::size_t i = at;
    // The key's own closing quote, plain or escaped inside a JSON text.
    if (i < text.size() && text[i] == '\\') ++i;
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i >= text.size() || (text[i] != ':' && text[i] != '=')) return std::nullopt;
    const char separator = text[i++];
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    // A header's "Bearer" is masked by its own rule; the scheme word itself may stay.
    if (separator == ':' && i + 7 <= text.size()) {
        bool bearer = true;
        for (std::size_t k = 0; k < 6; ++k) bearer = bearer && lower(text[i + k]) == "bearer"[k];
        if (bearer && text[i + 6] == ' ') i += 7;
    }
    bool quoted = false;
    if (i < text.size() && text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"') {
        i += 2;
        quoted = true;
    } else if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        ++i;
        quoted = true;
    }
    const std::size_t begin = i;
    if (quoted) {
        while (i < text.size() && text[i] != '"' && text[i] != '\'' && text[i] != '\\' &&
               text[i] != '\n')
            ++i;
    } else {
        while (i < text.size() && !ends_value(text[i])) ++i;
    }
    if (i == begin) return std::nullopt;
    // JSON literals are not secrets; leaving them keeps "token": null readable.
    const std::string_view value = text.substr(begin, i - begin);
    if (!quoted && (value == "null" || value == "true" || value == "false")) return std::nullopt;
    return Span{begin, i};
}

// "Bearer " (any case) at `at`, at a word start: the token after it.
std::optional<Span> bearer_at(std::string_view text, std::size_t at) {
    if (at + 7 > text.size()) return std::nullopt;
    if (at > 0 && is_key_char(text[at - 1])) return std::nullopt;
    for (std::size_t k = 0; k < 6; ++k)
        if (lower(text[at + k]) != "bearer"[k]) return std::nullopt;
    if (text[at + 6] != ' ') return std::nullopt;
    std::size_t i = at + 7;
    const std::size_t begin = i;
    while (i < text.size() && !ends_value(text[i])) ++i;
    if (i == begin) return std::nullopt;
    return Span{begin, i};
}

// The next secret value at or after `from`.
std::optional<Span> next_secret(std::string_view text, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = lower(text[i]);
        if (c == 'b') {
            if (auto span = bearer_at(text, i)) return span;
        }
        // A key ends here when the next character cannot continue it.
        const std::size_t end = i + 1;
        if (end < text.size() && is_key_char(text[end])) continue;
        for (std::string_view name : kSecretNames) {
            if (name.back() != c || !ends_with_name_at(text, end, name)) continue;
            if (auto span = value_after_key(text, end)) return span;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> mask_secrets_if_any(std::string_view text) {
    auto span = next_secret(text, 0);
    if (!span) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    while (span) {
        out.append(text.substr(copied, span->begin - copied));
        out.append(kMaskedSecret);
        copied = span->end;
        span = next_secret(text, copied);
    }
    out.append(text.substr(copied));
    return out;
}

std::string mask_secrets(std::string_view text) {
    auto masked = mask_secrets_if_any(text);
    return masked ? std::move(*masked) : std::string(text);
}

}  // namespace corvane
