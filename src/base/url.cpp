#include "base/url.h"

#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "base/unicode.h"

namespace corvane {

namespace {

struct UrlHandleFree {
    void operator()(CURLU* handle) const { curl_url_cleanup(handle); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlHandleFree>;

std::optional<std::string> get_part(CURLU* handle, CURLUPart part) {
    char* value = nullptr;
    if (curl_url_get(handle, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// What a URL parser does to its input before it starts.
std::string preprocess(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && static_cast<unsigned char>(text[begin]) <= 0x20) ++begin;
    while (end > begin && static_cast<unsigned char>(text[end - 1]) <= 0x20) --end;
    std::string out;
    out.reserve(end - begin);
    for (std::size_t i = begin; i < end; ++i) {
        const char c = text[i];
        if (c == '\t' || c == '\n' || c == '\r') continue;
        out.push_back(c);
    }
    return out;
}

// The scheme's length: an ASCII letter, then letters, digits, "+", "-" or ".", up to a ":".
std::optional<std::size_t> scheme_length(std::string_view text) {
    if (text.empty() || !is_ascii_alpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!is_ascii_alpha(c) && !is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

Result<Url> parse_url(std::string_view raw) {
    const std::string text = preprocess(raw);
    const auto scheme_end = scheme_length(text);
    if (!scheme_end) return fail("不是完整的网址：没有协议名");
    Url url;
    url.scheme = ascii_lower(std::string_view(text).substr(0, *scheme_end));
    const std::string_view rest = std::string_view(text).substr(*scheme_end + 1);

    if (rest.empty() || rest[0] != '/') {
        // An opaque address: nothing to take apart beyond the scheme.
        for (const char c : rest)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
                return fail("网址里有不允许的字符");
        std::string_view path = rest;
        if (const auto hash = path.find('#'); hash != std::string_view::npos) {
            url.fragment = std::string(path.substr(hash + 1));
            path = path.substr(0, hash);
        }
        if (const auto question = path.find('?'); question != std::string_view::npos) {
            url.query = std::string(path.substr(question + 1));
            path = path.substr(0, question);
        }
        url.path = std::string(path);
        url.text = url.scheme + ":" + std::string(rest);
        return url;
    }

    UrlHandle handle(curl_url());
    if (!handle) return fail("解析网址失败：内存不够");
    const std::string normalised_input = url.scheme + ":" + std::string(rest);
    if (const CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, normalised_input.c_str(),
                                            CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK)
        return fail(fmt::format("网址不对：{}", curl_url_strerror(code)));

    url.host = get_part(handle.get(), CURLUPART_HOST);
    if (url.host && url.host->empty()) url.host.reset();
    if ((url.scheme == "http" || url.scheme == "https")) {
        if (!url.host) return fail("网址不对：没有主机名");
        const std::string lower = ascii_lower(*url.host);
        if (lower != *url.host) {
            curl_url_set(handle.get(), CURLUPART_HOST, lower.c_str(), 0);
            url.host = lower;
        }
    }
    url.port = get_part(handle.get(), CURLUPART_PORT);
    url.path = get_part(handle.get(), CURLUPART_PATH).value_or("/");
    url.query = get_part(handle.get(), CURLUPART_QUERY);
    url.fragment = get_part(handle.get(), CURLUPART_FRAGMENT);
    auto whole = get_part(handle.get(), CURLUPART_URL);
    if (!whole) return fail("网址不对");
    url.text = std::move(*whole);
    return url;
}

bool same_origin(const Url& a, const Url& b) {
    return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::string route_of(const Url& url) {
    std::string route = url.path;
    if (url.query) route += "?" + *url.query;
    if (url.fragment) route += "#" + *url.fragment;
    return route;
}

}  // namespace corvane
