#include "api/attachment_passwords/remembered_passwords.h"

#include <gtest/gtest.h>

#include "support/mailbox_world.h"

namespace corvane {
namespace {

// The name serves both as the table and as the `resource_type` expected in the audit rows.
constexpr const char* kTable = "attachment_password_memory";

// The fixture logs nobody in: each test calls `enter` with its role before it seeds, since the
// seeded rows take the current organization, team and user.
class RememberedPasswords : public test_support::MailboxWorld {
protected:
    // Builds a complete row from defaults, lets `values` override single fields, and returns its
    // id. By default the row belongs to the current user, has no mailbox or keyword, and was never
    // used.
    std::string remembered(const nlohmann::json& values) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"organization_id", organization_id},
                              {"team_id", team_id},
                              {"sender_domain", "bank.example"},
                              {"mailbox_id", nullptr},
                              {"filename_keyword", nullptr},
                              {"hit_count", 0},
                              {"created_by", profile_id},
                              {"created_at", "2026-01-01T00:00:00.000Z"}};
        // Replaces whole top-level fields, so a test can also set one to null, or move the row to
        // another team or creator.
        row.update(values);
        seed_rows(kTable, row);
        return row["id"];
    }

    Answer patch(const nlohmann::json& body) {
        return call("PATCH", "mailboxes/attachment-passwords", body.dump());
    }

    // Gives JSON null when the id is gone, so a comparison on a field of a deleted row fails
    // instead of reading some other row.
    nlohmann::json stored(const std::string& id) {
        for (const auto& row : rows_of(kTable)) {
            if (row["id"] == id) return row;
        }
        return nullptr;
    }
};

// One row for each way a mailbox address or creator name can be resolved or missing, plus a row of
// another team that must stay out of the list.
TEST_F(RememberedPasswords, ListsWithMailboxAddressesAndCreatorNames) {
    enter("team_admin");
    const std::string mailbox = seed_mailbox("ann@example.com");
    auto [bob, bob_token] = other_user("bob@example.com", "member");
    // A profile with neither name nor address. It is a member of the team, so the missing name is
    // the only thing wrong with it.
    seed_rows("profiles", {{"id", "p-blank"}});
    standin->control("POST", "memberships", {{"profile_id", "p-blank"}, {"organization_id", organization_id},
                                             {"team_id", team_id}, {"role", "member"}});
    // The creation times fall from 4 to 1 January across the four rows, which makes the expected
    // order of the list certain: newest first.
    const std::string own = remembered({{"mailbox_id", mailbox}, {"filename_keyword", "invoice"},
                                        {"hit_count", 3}, {"last_used_at", "2026-01-05T00:00:00.000Z"},
                                        {"created_at", "2026-01-04T00:00:00.000Z"}});
    // The count 1.5 is no whole number and is expected to be listed as 0.
    const std::string wide = remembered({{"created_by", bob}, {"hit_count", 1.5}, {"sender_domain", "w.example"}, {"created_at", "2026-01-03T00:00:00.000Z"}});
    // Points at a mailbox that does not exist. It is still listed, with a null address, but drops
    // out once the list is narrowed to a real mailbox.
    const std::string gone = remembered({{"mailbox_id", new_uuid_v4()}, {"created_by", "p-blank"},
                                         {"created_at", "2026-01-02T00:00:00.000Z"}});
    const std::string nobody = remembered({{"created_by", nullptr}, {"sender_domain", "n.example"}, {"created_at", "2026-01-01T00:00:00.000Z"}});
    remembered({{"team_id", new_uuid_v4()}});  // another space's row

    auto all = call("GET", "mailboxes/attachment-passwords");
    ASSERT_EQ(all.status, 200) << all.body;
    EXPECT_EQ(all.body["canManage"], true);
    const auto& items = all.body["passwords"];
    ASSERT_EQ(items.size(), 4u);
    // The full object is compared for one row, which pins the field names and shows that the
    // stored `created_by` id is replaced by a display name.
    EXPECT_EQ(items[0], nlohmann::json({{"id", own}, {"senderDomain", "bank.example"},
                                        {"filenameKeyword", "invoice"}, {"mailboxId", mailbox},
                                        {"mailboxEmail", "ann@example.com"}, {"hitCount", 3},
                                        {"lastUsedAt", "2026-01-05T00:00:00.000Z"},
                                        {"createdAt", "2026-01-04T00:00:00.000Z"}, {"createdBy", "Ann"},
                                        {"canDelete", true}}));
    // Bob is listed by his address, the profile without name or address by a fixed text, and a row
    // without a creator by null.
    EXPECT_EQ(items[1]["createdBy"], "bob@example.com");
    EXPECT_EQ(items[1]["hitCount"], 0);
    EXPECT_EQ(items[1]["mailboxId"], nullptr);
    EXPECT_EQ(items[2]["mailboxEmail"], nullptr);
    EXPECT_EQ(items[2]["createdBy"], "未知成员");
    EXPECT_EQ(items[3]["createdBy"], nullptr);
    for (const auto& item : items) EXPECT_EQ(item["canDelete"], true);

    // Narrowing keeps the rows of that mailbox and also those bound to no mailbox. Only the row of
    // the other mailbox goes.
    auto narrowed = call("GET", "mailboxes/attachment-passwords?mailboxId=" + mailbox);
    std::vector<std::string> ids;
    for (const auto& item : narrowed.body["passwords"]) ids.push_back(item["id"]);
    EXPECT_EQ(ids, (std::vector<std::string>{own, wide, nobody}));

    // Empties the request log, so that the check at the end sees nothing but the next call.
    standin->control("DELETE", "requests");
    std::string hyphenless = mailbox;
    std::erase(hyphenless, '-');
    // An id without its hyphens is not accepted as one: the answer is an empty list and the table
    // is never asked.
    auto odd = call("GET", "mailboxes/attachment-passwords?mailboxId=" + hyphenless);
    EXPECT_EQ(odd.status, 200);
    EXPECT_EQ(odd.body["passwords"], nlohmann::json::array());
    EXPECT_TRUE(standin->requests("*/attachment_password_memory").empty());
    (void)gone;
}

// Access as a plain member: its own row may be changed, another member's may not. It is checked
// twice, first at the route and then at the gateway with the users' own tokens.
TEST_F(RememberedPasswords, AMemberChangesOnlyWhatItRemembered) {
    enter("member");
    auto [bob, bob_token] = other_user("bob@example.com", "member");
    // Dated one day after the default, so it is listed first and the indexes 0 and 1 below are
    // certain.
    const std::string own = remembered({{"created_at", "2026-01-02T00:00:00.000Z"}});
    const std::string bobs = remembered({{"created_by", bob}, {"sender_domain", "shop.example"}});
    auto list = call("GET", "mailboxes/attachment-passwords");
    EXPECT_EQ(list.body["canManage"], false);
    EXPECT_EQ(list.body["passwords"][0]["canDelete"], true);
    EXPECT_EQ(list.body["passwords"][1]["canDelete"], false);

    auto edit = patch({{"id", bobs}, {"filenameKeyword", "x"}});
    EXPECT_EQ(edit.status, 403);
    EXPECT_EQ(edit.body["error"], "只有团队管理者或记住它的人可以修改");
    auto removal = call("DELETE", "mailboxes/attachment-passwords?id=" + bobs);
    EXPECT_EQ(removal.status, 403);
    EXPECT_EQ(removal.body["error"], "只有团队管理者或记住它的人可以删除");
    EXPECT_EQ(patch({{"id", own}, {"filenameKeyword", "mine"}}).status, 200);

    // The gateway holds the same line: Ann's token cannot touch Bob's row, a read-only user none.
    auto [eve, eve_token] = other_user("eve@example.com", "viewer");
    // A token of Ann's own is fetched, so that the next calls go to the gateway directly and pass
    // by the route's checks.
    auto tokens = standin->control("POST", "tokens", {{"email", email}});
    const std::string ann_token = tokens[0]["access_token"];
    EXPECT_EQ(gateway_status("DELETE", std::string(kTable) + "?id.eq=" + bobs, ann_token), 403);
    EXPECT_EQ(gateway_status("PATCH", std::string(kTable) + "?id.eq=" + bobs, ann_token, {{"filename_keyword", "x"}}), 403);
    // Eve fails on a row the member Ann has just edited with success.
    EXPECT_EQ(gateway_status("DELETE", std::string(kTable) + "?id.eq=" + own, eve_token), 403);
    EXPECT_EQ(rows_of(kTable).size(), 2u);
    // The keyword from the permitted edit is still there, and both rows are left after the refused
    // calls.
    EXPECT_EQ(stored(own)["filename_keyword"], "mine");
}

// Each bad body must be refused without a request to the password table, so the order of checks
// matters as much as the answers.
TEST_F(RememberedPasswords, AnUpdateBodyIsCheckedBeforeAnythingIsRead) {
    enter("team_admin");
    const std::string id = remembered(nlohmann::json::object());
    // The limit is counted in characters. Each of these takes three bytes in UTF-8, so the 100
    // allowed ones make 300 bytes and a limit in bytes would refuse them.
    std::string hundred;
    for (int i = 0; i < 100; ++i) hundred += "票";
    struct Case {
        const char* name;
        std::string body;
        int status;
        const char* error;
    };
    // A body that cannot be read is treated like one without an id and gives 404. The number as
    // keyword comes with an id no row has, yet answers 400, so the keyword is checked before the
    // row is looked up.
    const Case cases[] = {
        {"no body", "", 404, "没找到这条记住的密码"},
        {"not JSON", "{", 404, "没找到这条记住的密码"},
        {"id missing", R"({"filenameKeyword":"x"})", 404, "没找到这条记住的密码"},
        {"id without hyphens", nlohmann::json{{"id", std::string(32, 'a')}}.dump(), 404, "没找到这条记住的密码"},
        {"a number as keyword", nlohmann::json{{"id", new_uuid_v4()}, {"filenameKeyword", 5}}.dump(), 400,
         "文件名关键词应当是文字"},
        {"101 characters", nlohmann::json{{"id", id}, {"filenameKeyword", hundred + "票"}}.dump(), 400,
         "文件名关键词最多 100 字"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears the log for each case, and with it the requests made for the case before.
        standin->control("DELETE", "requests");
        auto answer = call("PATCH", "mailboxes/attachment-passwords", c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body["error"], c.error);
        EXPECT_TRUE(standin->requests("*/attachment_password_memory").empty());
    }
    // 103 characters with the blanks and exactly 100 without them: the length is measured after
    // trimming.
    auto accepted = patch({{"id", id}, {"filenameKeyword", "  " + hundred + " "}});
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(stored(id)["filename_keyword"], hundred);
}

// An edit compares the tidied new keyword with the stored one, and only a difference leads to a
// write and an audit row.
TEST_F(RememberedPasswords, AKeywordEditWritesOnlyRealChangesAndAuditsThem) {
    enter("team_admin");
    const std::string id = remembered({{"filename_keyword", "invoice"}});
    // Differs only by control characters and blanks: nothing is written, nothing audited.
    EXPECT_EQ(patch({{"id", id}, {"filenameKeyword", " in\x01voice\x7f "}}).status, 200);
    EXPECT_EQ(patch({{"id", id}, {"filenameKeyword", "invoice"}}).status, 200);
    // One read for each of the two edits: with nothing to change, the search for a duplicate is
    // skipped as well.
    EXPECT_EQ(methods("*/attachment_password_memory"), (std::vector<std::string>{"GET", "GET"}));
    EXPECT_TRUE(rows_of("audit_logs").empty());

    // Blanks alone trim down to nothing, which clears the keyword to null instead of storing an
    // empty text.
    auto cleared = patch({{"id", id}, {"filenameKeyword", "   "}});
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_TRUE(stored(id)["filename_keyword"].is_null());
    // A UTC time with milliseconds, such as 2026-01-05T00:00:00.000Z, has 24 characters. The
    // seeded row had no `updated_at`.
    EXPECT_EQ(stored(id)["updated_at"].get<std::string>().size(), 24u);
    auto audits = rows_of("audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["action"], "attachment_password.update");
    EXPECT_EQ(audits[0]["resource_type"], kTable);
    EXPECT_EQ(audits[0]["resource_id"], id);
    // The audit row keeps both the old and the new keyword, and the domain and mailbox that say
    // which password it was.
    EXPECT_EQ(audits[0]["changes"], nlohmann::json({{"sender_domain", "bank.example"}, {"mailbox_id", nullptr},
                                                    {"filename_keyword_from", "invoice"},
                                                    {"filename_keyword_to", nullptr}}));
    // A stored empty keyword with no new one is a change: it is written as null.
    const std::string empty = remembered({{"sender_domain", "e.example"}, {"filename_keyword", ""}});
    EXPECT_EQ(patch({{"id", empty}, {"filenameKeyword", nullptr}}).status, 200);
    EXPECT_TRUE(stored(empty)["filename_keyword"].is_null());
    // The step from empty text to null is audited too, which brings the total to two.
    EXPECT_EQ(rows_of("audit_logs").size(), 2u);
}

// Two rows of one sender domain and mailbox may not share a keyword. The route looks for a clash
// first, and the table's own rule catches one that appears after that look; the user reads the
// same text either way.
TEST_F(RememberedPasswords, AKeywordThatWouldDuplicateAnotherRowIsAConflict) {
    enter("team_admin");
    const std::string id = remembered({{"filename_keyword", "a"}});
    remembered({{"filename_keyword", "taken"}});
    const char* kConflict = "这个发件域已经有一条同样文件名条件的密码了，请换个关键词或先删掉那条";
    auto checked = patch({{"id", id}, {"filenameKeyword", "taken"}});
    EXPECT_EQ(checked.status, 409);
    EXPECT_EQ(checked.body["error"], kConflict);
    // Two reads and no write: the first finds the row, the second finds the one that already has
    // the keyword.
    EXPECT_EQ(methods("*/attachment_password_memory"), (std::vector<std::string>{"GET", "GET"}));

    // Another client takes "late" between the check and the write: the gateway's 23505.
    standin->fault({{"path", "*/attachment_password_memory"}, {"method", "PATCH"}, {"times", 1},
                    {"change", {{"table", kTable},
                                {"insert", {{{"organization_id", organization_id}, {"team_id", team_id},
                                             {"sender_domain", "bank.example"}, {"mailbox_id", nullptr},
                                             {"filename_keyword", "late"}}}}}}});
    // The search for a duplicate finds nothing, since the rival row is only inserted when the
    // PATCH arrives. The write itself then fails.
    auto raced = patch({{"id", id}, {"filenameKeyword", "late"}});
    EXPECT_EQ(raced.status, 409);
    EXPECT_EQ(raced.body["error"], kConflict);
    EXPECT_EQ(stored(id)["filename_keyword"], "a");
    // Neither attempt changed the row, so neither may leave an audit entry.
    EXPECT_TRUE(rows_of("audit_logs").empty());
}

// After the delete, the audit row is the only place that still tells what was removed, so its
// keyword and use count are checked as well.
TEST_F(RememberedPasswords, ADeleteRemovesTheRowAndAuditsWhatItWas) {
    enter("team_admin");
    const std::string id = remembered({{"filename_keyword", "k"}, {"hit_count", 7}});
    // A well-formed id that matches no row and a missing id, below, get the same 404.
    auto missing = call("DELETE", "mailboxes/attachment-passwords?id=" + new_uuid_v4());
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body["error"], "没找到这条记住的密码");
    EXPECT_EQ(call("DELETE", "mailboxes/attachment-passwords").status, 404);
    auto answer = call("DELETE", "mailboxes/attachment-passwords?id=" + id);
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_TRUE(rows_of(kTable).empty());
    auto audits = rows_of("audit_logs");
    ASSERT_EQ(audits.size(), 1u);
    EXPECT_EQ(audits[0]["action"], "attachment_password.delete");
    EXPECT_EQ(audits[0]["changes"], nlohmann::json({{"sender_domain", "bank.example"}, {"mailbox_id", nullptr},
                                                    {"filename_keyword", "k"}, {"hit_count", 7}}));

    standin->reset();
    enter("viewer");
    // No row has this id, yet the answer is 403 and not 404: a read-only role is turned away
    // before the row is looked for.
    auto viewer = call("DELETE", "mailboxes/attachment-passwords?id=" + new_uuid_v4());
    EXPECT_EQ(viewer.status, 403);
    EXPECT_EQ(viewer.body["error"], "只读权限不能执行这个操作");
}

}  // namespace
}  // namespace corvane
