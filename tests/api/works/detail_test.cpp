// GET works/{id} through the scheme handler against the stand-in: the reads it sends, which
// linked mails and attachments it shows and in what order, the timeline, and what a failing or
// crashing read leaves of the reply.
#include "api/works/detail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "api/inbox/read_blocks.h"
#include "api/works/work_records.h"
#include "support/log_capture.h"
#include "works_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::LogCapture;
using test_support::QueryPairs;

// Raises the hex letters of a UUID and leaves digits and hyphens alone: 'b' - 'a' + 'A' gives 'B'.
// The text is taken by value, so the caller's string keeps its case.
std::string detail_upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'f') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Appends the whole piece each time, so a character of several bytes is never split. Zero or a
// negative count gives an empty string.
std::string detail_repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

// Tests start in Sales and may switch with use_space. The row builders attachment() and event()
// read the current space when called and seed nothing themselves, so a test can change or collect
// rows before it stores them.
class WorkDetail : public test_support::WorksWorld {
protected:
    void SetUp() override {
        // The base set-up runs first, as the space is then chosen on the world it has prepared.
        WorksWorld::SetUp();
        use_space(sales);
    }

    json detail(const std::string& id, int status = 200) {
        auto answer = call("GET", "works/" + id);
        // A wrong status is reported with the raw body and the test goes on, so the checks on the
        // returned body still run and may fail too.
        EXPECT_EQ(answer.status, status) << id << " " << answer.raw.body;
        return answer.body;
    }

    // An attachment row of `mail` in the current space; `fields` completes or replaces it.
    json attachment(const std::string& mail, json fields) {
        json row = {{"id", new_uuid_v4()},
                    {"organization_id", space_org},
                    {"team_id", space_id},
                    {"email_message_id", mail},
                    {"content_hash", new_uuid_v4()},
                    {"content_type", "application/pdf"},
                    {"size_bytes", 2048},
                    {"extraction_status", "done"}};
        // update() replaces whole top-level values and does not merge nested ones. There is no
        // default created_at, so tests that check the order of attachments pass their own.
        row.update(fields);
        return row;
    }

    json event(const std::string& work, json fields) {
        json row = {{"organization_id", space_org}, {"team_id", space_id}, {"work_id", work},
                    {"kind", "note"},           {"actor_type", "user"}, {"actor_id", profile_id}};
        // As in attachment(), a given `detail` replaces the whole value. The default actor is the
        // signed-in profile.
        row.update(fields);
        return row;
    }

    // A user scene of Sales with this name; answers its app id.
    std::string scene_app(const std::string& name) {
        // The scene belongs to Sales whatever space is current. The "us:" prefix in front of its
        // row id makes the app id that events carry in `toAppId`.
        const std::string id = new_uuid_v4();
        seed_rows("user_scenes", {{{"id", id}, {"organization_id", org}, {"team_id", sales},
                                   {"name", name}, {"status", "draft"}}});
        return "us:" + id;
    }

    static std::vector<std::string> values_of(const json& entries, const char* key) {
        std::vector<std::string> out;
        // Throws if the value under `key` is null or not a text, so it suits fields that each
        // entry must fill.
        for (const auto& entry : entries) out.push_back(entry[key]);
        return out;
    }
};

TEST_F(WorkDetail, AWorkIsReadAsWrittenAndBadIdsReadNothing) {
    // The id is stored and requested in capitals. The reads checked below must carry the same
    // letters, so a handler that lowered the id before querying would fail here.
    const std::string id = detail_upper(new_uuid_v4());
    seed_work({{"id", id}, {"owner_profile_id", profile_id}});
    const std::string mail = seed_linked_mail(id, {{"subject", "Invoice 7"},
                                                   {"sender_name", "Bob"},
                                                   {"sender_address", "bob@example.com"},
                                                   {"received_at", "2026-03-01T08:00:00.000Z"},
                                                   {"handling_state", "todo"}});
    const json file = attachment(mail, {{"filename", "invoice.pdf"}});
    seed_rows("email_attachments", json::array({file}));
    forget_requests();

    const json body = detail(id);
    EXPECT_EQ(body["work"]["id"], id);
    EXPECT_EQ(body["work"]["ownerName"], "Ann");
    ASSERT_EQ(body["emails"].size(), 1u);
    const json& shown = body["emails"][0];
    // receivedAt is compared with itself because the stored time may come back in another
    // notation. The line after this check requires that it can be read as a time.
    EXPECT_EQ(shown, (json{{"id", mail},
                           {"subject", "Invoice 7"},
                           {"senderName", "Bob"},
                           {"senderAddress", "bob@example.com"},
                           {"receivedAt", shown["receivedAt"]},
                           {"handlingState", "todo"}}));
    EXPECT_TRUE(json_time_millis(shown["receivedAt"]));
    EXPECT_EQ(body["attachments"], (json::array({{{"id", file["id"]},
                                                  {"filename", "invoice.pdf"},
                                                  {"contentType", "application/pdf"},
                                                  {"size", 2048},
                                                  {"emailId", mail},
                                                  {"subject", "Invoice 7"},
                                                  {"receivedAt", shown["receivedAt"]},
                                                  {"passwordRequired", false},
                                                  {"status", "done"}}})));

    // Puts the space's conditions in front of `tail` and wraps the result in a list of one.
    // Comparing it with reads_of() thus checks the number of reads as well as the pairs and their
    // order.
    auto scoped = [&](QueryPairs tail) {
        QueryPairs pairs = scope();
        pairs.insert(pairs.end(), tail.begin(), tail.end());
        return std::vector<QueryPairs>{pairs};
    };
    EXPECT_EQ(reads_of("works"), scoped({{"select", std::string(kWorkColumns)}, {"id.eq", id}, {"limit", "1"}}));
    EXPECT_EQ(reads_of("work_emails"),
              scoped({{"select", "email_id"}, {"work_id.eq", id}, {"limit", "1000"}}));
    // The client's cache-busting condition on a numeric id names a fresh negative number.
    auto timeline_reads = reads_of("work_events");
    for (auto& pairs : timeline_reads)
        std::erase_if(pairs, [](const auto& pair) { return pair.first == "id.neq"; });
    EXPECT_EQ(timeline_reads, scoped({{"select", "id,kind,detail,actor_type,actor_id,created_at"},
                                      {"work_id.eq", id},
                                      {"limit", "200"},
                                      {"order", "created_at.desc"}}));
    EXPECT_EQ(reads_of("email_messages"),
              scoped({{"select", "id,subject,sender_name,sender_address,received_at,handling_state,ai_summary"},
                      {"deleted_at.is", "null"},
                      {"id.in", mail}}));
    // This read is limited by organization and mail ids and has no team condition, so scoped()
    // does not fit. The mail ids come from the email_messages read, which does carry the space's
    // conditions.
    EXPECT_EQ(reads_of("email_attachments"),
              (std::vector<QueryPairs>{{{"select",
                                         "id,email_message_id,filename,content_type,size_bytes,"
                                         "content_disposition,content_id,password_required,"
                                         "extraction_status,created_at"},
                                        {"organization_id.eq", org},
                                        {"limit", "1000"},
                                        {"email_message_id.in", mail}}}));

    const std::string lower = new_uuid_v4();
    // Four near misses: a short word, the UUID without hyphens (8+4+4+4+12 = 32 digits), one digit
    // too many (37 characters), and a first letter outside a to f.
    for (const std::string& bad : {std::string("abc"), lower.substr(0, 8) + lower.substr(9, 4) +
                                                           lower.substr(14, 4) + lower.substr(19, 4) +
                                                           lower.substr(24),
                                   lower + "0", "g" + lower.substr(1)}) {
        forget_requests();
        const json missing = detail(bad, 404);
        EXPECT_EQ(missing, (json{{"error", "工作不存在"}})) << bad;
        // The pattern matches any path, so a malformed id must be turned down before anything at
        // all is sent.
        EXPECT_TRUE(standin->requests("*").empty()) << bad;
    }
}

TEST_F(WorkDetail, AWorkWithoutLinksReadsNoMailsAndOtherSpacesWorksAreNotFound) {
    const std::string id = seed_work({{"title", "Quiet"}});
    forget_requests();
    const json body = detail(id);
    EXPECT_EQ(body["emails"], json::array());
    EXPECT_EQ(body["attachments"], json::array());
    EXPECT_EQ(body["events"], json::array());
    EXPECT_EQ(body["work"]["title"], "Quiet");
    EXPECT_EQ(body["work"]["summary"], nullptr);
    // Without links there are no mail ids to ask for, so both follow-up reads are skipped rather
    // than sent with an empty id list.
    EXPECT_TRUE(reads_of("email_messages").empty());
    EXPECT_TRUE(reads_of("email_attachments").empty());

    use_space(personal);
    // Seeded while the personal space is current and then requested from Sales. The answer is the
    // same 404 as for an unknown id, so the reply does not tell that the work exists elsewhere.
    const std::string personal_work = seed_work();
    use_space(sales);
    EXPECT_EQ(detail(personal_work, 404), (json{{"error", "工作不存在"}}));
    EXPECT_EQ(detail(new_uuid_v4(), 404), (json{{"error", "工作不存在"}}));
}

TEST_F(WorkDetail, MailsAreNewestFirstWithoutTheBinAndTheNewestSummaryIsTheWorks) {
    const std::string work = seed_work();
    // With the latest date and a summary of its own, this mail would lead the list and supply the
    // work's summary if binned mails were not left out.
    const std::string binned = seed_linked_mail(work, {{"received_at", "2026-03-03T00:00:00Z"},
                                                       {"deleted_at", "2026-03-04T00:00:00Z"},
                                                       {"ai_summary", "In the bin"}});
    // Has no received_at and must come last with a null time. Its summary must not win over those
    // of the dated mails.
    const std::string undated = seed_linked_mail(work, {{"ai_summary", "Undated"}});
    // The newest visible mail has a summary of white space, including the wide space U+3000. It
    // counts as empty, so the next mail's summary is used.
    const std::string blank = seed_linked_mail(work, {{"received_at", "2026-03-02T10:00:00Z"},
                                                      {"ai_summary", " \n\u3000"}});
    // 301 characters between spaces: the spaces are trimmed, then the text is cut to 300
    // characters. Each character takes three bytes, so a cut at 300 bytes would leave just 100 of
    // them.
    const std::string first_same =
        seed_linked_mail(work, {{"received_at", "2026-03-02T09:00:00Z"},
                                {"ai_summary", " " + detail_repeat("账", 301) + " "}});
    // Received at the same moment as the mail before it, so the two must keep the order in which
    // they were seeded.
    const std::string second_same = seed_linked_mail(
        work, {{"received_at", "2026-03-02T09:00:00Z"}, {"ai_summary", "Same time"}});
    // A link whose mail this space does not hold (any more).
    seed_rows("work_emails", {{{"organization_id", org}, {"team_id", sales}, {"work_id", work},
                               {"email_id", new_uuid_v4()}}});
    seed_rows("email_attachments", json::array({attachment(binned, {{"filename", "binned.pdf"}})}));
    forget_requests();

    const json body = detail(work);
    EXPECT_EQ(values_of(body["emails"], "id"),
              (std::vector<std::string>{blank, first_same, second_same, undated}));
    EXPECT_EQ(body["emails"][3]["receivedAt"], nullptr);
    EXPECT_EQ(body["work"]["summary"], detail_repeat("账", 300));
    EXPECT_EQ(body["attachments"], json::array());
    const auto reads = reads_of("email_attachments");
    ASSERT_EQ(reads.size(), 1u);
    // The last pair of the read is the list of mail ids. The binned mail must be missing there
    // already, and not just be dropped from the reply afterwards.
    EXPECT_EQ(reads[0].back().second.find(binned), std::string::npos);
}

TEST_F(WorkDetail, WhichAttachmentsAreListedAndHowTheyShow) {
    const std::string work = seed_work();
    const std::string mail = seed_linked_mail(work, {{"subject", "Files"}, {"received_at", "2026-03-01T08:00:00Z"}});
    struct Case {
        const char* name;
        json disposition, content_id;
        bool listed;
    };
    // The disposition decides first, whatever its case: "attachment" is listed even with a content
    // id, and "inline" is hidden even without one. With no disposition, a content id hides the
    // file. An unknown value such as "form-data" is listed here with an empty content id.
    const std::vector<Case> cases = {
        {"capital-attachment-with-cid", "Attachment", "cid-1", true},
        {"inline-image", "inline", "img-1", false},
        {"capital-inline", "INLINE", nullptr, false},
        {"plain", nullptr, nullptr, true},
        {"cid-only", nullptr, "cid-2", false},
        {"inline-empty-cid", "inline", "", false},
        {"other-disposition", "form-data", "", true},
    };
    json rows = json::array();
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The case name serves as the file name, and created_at rises by one second per case, so
        // the shown order must match the table with the hidden cases left out.
        rows.push_back(attachment(mail, {{"filename", cases[i].name},
                                         {"content_disposition", cases[i].disposition},
                                         {"content_id", cases[i].content_id},
                                         {"created_at", fmt::format("2026-03-01T09:00:{:02}Z", i)}}));
        if (cases[i].listed) expected.push_back(cases[i].name);
    }
    // No file name, a size written as a text, a password flag written as a text.
    const json odd = attachment(mail, {{"filename", nullptr},
                                       {"size_bytes", "12"},
                                       {"password_required", "true"},
                                       {"created_at", "2026-03-01T09:01:00Z"}});
    // An empty file name falls back to "attachment" just as a null one does. The size is above
    // 4294967295, so it would be damaged in a 32-bit integer.
    const json locked = attachment(mail, {{"filename", ""},
                                          {"password_required", true},
                                          {"size_bytes", 5000000000LL},
                                          {"created_at", "2026-03-01T09:02:00Z"}});
    rows.push_back(odd);
    rows.push_back(locked);
    expected.push_back("attachment");
    expected.push_back("attachment");
    seed_rows("email_attachments", rows);

    const json files = detail(work)["attachments"];
    EXPECT_EQ(values_of(files, "filename"), expected);
    // Stops the test on a wrong count, since the index size() - 2 below would wrap around on a
    // list with fewer than two entries.
    ASSERT_EQ(files.size(), expected.size());
    const json& shown_odd = files[files.size() - 2];
    EXPECT_EQ(shown_odd["id"], odd["id"]);
    // The text "12" is not converted to a number but shown as null. In the same way the text
    // "true" does not count as a set password flag.
    EXPECT_EQ(shown_odd["size"], nullptr);
    EXPECT_EQ(shown_odd["passwordRequired"], false);
    EXPECT_EQ(shown_odd["subject"], "Files");
    const json& shown_locked = files.back();
    EXPECT_EQ(shown_locked["passwordRequired"], true);
    EXPECT_EQ(shown_locked["size"], 5000000000LL);
}

TEST_F(WorkDetail, TheNewestMailsHundredAttachmentsEachMailsInStoredOrder) {
    const std::string work = seed_work();
    const std::string oldest = seed_linked_mail(work, {{"received_at", "2026-03-01T08:00:00Z"}});
    const std::string newest = seed_linked_mail(work, {{"received_at", "2026-03-03T08:00:00Z"}});
    const std::string middle = seed_linked_mail(work, {{"received_at", "2026-03-02T08:00:00Z"}});
    // 150 files are seeded for a list that shows 100. The mails are stored in the order oldest,
    // newest, middle, so neither their order nor that of the files matches the expected one.
    json rows = json::array();
    // Seeded latest first, so the order shown comes from the creation times alone.
    for (const auto& [mail, tag, count] :
         {std::tuple{oldest, "o", 30}, std::tuple{newest, "n", 60}, std::tuple{middle, "m", 60}})
        for (int k = count - 1; k >= 0; --k)
            rows.push_back(attachment(mail, {{"filename", fmt::format("{}-{:02}", tag, k)},
                                             {"created_at", fmt::format("2026-03-05T10:00:{:02}Z", k)}}));
    seed_rows("email_attachments", rows);

    std::vector<std::string> expected;
    // The newest mail gives all its 60 files, the middle one fills the remaining 40 places with
    // its earliest, and the oldest gets none. Cutting to 100 before ordering by mail would give
    // another selection.
    for (int k = 0; k < 60; ++k) expected.push_back(fmt::format("n-{:02}", k));
    for (int k = 0; k < 40; ++k) expected.push_back(fmt::format("m-{:02}", k));
    EXPECT_EQ(values_of(detail(work)["attachments"], "filename"), expected);
}

TEST_F(WorkDetail, TheTimelineShowsTheNewest200WithSceneNames) {
    const std::string work = seed_work();
    const std::string receipts = scene_app("Receipts");
    const std::string unknown = "us:" + new_uuid_v4();
    // Events are built oldest first, one second apart: i = 249 is stamped 00:04:09 and has the id
    // 1249. The rows changed below are the newest five, so they land at the start of the reply.
    json rows = json::array();
    for (int i = 0; i < 250; ++i)
        rows.push_back(event(work, {{"id", 1000 + i},
                                    {"detail", {{"n", i}}},
                                    {"created_at", fmt::format("2026-03-01T00:{:02}:{:02}Z", i / 60, i % 60)}}));
    // The update replaces the whole detail, so the "n" of this row is gone. Its `toAppId` names a
    // scene that exists, which makes it the one event to gain a toAppName.
    rows[249].update({{"kind", "moved"}, {"detail", {{"fromAppId", nullptr}, {"toAppId", receipts}}}});
    rows[248].update({{"kind", "moved"}, {"detail", {{"toAppId", "bills"}}}});
    rows[247].update({{"kind", "moved"}, {"detail", {{"toAppId", unknown}}}});
    rows[246].update({{"detail", nullptr}});
    // An id far below the others on a recent event. Sorted by id it would drop out of the newest
    // 200, while by created_at it keeps its place.
    rows[245].update({{"id", 7}});
    seed_rows("work_events", rows);

    const json events = detail(work)["events"];
    ASSERT_EQ(events.size(), 200u);
    std::vector<std::string> ids;
    // Counting from 249 down to 50 gives 200 ids, and rows 0 to 49 are cut off. The ids are stored
    // as numbers but expected as texts.
    for (int i = 249; i >= 50; --i) ids.push_back(i == 245 ? "7" : std::to_string(1000 + i));
    EXPECT_EQ(values_of(events, "id"), ids);
    EXPECT_EQ(events[0]["detail"],
              (json{{"fromAppId", nullptr}, {"toAppId", receipts}, {"toAppName", "Receipts"}}));
    // An app id without the "us:" prefix gets no name. Nor does a scene id with no row behind it,
    // as the next check shows: the key is left out rather than set to null.
    EXPECT_EQ(events[1]["detail"], (json{{"toAppId", "bills"}}));
    EXPECT_EQ(events[2]["detail"], (json{{"toAppId", unknown}}));
    // A null detail becomes an empty object, so a reader of the timeline can look up keys without
    // checking for null.
    EXPECT_EQ(events[3]["detail"], json::object());
    // Index 5 is the row with i = 244, the newest one that was not altered, so it shows the plain
    // mapping of columns to reply keys.
    EXPECT_EQ(events[5], (json{{"id", "1244"},
                               {"kind", "note"},
                               {"detail", {{"n", 244}}},
                               {"actorType", "user"},
                               {"actorId", profile_id},
                               {"createdAt", events[5]["createdAt"]}}));
    EXPECT_TRUE(json_time_millis(events[5]["createdAt"]));
}

TEST_F(WorkDetail, AFailedAttachmentReadIsLoggedOnceAndShowsNone) {
    const std::string work = seed_work();
    const std::string mail = seed_linked_mail(work, {{"received_at", "2026-03-01T08:00:00Z"}});
    seed_rows("email_attachments", json::array({attachment(mail, {{"filename", "a.pdf"}})}));
    // No `times` is given here, so the fault is not limited to one hit. The reply must still be
    // 200 with the mails in place, because attachments are an optional part of it.
    standin->fault({{"path", "*/email_attachments"}, {"status", 500}});
    LogCapture log;

    const json body = detail(work);
    EXPECT_EQ(values_of(body["emails"], "id"), std::vector<std::string>{mail});
    EXPECT_EQ(body["attachments"], json::array());
    // Holds the start of the message up to the colon. The reason that follows is not fixed by this
    // test.
    const std::string line = "[WORKS] 读工作 " + work + " 的附件失败：";
    const auto lines = log.lines();
    // Counts the matching lines instead of looking for one, so a failure logged twice also fails
    // the test. The captured lines are printed when the count is wrong.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) { return l.find(line) != std::string::npos; }),
              1)
        << fmt::format("{}", fmt::join(lines, "\n"));
}

TEST_F(WorkDetail, AFailingReadIsTheReplyInTheOrderTheReadsAreAnswered) {
    const std::string work = seed_work();
    // The linked mail gives the handler an id to look up. Without it the email_messages read would
    // not be sent and its fault would never be met.
    seed_linked_mail(work, {{"received_at", "2026-03-01T08:00:00Z"}});
    // Two kinds of failure are told apart: a gateway 500 becomes a 502 with the general text,
    // while a 403 keeps its status and asks the user to sign in again.
    const json broken = {{"error", "corvane 服务出错了，请稍后再试"}};
    const json refused = {{"error", "没有权限访问这些数据，请重新登录后再试"}};
    struct Case {
        std::vector<std::string> tables;
        int fault_status;
        int status;
        json body;
    };
    const std::vector<Case> cases = {
        {{"works"}, 500, 502, broken},
        {{"works"}, 403, 403, refused},
        {{"work_emails"}, 500, 502, broken},
        {{"work_events"}, 403, 403, refused},
        {{"email_messages"}, 500, 502, broken},
        // The work's own read is answered before the links and the timeline.
        {{"work_events", "work_emails", "works"}, 403, 403, refused},
    };
    for (const auto& c : cases) {
        // These faults have no `times`, so those of the previous case are removed first. Otherwise
        // an earlier table could still fail and answer in place of the one under test.
        standin->control("DELETE", "faults");
        for (const auto& table : c.tables)
            standin->fault({{"path", "*/" + table}, {"status", c.fault_status}});
        EXPECT_EQ(detail(work, c.status), c.body) << c.tables[0];
    }

    // A work that is not there is answered before a failing link read.
    standin->control("DELETE", "faults");
    standin->fault({{"path", "*/work_emails"}, {"status", 500}});
    // The link read is set to fail, yet the reply is the 404 of the missing work and not a 502, so
    // the result of the work's own read takes precedence.
    EXPECT_EQ(detail(new_uuid_v4(), 404), (json{{"error", "工作不存在"}}));
}

TEST_F(WorkDetail, ACrashingSideReadFailsOrOnlyUndressesTheReply) {
    const std::string receipts = scene_app("Receipts");
    // The owner and the scene event give each of the two decorating reads something visible to
    // add, so the loss of either one can be seen in the reply.
    const std::string work = seed_work({{"owner_profile_id", profile_id}});
    seed_rows("work_events",
              json::array({event(work, {{"kind", "moved"}, {"detail", {{"toAppId", receipts}}}})}));

    struct Case {
        std::string_view read;
        int status;
        std::string body;  // the whole reply body for a failure
        json owner_name;
        json detail;
    };
    // A crash in the mails or the timeline read fails the whole request with its own text. The
    // other two cost just their own addition: without the decoration the owner name is null but
    // the scene name stays, and without the scene names it is the other way round.
    const std::vector<Case> cases = {
        {kWorkMailsRead, 500, R"({"error":"读工作的邮件崩溃了"})", nullptr, nullptr},
        {kWorkTimelineRead, 500, R"({"error":"读工作时间线崩溃了"})", nullptr, nullptr},
        {kWorkDecorationRead, 200, "", nullptr, {{"toAppId", receipts}, {"toAppName", "Receipts"}}},
        {kTimelineSceneNamesRead, 200, "", "Ann", {{"toAppId", receipts}}},
    };
    for (const auto& c : cases) {
        fail_inbox_read_for_tests(std::string(c.read));
        auto answer = call("GET", "works/" + work);
        // Cleared right after the call and before any check, because a failed ASSERT leaves the
        // test at once and the setting would then carry over into later tests.
        fail_inbox_read_for_tests(std::nullopt);
        ASSERT_EQ(answer.status, c.status) << c.read << " " << answer.raw.body;
        if (c.status != 200) {
            // Compared as raw text, so the failure reply may hold this one error key and nothing
            // else. There is no work in it to look at, hence the `continue`.
            EXPECT_EQ(answer.raw.body, c.body);
            continue;
        }
        EXPECT_EQ(answer.body["work"]["ownerName"], c.owner_name) << c.read;
        EXPECT_EQ(answer.body["work"]["id"], work);
        EXPECT_EQ(answer.body["events"][0]["detail"], c.detail) << c.read;
    }
}

}  // namespace
}  // namespace corvane
