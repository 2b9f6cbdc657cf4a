/*
 * Asks a release feed whether a newer version exists and fetches its package, giving a readable
 * text when a request or a feed file fails. A check runs from check_for_update through
 * feed_address and base_request to the agent; a 2xx body, except for a 204, then goes to
 * read_feed, which yields a descriptor only when there is something to install. download_package
 * later takes its address from that descriptor. The signature is only carried along here, so the
 * bytes returned are still unverified. Nothing is kept between calls.
 */
#include "updater/feed.h"

#include <curl/curl.h>

#include <nlohmann/json.hpp>

#include "base/build_info.h"
#include "base/unicode.h"
#include "base/url.h"
#include "gateway/http_agent.h"
#include "updater/version.h"

namespace corvane {

namespace {

constexpr const char* kBadFeedStatus = "Could not fetch a valid release JSON from the remote";

// Every occurrence of `from` (ASCII case-insensitive, so "%7b" matches "%7B") becomes `to`.
std::string feed_replace_all_ignoring_case(std::string text, std::string_view from,
                                           std::string_view to) {
    std::size_t at = 0;
    while (at + from.size() <= text.size()) {
        if (ascii_iequals(std::string_view(text).substr(at, from.size()), from)) {
            text.replace(at, from.size(), to);
            // Continues behind the inserted text, so a value that itself looked like the pattern
            // would not be expanded again.
            at += to.size();
        } else {
            ++at;
        }
    }
    return text;
}

// A missing key and a value of another type both give none, so "notes": 5 reads like a feed
// without notes.
std::optional<std::string> feed_text_member(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Shared by the check and the download, so both send the version header, insist on https and use
// the same CA file.
HttpRequest base_request(std::string url, const FeedRequest& request) {
    HttpRequest http;
    http.method = "GET";
    http.url = std::move(url);
    http.headers.emplace_back("X-Corvane-Version", request.version);
    http.https_only = true;
    http.ca_file = request.ca_file;
    return http;
}

}  // namespace

std::string update_platform() { return std::string(kBuildOs) + "-" + kBuildArch; }

Result<std::string> feed_address(std::string_view endpoint) {
    std::string filled(endpoint);
    for (const auto& [name, value] :
         {std::pair<std::string_view, std::string_view>{"target", kBuildOs}, {"arch", kBuildArch}}) {
        // fmt turns each doubled brace into one, so this pattern comes out as "{{target}}" and the
        // next one as "%7B%7Btarget%7D%7D". On a linux x86_64 build "{{target}}-{{arch}}.json"
        // ends up as "linux-x86_64.json".
        filled = feed_replace_all_ignoring_case(filled, fmt::format("{{{{{}}}}}", name), value);
        filled = feed_replace_all_ignoring_case(filled, fmt::format("%7B%7B{}%7D%7D", name), value);
    }
    // Parsed after the filling, so the address that is checked is the one that will be requested.
    auto parsed = parse_url(filled);
    if (!parsed) return fail(fmt::format("下载目录地址不对：{}", parsed.error().full_text()));
    return parsed->text;
}

Result<std::optional<UpdateDescriptor>> read_feed(std::string_view body, std::string_view running) {
    nlohmann::json feed;
    try {
        feed = nlohmann::json::parse(body);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
    // Text such as "[]" or "3" is valid JSON and gets past the parser, so the shape needs its own
    // check.
    if (!feed.is_object()) return fail("下载目录的文件不是升级说明（不是 JSON 对象）");
    UpdateDescriptor release;
    auto version = feed_text_member(feed, "version");
    if (!version) return fail("下载目录的文件没有 version");
    const auto offered = parse_version(*version);
    if (!offered) return fail(fmt::format("下载目录的版本 {} 不是语义化版本", *version));
    const auto current = parse_version(running);
    // Equal counts as not newer: running 1.4.0 and offered 1.4.0 gives none. When `running` is not
    // a semantic version there is nothing to compare with, and any valid offered version is
    // returned. This comes before the platform lookup, so an old release without a package for
    // this platform is no error.
    if (current && compare_versions(*offered, *current) <= 0) return std::optional<UpdateDescriptor>();
    release.version = *version;
    release.notes = feed_text_member(feed, "notes");
    release.pub_date = feed_text_member(feed, "pub_date");
    const std::string platform = update_platform();
    auto platforms = feed.find("platforms");
    // contains() has to come before operator[], which on a non-const object would add a null
    // member for a missing name.
    if (platforms == feed.end() || !platforms->is_object() || !platforms->contains(platform) ||
        !(*platforms)[platform].is_object())
        return fail(fmt::format("下载目录没有 {} 的升级包", platform));
    const nlohmann::json& entry = (*platforms)[platform];
    auto url = feed_text_member(entry, "url");
    auto signature = feed_text_member(entry, "signature");
    if (!url || !signature) return fail(fmt::format("下载目录的 {} 没有 url 或 signature", platform));
    release.url = *url;
    release.signature = *signature;
    return std::optional<UpdateDescriptor>(std::move(release));
}

// Codes outside the switch leave the marker empty, so the text then has libcurl's words straight
// after the address. A refused connection reads "error sending request for url (…): connect error:
// …".
std::string transport_failure_text(std::string_view url, int curl_code, std::string_view curl_text) {
    std::string_view marker;
    switch (curl_code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            marker = "dns error: ";
            break;
        case CURLE_COULDNT_CONNECT:
            marker = "connect error: ";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            marker = "operation timed out: ";
            break;
        default:
            break;
    }
    return fmt::format("error sending request for url ({}): {}{}", url, marker, curl_text);
}

Result<std::optional<UpdateDescriptor>> check_for_update(const HttpAgent& agent,
                                                         std::string_view endpoint,
                                                         const FeedRequest& request) {
    auto url = feed_address(endpoint);
    if (!url) return fail(std::move(url.error()));
    auto reply = agent.send(base_request(*url, request), kMaxFeedBody);
    // The order of these cases decides the text: a redirect first, then a reply that broke off in
    // its body, and whatever remains is reported as a request that could not be sent.
    if (!reply) {
        // A redirect is refused by the agent; for the feed it is just another wrong status.
        if (reply.error().curl_code == CURLE_TOO_MANY_REDIRECTS) return fail(kBadFeedStatus);
        if (reply.error().kind == HttpFailureKind::body_unreadable)
            return fail(fmt::format("下载目录的回答读不全：{}", reply.error().text));
        return fail(transport_failure_text(*url, reply.error().curl_code, reply.error().text));
    }
    // Must come before the range check: 204 lies within 200 to 299, and its empty body would fail
    // in read_feed as malformed JSON.
    if (reply->status == 204) return std::optional<UpdateDescriptor>();
    if (reply->status < 200 || reply->status > 299) return fail(kBadFeedStatus);
    return read_feed(reply->body, request.version);
}

Result<std::string> download_package(const HttpAgent& agent, const UpdateDescriptor& release,
                                     const FeedRequest& request, const DownloadProgress& progress) {
    HttpRequest http = base_request(release.url, request);
    std::optional<std::uint64_t> total;
    bool too_large = false;
    bool success = false;
    // Both callbacks refer to locals of this function, so `http` must not be used after it
    // returns.
    http.on_answer = [&](std::uint16_t status, std::optional<std::uint64_t> announced) {
        success = status >= 200 && status <= 299;
        // An error page's length is not the package's, so `total` stays unset and the size cap is
        // not applied to it here.
        if (!success) return true;  // answered below by its status
        total = announced;
        // The flag outlives the refused request; without it the failure below could not be told
        // from an ordinary broken transfer.
        too_large = announced && *announced > kMaxPackageSize;
        return !too_large;
    };
    http.on_chunk = [&](std::size_t chunk) {
        // Bytes of an error page are not counted as progress, and an empty `progress` is allowed.
        if (success && progress) progress(chunk, total);
        return true;
    };
    auto reply = agent.send(http, kMaxPackageSize);
    const std::string too_large_text =
        fmt::format("Download request failed: the package is larger than {} bytes", kMaxPackageSize);
    if (!reply) {
        // The cap can show up in three ways: the announced length refused above, libcurl's own
        // size error, or the agent's text for a body that ran past the limit. All three get the
        // same answer.
        if (too_large || reply.error().curl_code == CURLE_FILESIZE_EXCEEDED ||
            reply.error().text.starts_with("the reply body is longer"))
            return fail(too_large_text);
        if (reply.error().curl_code == CURLE_TOO_MANY_REDIRECTS)
            return fail("Download request failed: the package address redirects");
        if (reply.error().kind == HttpFailureKind::body_unreadable)
            return fail(fmt::format("Download request failed: {}", reply.error().text));
        return fail(transport_failure_text(http.url, reply.error().curl_code, reply.error().text));
    }
    if (reply->status < 200 || reply->status > 299)
        return fail(fmt::format("Download request failed with status: {}", reply->status));
    // Only possible when a length was announced; without one, the body is taken as it came.
    if (total && reply->body.size() != *total)
        return fail(fmt::format("Download request failed: {} of {} bytes arrived", reply->body.size(), *total));
    // The body is a member of `reply`, not a local variable, so without the move it would be
    // copied, and it may be as long as kMaxPackageSize.
    return std::move(reply->body);
}

}  // namespace corvane
