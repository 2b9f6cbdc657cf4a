// Drafting a scene through the scheme handler against the gateway stand-in: the rules-only draft
// whenever the AI call fails, the merge of a good answer, what the AI service is sent, which
// sample mails are read, and the kept domains.
#include "api/user_scenes/drafting.h"

#include <gtest/gtest.h>

#include "api/user_scenes/draft_rules.h"
#include "gateway/request_context.h"
#include "scene_writes_world.h"

namespace corvane {
namespace {

using nlohmann::json;

class SceneDrafting : public test_support::SceneWritesWorld {
protected:
    test_support::ApiWorld::Answer draft(const json& body) {
        return call("POST", "user-scenes/draft", body.dump());
    }

    // The rules-only draft of the same request, as the engine builds it without a gateway.
    json rules_only(const std::string& prompt, const std::vector<json>& samples,
                    const std::vector<std::string>& senders) {
        auto context = gateway_request_context(state);
        EXPECT_TRUE(context);
        // A default-constructed GatewayAccess holds no client, so the engine has nothing to ask
        // and the result comes from the rules alone.
        return json(draft_scene_definition(GatewayAccess{}, *context, prompt, samples, senders, {}, "draft").draft);
    }
};

TEST_F(SceneDrafting, EveryFailingAiCallGivesTheRulesOnlyDraftAndOneLogLine) {
    const std::string mail = add_mail("Invoice due 2026/05/01", "billing@acme.example", "Pay 40 EUR");
    const json body = {{"prompt", "每月账单"}, {"emailIds", {mail}}};
    struct Row {
        const char* what;
        json reply;
    };
    // Three rows fail inside the reply body and the last one by HTTP status. The first row even
    // says success, so its data must be judged by type: a string there cannot be merged as an
    // object.
    const Row rows[] = {
        {"data that is not an object", {{"body", {{"success", true}, {"data", "text"}}}}},
        {"a refusal with a code", {{"body", {{"success", false}, {"code", "AI_FORBIDDEN"}, {"error", "no"}}}}},
        {"a five-digit gateway code", {{"body", {{"success", false}, {"code", 50001}, {"error", "busy"}}}}},
        {"a server error", {{"status", 500}, {"body", {{"success", false}}}}},
    };
    auto context = gateway_request_context(state);
    ASSERT_TRUE(context);
    // The samples go through the engine's own loader, so expected is built from the same mail the
    // handler reads and can differ from the answer just by what the AI call adds.
    auto samples = load_sample_mails(*context, {mail});
    ASSERT_TRUE(samples);
    // The sender list is empty because the request body has no senderAddresses.
    const json expected = rules_only("每月账单", *samples, {});
    for (const Row& row : rows) {
        // A fresh capture for each row keeps the count below at one line per request instead of a
        // running total.
        test_support::LogCapture log;
        script_draft(row.reply);
        auto answer = draft(body);
        ASSERT_EQ(answer.status, 200) << row.what << answer.raw.body;
        EXPECT_EQ(answer.body["draft"], expected) << row.what;
        EXPECT_EQ(answer.body["droppedPublic"], json::array()) << row.what;
        EXPECT_EQ(lines_with(log, "[USER_SCENES] 起草没用上模型："), 1u) << row.what;
    }
    {
        test_support::LogCapture log;
        // A connection that closes unanswered is tried once more by the HTTP client.
        standin->fault({{"path", kDraftPath}, {"drop", true}, {"times", 2}});
        // The two drops use up the first try and its repeat, so the call fails as a whole. With
        // one drop the repeat would get through. The log must still show one line, not one per
        // try.
        auto answer = draft(body);
        ASSERT_EQ(answer.status, 200) << answer.raw.body;
        EXPECT_EQ(answer.body["draft"], expected);
        EXPECT_EQ(lines_with(log, "[USER_SCENES] 起草没用上模型："), 1u);
    }
    // Without a gateway client nothing is asked and nothing logged.
    test_support::LogCapture log;
    standin->control("DELETE", "requests");
    (void)rules_only("每月账单", *samples, {});
    EXPECT_TRUE(draft_calls().empty());
    // Searches for the message without its tag, so the line would be found under another prefix
    // too.
    EXPECT_EQ(lines_with(log, "起草没用上模型"), 0u);
}

TEST_F(SceneDrafting, AGoodAnswerIsMergedAndTheServiceSeesNoSender) {
    // Longer than the 800 characters expected below, so the cut shows.
    const std::string long_body(1000, 'b');
    const std::string first = add_mail("Flight AB12", "trips@air.example", long_body);
    // An empty body_text beside a filled body_preview makes the draft fall back to the preview.
    const std::string second = add_mail("Flight CD34", "news@air.example", "",
                                         {{"body_text", ""}, {"body_preview", "preview text"}});
    // The reply is scripted twice because this test drafts twice. It sets a name and an icon and
    // no domains, so the domain checked below has to come from the senders.
    script_draft({{"body", {{"success", true}, {"data", {{"name", "报销"}, {"icon", "Plane"}}}}}}, 2);
    const json body = {{"prompt", "  航班变更  "},
                       {"emailIds", {first, second}},
                       {"senderAddresses", {"Ops <ops@air.example>"}}};
    auto answer = draft(body);
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["draft"]["name"], "报销");
    EXPECT_EQ(answer.body["draft"]["icon"], "Plane");
    // Two samples and one typed sender share this domain, and it is listed once.
    EXPECT_EQ(answer.body["draft"]["definition"]["domains"], json({"air.example"}));

    auto calls = draft_calls();
    ASSERT_EQ(calls.size(), 1u);
    const json& sent = calls[0]["body"];
    // Compares the whole input object, so an added key would fail too. The prompt arrives trimmed,
    // subjects and bodies keep the order of emailIds, 1000 characters of body become 800, and the
    // second body is the preview.
    EXPECT_EQ(sent["input"], (json{{"prompt", "航班变更"},
                                   {"subjects", {"Flight AB12", "Flight CD34"}},
                                   {"bodies", {std::string(800, 'b'), "preview text"}}}));
    // rfind with position 0 can match at the start alone, which makes this a prefix test.
    EXPECT_EQ(sent["request_id"].get<std::string>().rfind("custom_scene_draft:", 0), 0u);
    EXPECT_EQ(sent["mode"], "execute");
    EXPECT_EQ(sent["resource"], (json{{"type", "user_scene"}, {"id", "draft"}}));
    // All three senders use this domain and no subject, body or prompt contains it, so one search
    // over the serialized request covers every sender.
    EXPECT_EQ(sent.dump().find("air.example"), std::string::npos);

    // The same prompt and samples with other typed senders carry the same request id.
    json again = body;
    // Changes nothing but the typed senders. The equal ids below show that senderAddresses plays
    // no part in the request id.
    again["senderAddresses"] = {"someone@else.example"};
    ASSERT_EQ(draft(again).status, 200);
    calls = draft_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1]["body"]["request_id"], calls[0]["body"]["request_id"]);
}

TEST_F(SceneDrafting, SampleReadsKeepTheSpacesVisibleMailOnly) {
    // None of these is a UUID; the third comes close, with 35 characters because its last group is
    // one digit short.
    std::vector<std::string> ids = {"not-a-uuid", "x", "12345678-1234-1234-1234-12345678901"};
    for (int i = 0; i < 9; ++i) ids.push_back(add_mail(fmt::format("Mail {}", i), fmt::format("a{}@acme.example", i)));
    auto answer = draft({{"prompt", "订单"}, {"emailIds", ids}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    auto reads = requests_to("*/email_messages", "GET");
    // One request for the whole list: the samples are fetched together, not mail by mail.
    ASSERT_EQ(reads.size(), 1u);
    const std::string search = reads[0]["search"];
    std::size_t sent = 0;
    // Starts at 3 to skip the malformed ids and adds 1 for each real id found in the query. Seven
    // of the nine get through, so the list is capped; which two are left out is not checked.
    for (std::size_t i = 3; i < ids.size(); ++i) sent += search.find(ids[i]) != std::string::npos;
    EXPECT_EQ(sent, 7u) << search;

    // Deleted mail and mail of another space: no rows, no error.
    const std::string deleted = add_mail("Gone", "gone@gone.example", "b", {{"deleted_at", "2026-01-01T00:00:00Z"}});
    const std::string other = add_mail("Sales", "s@sales.example", "b", {{"team_id", sales}});
    answer = draft({{"prompt", "订单"}, {"emailIds", {deleted, other}}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["draft"]["definition"]["domains"], json::array());

    // A mail under a members-only label that leaves Ann out is read but neither drafted from
    // nor taken as a sender.
    const json label = {{"organization_id", org}, {"team_id", personal}, {"key", "secret"}, {"name", "Secret"},
                        {"visibility", "members"}, {"visible_profile_ids", {new_uuid_v4()}}};
    standin->seed({{"rows", {{"email_labels", {label}}}}});
    const std::string hidden = add_mail("Hidden subject", "boss@hidden.example", "b", {{"ai_labels", {"secret"}}});
    const std::string open = add_mail("Open subject", "clerk@open.example");
    standin->control("DELETE", "requests");
    // An empty data object is a valid answer that adds nothing, so the domains and senders checked
    // below come from the rules.
    script_draft({{"body", {{"success", true}, {"data", json::object()}}}});
    answer = draft({{"prompt", "订单"}, {"emailIds", {hidden, open}}});
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.body["draft"]["definition"]["domains"], json({"open.example"}));
    EXPECT_EQ(answer.body["draft"]["definition"]["senderAddresses"], json({"clerk@open.example"}));
    reads = requests_to("*/email_messages", "GET");
    ASSERT_EQ(reads.size(), 1u);
    // The hidden mail's id is in the query, so the label is applied to the rows after they are
    // read, not as a filter on the read.
    EXPECT_NE(reads[0]["search"].get<std::string>().find(hidden), std::string::npos);
    auto calls = draft_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0]["body"]["input"]["subjects"], json({"Open subject"}));
}

TEST_F(SceneDrafting, KeptDomainsStandInOnlyWithoutAnAcceptableDomain) {
    const std::string company = add_mail("Order", "shop@shop.example");
    const std::string free_mail = add_mail("Hi", "friend@gmail.com");
    struct Row {
        const char* what;
        json body;
        json domains;
        json dropped;
    };
    // In the first row the number 3 is dropped from the kept domains, while the empty string and
    // the capitals pass unchanged. In the second, two gmail.com senders give one dropped domain.
    // In the third, shop.example is acceptable, so kept.example is not used, yet gmail.com is
    // still reported.
    const Row rows[] = {
        {"only public senders, kept domains given",
         {{"prompt", "订单"}, {"emailIds", {free_mail}}, {"keepDomains", {"Kept.Example", 3, ""}}},
         {"Kept.Example", ""}, {"gmail.com"}},
        {"only public senders, no kept domains",
         {{"prompt", "订单"}, {"senderAddresses", {"a@gmail.com", "b@gmail.com"}}}, json::array(), {"gmail.com"}},
        {"a company sample beats the kept domains",
         {{"prompt", "订单"}, {"emailIds", {company, free_mail}}, {"keepDomains", {"kept.example"}}},
         {"shop.example"}, {"gmail.com"}},
        {"lists of numbers give nothing",
         {{"prompt", "订单"}, {"emailIds", {1, 2}}, {"senderAddresses", {3}}}, json::array(), json::array()},
    };
    for (const Row& row : rows) {
        auto answer = draft(row.body);
        ASSERT_EQ(answer.status, 200) << row.what << answer.raw.body;
        EXPECT_EQ(answer.body["draft"]["definition"]["domains"], row.domains) << row.what;
        EXPECT_EQ(answer.body["droppedPublic"], row.dropped) << row.what;
        // A dropped domain must take its addresses along. A draft without senders passes, as the
        // loop then has nothing to visit.
        for (const auto& address : answer.body["draft"]["definition"]["senderAddresses"])
            EXPECT_EQ(address.get<std::string>().find("gmail"), std::string::npos) << row.what;
    }
}

}  // namespace
}  // namespace corvane
