// The e-mail registry against the gateway stand-in, on a real migrated database: chunks, the
// rows other devices already wrote, a renumbered mailbox, duplicate inserts, the filter of a
// fetch, the gateway body itself and the platform-notice test.

#include "mail/mail_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "api/emails/source.h"
#include "base/database.h"
#include "mail/sync_round.h"
#include "support/email_world.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

// Names the same mailbox in the local table, in the gateway rows and in the calls under test. It
// is also part of the text behind the golden content_hash, so a new value needs a new hash there.
constexpr const char* kMailRecordsMailbox = "mb-1";

// Defaults for one row of email_messages; tests override fields by name. UID validity and UID
// together make the provider id the gateway sees, so the defaults give "100:1". An empty optional
// is stored as NULL.
struct LocalMailRow {
    std::string id;
    std::uint32_t uid_validity = 100;
    std::uint32_t uid = 1;
    std::optional<std::string> mail_id = std::nullopt;
    std::string subject = "Note";
    std::string sender = "ann@corvane.test";
    std::optional<std::string> raw = std::nullopt;
};

class Registry : public test_support::EmailWorld {
protected:
    // The base class goes first because run() opens the database at state.db_path.
    void SetUp() override {
        EmailWorld::SetUp();
        run("INSERT INTO mailbox_connections (id, email, created_at, updated_at) VALUES ('" +
            std::string(kMailRecordsMailbox) + "', 'box@corvane.test', 't', 't')");
    }

    // Each helper opens its own connection, so nothing is held open while the code under test
    // works. A failed ASSERT leaves only this function: the test is marked failed but goes on with
    // its next line.
    void run(const std::string& sql) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        auto ran = db->exec(sql);
        ASSERT_TRUE(ran) << ran.error().full_text() << "\n" << sql;
    }
    std::string text(const std::string& sql) {
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        auto step = stmt->step();
        return step && *step == Stmt::Step::row ? stmt->column_text(0) : "<none>";
    }

    // The row's received time grows with its UID, so "oldest first" is UID order.
    void add_local(const LocalMailRow& row) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        auto stmt = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, "
            "sender_address, received_at, created_at, mail_id, raw) VALUES (?1, ?2, 'INBOX', ?3, "
            "?4, ?5, ?6, ?7, 't', ?8, ?9)");
        ASSERT_TRUE(stmt);
        // UID validity 100 and UID 7 give 1'710'000'007 seconds, which is 2024-03-09T16:00:07Z,
        // the received_at of the golden body below. A higher UID validity sorts later as long as
        // UIDs stay under 100'000.
        const std::string received = format_rfc3339_millis(
            SysTime(std::chrono::seconds(1'700'000'000 + row.uid_validity * 100'000 + row.uid)));
        // Fills ?1 to ?8 in order; the arguments must follow the numbering in the SQL above.
        auto bound = stmt->bind_all(row.id, kMailRecordsMailbox, row.uid_validity, row.uid,
                                    row.subject, row.sender, received, row.mail_id);
        ASSERT_TRUE(bound);
        // The raw message is bound on its own as a blob, so it is stored as bytes and not as text;
        // without one the column is NULL.
        ASSERT_TRUE(row.raw ? stmt->bind(9, Blob{*row.raw}) : stmt->bind(9, std::nullopt));
        auto ran = stmt->run();
        ASSERT_TRUE(ran) << ran.error().full_text();
    }

    // UIDs run from 1 to count without gaps, so after a partial run the highest registered UID
    // equals the number of registered rows if the order was kept.
    void add_many(int count) {
        for (int n = 1; n <= count; ++n)
            add_local({.id = "l" + std::to_string(n), .uid = static_cast<std::uint32_t>(n)});
    }

    void seed_gateway_mail(const std::string& id, nlohmann::json fields) {
        nlohmann::json row = {{"id", id},
                              {"organization_id", organization_id},
                              {"team_id", team_id},
                              {"mailbox_id", kMailRecordsMailbox}};
        row.update(fields);
        standin->control("POST", "rows/email_messages", row);
    }

    // Without a filter the whole mailbox is taken. Callers unwrap the count with a fallback that
    // differs from the expected number, such as 99 where 0 is expected, so an error cannot pass as
    // a result.
    ApiResult<std::size_t> registered(const std::optional<RegistrationFilter>& filter = {}) {
        return register_pending_emails(mail_context(state), kMailRecordsMailbox, "pending", filter);
    }

    // Tests key these rows by id or provider id and do not rely on their order.
    std::vector<nlohmann::json> gateway_mails() {
        std::vector<nlohmann::json> rows;
        for (const auto& row : standin->control("GET", "rows/email_messages")) rows.push_back(row);
        return rows;
    }

    // Requests in the order they were recorded, lookups and writes mixed; callers pick by method.
    std::vector<nlohmann::json> mail_requests() {
        std::vector<nlohmann::json> out;
        for (const auto& r : standin->requests("*/email_messages")) out.push_back(r);
        return out;
    }
};

// The empty cases must be settled from the local database alone, before any request and before a
// session is needed.
TEST_F(Registry, NothingToRegisterAsksNothingSignedOutToo) {
    EXPECT_EQ(registered().value_or(99), 0u);
    add_local({.id = "l1", .uid_validity = 100, .uid = 7});
    forget_requests();
    // A fetch of another UID validity, or of no UIDs, has nothing to register.
    EXPECT_EQ(registered(RegistrationFilter{200, {7}}).value_or(99), 0u);
    // An empty UID list means no mail at all, unlike a missing filter, which means all of them.
    EXPECT_EQ(registered(RegistrationFilter{100, {}}).value_or(99), 0u);
    EXPECT_EQ(registered(RegistrationFilter{100, {8}}).value_or(99), 0u);
    EXPECT_TRUE(standin->requests().empty());
    EXPECT_EQ(text("SELECT registered FROM email_messages"), "0");

    // Removes the stored session. With the only mail already registered, the call must still
    // succeed with 0 instead of failing for want of a sign-in.
    ASSERT_TRUE(store_session(*state.access.session, std::nullopt));
    run("UPDATE email_messages SET registered = 1");
    EXPECT_EQ(registered().value_or(99), 0u);
    EXPECT_TRUE(standin->requests().empty());

    // The filter's own mail goes through.
    sign_in_seeded();
    run("UPDATE email_messages SET registered = 0");
    // UID 3 is in the filter but has no local row, so only UID 7 is counted.
    EXPECT_EQ(registered(RegistrationFilter{100, {3, 7}}).value_or(99), 1u);
}

// 250 mails make chunks of 100, 100 and 50. Each chunk is marked as registered before the next is
// sent, so an error in the third leaves 200 done and a later call has just the rest to do.
TEST_F(Registry, ChunksOfAHundredOldestFirstAndAFailureKeepsTheChunksBefore) {
    add_many(250);
    // Chunks one and two insert, the third insert fails.
    standin->fault({{"path", "*/email_messages"}, {"method", "POST"}, {"skip", 2}, {"status", 500}});
    auto failed = registered();
    ASSERT_FALSE(failed);
    // The gateway's 500 reaches the caller as 502.
    EXPECT_EQ(failed.error().status, 502);
    EXPECT_EQ(text("SELECT COUNT(*) FROM email_messages WHERE registered = 1"), "200");
    // Highest registered UID 200 and lowest open UID 201 together prove that the chunks went
    // oldest first and left no gap.
    EXPECT_EQ(text("SELECT MAX(uid) FROM email_messages WHERE registered = 1"), "200");
    EXPECT_EQ(text("SELECT MIN(uid) FROM email_messages WHERE registered = 0"), "201");
    std::vector<std::size_t> looked_up, posted;
    for (const auto& r : mail_requests()) {
        // Counts just the lookups by provider id, recognised by their filter and their column
        // list, and leaves other reads of the table out.
        if (r["method"] == "GET" && r["query"].dump().find("provider_message_id.in") != std::string::npos &&
            r["query"].dump().find("id,provider_message_id,mail_id") != std::string::npos) {
            const std::string in = query_value(r, "provider_message_id.in");
            // Ids are separated by commas, so 99 commas mean 100 ids.
            looked_up.push_back(static_cast<std::size_t>(std::count(in.begin(), in.end(), ',') + 1));
        }
        if (r["method"] == "POST") posted.push_back(r["body"].size());
    }
    // One lookup and one insert per chunk; the failing third chunk shows up in both lists because
    // its insert was still sent.
    EXPECT_EQ(looked_up, (std::vector<std::size_t>{100, 100, 50}));
    EXPECT_EQ(posted, (std::vector<std::size_t>{100, 100, 50}));
    // The first provider id sent is the oldest mail's.
    EXPECT_EQ(mail_requests().front()["query"].dump().find("100:1,100:2,") != std::string::npos,
              true);

    // Without this the fault would still be set for the second call. The 50 remaining mails then
    // go in, and 250 gateway rows in total show that none of the first 200 was inserted again.
    standin->control("DELETE", "faults");
    EXPECT_EQ(registered().value_or(0), 50u);
    EXPECT_EQ(gateway_mails().size(), 250u);
    EXPECT_EQ(text("SELECT COUNT(*) FROM email_messages WHERE registered = 0"), "0");
    // Every local row carries its gateway row's id.
    std::set<std::string> gateway_ids;
    // Collects the ids the gateway holds; the loop below expects every local id among them, so the
    // made-up ids such as "l1" must have been replaced.
    for (const auto& row : gateway_mails()) gateway_ids.insert(row["id"]);
    auto db = open_database(*state.db_path);
    auto ids = db->prepare("SELECT id FROM email_messages");
    while (*ids->step() == Stmt::Step::row) EXPECT_TRUE(gateway_ids.contains(ids->column_text(0)));
}

// Walks through the ways a local mail can meet a gateway row: same provider id, same stable id
// under an older UID validity, two claims on one row, and a stable id that must not be trusted.
// They run in one call, so they also must not disturb each other.
TEST_F(Registry, RowsOnTheGatewayAreReusedAndARenumberedMailboxReKeyed) {
    // Known by provider id, without its mail id yet.
    seed_gateway_mail("gw-known", {{"provider_message_id", "200:1"}, {"mail_id", nullptr}});
    // Its provider id is 200:1, so gw-known matches directly and only receives the missing mail
    // id.
    add_local({.id = "l1", .uid_validity = 200, .uid = 1, .mail_id = "stable-1"});
    // Renumbered from 100 to 200: found by stable id, subject and sender.
    seed_gateway_mail("gw-old", {{"provider_message_id", "100:7"},
                                 {"mail_id", "stable-7"},
                                 {"subject", "Note"},
                                 {"sender_address", "ann@corvane.test"}});
    // Nothing on the gateway is called 200:7. The stable id, subject and sender lead to gw-old
    // under 100:7, which is then re-keyed instead of a second row being inserted.
    add_local({.id = "l7", .uid_validity = 200, .uid = 7, .mail_id = "stable-7"});
    // Two local rows of one stable id and one old gateway row: the first reuses it.
    seed_gateway_mail("gw-twin", {{"provider_message_id", "100:8"},
                                  {"mail_id", "stable-8"},
                                  {"subject", "Note"},
                                  {"sender_address", "ann@corvane.test"}});
    add_local({.id = "l8", .uid_validity = 200, .uid = 8, .mail_id = "stable-8"});
    // l8 is older by one UID and takes gw-twin; a row can be claimed once, so l9 has to be
    // inserted as a new mail.
    add_local({.id = "l9", .uid_validity = 200, .uid = 9, .mail_id = "stable-8"});
    // Same stable id but the same UID validity prefix: another mail, not reused.
    seed_gateway_mail("gw-prefix", {{"provider_message_id", "200:55"},
                                    {"mail_id", "stable-10"},
                                    {"subject", "Note"},
                                    {"sender_address", "ann@corvane.test"}});
    // gw-prefix already carries UID validity 200, so it is no leftover of the renumbering: 200:55
    // and 200:10 are two mails of the same mailbox state.
    add_local({.id = "l10", .uid_validity = 200, .uid = 10, .mail_id = "stable-10"});

    test_support::LogCapture logs;
    auto count = registered();
    ASSERT_TRUE(count) << count.error().message;
    // Three reused rows and two inserted ones all count as registered.
    EXPECT_EQ(*count, 5u);
    std::map<std::string, nlohmann::json> by_id;
    for (const auto& row : gateway_mails()) by_id[row["id"]] = row;
    EXPECT_EQ(by_id["gw-known"]["mail_id"], "stable-1");
    EXPECT_EQ(by_id["gw-old"]["provider_message_id"], "200:7");
    EXPECT_EQ(by_id["gw-twin"]["provider_message_id"], "200:8");
    EXPECT_EQ(by_id["gw-prefix"]["provider_message_id"], "200:55");
    EXPECT_EQ(by_id.size(), 6u);  // l9 and l10 inserted
    EXPECT_TRUE(logs.contains(fmt::format(
        "[SYNC] 邮箱 {} 重建过索引：100:7 → 200:7，沿用服务端邮件 gw-old", kMailRecordsMailbox)));
    // The inner query sorts by UID, so the joined ids come out in the order 1, 7, 8. Each local
    // row has given up its own id for that of the gateway row it reused.
    EXPECT_EQ(text("SELECT group_concat(id, ' ') FROM (SELECT id FROM email_messages WHERE uid IN "
                   "(1, 7, 8) ORDER BY uid)"),
              "gw-known gw-old gw-twin");
    // Inserted mails change their local ids as well, to those of the new gateway rows.
    EXPECT_EQ(text("SELECT COUNT(*) FROM email_messages WHERE id IN ('l9', 'l10')"), "0");
    EXPECT_EQ(text("SELECT COUNT(*) FROM email_messages WHERE registered = 0"), "0");
    // The renumbering PATCH is guarded by the old provider id.
    bool guarded = false;
    // With the old id as a filter, the update touches the row only while it is still called 100:7;
    // a row that has been re-keyed in the meantime does not match.
    for (const auto& r : mail_requests())
        if (r["method"] == "PATCH" && query_value(r, "provider_message_id.eq") == "100:7") guarded = true;
    EXPECT_TRUE(guarded);
}

// A bulk insert fails as a whole when one row is a duplicate. The mails are then sent singly, so
// the two new ones still get in and the duplicate is resolved to the row already there.
TEST_F(Registry, ABulkInsertMeetingADuplicateFallsBackToOneByOne) {
    add_local({.id = "l1", .uid = 1});
    add_local({.id = "l2", .uid = 2});
    add_local({.id = "l3", .uid = 3});
    // Another device registers UID 2 between the lookup and the insert.
    const nlohmann::json other = {{"id", "gw-other"},
                                  {"organization_id", organization_id},
                                  {"team_id", team_id},
                                  {"mailbox_id", kMailRecordsMailbox},
                                  {"provider_message_id", "100:2"}};
    // Limited to one request: the bulk insert meets the new row, while the single inserts that
    // follow run without a further change.
    standin->fault({{"path", "*/email_messages"},
                    {"method", "POST"},
                    {"times", 1},
                    {"change", {{"table", "email_messages"}, {"insert", other}}}});
    auto count = registered();
    ASSERT_TRUE(count) << count.error().message;
    // The mail another device registered counts too, since it ends up linked to a gateway row;
    // three rows in total show that UID 2 was not stored twice.
    EXPECT_EQ(*count, 3u);
    EXPECT_EQ(gateway_mails().size(), 3u);
    EXPECT_EQ(text("SELECT id FROM email_messages WHERE uid = 2"), "gw-other");
    std::vector<std::size_t> posted;
    // A single insert may send an object instead of an array, and size() of an object would count
    // its fields, so it is taken as 1.
    for (const auto& r : mail_requests())
        if (r["method"] == "POST") posted.push_back(r["body"].is_array() ? r["body"].size() : 1);
    EXPECT_EQ(posted, (std::vector<std::size_t>{3, 1, 1, 1}));
}

// One mail with awkward values in many columns, compared with the complete body sent for it.
TEST_F(Registry, TheGatewayBodyOfOneMail) {
    // A subject of blanks becomes the （无主题） text and an empty sender becomes kPlaceholderSender in
    // the body.
    add_local({.id = "l7", .uid = 7, .subject = "   ", .sender = ""});
    // Recipient columns hold JSON text. Elements pass through as they are, even the number 3,
    // while text that does not parse becomes an empty list. Of the two ids in in_reply_to the
    // first is sent, without its brackets, and the comma-separated references become a list.
    run("UPDATE email_messages SET to_recipients = '[{\"name\":\"Bo\",\"address\":\"bo@x\"}]', "
        "cc_recipients = '[\"cc@x\", 3]', bcc_recipients = '[{\"address\":\"bcc@x\"}]', "
        "reply_to = 'not json', in_reply_to = '<p1@x> <p2@x>', references_header = 'r1@x, r2@x', "
        "rfc_message_id = '<m7@x>', sender_name = 'Ann', has_attachments = 1, is_read = 0");
    ASSERT_TRUE(registered());
    nlohmann::json body;
    for (const auto& r : mail_requests())
        if (r["method"] == "POST") body = r["body"];
    ASSERT_TRUE(body.is_array());
    // Even a single mail goes out as an array of one.
    ASSERT_EQ(body.size(), 1u);
    // recipients joins To and Cc and leaves Bcc out; Bcc has a field of its own. The flags stored
    // as 1 and 0 are sent as true and false.
    const nlohmann::json golden = {
        {"organization_id", organization_id},
        {"team_id", team_id},
        {"mailbox_id", kMailRecordsMailbox},
        {"provider_message_id", "100:7"},
        {"thread_id", nullptr},
        {"sender_name", "Ann"},
        {"sender_address", kPlaceholderSender},
        {"recipients", nlohmann::json::parse(R"([{"name":"Bo","address":"bo@x"},"cc@x",3])")},
        {"to_recipients", nlohmann::json::parse(R"([{"name":"Bo","address":"bo@x"}])")},
        {"cc_recipients", nlohmann::json::parse(R"(["cc@x",3])")},
        {"bcc_recipients", nlohmann::json::parse(R"([{"address":"bcc@x"}])")},
        {"reply_to", nlohmann::json::array()},
        {"rfc_message_id", "<m7@x>"},
        {"in_reply_to", "p1@x"},
        {"reference_ids_json", {"r1@x", "r2@x"}},
        {"platform_notification", false},
        {"subject", "（无主题）"},
        {"received_at", "2024-03-09T16:00:07.000Z"},
        {"has_attachments", true},
        {"is_read", false},
        {"processing_status", "pending"},
        // Over "mb-1:100:7:（无主题）:": the stored, empty sender.
        {"content_hash", "8004ef68b6f4cca6a712d2eb3b249a742ce6d39066645740be52598a899877ff"},
        {"mail_id", nullptr},
    };
    // Compares whole objects, so an added or missing field fails as well as a wrong value.
    EXPECT_EQ(body[0], golden) << body[0].dump(2);
}

TEST(PlatformNotification, NeedsTheHeaderAndOneOfThePlatformsOwnSenders) {
    struct Case {
        bool header;
        std::string sender;
        PlatformSenders senders;
        bool expected;
    };
    const Case cases[] = {
        {true, "Notices@Platform.test ", {"", "notices@platform.test"}, true},
        {true, "someone@else.test", {"", "notices@platform.test"}, false},
        {true, "no-reply@corvane.test", {"", "notices@platform.test"}, false},
        {true, "no-reply@corvane.test", {"no-reply@corvane.test", std::nullopt}, true},
        {true, "No-Reply@corvane.test", {"no-reply@corvane.test", "notices@platform.test"}, true},
        {false, "notices@platform.test", {"no-reply@corvane.test", "notices@platform.test"}, false},
        {true, "", {"", std::nullopt}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_platform_notification(c.header, c.sender, c.senders), c.expected) << c.sender;
    }
}

// Same rule through a full registration, with one sender from the gateway's configuration table
// and one from the environment. Both are given with capitals and a blank in front and still have
// to match.
TEST_F(Registry, PlatformNoticesAreRecognisedByHeaderAndSender) {
    const std::string origin = "X-Corvane-Origin: works\r\nSubject: n\r\n\r\nhi\r\n";
    standin->control("POST", "rows/platform_smtp_configurations",
                     {{"singleton_key", "default"}, {"from_email", " Notices@Platform.test "}});
    add_local({.id = "l1", .uid = 1, .sender = "notices@platform.test", .raw = origin});
    add_local({.id = "l2", .uid = 2, .sender = "someone@else.test", .raw = origin});
    add_local({.id = "l3", .uid = 3, .sender = "no-reply@corvane.test", .raw = origin});
    // The sender is right, but the header text stands after the empty line and is therefore body,
    // so this mail is no notice.
    add_local({.id = "l4", .uid = 4, .sender = "notices@platform.test",
               .raw = std::string("Subject: n\r\n\r\nX-Corvane-Origin: works\r\n")});
    ::setenv("CORVANE_PLATFORM_NO_REPLY_ADDRESS", " No-Reply@Corvane.test", 1);
    auto count = registered();
    ::unsetenv("CORVANE_PLATFORM_NO_REPLY_ADDRESS");
    // Checked only after the variable is removed: a failed ASSERT leaves the test, and the setting
    // would otherwise stay in the process for later tests.
    ASSERT_TRUE(count) << count.error().message;
    std::map<std::string, bool> notice;
    for (const auto& row : gateway_mails()) notice[row["provider_message_id"]] = row["platform_notification"];
    EXPECT_EQ(notice, (std::map<std::string, bool>{
                          {"100:1", true}, {"100:2", false}, {"100:3", true}, {"100:4", false}}));
    // The platform sender is read once for the whole call.
    EXPECT_EQ(standin->requests("*/platform_smtp_configurations").size(), 1u);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Deletions, purges and restores of other devices, as the sync round follows them.
class RemoteDeletions : public Registry {
protected:
    // A fixed clock, handed to the code under test, makes ages exact and lets tests compare the
    // purge time to the millisecond.
    const SysTime now = SysTime(std::chrono::milliseconds(1'767'225'600'000));  // 2026-01-01
    // Takes fractions of a day: 0.5 is 43'200'000 ms.
    std::string days_ago(double days) {
        return format_rfc3339_millis(
            now - std::chrono::milliseconds(static_cast<std::int64_t>(days * 86'400'000)));
    }
    // A registered local mail and its gateway row under the same id.
    void add_registered(const std::string& id, std::uint32_t uid, nlohmann::json gateway = {}) {
        add_local({.id = id, .uid = uid});
        // Raw bytes and body text are filled in so that a purge, which empties raw, can be told
        // from a mere deletion mark.
        run("UPDATE email_messages SET registered = 1, raw = x'41', body_text = 'b' WHERE id = '" + id + "'");
        nlohmann::json row = {{"provider_message_id", "100:" + std::to_string(uid)}};
        // Without the argument, gateway is a JSON null, and update() throws on anything but an
        // object.
        if (gateway.is_object()) row.update(gateway);
        seed_gateway_mail(id, row);
    }
    // Three parts: deletion time, purge time, and 1 if raw is gone. "- - 0" is a live mail with
    // its raw message; "- - 1" is a live mail without one.
    std::string local_state(const std::string& id) {
        return text("SELECT coalesce(deleted_at, '-') || ' ' || coalesce(purged_at, '-') || ' ' || "
                    "(raw IS NULL) FROM email_messages WHERE id = '" + id + "'");
    }
    ApiResult<std::size_t> follow() {
        return follow_remote_deletions(mail_context(state), {kMailRecordsMailbox}, now);
    }
};

// One mail per kind of change, all followed in a single call, so each must be handled without
// touching its neighbours.
TEST_F(RemoteDeletions, EachKindOfChangeReachesRegisteredRowsOnly) {
    EXPECT_EQ(follow_remote_deletions(mail_context(state), {}, now).value_or(99), 0u);
    EXPECT_TRUE(standin->requests().empty());

    const std::string deleted = new_uuid_v4(), purged = new_uuid_v4(), restored = new_uuid_v4(),
                      old = new_uuid_v4(), bad_time = new_uuid_v4(), unregistered = new_uuid_v4(),
                      local_purged = new_uuid_v4();
    // 08:00 at +08:00 has to arrive as 00:00 UTC with milliseconds, the form the local column
    // uses.
    add_registered(deleted, 1, {{"deleted_at", "2025-12-30T08:00:00+08:00"}});
    add_registered(purged, 2, {{"deleted_at", days_ago(1)}, {"purged_at", days_ago(0.5)}});
    // Deleted here but not on the gateway: this is how a restore on another device looks.
    add_registered(restored, 3);
    run("UPDATE email_messages SET deleted_at = '" + days_ago(5) + "' WHERE id = '" + restored + "'");
    // Both sides agree on the deletion, so nothing may change; above all, it must not be taken for
    // a restore.
    add_registered(old, 4, {{"deleted_at", days_ago(40)}});
    run("UPDATE email_messages SET deleted_at = '" + days_ago(40) + "' WHERE id = '" + old + "'");
    // The deletion time cannot be parsed, so the whole row is left alone, although its purge time
    // is valid.
    add_registered(bad_time, 5, {{"deleted_at", "yesterday"}, {"purged_at", days_ago(1)}});
    add_local({.id = unregistered, .uid = 6});
    run("INSERT INTO email_attachments (id, email_message_id, part_index, filename, content_type, "
        "size_bytes, created_at) VALUES ('u-a', '" + unregistered + "', 0, 'f', 't', 1, 't')");
    // Same id as the local row and marked as purged, yet the local row is not registered, so
    // neither it nor its attachment may be touched.
    seed_gateway_mail(unregistered, {{"provider_message_id", "100:6"},
                                     {"deleted_at", days_ago(1)},
                                     {"purged_at", days_ago(1)}});
    // The gateway has this mail undeleted, but its raw message is already gone here, so it must
    // stay purged.
    add_registered(local_purged, 7);
    run("UPDATE email_messages SET deleted_at = 'x', purged_at = 'p', raw = NULL WHERE id = '" +
        local_purged + "'");
    // Drops the requests recorded so far, so that the check for GET below sees just those of
    // follow().
    forget_requests();

    auto changed = follow();
    ASSERT_TRUE(changed) << changed.error().message;
    // deleted 1, purged 2 (marked, then purged), restored 1.
    EXPECT_EQ(*changed, 4u);
    EXPECT_EQ(local_state(deleted), "2025-12-30T00:00:00.000Z - 0");
    // The deletion time is copied from the gateway, but the purge time is the moment it happened
    // here, not the gateway's half a day ago.
    EXPECT_EQ(local_state(purged), days_ago(1) + " " + format_rfc3339_millis(now) + " 1");
    EXPECT_EQ(local_state(restored), "- - 0");
    EXPECT_EQ(local_state(old), days_ago(40) + " - 0");
    EXPECT_EQ(local_state(bad_time), "- - 0");
    EXPECT_EQ(local_state(unregistered), "- - 1");  // never had raw; untouched
    EXPECT_EQ(text("SELECT COUNT(*) FROM email_attachments WHERE id = 'u-a'"), "1");
    EXPECT_EQ(local_state(local_purged), "x p 1");
    // The 40-day-old deletion was read again by id, and nothing was written to the gateway.
    bool read_by_id = false;
    for (const auto& r : mail_requests()) {
        EXPECT_EQ(r["method"], "GET");
        if (query_value(r, "id.in").find(old) != std::string::npos) read_by_id = true;
    }
    EXPECT_TRUE(read_by_id);

    // A second pass finds nothing left to do, so following is repeatable and does not count the
    // same change twice.
    EXPECT_EQ(follow().value_or(99), 0u);
}

// The round sweeps registered mails only once it knows the gateway's restores.
TEST_F(RemoteDeletions, TheRoundSweepsRegisteredMailOnlyAfterFollowingTheGateway) {
    // With these hooks a round neither refreshes accounts nor fetches mail nor starts watchers,
    // which leaves the following of deletions and the sweep. The mailbox is given as paused and is
    // followed all the same.
    SyncRoundHooks hooks;
    hooks.refresh = [](const MailContext&) -> ApiResult<std::vector<MailAccountRow>> {
        return std::vector<MailAccountRow>{
            {kMailRecordsMailbox, "box@corvane.test", "paused", std::nullopt, {}}};
    };
    hooks.sync_mailbox = [](const MailContext&, const MailAccount&) -> std::size_t { return 0; };
    hooks.reconcile_watchers = [](const std::shared_ptr<WakeSignal>&, const std::vector<MailAccount>&) {};
    hooks.stop_watchers = [] {};
    hooks.now = [this] { return now; };

    // Deleted here on day 0, restored elsewhere on day 29 while this computer was off; today is
    // day 31.
    const std::string restored = new_uuid_v4(), kept_deleted = new_uuid_v4(),
                      unregistered = new_uuid_v4(), later = new_uuid_v4();
    add_registered(restored, 1);
    add_registered(later, 2);
    // The gateway's time differs from the local 31 days by half a day; the checks below expect the
    // local time to be kept.
    add_registered(kept_deleted, 3, {{"deleted_at", days_ago(31.5)}});
    add_local({.id = unregistered, .uid = 4});
    // Raw is set here for the unregistered mail too, since add_local leaves it NULL and the sweep
    // would not show.
    run("UPDATE email_messages SET raw = x'41', deleted_at = '" + days_ago(31) + "' WHERE id IN ('" +
        restored + "', '" + later + "', '" + kept_deleted + "', '" + unregistered + "')");

    // The follow-up fails in the first round: only the unregistered mail is swept.
    standin->fault({{"path", "*/email_messages"}, {"method", "GET"}, {"status", 500}, {"times", 1}});
    test_support::LogCapture logs;
    run_sync_round(mail_context(state), hooks);
    EXPECT_TRUE(logs.contains("[SYNC] 跟上别处的删除失败："));
    EXPECT_EQ(local_state(unregistered), days_ago(31) + " " + format_rfc3339_millis(now) + " 1");
    // Past 30 days by the local row alone, yet it has to wait: the gateway could not be asked, and
    // purging now would lose a mail that was restored elsewhere.
    EXPECT_EQ(local_state(restored), days_ago(31) + " - 0");
    EXPECT_EQ(local_state(kept_deleted), days_ago(31) + " - 0");
    EXPECT_TRUE(logs.contains("[SYNC] 清掉删除满 30 天的邮件 1 封"));

    // With the gateway back, the restores arrive first and only the mail still deleted goes.
    run_sync_round(mail_context(state), hooks);
    EXPECT_EQ(local_state(restored), "- - 0");
    EXPECT_EQ(local_state(later), "- - 0");
    EXPECT_EQ(local_state(kept_deleted), days_ago(31) + " " + format_rfc3339_millis(now) + " 1");
    // The two restored mails are counted; kept_deleted is no change, as both sides already had it
    // deleted.
    EXPECT_TRUE(logs.contains("[SYNC] 跟上别处的删除、恢复 2 处"));
    // The restored mail's body is still here, read from the local row.
    auto body = get_email_body(state, restored);
    // A fatal check, because std::get throws if the reply holds another form.
    ASSERT_TRUE(std::holds_alternative<JsonReply>(body.form));
    EXPECT_EQ(std::get<JsonReply>(body.form).value["body"], "b");
}

// Pages hold 1000 rows, so 2500 rows come as 1000, 1000 and 500, and the short third page ends the
// reading.
TEST_F(RemoteDeletions, TwoThousandFiveHundredDeletionsComeInThreePages) {
    std::vector<nlohmann::json> rows;
    for (int n = 0; n < 2500; ++n) {
        // The rows are built in full here to go in with one control request instead of 2500 calls
        // of seed_gateway_mail.
        rows.push_back({{"id", new_uuid_v4()},
                        {"organization_id", organization_id},
                        {"team_id", team_id},
                        {"mailbox_id", kMailRecordsMailbox},
                        {"provider_message_id", "100:" + std::to_string(n)},
                        {"deleted_at", days_ago(1)}});
    }
    standin->control("POST", "rows/email_messages", rows);
    ASSERT_TRUE(follow());
    std::vector<std::string> offsets;
    for (const auto& r : mail_requests()) offsets.push_back(query_value(r, "offset"));
    // Every request for the table adds an entry, so this also proves that no fourth page was asked
    // for.
    EXPECT_EQ(offsets, (std::vector<std::string>{"0", "1000", "2000"}));
}

}  // namespace
}  // namespace corvane
