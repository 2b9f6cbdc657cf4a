/*
 * Follows a log archive from the bundle to the storage, with a local test server playing both the
 * gateway that hands out upload addresses and the storage that takes the PUT. logs_upload is the
 * whole command; upload_logs_blocking takes a ready bundle and a size limit, so the dropping of
 * old days can be tested at exact byte counts. The remaining tests script bad replies and faults
 * and compare the message shown to the user, in Chinese by default and in English on request. The
 * storage address comes from an environment setting that the fixture sets and clears.
 */
#include "app/log_upload.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "app/background_services.h"
#include "app/log_bundle.h"
#include "base/logging.h"
#include "support/api_world.h"
#include "support/log_capture.h"
#include "support/zip_listing.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// Random bytes compress to about their own size, so archive sizes follow the day files.
std::string noise(std::size_t size, unsigned seed) {
    // A fixed seed gives the same bytes on every run, which keeps the archive sizes repeatable.
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
    return bytes;
}

class LogUpload : public test_support::ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        setenv(kStorageUrlSetting, (standin->url() + "/storage/").c_str(), 1);
        seed_member("member");
        sign_in_seeded();
    }
    void TearDown() override { unsetenv(kStorageUrlSetting); }

    // File 0 is 2025-03-01, the oldest. The name has room for one digit of the day, so count must
    // stay at 9 or below. Seeding by index makes the files differ from one another.
    void day_files(int count, std::size_t size) {
        for (int i = 0; i < count; ++i)
            std::ofstream(log_folder() / fmt::format("2025-03-0{}.log", i + 1), std::ios::binary)
                << noise(size, static_cast<unsigned>(i));
    }

    LogBundle bundle() {
        auto gathered = log_bundle_about();
        EXPECT_TRUE(gathered);
        return *gathered;
    }

    // Packs the same bundle with the same function, so its size can serve as an exact limit for
    // the upload.
    std::size_t archive_size(const LogBundle& b, std::size_t skip) {
        auto zip = build_log_zip(b, skip);
        EXPECT_TRUE(zip);
        return zip->size();
    }

    Json uploads() { return standin->control("GET", "uploads"); }

    test_support::LogCapture logs_;
};

TEST_F(LogUpload, TheSizeLoopLeavesOutTheOldestDaysUntilTheArchiveFits) {
    day_files(5, 40'000);
    const LogBundle all = bundle();
    std::vector<std::size_t> sizes;
    // sizes[n] is the archive without the n oldest days. Each step removes about 40,000 bytes, so
    // the limits below fall between clearly different sizes.
    for (std::size_t skip = 0; skip < 5; ++skip) sizes.push_back(archive_size(all, skip));

    struct Case {
        std::size_t limit;
        std::optional<std::size_t> dropped;  // none: too large even with only the newest day
    };
    const Case cases[] = {
        {sizes[0], 0},      // exactly the limit is still sent
        {sizes[0] - 1, 1},  // one byte over: a second pass without the oldest day
        {sizes[3], 3},      // only the two newest fit: the fourth pass
        {sizes[4], 4},     {sizes[4] - 1, std::nullopt},
    };
    std::size_t sent = 0;
    for (const Case& c : cases) {
        auto object = upload_logs_blocking(state, all, c.limit);
        // With sizes[4] - 1 even the newest day alone is one byte too large, and there is nothing
        // further to drop.
        if (!c.dropped) {
            EXPECT_EQ(object.error().message, "日志太大，传不上去，请改为保存到本机后发给我们");
            continue;
        }
        ASSERT_TRUE(object) << object.error().full_text();
        // Ends at 4, as one of the five cases is refused. The server must have received exactly
        // that many uploads, so passes that were too large sent nothing.
        ++sent;
        EXPECT_EQ(logs_.lines().back(),
                  fmt::format("[LOG] 已上传日志 {}（{} 字节，去掉最旧的 {} 天）", *object,
                              sizes[*c.dropped], *c.dropped));
    }
    const Json received = uploads();
    ASSERT_EQ(received.size(), sent);
    for (const auto& upload : received) {
        EXPECT_EQ(upload["kind"], "log");
        EXPECT_EQ(upload["contentType"], "application/zip");
    }
}

TEST_F(LogUpload, BundlesTooLargeWithAtMostOneDayFailAfterOnePass) {
    fs::create_directories(log_folder() / "crashes");
    // A crash record is not dropped to save space. The first bundle therefore has no day to leave
    // out, and the second has a single day that must stay; 100 bytes fits neither.
    std::ofstream(log_folder() / "crashes" / "a.json") << noise(5'000, 9);
    EXPECT_EQ(upload_logs_blocking(state, bundle(), 100).error().message,
              "日志太大，传不上去，请改为保存到本机后发给我们");
    day_files(1, 5'000);
    EXPECT_EQ(upload_logs_blocking(state, bundle(), 100).error().message,
              "日志太大，传不上去，请改为保存到本机后发给我们");
    // The size is checked before the gateway is asked for an address.
    EXPECT_TRUE(standin->requests("*desktop-upload-url").empty());
}

TEST_F(LogUpload, TheCommandReachesTheStorageWithTheWholeBundle) {
    log_line("[APP] 启动");
    auto object = logs_upload(state);
    ASSERT_TRUE(object) << object.error().full_text();
    EXPECT_TRUE(object->starts_with("logs/")) << *object;
    // Reads the stored object back from the server, so the checks below look at the bytes that
    // really arrived.
    HttpAgent agent(HttpAgentSettings{std::chrono::seconds(10), std::chrono::seconds(1), 1, 1},
                    ProxySettings{});
    auto stored = agent.send(
        HttpRequest{"GET", standin->url() + "/__standin/uploads/" + *object, {}, std::nullopt});
    ASSERT_TRUE(stored);
    const auto names = test_support::zip_names(stored->body);
    // The two entries are about.txt and the day file that the log line above created.
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], "about.txt");
    EXPECT_TRUE(names[1].starts_with("logs/"));
    const Json asked = standin->requests("*desktop-upload-url");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["body"]["kind"], "log");
    // The size announced to the gateway must be the length of the body sent afterwards.
    EXPECT_EQ(asked[0]["body"]["size"], stored->body.size());
}

TEST_F(LogUpload, RefusalsAndFailures) {
    log_line("[APP] 启动");
    // The storage refuses.
    standin->fault({{"path", "/storage/*"}, {"method", "PUT"}, {"status", 403}, {"times", 1}});
    // The fault applies once, so the storage would accept a PUT again and the failures that follow
    // must come from the gateway's replies.
    EXPECT_EQ(logs_upload(state).error().message, "上传失败：谷歌云存储返回 HTTP 403");
    EXPECT_TRUE(logs_.contains("[LOG] 上传日志失败：谷歌云存储返回 HTTP 403"));

    // An address outside the storage, or a reply that is no success: nothing is sent there.
    const std::pair<Json, std::string> replies[] = {
        {{{"success", true}, {"upload_url", "http://127.0.0.2:9/storage/x"}, {"object", "x"}},
         "上传失败：desktop-upload-url 返回 HTTP 200：给的上传地址不在存储地址 " + standin->url() +
             "/storage/ 之下"},
        {{{"success", true}, {"object", "x"}}, "上传失败：desktop-upload-url 返回 HTTP 200：回复里没有上传地址"},
        {{{"upload_url", standin->url() + "/storage/x"}},
         "上传失败：desktop-upload-url 返回 HTTP 200：回复没有说上传可以开始"},
        {{{"success", false}, {"upload_url", standin->url() + "/storage/x"}, {"error", "quota"}},
         "上传失败：desktop-upload-url 返回 HTTP 200：quota"},
        // A gateway code is refused by the named-function call itself.
        {{{"success", true}, {"upload_url", standin->url() + "/storage/x"}, {"code", 50301}},
         "上传失败：连不上 corvane 服务，请检查网络后重试"},
    };
    // Forgets the PUT refused above; otherwise the check after the loop, that no request reached
    // the storage, would find it.
    standin->control("DELETE", "requests");
    for (const auto& [reply, error] : replies) {
        standin->script({{"name", "desktop-upload-url"}, {"reply", {{"body", reply}}}});
        EXPECT_EQ(logs_upload(state).error().message, error) << reply.dump();
    }
    EXPECT_TRUE(standin->requests("/storage/*").empty());

    // A storage that cannot be reached.
    setenv(kStorageUrlSetting, "http://127.0.0.1:9/", 1);
    standin->script(
        {{"name", "desktop-upload-url"},
         {"reply", {{"body", {{"success", true}, {"upload_url", "http://127.0.0.1:9/b/o"}}}}}});
    EXPECT_TRUE(logs_upload(state).error().message.starts_with("上传失败：连不上谷歌云存储："));

    // Plain http to another machine is never a storage address.
    setenv(kStorageUrlSetting, "http://storage.example.com/", 1);
    // Plain http works for the loopback server in the other tests, but a remote host makes the
    // setting invalid instead of falling back to the default. The default applies once the setting
    // is removed.
    EXPECT_FALSE(storage_base_address());
    unsetenv(kStorageUrlSetting);
    EXPECT_EQ(storage_base_address().value(), kDefaultStorageBase);
}

// The About page of an English page reads every failure in English, the gateway's own answer
// included: the gateway is asked in that language.
TEST_F(LogUpload, AnEnglishPageReadsItsFailuresInEnglish) {
    log_line("[APP] 启动");
    standin->fault({{"path", "/storage/*"}, {"method", "PUT"}, {"status", 403}, {"times", 1}});
    EXPECT_EQ(logs_upload(state, "en").error().message,
              "Upload failed: Google Cloud Storage answered HTTP 403");
    const Json asked = standin->requests("*desktop-upload-url");
    ASSERT_FALSE(asked.empty());
    // The language travels to the gateway as a header, so text it writes itself can match the
    // page.
    EXPECT_EQ(asked.back()["headers"]["x-ui-lang"], "en");

    const std::pair<Json, std::string> replies[] = {
        {{{"success", true}, {"object", "x"}},
         "Upload failed: desktop-upload-url answered HTTP 200: the reply holds no upload address"},
        {{{"upload_url", standin->url() + "/storage/x"}},
         "Upload failed: desktop-upload-url answered HTTP 200: the reply did not say the upload may begin"},
        {{{"success", true}, {"upload_url", standin->url() + "/storage/x"}, {"code", 50301}},
         "Upload failed: Can't reach the corvane service. Check your network and try again."},
    };
    for (const auto& [reply, error] : replies) {
        // Scripted anew in each round, directly before the call that is to receive it.
        standin->script({{"name", "desktop-upload-url"}, {"reply", {{"body", reply}}}});
        EXPECT_EQ(logs_upload(state, "en").error().message, error) << reply.dump();
    }
    // Signing out comes last because the cases above need the session to get as far as the
    // gateway.
    store_session(*state.access.session, std::nullopt);
    EXPECT_EQ(logs_upload(state, "en").error().message, "Sign in before uploading the logs");
}

TEST_F(LogUpload, SignedOutAsksToSignIn) {
    log_line("[APP] 启动");
    store_session(*state.access.session, std::nullopt);
    EXPECT_EQ(logs_upload(state).error().message, "请先登录再上传日志");
    // Being signed out is answered to the user but does not count as a failed upload in the log.
    EXPECT_FALSE(logs_.contains("[LOG] 上传日志失败"));
}

}  // namespace
}  // namespace corvane
