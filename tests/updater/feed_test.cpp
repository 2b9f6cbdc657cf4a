// The feed check and the package download against the feed host over loopback HTTPS, the feed
// file reader, and the texts the page matches.

#include "updater/feed.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "gateway/http_agent.h"
#include "support/feed_host.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test_support::FeedHost;
using test_support::TempDir;

TEST(UpdateFeedAddress, FillsThePlaceholders) {
    struct Row {
        const char* endpoint;
        const char* address;  // nullptr: refused
    };
    // The placeholders are also found percent-encoded, with upper-case or lower-case hex digits,
    // and in any order within the path. A template that is no address stays refused even though it
    // holds a placeholder.
    const std::vector<Row> rows = {
        {"https://f.example/stable/{{target}}-{{arch}}.json", "https://f.example/stable/linux-x86_64.json"},
        {"https://f.example/stable/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d.json",
         "https://f.example/stable/linux-x86_64.json"},
        {"https://f.example/{{arch}}/{{target}}", "https://f.example/x86_64/linux"},
        {"not a url {{target}}", nullptr},
        {"https://", nullptr},
    };
    for (const auto& row : rows) {
        auto address = feed_address(row.endpoint);
        if (row.address == nullptr) {
            // Ends the test here on an unexpected success, because the next line reads the error.
            ASSERT_FALSE(address) << row.endpoint;
            EXPECT_TRUE(address.error().full_text().starts_with("下载目录地址不对：")) << row.endpoint;
        } else {
            // An unexpected refusal turns into a text that matches no row, so it shows up as a
            // plain mismatch.
            EXPECT_EQ(address.value_or("<refused>"), row.address) << row.endpoint;
        }
    }
}

TEST(UpdateFeedFile, ReadsOnlyANewerReleaseForThisPlatform) {
    // The tail shared by the bodies that are complete apart from their version; each row supplies
    // the opening brace, the version and the closing brace around it.
    const std::string entry = R"("platforms":{"linux-x86_64":{"url":"https://f.example/p.tar.zst","signature":"c2ln"}})";
    struct Row {
        const char* name;
        std::string body;
        const char* version;  // "" none; nullptr: refused with `error`
        const char* error = "";
    };
    // The running version and an older one are not errors: they read well and give no release. A
    // leading v is ignored in the comparison but kept in the result, so "v0.2.0" counts as newer
    // than 0.1.9 and comes back as "v0.2.0". A version of two parts is refused, not filled up to
    // three.
    const std::vector<Row> rows = {
        {"newer", R"({"version":"0.2.0","notes":"n","pub_date":"2026-12-01T00:00:00Z",)" + entry + "}", "0.2.0"},
        {"newer with a v", R"({"version":"v0.2.0",)" + entry + "}", "v0.2.0"},
        {"the running one", R"({"version":"0.1.9",)" + entry + "}", ""},
        {"older", R"({"version":"0.1.8",)" + entry + "}", ""},
        {"no platform entry", R"({"version":"0.2.0","platforms":{"windows-x86_64":{}}})", nullptr,
         "下载目录没有 linux-x86_64 的升级包"},
        {"no platforms", R"({"version":"0.2.0"})", nullptr, "下载目录没有 linux-x86_64 的升级包"},
        {"no url", R"({"version":"0.2.0","platforms":{"linux-x86_64":{"signature":"x"}}})", nullptr,
         "下载目录的 linux-x86_64 没有 url 或 signature"},
        {"a version that is none", R"({"version":"0.2",)" + entry + "}", nullptr,
         "下载目录的版本 0.2 不是语义化版本"},
        {"not an object", "[1]", nullptr, "下载目录的文件不是升级说明（不是 JSON 对象）"},
        {"malformed", "{\"version\":", nullptr, "[json.exception.parse_error.101]"},
    };
    for (const auto& row : rows) {
        auto read = read_feed(row.body, "0.1.9");
        if (row.version == nullptr) {
            ASSERT_FALSE(read) << row.name;
            // Only the beginning is compared, since the JSON library goes on with the position and
            // details of its own.
            EXPECT_TRUE(read.error().full_text().starts_with(row.error)) << row.name << ": " << read.error().full_text();
            continue;
        }
        ASSERT_TRUE(read) << row.name << ": " << read.error().full_text();
        // Two layers: the outer result says whether the file could be read, the inner optional
        // whether it holds a newer release. The empty text stands for the latter being absent.
        EXPECT_EQ(*read ? (*read)->version : "", row.version) << row.name;
    }
    // The loop looks at the version alone, so the remaining fields are checked once, on the first
    // row, which has all of them.
    auto full = read_feed(rows[0].body, "0.1.9");
    EXPECT_EQ((*full)->notes, "n");
    EXPECT_EQ((*full)->pub_date, "2026-12-01T00:00:00Z");
    EXPECT_EQ((*full)->url, "https://f.example/p.tar.zst");
    EXPECT_EQ((*full)->signature, "c2ln");
}

// Each text of a transport failure holds a word the page reads as "unreachable".
TEST(UpdateFeedFile, TransportFailuresNameTheirKind) {
    struct Row {
        int code;
        const char* curl_text;
        const char* expected;
    };
    // Connection, name lookup and timeout each put their own words before curl's text. The
    // certificate failure gets none: curl's text follows the address directly.
    const std::vector<Row> rows = {
        {CURLE_COULDNT_CONNECT, "Failed to connect to 127.0.0.1 port 9: Connection refused",
         "error sending request for url (https://h/f): connect error: Failed to connect to 127.0.0.1 port 9: Connection refused"},
        {CURLE_COULDNT_RESOLVE_HOST, "Could not resolve host: h",
         "error sending request for url (https://h/f): dns error: Could not resolve host: h"},
        {CURLE_OPERATION_TIMEDOUT, "Operation timed out after 900000 milliseconds",
         "error sending request for url (https://h/f): operation timed out: Operation timed out after 900000 milliseconds"},
        {CURLE_PEER_FAILED_VERIFICATION, "SSL certificate problem",
         "error sending request for url (https://h/f): SSL certificate problem"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(transport_failure_text("https://h/f", row.code, row.curl_text), row.expected);
}

// A feed folder with a newer release and a package of `size` bytes.
struct FeedFolder {
    TempDir dir;
    std::string package;
    // The package is written at once, but the feed file is left to `feed`, because it must name
    // the host's address and the host is started on this folder first. The default size is 307200
    // bytes, so a body sent in pieces of 65536 bytes takes five.
    explicit FeedFolder(std::size_t size = 300 * 1024) : package(size, 'p') {
        std::filesystem::create_directories(dir.path() / "stable");
        std::ofstream(dir.path() / "pkg.tar.zst", std::ios::binary) << package;
    }
    // Writes the whole file again on each call. The signature is only a filler: the tests here
    // check and download but never verify.
    void feed(const std::string& version, const std::string& url) {
        std::ofstream(dir.path() / "stable" / "linux-x86_64.json")
            << nlohmann::json{{"version", version},
                              {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}}
                   .dump();
    }
};

// `limit` is the time a request may take. The default leaves room for a slow machine, and the
// stall test passes a short one.
HttpAgent test_agent(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return HttpAgent(HttpAgentSettings{limit, std::chrono::seconds(5), 1, 1}, ProxySettings{});
}

TEST(UpdateFeedCheck, AgainstTheFeedHost) {
    FeedFolder folder;
    FeedHost host(folder.dir.path());
    // Needs the running host, whose address goes into the file.
    folder.feed("0.2.0", host.url() + "/pkg.tar.zst");
    const HttpAgent agent = test_agent();
    // The running version serves twice: it is what the feed's version is compared with, and it
    // travels with the request, where the host records it. The CA file makes the host's own
    // certificate acceptable.
    const FeedRequest request{"0.1.9", host.ca_file()};
    const std::string endpoint = host.url() + "/stable/{{target}}-{{arch}}.json";

    auto found = check_for_update(agent, endpoint, request);
    ASSERT_TRUE(found) << found.error().full_text();
    // The check can succeed without finding a release, so the inner value is tested before it is
    // read.
    ASSERT_TRUE(*found);
    EXPECT_EQ((*found)->version, "0.2.0");
    const auto requests = host.requests();
    // Exactly one request: the check reads the feed file and leaves the package alone. The
    // recorded path below shows the placeholders already filled in.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["path"], "/stable/linux-x86_64.json");
    EXPECT_EQ(requests[0]["version"], "0.1.9");

    struct Row {
        const char* name;
        nlohmann::json mode;
        const char* error;  // nullptr: no update
    };
    // Status 204 is the host's way to say there is no update, so it is a success without a
    // release. The redirect is not followed but fails like any other unusable status. The last row
    // is refused for its announced length, 2 MiB against a limit of 1 MiB.
    const std::vector<Row> rows = {
        {"204", {{"status", 204}}, nullptr},
        {"500", {{"status", 500}}, "Could not fetch a valid release JSON from the remote"},
        {"404", {{"status", 404}}, "Could not fetch a valid release JSON from the remote"},
        {"a redirect", {{"status", 302}}, "Could not fetch a valid release JSON from the remote"},
        {"over 1 MiB announced", {{"contentLength", 2 * 1024 * 1024}}, "下载目录的回答读不全："},
    };
    for (const auto& row : rows) {
        // Each row sets its own behaviour for this path before asking, and the feed file on disk
        // stays as it was.
        host.mode("/stable/linux-x86_64.json", row.mode);
        auto checked = check_for_update(agent, endpoint, request);
        if (row.error == nullptr) {
            ASSERT_TRUE(checked) << row.name << ": " << checked.error().full_text();
            EXPECT_FALSE(*checked) << row.name;
        } else {
            ASSERT_FALSE(checked) << row.name;
            EXPECT_TRUE(checked.error().full_text().starts_with(row.error))
                << row.name << ": " << checked.error().full_text();
        }
    }
    // Plain http is never asked, and a refused connection says so.
    auto plain = check_for_update(agent, "http://127.0.0.1:9/{{target}}.json", request);
    ASSERT_FALSE(plain);
    // The same dead port as in the next check, but the complaint is about the scheme and not the
    // connection, which shows that no connection was tried.
    EXPECT_NE(plain.error().full_text().find("only https"), std::string::npos) << plain.error().full_text();
    auto refused = check_for_update(agent, "https://127.0.0.1:9/{{target}}.json", request);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().full_text().starts_with(
        "error sending request for url (https://127.0.0.1:9/linux.json): connect error: "))
        << refused.error().full_text();
}

TEST(UpdateDownload, AgainstTheFeedHost) {
    FeedFolder folder;
    FeedHost host(folder.dir.path());
    const HttpAgent agent = test_agent();
    const FeedRequest request{"0.1.9", host.ca_file()};
    // No signature is set, and the download still succeeds: it only fetches the bytes, and
    // verifying them is left to a later step.
    UpdateDescriptor release;
    release.version = "0.2.0";
    release.url = host.url() + "/pkg.tar.zst";

    std::size_t received = 0;
    std::optional<std::uint64_t> seen_total;
    // Each call reports the size of one chunk, not a running sum, so the test adds them up;
    // `total` is the announced length, if there is one.
    const auto progress = [&](std::size_t chunk, std::optional<std::uint64_t> total) {
        received += chunk;
        seen_total = total;
    };
    auto whole = download_package(agent, release, request, progress);
    ASSERT_TRUE(whole) << whole.error().full_text();
    EXPECT_EQ(*whole, folder.package);
    EXPECT_EQ(received, folder.package.size());
    // The total comes from the announced length and here equals the 307200 bytes of the package.
    EXPECT_EQ(seen_total, folder.package.size());
    EXPECT_EQ(host.requests().back()["version"], "0.1.9");

    struct Row {
        const char* name;
        nlohmann::json mode;
        const char* error;  // nullptr: the package arrives, with no total
    };
    // A bad status is named by its number, while a body that breaks off or does not match its
    // length counts as a failed request. The cap is 256 MiB, 268435456 bytes; the 300 MiB
    // announced exceed it, so the refusal needs no body of that size.
    const std::vector<Row> rows = {
        {"no Content-Length", {{"contentLength", "missing"}, {"chunkBytes", 65536}}, nullptr},
        {"404", {{"status", 404}}, "Download request failed with status: 404"},
        {"a drop mid-body", {{"dropAfter", 1000}}, "Download request failed: "},
        {"a wrong Content-Length", {{"contentLength", "wrong"}}, "Download request failed: "},
        {"past the cap announced", {{"contentLength", 300 * 1024 * 1024}},
         "Download request failed: the package is larger than 268435456 bytes"},
    };
    for (const auto& row : rows) {
        host.mode("/pkg.tar.zst", row.mode);
        received = 0;
        // A value that neither outcome can produce. If it began empty, the row without a length
        // would pass even if progress were never reported; from 7, the check proves a call that
        // carried no total.
        seen_total = 7;
        auto got = download_package(agent, release, request, progress);
        if (row.error == nullptr) {
            ASSERT_TRUE(got) << row.name << ": " << got.error().full_text();
            EXPECT_EQ(*got, folder.package) << row.name;
            EXPECT_EQ(seen_total, std::nullopt) << row.name;
        } else {
            ASSERT_FALSE(got) << row.name;
            EXPECT_TRUE(got.error().full_text().starts_with(row.error))
                << row.name << ": " << got.error().full_text();
        }
    }
    // A stalled body ends with the time limit, as a failure of the download.
    host.mode("/pkg.tar.zst", {{"stallAfter", 1000}});
    // The stalled body ends only by the agent's limit, so 1.5 seconds keep the test short where
    // the usual agent would wait 30.
    const HttpAgent hasty = test_agent(std::chrono::milliseconds(1500));
    auto stalled = download_package(hasty, release, request, progress);
    ASSERT_FALSE(stalled);
    EXPECT_NE(stalled.error().full_text().find("timed out"), std::string::npos) << stalled.error().full_text();
}

// The agent's own rows: https only refuses before sending, and the length is seen before the body.
TEST(HttpAgentForUpdates, HttpsOnlyAndTheAnswerBeforeTheBody) {
    FeedFolder folder(4096);
    FeedHost host(folder.dir.path());
    const HttpAgent agent = test_agent();
    HttpRequest plain{"GET", "http://127.0.0.1:9/x", {}, std::nullopt};
    // Set on the request, not on the agent, so the same agent serves the other requests of this
    // test.
    plain.https_only = true;
    auto refused = agent.send(plain);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "only https addresses are fetched here, not http://127.0.0.1:9/x");

    std::vector<std::string> order;
    HttpRequest request{"GET", host.url() + "/pkg.tar.zst", {}, std::nullopt};
    request.ca_file = host.ca_file();
    // Returning true lets the transfer go on. The length is optional, and 0 stands in for an
    // absent one in the recorded text.
    request.on_answer = [&](std::uint16_t status, std::optional<std::uint64_t> length) {
        order.push_back(fmt::format("answer {} {}", status, length.value_or(0)));
        return true;
    };
    request.on_chunk = [&](std::size_t) {
        // Chunks in a row fold into one entry, so the expected order does not depend on how many
        // pieces the 4096 bytes arrive in. The answer has already left its entry by then, which
        // gives `back()` something to read.
        if (order.back() != "chunk") order.push_back("chunk");
        return true;
    };
    auto reply = agent.send(request);
    ASSERT_TRUE(reply) << reply.error().text;
    EXPECT_EQ(order, (std::vector<std::string>{"answer 200 4096", "chunk"}));

    // Without the test CA the host's certificate is refused: only the system's roots count.
    HttpRequest untrusted{"GET", host.url() + "/pkg.tar.zst", {}, std::nullopt};
    EXPECT_FALSE(agent.send(untrusted));
}

}  // namespace
}  // namespace corvane
