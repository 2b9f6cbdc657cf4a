// Read marks through the router against the stand-in: the first mark, a change, the race on the
// first mark, the whole inbox, refused mails and unreadable bodies.
#include "api/emails/read_marks.h"

#include <gtest/gtest.h>

#include "support/email_world.h"

namespace corvane {
namespace {

using test_support::EmailWorld;

using ReadMarks = EmailWorld;

nlohmann::json marks_of(test_support::Standin& standin, const std::string& mail) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& row : standin.control("GET", "rows/email_read_states"))
        if (row["email_message_id"] == mail) out.push_back(row);
    return out;
}

TEST_F(ReadMarks, TheFirstMarkMakesTheRowAndLaterOnesChangeIt) {
    const std::string mail = seed_mail();
    // Only the id is sent: a missing isRead counts as true, as the answer below shows.
    auto first = call("PATCH", "emails", nlohmann::json{{"id", mail}}.dump());
    ASSERT_EQ(first.status, 200) << first.raw.body;
    EXPECT_EQ(first.raw.body, R"({"isRead":true,"success":true})");
    auto marks = marks_of(*standin, mail);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]["organization_id"], organization_id);
    EXPECT_EQ(marks[0]["profile_id"], profile_id);
    EXPECT_EQ(marks[0]["is_read"], true);
    // Both times must come from one reading of the clock; two separate readings could differ and
    // fail this.
    EXPECT_EQ(marks[0]["read_at"], marks[0]["updated_at"]);
    EXPECT_TRUE(parse_rfc3339(marks[0]["read_at"].get<std::string>()));

    // An explicit markAllRead of false still takes the single-mail path, so the id and isRead
    // beside it are obeyed.
    auto unread = call("PATCH", "emails", nlohmann::json{{"id", mail}, {"isRead", false},
                                                         {"markAllRead", false}}.dump());
    ASSERT_EQ(unread.status, 200) << unread.raw.body;
    EXPECT_EQ(unread.body["isRead"], false);
    marks = marks_of(*standin, mail);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_EQ(marks[0]["is_read"], false);
    // Marking unread clears the time instead of leaving the old one behind.
    EXPECT_TRUE(marks[0]["read_at"].is_null());
    // Counted over both calls: the first mark inserted its row, so the one PATCH belongs to the
    // second.
    EXPECT_EQ(requests_to("email_read_states", "PATCH").size(), 1u);
}

TEST_F(ReadMarks, ARowMadeInBetweenEndsInAChange) {
    const std::string mail = seed_mail();
    // Another request of the member's makes the row just before this one's insert arrives.
    standin->fault({{"path", "*/email_read_states"},
                    {"method", "POST"},
                    {"times", 1},
                    {"change",
                     {{"table", "email_read_states"},
                      {"insert",
                       {{"organization_id", organization_id},
                        {"email_message_id", mail},
                        {"profile_id", profile_id},
                        {"is_read", false}}}}}});
    // No row exists when the request starts, so it tries an insert. The fault puts in a row with
    // is_read false just ahead of it, and the insert then has to give way to a change of that row.
    auto answer = call("PATCH", "emails", nlohmann::json{{"id", mail}, {"isRead", true}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    // One POST and one PATCH: the insert is not tried again after the collision.
    EXPECT_EQ(requests_to("email_read_states", "POST").size(), 1u);
    EXPECT_EQ(requests_to("email_read_states", "PATCH").size(), 1u);
    auto marks = marks_of(*standin, mail);
    ASSERT_EQ(marks.size(), 1u);
    // The competing row said false, so true here proves that this request's value was written over
    // it.
    EXPECT_EQ(marks[0]["is_read"], true);
}

TEST_F(ReadMarks, MarkAllReadCallsTheProcedure) {
    const std::string a = seed_mail(), b = seed_mail();
    // markAllRead wins over the id and isRead sent with it: the answer carries no isRead, and both
    // mails end up read although false was asked for one.
    auto answer = call("PATCH", "emails",
                       nlohmann::json{{"markAllRead", true}, {"id", a}, {"isRead", false}}.dump());
    ASSERT_EQ(answer.status, 200) << answer.raw.body;
    EXPECT_EQ(answer.raw.body, R"({"success":true})");
    const auto calls = standin->requests("*/rpc/mark_inbox_read");
    ASSERT_EQ(calls.size(), 1u);
    // The whole body is compared, so p_mailbox_id has to be sent as an explicit null; leaving the
    // key out would fail.
    EXPECT_EQ(calls[0]["body"], (nlohmann::json{{"p_organization_id", organization_id},
                                                {"p_team_id", team_id},
                                                {"p_profile_id", profile_id},
                                                {"p_mailbox_id", nullptr}}));
    EXPECT_EQ(marks_of(*standin, a)[0]["is_read"], true);
    EXPECT_EQ(marks_of(*standin, b)[0]["is_read"], true);
}

TEST_F(ReadMarks, AMailOutsideTheLiveSpaceIsRefusedAndNothingWritten) {
    const std::string binned = seed_mail({{"deleted_at", "2026-03-01T08:00:00.000Z"}});
    const std::string elsewhere = seed_mail({{"team_id", new_uuid_v4()}});
    // A deleted mail, another team's mail, an unknown UUID and an id that is no UUID all get the
    // same 404 and text, so the answer does not reveal which case applied.
    for (const std::string& id : {binned, elsewhere, new_uuid_v4(), std::string("local-9")}) {
        auto answer = call("PATCH", "emails", nlohmann::json{{"id", id}}.dump());
        EXPECT_EQ(answer.status, 404) << id;
        EXPECT_EQ(answer.raw.body, R"({"error":"邮件不存在或无权查看"})") << id;
    }
    EXPECT_TRUE(standin->control("GET", "rows/email_read_states").empty());
    // Not even a lookup of existing marks is made: the mail is checked before its marks are
    // touched.
    EXPECT_TRUE(requests_to("email_read_states", "GET").empty());
}

TEST_F(ReadMarks, UnreadableBodiesLoseTheId) {
    const std::string mail = seed_mail();
    // In order: empty, not JSON, a numeric id, the id key given twice, and a good id beside an
    // isRead of the wrong type. The last shows that one bad field discards the whole body, valid
    // id included.
    for (const std::string& body :
         {std::string(), std::string("not json"), std::string(R"({"id":5})"),
          R"({"id":")" + mail + R"(","id":")" + mail + R"("})",
          R"({"id":")" + mail + R"(","isRead":"yes"})"}) {
        auto answer = call("PATCH", "emails", body);
        EXPECT_EQ(answer.status, 400) << body;
        EXPECT_EQ(answer.raw.body, R"({"error":"缺少邮件 ID"})") << body;
    }
    EXPECT_TRUE(standin->control("GET", "rows/email_read_states").empty());
}

TEST(ReadMarksWithoutGateway, TheContextsErrorComesFirst) {
    // A default state has no gateway, and the request has no body either. Getting 503 and not the
    // 400 for a missing id shows that the context is checked before the body is read.
    const AppState bare;
    ApiRequest request;
    auto answer = build_response(set_email_read(bare, request, [] { return SysTime{}; }));
    EXPECT_EQ(answer.status, 503);
}

}  // namespace
}  // namespace corvane
