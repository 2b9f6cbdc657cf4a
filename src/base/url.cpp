#include "base/url.h"

#include <curl/curl.h>

#include <algorithm>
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

bool url_is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool url_is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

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
    if (text.empty() || !url_is_ascii_alpha(text[0])) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') return i;
        if (!url_is_ascii_alpha(c) && !url_is_ascii_digit(c) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    }
    return std::nullopt;
}

// Schemes whose addresses a browser always reads as host and path: "\" counts as "/" before
// the query, and any run of slashes after the colon leads to the host ("http:a" is "http://a/").
bool is_special_scheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp";
}

std::string special_rest(std::string_view rest) {
    std::string out(rest);
    const std::size_t end = std::min(out.find_first_of("?#"), out.size());
    for (std::size_t i = 0; i < end; ++i)
        if (out[i] == '\\') out[i] = '/';
    const std::size_t host = out.find_first_not_of('/');
    return "//" + out.substr(host == std::string::npos ? out.size() : host);
}

// Bytes outside ASCII written as %xx, in the lower-case hex libcurl writes when it sets a part,
// so every form of an address spells them alike; the rest stays as it is.
std::string encode_non_ascii(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out.push_back(c);
            continue;
        }
        out.push_back('%');
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0x0f]);
    }
    return out;
}

// One pass of libcurl over an address with "//": the host lower-cased for special schemes and
// every part but the host with its non-ASCII bytes encoded. A host that does not decode to
// UTF-8 names nothing a browser would reach and is refused.
Result<UrlHandle> parse_hierarchical(const std::string& scheme, const std::string& text) {
    UrlHandle handle(curl_url());
    if (!handle) return fail("解析网址失败：内存不够");
    if (const CURLUcode code =
            curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
        code != CURLUE_OK)
        return fail(fmt::format("网址不对：{}", curl_url_strerror(code)));
    if (auto host = get_part(handle.get(), CURLUPART_HOST)) {
        if (!is_valid_utf8(*host)) return fail("网址不对：主机名不是有效的文字");
        if (is_special_scheme(scheme)) {
            const std::string lower = ascii_lower(*host);
            if (lower != *host && curl_url_set(handle.get(), CURLUPART_HOST, lower.c_str(), 0) !=
                                      CURLUE_OK)
                return fail("网址不对：主机名无效");
        }
    }
    for (const CURLUPart part : {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS,
                                 CURLUPART_PATH, CURLUPART_QUERY, CURLUPART_FRAGMENT}) {
        const auto value = get_part(handle.get(), part);
        if (!value) continue;
        const std::string encoded = encode_non_ascii(*value);
        if (encoded != *value && curl_url_set(handle.get(), part, encoded.c_str(), 0) != CURLUE_OK)
            return fail("网址不对");
    }
    return handle;
}

}  // namespace

Result<Url> parse_url(std::string_view raw) {
    const std::string text = preprocess(raw);
    const auto scheme_end = scheme_length(text);
    if (!scheme_end) return fail("不是完整的网址：没有协议名");
    Url url;
    url.scheme = ascii_lower(std::string_view(text).substr(0, *scheme_end));
    std::string rest = text.substr(*scheme_end + 1);
    if (is_special_scheme(url.scheme)) rest = special_rest(rest);

    if (rest.empty() || rest[0] != '/') {
        // An opaque address: nothing to take apart beyond the scheme.
        for (const char c : rest)
            if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f)
                return fail("网址里有不允许的字符");
        rest = encode_non_ascii(rest);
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
        url.text = url.scheme + ":" + rest;
        return url;
    }

    // libcurl decodes a percent-encoded host but reads it as a number only on the next pass
    // ("%36" becomes "6", then "0.0.0.6"), so the address is parsed again until its text stays
    // the same: the parts and the text handed on are then those every later parse sees.
    std::string current = url.scheme + ":" + rest;
    UrlHandle handle;
    for (int pass = 0;; ++pass) {
        auto parsed = parse_hierarchical(url.scheme, current);
        if (!parsed) return fail(parsed.error());
        auto whole = get_part(parsed->get(), CURLUPART_URL);
        if (!whole) return fail("网址不对");
        handle = std::move(*parsed);
        if (*whole == current) break;
        if (pass == 3) return fail("网址不对：写法不稳定");
        current = std::move(*whole);
    }

    url.host = get_part(handle.get(), CURLUPART_HOST);
    if (url.host && url.host->empty()) url.host.reset();
    if (is_special_scheme(url.scheme) && !url.host) return fail("网址不对：没有主机名");
    url.port = get_part(handle.get(), CURLUPART_PORT);
    url.path = get_part(handle.get(), CURLUPART_PATH).value_or("/");
    url.query = get_part(handle.get(), CURLUPART_QUERY);
    url.fragment = get_part(handle.get(), CURLUPART_FRAGMENT);
    url.text = std::move(current);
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

std::string form_urlencode(std::string_view bytes, SpaceForm space) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const auto b = static_cast<unsigned char>(ch);
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') ||
            b == '*' || b == '-' || b == '.' || b == '_') {
            out += ch;
        } else if (b == ' ') {
            out += space == SpaceForm::plus ? "+" : "%20";
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        }
    }
    return out;
}

}  // namespace corvane
