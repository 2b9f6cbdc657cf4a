// The sent-mail history of a mail: the gateway stand-in holds the space's records and profiles,
// the local records are rows of a real local database.

#include "api/send/history.h"

#include <gtest/gtest.h>

#include "base/database.h"
#include "support/email_world.h"

namespace corvane {
namespace {

using nlohmann::json;

std::vector<std::string> history_ids_of(const json& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item["id"].is_string() ? item["id"].get<std::string>() : "?");
    return out;
}

TEST(ReplyHistoryOrder, SortsByInstantWithUnreadableTimesFirstAndTiesInMergeOrder) {
    // In UTC the readable times are 08:00 twice, 09:30, 09:40, 09:45 and 10:00. Compared as text,
    // 17:30+08:00 would land after 10:00Z, and the forms with a blank instead of T would come
    // before all the T forms, so only a comparison of instants gives the expected order.
    std::vector<json> items = {
        {{"id", "z-late"}, {"created_at", "2026-03-01T10:00:00Z"}},
        {{"id", "shanghai"}, {"created_at", "2026-03-01T17:30:00+08:00"}},  // 09:30Z
        {{"id", "blank"}, {"created_at", "2026-03-01 09:45:00Z"}},
        {{"id", "word"}, {"created_at", "2026-03-01 09:40:00 UTC"}},
        {{"id", "junk"}, {"created_at", "yesterday"}},
        {{"id", "tie-gateway"}, {"created_at", "2026-03-01T08:00:00.000Z"}},
        {{"id", "none"}},
        {{"id", "tie-local"}, {"created_at", "2026-03-01T16:00:00+08:00"}},
        {{"id", "number"}, {"created_at", 5}},
    };
    sort_history_by_created_at(items);
    // Junk, none and number have no usable time and keep their input order, as do the two 08:00Z
    // ties. The sort therefore has to be stable.
    EXPECT_EQ(history_ids_of(json(items)),
              (std::vector<std::string>{"junk", "none", "number", "tie-gateway", "tie-local",
                                        "shanghai", "word", "blank", "z-late"}));
}

TEST(ReplyHistoryOrder, MergeKeepsGatewayFormsAndLocalRowsWithoutTextIds) {
    std::vector<json> gateway = {{{"id", "a"}, {"status", "sent"}}};
    // Local row a is dropped because its id is in the set passed as third argument. The numeric id
    // 7 cannot match a text id, so that row is kept, after the gateway's items.
    std::vector<json> local = {{{"id", "a"}, {"status", "sending"}},
                               {{"id", "b"}},
                               {{"id", 7}}};
    auto merged = merge_local_history_rows(gateway, local, {"a"});
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[0]["status"], "sent");
    EXPECT_EQ(merged[1]["id"], "b");
    EXPECT_EQ(merged[2]["id"], 7);
    // Null, numeric and absent senders are skipped, but repeats stay: p1 comes back twice, so a
    // caller that wants distinct ids has to reduce them itself.
    EXPECT_EQ(collect_sent_by_ids({{{"sent_by", "p1"}}, {{"sent_by", nullptr}}, {{"sent_by", 3}},
                                   json::object(), {{"sent_by", "p1"}}}),
              (std::vector<std::string>{"p1", "p1"}));
}

class ReplyHistory : public test_support::EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        mailbox_id = new_uuid_v4();
        local("INSERT INTO mailbox_connections (id, email, created_at, updated_at, team_id) VALUES ('" +
              mailbox_id + "', 'ann@example.com', 't', 't', '" + team_id + "')");
        mail = seed_mail();
        // The local row takes the id that seed_mail() returned. Local sent rows and gateway
        // records both name the mail by that id, so a different one here would split the history
        // in two.
        local("INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
              "created_at) VALUES ('" + mail + "', '" + mailbox_id + "', 'INBOX', 1, 1, 't', 't')");
    }

    // A team-mate with a profile; `member` false leaves only the profile (a removed member).
    std::string seed_mate(const std::string& name, bool member) {
        const std::string id = new_uuid_v4();
        json seed = {{"rows", {{"profiles", {{{"id", id}, {"display_name", name}, {"email", name + "@corvane.test"}}}}}}};
        if (member) {
            // The membership is the only difference between a current and a removed member; the
            // profile exists in both cases.
            seed["memberships"] = {{{"profile_id", id},
                                    {"organization_id", organization_id},
                                    {"team_id", team_id},
                                    {"role", "member"}}};
        }
        standin->seed(seed);
        return id;
    }

    std::string seed_sent(const std::string& created_at, const std::string& sent_by,
                          json fields = json::object()) {
        // Defaults describe a sent reply to Bob. The time and the sender have none, because the
        // tests depend on them.
        json row = {{"id", new_uuid_v4()},
                    {"organization_id", organization_id},
                    {"team_id", team_id},
                    {"mailbox_id", mailbox_id},
                    {"source_email_message_id", mail},
                    {"sent_by", sent_by},
                    {"reply_mode", "reply"},
                    {"to_recipients", json::array({{{"name", "Bob"}, {"address", "bob@corvane.test"}}})},
                    {"cc_recipients", json::array()},
                    {"bcc_recipients", json::array()},
                    {"subject", "Re: Hello"},
                    {"body_text", "Thanks"},
                    {"attachments", json::array()},
                    {"status", "sent"},
                    {"created_at", created_at}};
        // Applied after the defaults, so a caller's field wins: passing source_email_message_id
        // moves the record to another mail.
        row.update(fields);
        standin->control("POST", "rows/sent_email_messages", row);
        return row["id"];
    }

    void seed_local_sent(const std::string& id, const std::string& created_at,
                         const std::string& to = "[]") {
        // Mode, body and status differ from the defaults of seed_sent(), which shows from which
        // store a merged item came. No sender is stored. The arguments are spliced into the SQL
        // text, so they must not contain a single quote.
        local("INSERT INTO sent_email_messages (id, mailbox_id, source_email_message_id, reply_mode, "
              "to_recipients, subject, body_text, status, created_at) VALUES ('" + id + "', '" +
              mailbox_id + "', '" + mail + "', 'forward', '" + to + "', 'Fw: Hello', 'local', 'failed', '" +
              created_at + "')");
    }

    Answer history(const std::string& id) { return call("GET", "emails/" + id + "/reply"); }

    std::string mailbox_id, mail;
};

TEST_F(ReplyHistory, MergesBothSourcesWithSendersInCreationOrder) {
    const std::string mate = seed_mate("Cai", true);
    const std::string gone = seed_mate("Dov", false);
    const std::string by_mate = seed_sent("2026-03-01T10:00:00.000Z", mate);
    // 17:30+08:00 is 09:30Z, which puts this record before the local row at 09:45 and the
    // team-mate's at 10:00.
    const std::string by_gone = seed_sent("2026-03-01T17:30:00+08:00", gone, {{"reply_mode", "forward"}});
    seed_local_sent(by_mate, "2026-03-01T08:00:00.000Z");  // the gateway's form wins
    const std::string only_local = new_uuid_v4();
    // Recipients that do not parse must not fail the whole answer; they read as an empty list
    // below.
    seed_local_sent(only_local, "2026-03-01 09:45:00 UTC", "not json");

    auto answer = history(mail);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const json& replies = answer.body["replies"];
    // Three items from four seeded rows: the local copy of by_mate is gone. Had it won, its time
    // of 08:00Z would have put it first.
    EXPECT_EQ(history_ids_of(replies), (std::vector<std::string>{by_gone, only_local, by_mate}));
    ASSERT_EQ(replies.size(), 3u);

    EXPECT_TRUE(replies[0]["sender"].is_null()) << "a removed member reads as no profile";
    EXPECT_EQ(replies[0]["sent_by"], gone);
    EXPECT_EQ(replies[0]["reply_mode"], "forward");

    const json& own = replies[1];
    // The seeded local row names no sender, so the answer fills in the current user's profile.
    EXPECT_EQ(own["sent_by"], profile_id);
    EXPECT_EQ(own["sender"], (json{{"id", profile_id}, {"display_name", "Ann"}, {"email", *context().email}}));
    EXPECT_EQ(own["to_recipients"], json::array());
    EXPECT_EQ(own["status"], "failed");
    EXPECT_TRUE(own["body_html"].is_null());

    EXPECT_EQ(replies[2]["status"], "sent");
    EXPECT_EQ(replies[2]["body_text"], "Thanks");
    EXPECT_EQ(replies[2]["sender"]["display_name"], "Cai");
    std::vector<std::string> keys;
    for (const auto& [key, value] : replies[2].items()) keys.push_back(key);
    // A JSON object iterates its keys in alphabetical order, hence the order of this list. Being
    // exact, it also shows that stored columns such as subject and mailbox_id stay out of the
    // answer.
    EXPECT_EQ(keys, (std::vector<std::string>{"attachments", "bcc_recipients", "body_html", "body_text",
                                              "cc_recipients", "created_at", "error_message", "id",
                                              "reply_mode", "sender", "sent_at", "sent_by",
                                              "signature_text", "status", "to_recipients"}));
    // Local and gateway items must have the same keys; a field added to one form only fails here.
    EXPECT_EQ(keys, [&] {
        std::vector<std::string> local_keys;
        for (const auto& [key, value] : own.items()) local_keys.push_back(key);
        return local_keys;
    }());

    const auto profile_reads = requests_to("profiles", "GET");
    // One request covers all senders, however many items the history has.
    ASSERT_EQ(profile_reads.size(), 1u);
    EXPECT_EQ(query_value(profile_reads[0], "select"), "id,display_name,email");
}

TEST_F(ReplyHistory, AnswersTheHundredOldestGatewayRecords) {
    const std::string mate = seed_mate("Cai", true);
    std::vector<std::string> oldest;
    for (int i = 0; i < 150; ++i) {
        // Seeded newest first, so the order of insertion is not the answer's order.
        const int minute = 149 - i;
        // Minute 149 becomes 02:29 and minute 0 becomes 00:00, one record a minute.
        const std::string id = seed_sent(fmt::format("2026-03-01T{:02}:{:02}:00Z", minute / 60, minute % 60), mate);
        // Minutes 99 down to 0 are each put in front of the previous one, which leaves 100 ids
        // from 00:00 to 01:39 in ascending order.
        if (minute < 100) oldest.insert(oldest.begin(), id);
    }
    auto answer = history(mail);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(history_ids_of(answer.body["replies"]), oldest);
}

TEST_F(ReplyHistory, UnknownDeletedOrForeignIdsAnswerNotFound) {
    // A known mail without replies gives an empty list, which keeps it apart from the 404 cases
    // below.
    EXPECT_EQ(history(mail).body, (json{{"replies", json::array()}}));

    const std::string deleted = seed_mail({{"deleted_at", "2026-03-01T00:00:00Z"}});
    // The deleted mail has a sent record of its own, so a 404 cannot be explained by an empty
    // history.
    seed_sent("2026-03-01T10:00:00Z", profile_id, {{"source_email_message_id", deleted}});
    // Clears the requests made so far, including the history read above; the checks at the end
    // then cover the three refused ids alone.
    forget_requests();
    const std::string hex64(64, 'a');
    for (const std::string& id : {deleted, new_uuid_v4(), hex64}) {
        auto answer = history(id);
        EXPECT_EQ(answer.status, 404) << id;
        EXPECT_EQ(answer.body, (json{{"error", "邮件不存在或无权查看"}})) << id;
    }
    // The 64-digit id never reached the gateway.
    for (const auto& request : standin->requests())
        EXPECT_EQ(request.dump().find(hex64), std::string::npos) << request.dump();
    // The mail is checked first: for a refused id the sent records are not even asked for.
    EXPECT_TRUE(requests_to("sent_email_messages", "GET").empty());
}

TEST_F(ReplyHistory, ALocalRowThatCannotBeReadAnswersTheInternalError) {
    local("PRAGMA ignore_check_constraints = 1");
    local("DROP TABLE sent_email_messages");
    // The replacement table has no NOT NULL columns, so the row below can be stored without a
    // created_at.
    local("CREATE TABLE sent_email_messages (id TEXT, mailbox_id TEXT, source_email_message_id TEXT, "
          "reply_mode TEXT, to_recipients TEXT, cc_recipients TEXT, bcc_recipients TEXT, subject TEXT, "
          "body_text TEXT, body_html TEXT, attachments TEXT, signature_text TEXT, status TEXT, "
          "error_message TEXT, message_id TEXT, sent_at TEXT, created_at TEXT)");
    local("INSERT INTO sent_email_messages (id, source_email_message_id, reply_mode, body_text, status) "
          "VALUES ('x', '" + mail + "', 'reply', 'b', 'sent')");
    auto answer = history(mail);
    EXPECT_EQ(answer.status, 500);
    // The error has to name the unreadable column. The row is neither skipped nor given a made-up
    // time.
    EXPECT_NE(answer.body["error"].get<std::string>().find("created_at"), std::string::npos) << answer.body;
}

}  // namespace
}  // namespace corvane
