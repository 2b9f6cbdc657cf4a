// Rescreening a mail after its attachment text arrived: every verdict, the claim as a
// compare-and-set on the counter (also between two clients), and the check after a screening.
#include "api/attachments/attachment_rescreen.h"

#include <gtest/gtest.h>

#include "base/uuid.h"
#include "support/gateway_world.h"

namespace corvane {
namespace {

using nlohmann::json;

// The parse result is unwrapped without a check, so callers pass well-formed RFC 3339 literals;
// the offset may be other than Z.
SysTime attachment_rescreen_at(const char* text) { return parse_rfc3339(text).value(); }

// Baseline from which the verdict cases start: an AI-decided mail in triage, screened at 10:00:00,
// with attachment text ready one second later. Alert, job, run start and counter stay at their
// defaults, and the first case of the table proves that this combination already gives "ok".
// Without that, a refusal in a later case could come from the baseline instead of the fact the
// case changes.
RescreenState screened() {
    RescreenState s;
    s.handling_state = "triaging";
    s.state_actor_type = "ai";
    s.processing_status = "completed";
    s.ai_processed_at = attachment_rescreen_at("2024-01-01T10:00:00Z");
    s.attachments_ready_at = attachment_rescreen_at("2024-01-01T10:00:01Z");
    return s;
}

// Each case alters at most one field of the baseline, so the expected word can be put down to that
// field. The counter cases fix the limit: after two rescreens another is allowed, after three it
// is refused.
TEST(AttachmentRescreenVerdict, EveryWordInItsOrder) {
    struct Case {
        const char* what;
        std::function<void(RescreenState&)> change;
        std::string_view word;
    };
    const Case cases[] = {
        {"new text after the screening", [](RescreenState&) {}, "ok"},
        {"open", [](RescreenState& s) { s.handling_state = "open"; }, "not_triaging"},
        {"no state", [](RescreenState& s) { s.handling_state.reset(); }, "not_triaging"},
        {"set by a user", [](RescreenState& s) { s.state_actor_type = "user"; }, "not_ai_decided"},
        {"alert", [](RescreenState& s) { s.has_alert = true; }, "has_alert"},
        {"job running", [](RescreenState& s) { s.job_status = "processing"; }, "screening_running"},
        {"job queued", [](RescreenState& s) { s.job_status = "pending"; }, "screening_pending"},
        {"mail pending", [](RescreenState& s) { s.processing_status = "pending"; },
         "screening_pending"},
        {"mail processing", [](RescreenState& s) { s.processing_status = "processing"; },
         "screening_pending"},
        {"failed", [](RescreenState& s) { s.processing_status = "failed"; }, "not_screened"},
        {"never screened", [](RescreenState& s) { s.ai_processed_at.reset(); }, "not_screened"},
        {"no completed text", [](RescreenState& s) { s.attachments_ready_at.reset(); },
         "already_seen"},
        {"text at the same instant",
         [](RescreenState& s) {
             // 18:00 at +08:00 is 10:00:00Z, exactly the screening time. The verdict therefore
             // compares instants and not the written text, and a tie counts as already seen: the
             // text must be strictly later.
             s.attachments_ready_at = attachment_rescreen_at("2024-01-01T18:00:00+08:00");
         },
         "already_seen"},
        {"text before the job started",
         [](RescreenState& s) {
             // A known run start replaces the screening time as the reference. The text of
             // 10:00:01 is later than the screening's 10:00:00 but earlier than this start of
             // 10:00:02, so that run could already read it.
             s.reference_started_at = attachment_rescreen_at("2024-01-01T10:00:02Z");
         },
         "already_seen"},
        {"text after the job started",
         [](RescreenState& s) {
             // Here the text of 10:00:01 is later than the run start of 09:00:00, so the run may
             // have missed it.
             s.reference_started_at = attachment_rescreen_at("2024-01-01T09:00:00Z");
         },
         "ok"},
        {"counter 2", [](RescreenState& s) { s.rescreens = 2; }, "ok"},
        {"counter 3", [](RescreenState& s) { s.rescreens = 3; }, "limit"},
        {"completed job is no obstacle", [](RescreenState& s) { s.job_status = "completed"; },
         "ok"},
    };
    for (const Case& c : cases) {
        // A fresh baseline per case keeps one case's change from leaking into the next.
        RescreenState s = screened();
        c.change(s);
        EXPECT_EQ(attachment_rescreen_verdict(s), c.word) << c.what;
    }
}

// Values of the wrong type must read as absent and not raise an error: the number 5 as an actor
// type, an unparsable time, and a fractional counter of 2.5, which becomes 0 and is not rounded to
// 2 or 3.
TEST(AttachmentRescreenState, ReadsEveryFactLeniently) {
    LoadedRescreenRows rows;
    rows.mail = {{"handling_state", "triaging"}, {"state_actor_type", 5},
                 {"processing_status", "completed"}, {"ai_processed_at", "not a time"},
                 {"ai_attachment_rescreens", 2.5}};
    // A JSON null job stands for a mail without a job, and must leave the job status empty.
    rows.job = nullptr;
    const RescreenState s = build_rescreen_state(rows);
    EXPECT_EQ(s.handling_state, "triaging");
    EXPECT_FALSE(s.state_actor_type);
    EXPECT_FALSE(s.job_status);
    EXPECT_FALSE(s.ai_processed_at);
    EXPECT_EQ(s.rescreens, 0);
    // The last value is one above the largest signed 64-bit integer. It has to read as 0; a plain
    // conversion would wrap it to a negative count, which would sit below the limit.
    for (const json& count : {json(nullptr), json("3"), json(std::uint64_t(INT64_MAX) + 1)})
        EXPECT_EQ(rescreen_count({{"ai_attachment_rescreens", count}}), 0) << count.dump();
    // A whole number above the limit of 3 comes back unchanged; the reader does not clamp it.
    EXPECT_EQ(rescreen_count({{"ai_attachment_rescreens", 7}}), 7);
}

class AttachmentRescreen : public test_support::GatewayWorld {
protected:
    void SetUp() override {
        GatewayWorld::SetUp();
        request = request_context();
    }

    // Adds a mail that would pass the verdict once later text exists. A null counter is written as
    // null, while a discarded JSON value leaves the column out of the row, so both forms of "never
    // counted" can be tested.
    std::string add_mail(const json& counter, const char* processed_at = "2024-01-01T10:00:00.000Z") {
        const std::string id = new_uuid_v4();
        json row{{"id", id}, {"organization_id", organization_id}, {"team_id", team_id},
                 {"handling_state", "triaging"}, {"state_actor_type", "ai"},
                 {"processing_status", "completed"}, {"ai_processed_at", processed_at}};
        if (!counter.is_discarded()) row["ai_attachment_rescreens"] = counter;
        standin->control("POST", "rows/email_messages", row);
        return id;
    }

    // The row's updated_at is the moment its text counts as ready, which is what the tests move
    // before or after the reference time. Each call uses a new content hash, so rows do not
    // collide on it.
    void text_ready(const std::string& mail, const char* updated_at) {
        standin->control("POST", "rows/email_attachments",
                         json{{"organization_id", organization_id}, {"team_id", team_id},
                              {"email_message_id", mail}, {"filename", "a.txt"},
                              {"content_hash", new_uuid_v4()}, {"extraction_status", "completed"},
                              {"updated_at", updated_at}});
    }

    // An unknown mail gives the text "missing", which equals neither null nor a number, so a lost
    // row cannot pass for an unclaimed counter.
    json counter_of(const std::string& mail) {
        for (const auto& row : standin->control("GET", "rows/email_messages"))
            if (row["id"] == mail) return row["ai_attachment_rescreens"];
        return "missing";
    }

    RequestContext request;
};

// Follows one mail from a queued job to an exhausted counter, reloading after each change, since a
// loaded state is a snapshot.
TEST_F(AttachmentRescreen, LoadedStateAndTheClaim) {
    const std::string mail = add_mail(2);
    text_ready(mail, "2024-01-01T10:05:00.000Z");
    // An alert of another organization is not seen; a queued job is.
    standin->control("POST", "rows/email_ai_jobs",
                     json{{"organization_id", organization_id}, {"email_message_id", mail},
                          {"status", "pending"}, {"started_at", "2024-01-01T09:00:00.000Z"}});
    auto loaded = load_rescreen_state(request, mail);
    // Two layers are checked: the outer one says that the load worked, the inner one that the mail
    // exists.
    ASSERT_TRUE(loaded && *loaded);
    EXPECT_EQ(attachment_rescreen_verdict(build_rescreen_state(**loaded)), "screening_pending");
    // Completing the job removes the obstacle but keeps its started_at, which then serves as the
    // reference: 09:00 is before the text of 10:05, so the verdict turns to "ok".
    standin->control("PATCH", "rows/email_ai_jobs?email_message_id.eq=" + mail, json{{"status", "completed"}});
    loaded = load_rescreen_state(request, mail);
    RescreenState state = build_rescreen_state(**loaded);
    EXPECT_FALSE(state.has_alert);
    EXPECT_EQ(state.reference_started_at, attachment_rescreen_at("2024-01-01T09:00:00Z"));
    EXPECT_EQ(attachment_rescreen_verdict(state), "ok");

    // Two claims from the same seen count: one wins and writes 3.
    EXPECT_EQ(claim_attachment_rescreen(request, mail, 2).value(), true);
    // The row now holds 3, so a claim that still expects 2 matches nothing. Losing is reported as
    // false and not as an error, and the counter does not go on to 4.
    EXPECT_EQ(claim_attachment_rescreen(request, mail, 2).value(), false);
    EXPECT_EQ(counter_of(mail), 3);
    loaded = load_rescreen_state(request, mail);
    EXPECT_EQ(attachment_rescreen_verdict(build_rescreen_state(**loaded)), "limit");

    // An unknown mail is a successful load with an empty inner value, distinct from a failed
    // request.
    EXPECT_FALSE(load_rescreen_state(request, new_uuid_v4()).value().has_value());
}

// The check that runs at the end of a screening must not be blocked by that same screening. All
// mails here have the screening time 10:00:00, so in the first case text of 09:59:30 is older than
// that time yet newer than the run start of 09:59:00, and still asks for a rescreen.
TEST_F(AttachmentRescreen, AfterScreeningCheckReplacesThreeFacts) {
    struct Case {
        const char* what;
        const char* run_start;
        const char* text_ready_at;
        json job_status;
        bool rescreen;
    };
    const Case cases[] = {
        // The screening's own job and status are ignored; the run start is the reference.
        {"text after the run began", "2024-01-01T09:59:00.000Z", "2024-01-01T09:59:30.000Z", "processing", true},
        {"text before the run began", "2024-01-01T09:59:40.000Z", "2024-01-01T09:59:30.000Z", "pending", false},
        // An unreadable run start leaves the screening time as the reference.
        {"unreadable run start", "soon", "2024-01-01T09:59:30.000Z", nullptr, false},
        {"unreadable run start, later text", "soon", "2024-01-01T10:00:30.000Z", nullptr, true},
    };
    for (const Case& c : cases) {
        const std::string mail = add_mail(0);
        text_ready(mail, c.text_ready_at);
        // A null job status means that no job row is created at all.
        if (!c.job_status.is_null())
            standin->control("POST", "rows/email_ai_jobs",
                             json{{"organization_id", organization_id}, {"email_message_id", mail},
                                  {"status", c.job_status}});
        // With this status the plain verdict would be "screening_pending" in all four cases; the
        // expected true results show that the check sets it aside.
        standin->control("PATCH", "rows/email_messages?id.eq=" + mail, json{{"processing_status", "processing"}});
        EXPECT_EQ(should_rescreen_after_attachments(request, mail, c.run_start).value(), c.rescreen) << c.what;
        // The check makes the claim itself: a true answer has already raised the counter from 0 to
        // 1, and a false one leaves it untouched. Callers must not claim again.
        EXPECT_EQ(counter_of(mail), c.rescreen ? 1 : 0) << c.what;
    }
}

TEST_F(AttachmentRescreen, AnAlertOfTheOrganizationStopsIt) {
    const std::string mail = add_mail(0);
    text_ready(mail, "2024-01-01T10:05:00.000Z");
    standin->control("POST", "rows/mail_alerts",
                     json{{"organization_id", new_uuid_v4()}, {"email_message_id", mail}});
    // An alert that belongs to another organization is no obstacle, although it names the same
    // mail.
    EXPECT_TRUE(should_rescreen_after_attachments(request, mail, "2024-01-01T09:00:00Z").value());
    standin->control("POST", "rows/mail_alerts",
                     json{{"organization_id", organization_id}, {"email_message_id", mail}});
    // The counter stands at 1 after the check above, still under the limit, so the organization's
    // own alert is what changes the verdict.
    auto loaded = load_rescreen_state(request, mail);
    EXPECT_EQ(attachment_rescreen_verdict(build_rescreen_state(**loaded)), "has_alert");
}

TEST_F(AttachmentRescreen, ANullCounterIsClaimedOnceAndThenHoldsOne) {
    // Null and an absent column must both count as 0 and still be claimable, although a comparison
    // with 0 does not match a null in a database.
    for (const json& counter : {json(nullptr), json(json::value_t::discarded)}) {
        const std::string mail = add_mail(counter);
        text_ready(mail, "2024-01-01T10:05:00.000Z");
        EXPECT_TRUE(should_rescreen_after_attachments(request, mail, "2024-01-01T09:00:00Z").value());
        EXPECT_EQ(counter_of(mail), 1);
        // Repeating the claim from the same starting point has to fail now that the row holds 1;
        // otherwise an uncounted mail could be claimed again and again.
        EXPECT_FALSE(claim_attachment_rescreen(request, mail, 0, true).value());
        EXPECT_EQ(counter_of(mail), 1);
    }
}

TEST_F(AttachmentRescreen, TwoClientsClaimTheSameCountAndOneWins) {
    const std::string mail = add_mail(1);
    text_ready(mail, "2024-01-01T10:05:00.000Z");
    // Two client instances, each with its own data-table client, both decide from the count 1.
    const RequestContext first = request_context(), second = request_context();
    // Returns the count this client saw, after making sure that it would go ahead on its own.
    auto seen_by = [&](const RequestContext& client) {
        auto loaded = load_rescreen_state(client, mail);
        EXPECT_EQ(attachment_rescreen_verdict(build_rescreen_state(**loaded)), "ok");
        return rescreen_count((*loaded)->mail);
    };
    // Both clients read before either one claims, so the second holds a stale count when its turn
    // comes. Reading between the claims would let it see 2 and win legitimately.
    const std::int64_t first_seen = seen_by(first), second_seen = seen_by(second);
    EXPECT_EQ(claim_attachment_rescreen(first, mail, first_seen).value(), true);
    EXPECT_EQ(claim_attachment_rescreen(second, mail, second_seen).value(), false);
    // One step from 1 to 2; a blind increment by both clients would have given 3.
    EXPECT_EQ(counter_of(mail), 2);
}

}  // namespace
}  // namespace corvane
