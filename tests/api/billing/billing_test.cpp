// The billing requests through the real router against the stand-in: its billing functions refuse
// anyone but the owner themselves, and tests script every other answer. The judgement of a
// function's answer, the profile mapping and the link and address rules are also checked on their
// own where the wire cannot carry a case (a status above 999).
#include <gtest/gtest.h>

#include "analytics/track_event.h"
#include "api/billing/billing.h"
#include "api/billing/links.h"
#include "support/api_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::ApiWorld;
using test_support::LogCapture;

// The fixture seeds nothing by itself: a test calls seed_owner(), or seeds another kind of member
// as the first test does. It then scripts function answers, calls a route and looks at what the
// route returned, what the function received and which events were tracked.
class Billing : public ApiWorld {
protected:
    // Ann owns the organization of her personal space.
    void seed_owner() {
        // Fresh ids for each test, kept in the fixture because the user, the membership and the
        // team row below must all name the same ones. If one of them differed, Ann would no longer
        // be tied to the personal team.
        profile_id = new_uuid_v4();
        organization_id = new_uuid_v4();
        team_id = new_uuid_v4();
        standin->seed({
            {"users", {{{"email", email}, {"profile_id", profile_id}, {"display_name", "Ann"}}}},
            {"memberships",
             {{{"profile_id", profile_id}, {"organization_id", organization_id}, {"team_id", team_id},
               {"role", "team_admin"}}}},
            {"rows",
             {{"teams",
               {{{"id", team_id}, {"organization_id", organization_id}, {"name", "我的"},
                 {"team_type", "personal"}}}}}},
        });
        sign_in_seeded();
        // Events tracked up to this point are dropped, so checkouts() shows just what the test
        // itself caused.
        clear_tracked_events();
    }

    // Status and body are passed on as given, so a test can pair ones that contradict each other,
    // such as 500 with success true.
    void script(const char* function, int status, const json& body) {
        standin->script({{"name", function}, {"reply", {{"status", status}, {"body", body}}}});
    }

    // Gives the bodies the function received, without the access token and the space id. What
    // remains are the route's own inputs, which a test can compare as a whole.
    json inputs_of(const char* function) {
        // Starts as an array, so no requests give [] and not null.
        json inputs = json::array();
        for (const json& r : standin->requests(std::string("*/") + function)) {
            json body = r["body"];
            body.erase("access_token");
            body.erase("space_id");
            inputs.push_back(body);
        }
        return inputs;
    }

    // Filtered by name, so other tracked events don't disturb the count; an empty result shows
    // that no checkout was reported.
    std::vector<TrackedEvent> checkouts() {
        std::vector<TrackedEvent> found;
        for (TrackedEvent& e : tracked_events())
            if (e.name == "checkout_started") found.push_back(std::move(e));
        return found;
    }
};

// seed_owner() gives Ann the team_admin role too, so a refusal here has to come from ownership and
// not from the role.
TEST_F(Billing, EveryRouteRefusesSomeoneWhoDoesNotOwnTheAccount) {
    seed_member("team_admin");
    script_shell(shell_account("team_admin"));
    sign_in_seeded();
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        const char* error;
    };
    // The bodies are well formed, so a 403 can't be confused with the 400 for a bad body. The text
    // depends on the action: reading, changing the profile or buying.
    const Case cases[] = {
        {"GET", "billing/overview", "", "仅账号所有者可访问"},
        {"GET", "billing/profile", "", "仅账号所有者可访问"},
        {"PATCH", "billing/profile", "{}", "仅账号所有者可修改账单资料"},
        {"POST", "billing/checkout", R"({"priceId":"p"})", "仅账号所有者可购买流量包"},
        {"GET", "billing/checkout-result?session_id=cs_1", "", "仅账号所有者可访问"},
    };
    for (const Case& c : cases) {
        const auto answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, 403) << c.path;
        EXPECT_EQ(answer.body, (json{{"error", c.error}})) << c.path;
    }
    EXPECT_TRUE(standin->requests("*/desktop-billing-*").empty());
}

// Ann is the owner here, so the ownership check can't answer first with a 403. The empty text and
// "not json" fail to parse, while the array, the string and null parse but are no objects; all
// five get the same answer.
TEST_F(Billing, BodiesThatAreNoObjectAreRefusedBeforeTheGatewayIsAsked) {
    seed_owner();
    for (const char* path : {"billing/profile", "billing/checkout"}) {
        // One side has to be a std::string: comparing two const char* with == would compare
        // addresses, not text.
        const char* method = std::string(path) == "billing/profile" ? "PATCH" : "POST";
        for (const char* body : {"", "[1,2]", "\"text\"", "not json", "null"}) {
            const auto answer = call_raw(method, path, body, "application/json");
            EXPECT_EQ(answer.status, 400) << path << " " << body;
            EXPECT_EQ(answer.body, (json{{"error", "请求内容必须是 JSON 对象"}})) << body;
        }
    }
    EXPECT_TRUE(standin->requests("*/desktop-billing-*").empty());
}

// An answer succeeds only with a success status and the boolean true under "success"; the flag is
// then removed and the status kept, as 201 shows. A refusal keeps its text with a 4xx status: 409
// with code OTHER gives 409 and the text, but the code is dropped.
TEST_F(Billing, TheFunctionsAnswersAreJudgedByTheirFailureTable) {
    seed_owner();
    LogCapture log;
    struct Case {
        const char* name;
        int status;
        json body;
        int want_status;
        json want;
    };
    // Goes with each 502 in the table, also where the function sent a text of its own, as with the
    // 5xx refusal.
    const char* unavailable = "corvane 服务暂时不可用，请稍后再试";
    std::vector<Case> cases = {
        {"success", 201, {{"success", true}, {"state", "open"}}, 201, {{"state", "open"}}},
        {"no success key", 200, {{"state", "open"}}, 502, {{"error", unavailable}}},
        {"success not a boolean", 200, {{"success", "true"}}, 502, {{"error", unavailable}}},
        {"success with an error status", 500, {{"success", true}}, 502, {{"error", unavailable}}},
        {"another code with a 4xx text", 409, {{"success", false}, {"code", "OTHER"}, {"error", "不行"}},
         409, {{"error", "不行"}}},
        {"a refusal with a 5xx text", 500, {{"success", false}, {"error", "挂了"}}, 502,
         {{"error", unavailable}}},
        {"a refusal without any text", 400, {{"success", false}}, 502, {{"error", unavailable}}},
    };
    // These three codes reach the caller beside the text. The code alone isn't enough: with the
    // text missing or empty the answer turns into the general 502, and the code is not passed on.
    for (const char* code : {"STRIPE_NOT_CONFIGURED", "STRIPE_OPERATION_FAILED", "BILLING_RETURN_URL_MISSING"}) {
        cases.push_back({code, 424, {{"success", false}, {"code", code}, {"error", "付款没配好"}}, 424,
                         {{"error", "付款没配好"}, {"code", code}}});
        cases.push_back({"no error text", 424, {{"success", false}, {"code", code}}, 502, {{"error", unavailable}}});
        cases.push_back({"an empty error text", 424, {{"success", false}, {"code", code}, {"error", ""}}, 502,
                         {{"error", unavailable}}});
    }
    // A code is compared byte for byte.
    cases.push_back({"a code in lower case", 424,
                     {{"success", false}, {"code", "stripe_not_configured"}, {"error", "小写"}}, 424,
                     {{"error", "小写"}}});
    // The checkout-result route hands back the judged body with nothing added, so whole bodies can
    // be compared. Each round scripts its reply just before the call that uses it.
    for (const Case& c : cases) {
        script("desktop-billing-checkout-result", c.status, c.body);
        const auto answer = call("GET", "billing/checkout-result?session_id=cs_x");
        EXPECT_EQ(answer.status, c.want_status) << c.name << ": " << answer.raw.body;
        EXPECT_EQ(answer.body, c.want) << c.name;
    }
    // The log line names the function, the status and the code. The 200 line ends right after the
    // colon because answers such as "no success key" carry no code. The flags collect over all
    // lines, so the position of a line doesn't matter.
    bool logged_known = false, logged_other = false;
    for (const std::string& line : log.lines()) {
        logged_known |= line == "[BILLING] desktop-billing-checkout-result 返回 HTTP 424：STRIPE_NOT_CONFIGURED";
        logged_other |= line == "[BILLING] desktop-billing-checkout-result 返回 HTTP 200：";
    }
    EXPECT_TRUE(logged_known);
    EXPECT_TRUE(logged_other);
}

TEST(BillingAnswer, StatusesOutsideTheHttpRangeAreNoSuccess) {
    // A status above the success range is no success, even with the flag set to true.
    auto judged = judge_billing_answer("f", WorkflowReply{1200, std::nullopt, {{"success", true}}});
    // ASSERT and not EXPECT, because error() may be read only when the result holds an error.
    ASSERT_FALSE(judged);
    EXPECT_EQ(judged.error().status, 502);
    // A known code is still recognised, but 1200 can't be sent on as an HTTP status, so 500 takes
    // its place.
    auto passed = judge_billing_answer(
        "f", WorkflowReply{1200, std::nullopt,
                           {{"success", false}, {"code", "STRIPE_NOT_CONFIGURED"}, {"error", "x"}}});
    ASSERT_FALSE(passed);
    EXPECT_EQ(passed.error().status, 500);
    EXPECT_EQ(passed.error().code, "STRIPE_NOT_CONFIGURED");
    // An array has no "success" key to look up; it has to end as a 502 like other unusable
    // answers, not as an exception.
    auto list = judge_billing_answer("f", WorkflowReply{200, std::nullopt, json::array({true})});
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().status, 502);
}

// Every answer in the table says success with status 200, so what decides is the address alone. A
// refused address gives the caller a 502 with a Stripe code and leaves no checkout event.
TEST_F(Billing, ACheckoutOpensOnlyASafePaymentPage) {
    seed_owner();
    struct Case {
        const char* name;
        json answer;
        bool accepted;
    };
    const std::string local = standin->gateway().table_base.substr(0, standin->gateway().table_base.find("/api/"));
    const Case cases[] = {
        {"plain http elsewhere", {{"success", true}, {"url", "http://pay.example.com/c/cs_1"}}, false},
        {"an upper-case scheme", {{"success", true}, {"url", "HTTPS://pay.example.com/c/cs_1"}}, false},
        {"no url", {{"success", true}, {"orderId", "o1"}}, false},
        {"a url that is no text", {{"success", true}, {"url", 5}}, false},
        {"http on a host that only starts like loopback",
         {{"success", true}, {"url", "http://127.0.0.1.example.com/pay/cs_1"}}, false},
        {"https with its own client secret",
         {{"success", true}, {"url", "https://pay.example.com/c/cs_test_a1"}, {"clientSecret", "x"},
          {"orderId", "o1"}},
         true},
        {"the local gateway's own page", {{"success", true}, {"url", local + "/pay/cs_standin_1"}}, true},
    };
    for (const Case& c : cases) {
        // Without this, the event of an earlier accepted case would be counted again below.
        clear_tracked_events();
        script("desktop-billing-checkout", 200, c.answer);
        const auto answer = call("POST", "billing/checkout", R"({"priceId":"price_a"})");
        if (!c.accepted) {
            EXPECT_EQ(answer.status, 502) << c.name;
            EXPECT_EQ(answer.body, (json{{"code", "STRIPE_OPERATION_FAILED"},
                                         {"error", "暂时无法创建支付，请稍后重试。"}}))
                << c.name;
            EXPECT_TRUE(checkouts().empty()) << c.name;
            continue;
        }
        ASSERT_EQ(answer.status, 200) << c.name << ": " << answer.raw.body;
        // The expected body is the function's answer without the flag and with clientSecret set to
        // the url. In the https case the function's own "x" is therefore overwritten; the url and
        // the order id stay.
        json want = c.answer;
        want.erase("success");
        want["clientSecret"] = c.answer["url"];
        EXPECT_EQ(answer.body, want) << c.name;
        const auto events = checkouts();
        // Has to stop the test on a wrong count, since events[0] is read next.
        ASSERT_EQ(events.size(), 1u) << c.name;
        // A missing order id goes as null, which the event writer leaves out.
        const json props = {{"price_id", "price_a"},
                            {"order_id", c.answer.contains("orderId") ? json("o1") : json()}};
        EXPECT_EQ(events[0].properties, props) << c.name;
    }
    // A price id that is no text is sent as the empty text.
    script("desktop-billing-checkout", 400, {{"success", false}, {"error", "没有这个流量包"}});
    const auto refused = call("POST", "billing/checkout", R"({"priceId":7})");
    EXPECT_EQ(refused.status, 400);
    // The cases above left their inputs in the list too, so the last one belongs to this request.
    // The number 7 was not refused locally: the function was asked with "" and its 400 came back.
    EXPECT_EQ(inputs_of("desktop-billing-checkout").back(), (json{{"price_id", ""}}));
}

// An https address passes wherever the gateway runs. Plain http passes only if both the address
// and the gateway are on loopback, which lets a local gateway show its page without opening the
// way for http elsewhere.
TEST(BillingPaymentAddress, PlainHttpNeedsTheAddressAndTheGatewayOnLoopback) {
    struct Case {
        const char* url;
        const char* gateway;
        bool ok;
    };
    // Ports may differ, and localhost and [::1] count as loopback too. In the row with "@", the
    // loopback digits are only the user part and the host is pay.example.com, so it is refused.
    // "https:/pay" has the right scheme but no host after two slashes.
    const Case cases[] = {
        {"https://pay.example.com/x", "https://gw.example.com/api/v1/p", true},
        {"http://127.0.0.1:8/pay/cs_1", "http://127.0.0.1:9/api/v1/p", true},
        {"http://[::1]:8/pay/cs_1", "http://localhost:9/api/v1/p", true},
        {"http://127.0.0.1:8/pay/cs_1", "https://gw.example.com/api/v1/p", false},
        {"http://pay.example.com/x", "http://127.0.0.1:9/api/v1/p", false},
        {"http://127.0.0.1@pay.example.com/x", "http://127.0.0.1:9/api/v1/p", false},
        {"https:/pay", "", false},
        {"ftp://127.0.0.1/x", "http://127.0.0.1:9/api/v1/p", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(acceptable_payment_address(json(c.url), c.gateway), c.ok) << c.url << " via " << c.gateway;
}

TEST_F(Billing, TheOverviewKeepsOnlyHttpsInvoiceLinksAndMapsTheProfile) {
    seed_owner();
    script("desktop-billing-overview", 200,
           {{"success", true},
            {"balance", {{"remaining", 5}}},
            {"orders",
             {{{"id", "a"}, {"hostedInvoiceUrl", "https://Pay.Example.COM:443/i/a b"}, {"invoicePdfUrl", "http://x.example/p"}},
              {{"id", "b"}, {"invoicePdfUrl", 3}},
              "not an order"}},
            {"profile", {{"contact_name", "Ann"}, {"country_code", "DE"}, {"extra", 1}}}});
    auto answer = call("GET", "billing/overview");
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["balance"], (json{{"remaining", 5}}));
    // Each order that is an object ends up with both link keys. Order a gets its host in lower
    // case, port 443 dropped and the blank written as %20, while its http link becomes null. Order
    // b lacks one link and has a number for the other, so both are null. The entry that is no
    // object passes unchanged.
    EXPECT_EQ(answer.body["orders"],
              (json{{{"id", "a"}, {"hostedInvoiceUrl", "https://pay.example.com/i/a%20b"}, {"invoicePdfUrl", nullptr}},
                    {{"id", "b"}, {"hostedInvoiceUrl", nullptr}, {"invoicePdfUrl", nullptr}},
                    "not an order"}));
    // Missing fields differ: the legal name becomes an empty text, the city null. Keys change from
    // contact_name to contactName, and a key outside the mapping, such as extra, is dropped.
    EXPECT_EQ(answer.body["profile"]["legalName"], "");
    EXPECT_EQ(answer.body["profile"]["contactName"], "Ann");
    EXPECT_EQ(answer.body["profile"]["city"], nullptr);
    EXPECT_FALSE(answer.body["profile"].contains("extra"));
    EXPECT_FALSE(answer.body.contains("success"));

    // A profile that is no object gives null. The orders key is present even though the function
    // sent none, but no balance is made up.
    for (const json& profile : {json(nullptr), json("text")}) {
        script("desktop-billing-overview", 200, {{"success", true}, {"profile", profile}});
        answer = call("GET", "billing/overview");
        EXPECT_EQ(answer.body, (json{{"orders", nullptr}, {"profile", nullptr}})) << profile.dump();
    }
    // Empty once the token and space id are taken out: the overview sends no input of its own.
    EXPECT_EQ(inputs_of("desktop-billing-overview")[0], json::object());
}

TEST_F(Billing, TheProfileIsReadFromItsTableAndSavedThroughTheFunction) {
    seed_owner();
    // Before the first save there is no row, and the answer is a null profile, not one with empty
    // fields.
    auto none = call("GET", "billing/profile");
    ASSERT_EQ(none.status, 200) << none.raw.body;
    EXPECT_EQ(none.body, (json{{"profile", nullptr}}));

    // The note is no profile field. It still has to reach the function, since the body is sent on
    // as typed, but must not show up in the profile read back.
    const json typed = {{"legalName", "Ann GmbH"}, {"countryCode", "DE"}, {"billingEmail", "pay@ann.example"},
                        {"city", "Berlin"}, {"note", "kept for the function"}};
    auto saved = call("PATCH", "billing/profile", typed.dump());
    ASSERT_EQ(saved.status, 200) << saved.raw.body;
    EXPECT_EQ(saved.body["profile"]["legalName"], "Ann GmbH");
    // Only the profile is returned; the success flag and anything else in the function's answer
    // stay out.
    EXPECT_EQ(saved.body.size(), 1u);
    EXPECT_EQ(inputs_of("desktop-billing-profile-save")[0], typed);

    auto read = call("GET", "billing/profile");
    ASSERT_EQ(read.status, 200) << read.raw.body;
    // Fields that were never typed are present all the same: addressLine1 as an empty text, the
    // others as null.
    EXPECT_EQ(read.body["profile"], (json{{"legalName", "Ann GmbH"}, {"countryCode", "DE"},
                                          {"taxIdType", nullptr}, {"taxIdValue", nullptr},
                                          {"addressLine1", ""}, {"addressLine2", nullptr},
                                          {"city", "Berlin"}, {"state", nullptr},
                                          {"postalCode", nullptr}, {"billingEmail", "pay@ann.example"},
                                          {"contactName", nullptr}}));

    // The function's refusal keeps its text; an answer without a profile gives null.
    auto refused = call("PATCH", "billing/profile", R"({"legalName":"x"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_FALSE(refused.body.value("error", "").empty());
    script("desktop-billing-profile-save", 200, {{"success", true}, {"other", 1}});
    auto bare = call("PATCH", "billing/profile", "{}");
    EXPECT_EQ(bare.body, (json{{"profile", nullptr}}));
}

// A missing session_id is no error for the route: it is sent as an empty text and the function
// decides. Comparing the whole list also fixes the order and the number of requests.
TEST_F(Billing, TheCheckoutResultSendsTheSessionIdOrTheEmptyText) {
    seed_owner();
    script("desktop-billing-checkout-result", 200, {{"success", true}, {"state", "open"}});
    script("desktop-billing-checkout-result", 200, {{"success", true}, {"state", "open"}});
    EXPECT_EQ(call("GET", "billing/checkout-result?session_id=cs_a").status, 200);
    EXPECT_EQ(call("GET", "billing/checkout-result").status, 200);
    EXPECT_EQ(inputs_of("desktop-billing-checkout-result"),
              (json{{{"session_id", "cs_a"}}, {{"session_id", ""}}}));
}

// No answer is scripted here, so each step uses what the step before returned: a price from the
// overview, a page from the checkout, a session from the page's address.
TEST_F(Billing, TheLocalGatewaySellsAPackThroughItsOwnPaymentPage) {
    seed_owner();
    auto overview = call("GET", "billing/overview");
    ASSERT_EQ(overview.status, 200) << overview.raw.body;
    EXPECT_GT(overview.body["balance"]["remaining"].get<int>(), 0);
    const std::string price = overview.body["packs"][0]["priceId"];
    auto checkout = call("POST", "billing/checkout", json{{"priceId", price}}.dump());
    ASSERT_EQ(checkout.status, 200) << checkout.raw.body;
    const std::string url = checkout.body["clientSecret"];
    // The session id is the last part of the path: an address ending in /pay/cs_standin_1 gives
    // cs_standin_1.
    const std::string session = url.substr(url.rfind('/') + 1);
    EXPECT_TRUE(session.starts_with("cs_")) << url;
    // The payment page was never visited, so the session is still open.
    auto open = call("GET", "billing/checkout-result?session_id=" + session);
    EXPECT_EQ(open.body["state"], "open");
}

// Values come straight from JSON, so numbers, null and arrays must give null and not throw.
// Relative addresses and other schemes give null as well.
TEST(HttpsLinks, OnlyHttpsTextsComeBackNormalised) {
    struct Case {
        json value;
        json want;
    };
    // Scheme and host are lowered but the path keeps its case, as /Inv shows. Port 443 goes
    // because it is the https default, while 8443 stays. Blanks, tabs and line ends around the
    // address are cut off.
    const Case cases[] = {
        {"https://pay.example.com/i/1", "https://pay.example.com/i/1"},
        {"http://pay.example.com/i/1", nullptr},
        {42, nullptr},
        {nullptr, nullptr},
        {json::array({"https://a.example"}), nullptr},
        {"HTTPS://Pay.EXAMPLE.com/Inv", "https://pay.example.com/Inv"},
        {"https://pay.example.com:443/i", "https://pay.example.com/i"},
        {"https://pay.example.com:8443/i", "https://pay.example.com:8443/i"},
        // The parser writes its own escapes in lower case, as RFC 3986 allows.
        {"https://pay.example.com/a b/\xC3\xBC", "https://pay.example.com/a%20b/%c3%bc"},
        {"  https://pay.example.com/t\t\n ", "https://pay.example.com/t"},
        {"/invoices/1", nullptr},
        {"pay.example.com/i", nullptr},
        {"", nullptr},
        {"javascript:alert(1)", nullptr},
    };
    for (const Case& c : cases) EXPECT_EQ(https_link_or_null(c.value), c.want) << c.value.dump();
    // "https:foo" has no slashes; a browser reads it as the host foo. Whatever the parser makes of
    // it, a result must be an https address that reads back as itself.
    const json loose = https_link_or_null("https:foo");
    if (!loose.is_null()) {
        // Checks both demands at once: a result that was not https would come back as null and so
        // differ from itself.
        EXPECT_EQ(https_link_or_null(loose), loose);
    }
}

}  // namespace
}  // namespace corvane
