#include "app/deep_links.h"

#include <gtest/gtest.h>

#include "support/fake_shell.h"
#include "support/log_capture.h"
#include "base/url.h"

namespace corvane {
namespace {

using test_support::FakeShell;
using test_support::LogCapture;

class DeepLinks : public ::testing::Test {
protected:
    void SetUp() override {
        // Another test may have left a page listening or a route pending.
        (void)take_pending_link();
        // This has to follow the take above, because taking the pending route also marks the page
        // as listening. In the other order a test would begin with a listener and its first link
        // would be emitted.
        link_shell_gone();
        ASSERT_TRUE(shell_.create_main_window());
    }
    void TearDown() override {
        (void)take_pending_link();
        link_shell_gone();
    }

    void open(const std::string& link) { handle_launch_links(shell_, {link}); }

    // The shell records other calls too, such as present_main_window, so the emits are picked out
    // by their prefix.
    std::vector<std::string> emitted() const {
        std::vector<std::string> out;
        for (const auto& call : shell_.calls())
            if (call.starts_with("emit ")) out.push_back(call);
        return out;
    }

    LogCapture logs_;
    FakeShell shell_;
};

TEST_F(DeepLinks, EveryLinkFormOpensItsRoute) {
    // A route is built from the accepted parts, not copied from the link: unknown query keys
    // vanish, the first of two work values wins, and case in the scheme and host does not matter.
    // A bad session_id falls back to plain /billing, while a bad work id makes the whole link
    // unrecognised, as the next test shows.
    const std::pair<const char*, const char*> cases[] = {
        {"corvane://open/mail/m-1_x", "/open/mail/m-1_x"},
        {"corvane://open/work/abc_12-3", "/open/work/abc_12-3"},
        {"corvane://works", "/works"},
        {"corvane://dashboard", "/works"},
        {"corvane://works?work=w_9", "/works?work=w_9"},
        {"corvane://dashboard?other=1&work=w1&work=w2", "/works?work=w1"},
        {"corvane://inbox", "/inbox"},
        {"CORVANE://Inbox", "/inbox"},
        {"corvane://inbox/", "/inbox"},
        {"corvane://billing", "/billing"},
        {"corvane://billing/result?session_id=cs_test_A1b2",
         "/billing/result?session_id=cs_test_A1b2"},
        {"corvane://billing/result", "/billing"},
        {"corvane://billing/result?session_id=pi_123", "/billing"},
        {"corvane://billing/result?session_id=cs_a-b", "/billing"},
        {"corvane://inbox?landing=spring", "/inbox"},
    };
    for (const auto& [link, route] : cases) {
        auto url = parse_url(link);
        ASSERT_TRUE(url) << link;
        EXPECT_EQ(deep_link_route(*url), std::optional<std::string>(route)) << link;
    }
    // 64 characters is the longest id accepted; the next test refuses 65.
    auto longest = parse_url("corvane://open/work/" + std::string(64, 'a'));
    EXPECT_EQ(deep_link_route(*longest), "/open/work/" + std::string(64, 'a'));
}

TEST_F(DeepLinks, MalformedLinksOnlyRaiseTheWindowAndSayWhy) {
    // The second value is the host, the one part of the link that reaches the log. "corvane:inbox"
    // has no // and therefore no host, which leaves the end of the line empty.
    const std::pair<std::string, std::string> cases[] = {
        {"corvane://open/work/" + std::string(65, 'a'), "open"},
        {"corvane://open/work/a.b", "open"},
        {"corvane://open/work/%C3%A9t%C3%A9", "open"},
        {"corvane://open/work/été", "open"},
        {"corvane://open/work", "open"},
        {"corvane://open/work/a/b", "open"},
        {"corvane://open/Work/abc", "open"},
        {"corvane://open/task/abc", "open"},
        {"corvane://works?work=bad.id", "works"},
        {"corvane://works/list", "works"},
        {"corvane://inbox/today", "inbox"},
        {"corvane://billing/other", "billing"},
        {"corvane://settings", "settings"},
        {"corvane:inbox", ""},
    };
    for (const auto& [link, host] : cases) {
        // The shell's list grows across the cases, so the old length is the index of the first
        // call this link causes.
        const auto before = shell_.calls().size();
        open(link);
        const auto calls = shell_.calls();
        ASSERT_GT(calls.size(), before) << link;
        EXPECT_EQ(calls[before], "present_main_window") << link;
        EXPECT_EQ(logs_.lines().back(), "[LINK] 认不出的链接，只唤起窗口：" + host) << link;
    }
    // A foreign scheme is refused before its path counts, although /open/work/abc would be a valid
    // route under corvane.
    open("https://example.com/open/work/abc");
    EXPECT_EQ(logs_.lines().back(), "[LINK] 不是本程序的链接，只唤起窗口：https");
    EXPECT_TRUE(emitted().empty());
    EXPECT_EQ(take_pending_link(), std::nullopt) << "nothing was stored";
}

TEST_F(DeepLinks, RoutesWaitForTheListenerAndGoStraightToIt) {
    // Before any page listens: only the newest route is kept, and handed out once.
    start_deep_links(shell_,
                     {"--autostart", "/not/a/link", "corvane://inbox", "corvane://works?work=w7"});
    EXPECT_TRUE(emitted().empty());
    EXPECT_EQ(logs_.lines().back(), "[LINK] 打开 /works") << "ids in the query stay out of the log";
    // The first take hands over the newer link's route, with its query intact, and from here on
    // the page counts as listening. The second take shows that the route was cleared.
    EXPECT_EQ(take_pending_link(), "/works?work=w7");
    EXPECT_EQ(take_pending_link(), std::nullopt);

    // While it listens: emitted at once, and kept until the page takes it, as a page that is
    // leaving drops what it is sent.
    open("corvane://open/mail/m1");
    EXPECT_EQ(emitted(),
              (std::vector<std::string>{R"(emit corvane:navigate {"path":"/open/mail/m1"})"}));
    EXPECT_EQ(take_pending_link(), "/open/mail/m1");
    EXPECT_EQ(take_pending_link(), std::nullopt);

    // The listener unmounted, or the page began loading anew: stored again.
    for (auto gone : {&link_shell_gone, &on_page_load_started}) {
        // Each round needs its own reset, since the take at the end of the round before turned
        // listening on again.
        gone();
        open("corvane://billing");
        // The single emit is the one for mail/m1 above, so the billing link was stored without
        // being sent.
        EXPECT_EQ(emitted().size(), 1u);
        EXPECT_EQ(take_pending_link(), "/billing");
    }
}

}  // namespace
}  // namespace corvane
