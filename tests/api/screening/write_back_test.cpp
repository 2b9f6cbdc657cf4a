// Writing a screening result against the gateway stand-in: the guarded state change, the person
// who got there first, hand-set labels, the personal-space work, and the rescreen requests.
#include "api/screening/write_back.h"

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "support/gateway_world.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;

// Runs screening results through write_screening_result against a gateway holding real rows, then
// checks both the PATCH requests sent and the rows left behind. Mails are seeded with values that
// a person or an earlier AI run set, so a test can tell an overwritten column from an untouched
// one. The write helper clears the request log, reads the mail back as screening input and writes
// with a fixed clock; patches and stored then show the outcome. The last test covers rescreen
// events, from building their rows to loading the example keys of a request that is still waiting.
class ScreeningWriteBack : public test_support::GatewayWorld {
protected:
    void SetUp() override {
        GatewayWorld::SetUp();
        request = request_context();
        // These values differ from what add_mail seeds, such as label "billing" against "travel"
        // and work "Reply" against "Earlier", so a skipped column shows in the stored row.
        result.importance = "high";
        result.importance_score = 0.8;
        result.action_type = "reply_required";
        result.labels = {"billing"};
        result.summary = "Summary";
        result.reason = "Reason";
        result.enforcement = "fine";
        result.enforce_deadline = "2024-03-01";
        result.work = json{{"title", "Reply"}, {"nextStep", nullptr}, {"dueDate", nullptr}};
    }

    // A mail row in triaging (or `state`), with labels the AI gave earlier.
    std::string add_mail(const std::string& state = "triaging", bool labels_edited = false) {
        const std::string id = new_uuid_v4();
        json row{{"id", id},
                 {"organization_id", organization_id},
                 {"team_id", team_id},
                 {"handling_state", state},
                 {"state_actor_type", "user"},
                 {"state_changed_by", profile_id},
                 {"state_reason", "by hand"},
                 {"processing_status", "pending"},
                 {"ai_labels", {"travel"}},
                 {"ai_work", {{"title", "Earlier"}}}};
        // The timestamp is what marks the labels as edited by hand; without it the write may
        // replace them.
        if (labels_edited) row["labels_edited_at"] = "2024-01-01T00:00:00.000Z";
        standin->control("POST", "rows/email_messages", row);
        return id;
    }

    json stored(const std::string& id) {
        for (const auto& row : standin->control("GET", "rows/email_messages"))
            if (row["id"] == id) return row;
        return nullptr;
    }

    // Keeps only PATCH requests because input_of also reads email_messages, and that read lands in
    // the log after write has cleared it. Each entry is the whole request, with the sent columns
    // under "body".
    std::vector<json> patches() {
        std::vector<json> sent;
        for (const auto& r : standin->requests("*/email_messages"))
            if (r["method"] == "PATCH") sent.push_back(r);
        return sent;
    }

    // The two value() calls unwrap the outcome of the request and then the row, so the mail must
    // be seeded first.
    ScreeningInput input_of(const std::string& id) {
        GatewayQuery query;
        query.query_param("select", kScreeningInputColumns).query_filter("id", "eq", id);
        return screening_input_from_row(select_one_or_reply(request, "email_messages", query).value().value());
    }

    // Clearing the log first makes patches() describe this write alone, even when a test writes
    // several mails. The fixed clock lets ai_processed_at be compared exactly.
    ApiResult<> write(const std::string& id, const ScreeningDecision& decision, bool personal) {
        standin->control("DELETE", "requests");
        return write_screening_result(request, input_of(id), result, decision, std::string("v1"),
                                      personal, [] { return parse_rfc3339("2024-05-06T07:08:09.123Z").value(); });
    }

    RequestContext request;
    ScreeningResult result;
    // The four values end up in state_reason, handling_state, state_actor_type and
    // ai_force_reason, in that order.
    const ScreeningDecision open{"AI 判定：需回信", "open", "ai", "enforcement"};
    const ScreeningDecision stays{"AI 没有给出是否需要处理", "triaging", "ai", std::nullopt};
};

TEST_F(ScreeningWriteBack, ATriagingMailTakesTheDecisionInOnePatch) {
    const std::string id = add_mail();
    ASSERT_TRUE(write(id, open, false));
    // One PATCH means the guarded write found the mail still in triage, so no second write without
    // the state columns was needed.
    ASSERT_EQ(patches().size(), 1u);
    const json row = stored(id);
    const json expected{{"importance", "high"},
                        {"importance_score", 0.8},
                        {"action_type", "reply_required"},
                        {"ai_summary", "Summary"},
                        {"ai_reason", "Reason"},
                        {"ai_enforcement", "fine"},
                        {"ai_enforce_deadline", "2024-03-01"},
                        {"ai_force_reason", "enforcement"},
                        {"ai_processed_at", "2024-05-06T07:08:09.123Z"},
                        {"ai_error", nullptr},
                        {"processing_status", "completed"},
                        {"ai_guidance_version_id", "v1"},
                        {"ai_labels", {"billing"}},
                        {"handling_state", "open"},
                        {"state_actor_type", "ai"},
                        {"state_changed_by", nullptr},
                        {"state_reason", "AI 判定：需回信"}};
    // Comparing the whole body also catches extra columns, such as ai_work for a team space; the
    // loop below then confirms that the values reached the row.
    EXPECT_EQ(patches()[0]["body"], expected);
    for (const auto& [key, value] : expected.items()) EXPECT_EQ(row[key], value) << key;
    // A team space never gets the proposed work.
    EXPECT_EQ(row["ai_work"], (json{{"title", "Earlier"}}));

    // A decision that keeps the mail in triage writes the state columns but no state.
    const std::string kept = add_mail();
    ASSERT_TRUE(write(kept, stays, false));
    const json body = patches().at(0)["body"];
    EXPECT_FALSE(body.contains("handling_state"));
    EXPECT_EQ(body["state_reason"], "AI 没有给出是否需要处理");
    EXPECT_EQ(stored(kept)["handling_state"], "triaging");
    EXPECT_EQ(stored(kept)["state_actor_type"], "ai");
    EXPECT_TRUE(stored(kept)["state_changed_by"].is_null());
}

TEST_F(ScreeningWriteBack, APersonsStateAndLabelsWin) {
    // Moved to done while the AI was working: the AI columns are written, the state stays.
    const std::string done = add_mail("done", true);
    ASSERT_TRUE(write(done, open, false));
    // The first PATCH carries the state change but is guarded, so it leaves the "done" mail alone.
    // The second writes the AI columns without any state columns, which keeps the person's actor
    // and reason.
    ASSERT_EQ(patches().size(), 2u);
    const json row = stored(done);
    EXPECT_EQ(row["handling_state"], "done");
    EXPECT_EQ(row["state_actor_type"], "user");
    EXPECT_EQ(row["state_changed_by"], profile_id);
    EXPECT_EQ(row["state_reason"], "by hand");
    EXPECT_EQ(row["processing_status"], "completed");
    EXPECT_EQ(row["importance"], "high");
    // Labels edited by hand are kept.
    EXPECT_EQ(row["ai_labels"], (json{"travel"}));
    EXPECT_FALSE(patches()[1]["body"].contains("ai_labels"));
    EXPECT_FALSE(patches()[1]["body"].contains("state_reason"));

    // A failing guarded write changes nothing and is reported.
    const std::string failing = add_mail();
    standin->control("DELETE", "requests");
    // The fault is limited to PATCH so that input_of can still read the mail, and it fires once. A
    // second PATCH after the error would therefore succeed and complete the mail; the "pending"
    // status shows that an error does not lead to the fallback used for a moved mail. The
    // gateway's 500 reaches the caller as 502.
    standin->fault({{"path", "*/email_messages"}, {"method", "PATCH"}, {"status", 500}, {"times", 1}});
    auto failed = write_screening_result(request, input_of(failing), result, open, std::nullopt, false);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_EQ(stored(failing)["processing_status"], "pending");
}

TEST_F(ScreeningWriteBack, WorkIsWrittenOnlyInPersonalSpaces) {
    const std::string with_work = add_mail();
    ASSERT_TRUE(write(with_work, open, true));
    EXPECT_EQ(stored(with_work)["ai_work"], *result.work);

    // Without proposed work a personal space gets an explicit null, which clears the "Earlier"
    // work. This differs from a team space, where the column is not sent and the old value stays.
    result.work.reset();
    const std::string without = add_mail();
    ASSERT_TRUE(write(without, open, true));
    EXPECT_TRUE(stored(without)["ai_work"].is_null());
}

TEST_F(ScreeningWriteBack, RescreenEventsAndTheirExampleKeys) {
    const std::string mail = new_uuid_v4(), other = new_uuid_v4();
    // The padded, repeated and empty keys are stored in the event as given. Cleaning happens on
    // loading: " k1", "k2", "k1" and "" become k1 and k2.
    const json metadata{{"exampleKeys", {" k1", "k2", "k1", ""}}};
    const auto rows = build_rescreen_events(request, {mail, other},
                                            test_support::repeat_text("因", 2500), metadata);
    ASSERT_EQ(rows.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(rows[i]["email_message_id"], i == 0 ? mail : other);
        EXPECT_EQ(rows[i]["action_key"], "ai_rescreen");
        EXPECT_EQ(rows[i]["event_kind"], "action");
        EXPECT_EQ(rows[i]["actor_type"], "user");
        EXPECT_EQ(rows[i]["actor_profile_id"], profile_id);
        EXPECT_EQ(rows[i]["organization_id"], organization_id);
        EXPECT_EQ(rows[i]["team_id"], team_id);
        EXPECT_EQ(rows[i]["metadata"], metadata);
        // The limit counts characters, not bytes: 2500 repeats are cut to 2000, although each of
        // these characters takes three bytes in UTF-8.
        EXPECT_EQ(rows[i]["reason"], test_support::repeat_text("因", 2000));
    }
    EXPECT_TRUE(build_rescreen_events(request, {mail}, std::nullopt, json::object())[0]["reason"].is_null());

    struct Case {
        const char* what;
        json event_metadata;  // null: no event
        const char* requested_at;
        json processed_at;
        // Empty when the mail has no keys to apply, whether because no request is waiting or
        // because its key list is blank.
        std::optional<std::vector<std::string>> keys;
    };
    const std::vector<std::string> k1k2{"k1", "k2"};
    // A request counts as waiting only if the mail was not screened at or after it. Times are
    // compared as instants: 08:00 at +08:00 equals 00:00Z, so that mail is already done, while
    // comparing the text would make the request look later. A missing or unreadable screening time
    // counts as never screened, so the keys are returned.
    const Case cases[] = {
        {"screened before the request", metadata, "2024-01-02T00:00:00.000Z", "2024-01-01T00:00:00.000Z", k1k2},
        {"never screened", metadata, "2024-01-02T00:00:00.000Z", nullptr, k1k2},
        {"screened after the request", metadata, "2024-01-02T00:00:00.000Z", "2024-01-03T00:00:00Z", std::nullopt},
        {"the same instant in another offset", metadata, "2024-01-02T08:00:00.000+08:00",
         "2024-01-02T00:00:00Z", std::nullopt},
        {"unreadable screening time", metadata, "2024-01-02T00:00:00.000Z", "yesterday", k1k2},
        {"keys only blanks", {{"exampleKeys", {" ", ""}}}, "2024-01-02T00:00:00.000Z", nullptr, std::nullopt},
        {"no keys", json::object(), "2024-01-02T00:00:00.000Z", nullptr, std::nullopt},
        {"no event", nullptr, "", nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // A new mail per case keeps the events of earlier cases out of the lookup.
        const std::string id = new_uuid_v4();
        standin->control("POST", "rows/email_messages",
                         json{{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                              {"ai_processed_at", c.processed_at}});
        if (!c.event_metadata.is_null()) {
            // An older event with other keys must not be taken.
            json older = build_rescreen_events(request, {id}, std::nullopt, {{"exampleKeys", {"old"}}})[0];
            older["created_at"] = "2023-01-01T00:00:00.000Z";
            // The latest event decides even when it has no usable keys: the blank and missing key
            // cases expect nothing, not a return to "old".
            json latest = build_rescreen_events(request, {id}, std::nullopt, c.event_metadata)[0];
            latest["created_at"] = c.requested_at;
            standin->control("POST", "rows/email_handling_events", json::array({older, latest}));
        }
        EXPECT_EQ(load_rescreen_example_keys(request, id), c.keys) << c.what;
    }
    // A failed read of the events must come back as an error, distinct from the successful empty
    // answer for a mail without a request.
    standin->fault({{"path", "*/email_handling_events"}, {"status", 500}, {"times", 1}});
    EXPECT_FALSE(load_rescreen_example_keys(request, mail));
}

}  // namespace
}  // namespace corvane
