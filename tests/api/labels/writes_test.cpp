// Catalogue writes against the gateway stand-in: create and update with the field rules and the
// role rule, delete and merge with their dry runs, and what a real change leaves behind (the
// audit entry and the local reclassification job). The stand-in checks roles itself, so no case
// passes on the client's checks alone.
#include "api/labels/writes.h"

#include <gtest/gtest.h>

#include <thread>

#include "api/labels/clear.h"
#include "support/email_world.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::EmailWorld;

// Calls the rule helpers directly, without a gateway or a database.
TEST(LabelWriteRules, ChangesCountsAndChildren) {
    // The colour and the enabled flag are equal on both sides and stay out of the result.
    // parentKey is absent afterwards and examples is absent before, so the absent side is reported
    // as null.
    const json before = {{"name", "A"}, {"color", "rose"}, {"parentKey", "p"}, {"enabled", true}};
    const json after = {{"name", "B"}, {"color", "rose"}, {"enabled", true}, {"examples", "x"}};
    EXPECT_EQ(label_changes(before, after),
              json({{"examples", {{"from", nullptr}, {"to", "x"}}},
                    {"name", {{"from", "A"}, {"to", "B"}}},
                    {"parentKey", {{"from", "p"}, {"to", nullptr}}}}));
    EXPECT_EQ(label_changes(before, before), json::object());
    EXPECT_EQ(label_changes(before, after).begin().key(), "examples");  // by name

    // Only whole numbers that fit a signed 64-bit value are taken. 18446744073709551615 is 2^64 -
    // 1 and gives 0 instead of wrapping to -1; 2.5 is not cut to 2, and the text "3" is not
    // parsed.
    const json counts = {{"neg", -4}, {"big", 18446744073709551615ull}, {"frac", 2.5},
                         {"text", "3"}, {"max", INT64_MAX}, {"n", 7}};
    for (auto [name, value] : std::vector<std::pair<const char*, std::int64_t>>{
             {"neg", -4}, {"big", 0}, {"frac", 0}, {"text", 0}, {"max", INT64_MAX}, {"n", 7}, {"none", 0}})
        EXPECT_EQ(json_i64_field(counts, name), value) << name;
    EXPECT_EQ(json_i64_field("not an object", "n"), 0);

    struct Role {
        const char* role;
        bool allowed;
    };
    // Of these roles only team_admin passes. An empty role is refused like any other, so an
    // unknown caller gains nothing.
    for (const Role& r : {Role{"team_admin", true}, Role{"member", false}, Role{"viewer", false}, Role{"", false}}) {
        auto checked = require_catalogue_admin(r.role);
        EXPECT_EQ(bool(checked), r.allowed) << r.role;
        if (!checked) {
            EXPECT_EQ(checked.error().status, 403);
            EXPECT_EQ(checked.error().message, "只有本团队管理者或账户管理员能修改分类");
        }
    }

    auto label = [](std::string key, std::optional<std::string> parent) {
        EmailLabel l;
        l.key = std::move(key);
        l.parent_key = std::move(parent);
        return l;
    };
    // A two-level tree: p has c below it, and c is a leaf.
    const std::vector<EmailLabel> tree = {label("p", std::nullopt), label("c", "p")};
    EXPECT_TRUE(label_has_children(tree, "p"));
    EXPECT_FALSE(label_has_children(tree, "c"));
}

// Runs the write routes as a team admin. Its helpers read back the three things a write can leave:
// the label row, the audit entry and the job in the local database.
class LabelWrites : public EmailWorld {
protected:
    std::string role() const override { return "team_admin"; }

    // Returns the row as the gateway stored it. The defaults can be overridden through `fields`.
    json seed_label(const std::string& key, json fields = json::object()) {
        json row = {{"organization_id", organization_id}, {"team_id", team_id}, {"key", key}, {"name", key}};
        row.update(fields);
        return standin->control("POST", "rows/email_labels", row)["rows"][0];
    }

    json label_row(const std::string& key) {
        for (const auto& row : standin->control("GET", "rows/email_labels"))
            if (row["key"] == key) return row;
        // A missing row comes back as JSON null, so a case can compare the result with nullptr to
        // check that a label is gone.
        return nullptr;
    }

    json audits() { return standin->control("GET", "rows/audit_logs"); }

    // The team's job row as (label_keys, include_untagged), or none.
    std::optional<std::pair<std::string, std::int64_t>> job() {
        // Opens its own connection on each call, so it sees what the server has stored and not
        // state held in memory. No team is filtered, which works because a case deals with one
        // team.
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare("SELECT label_keys, include_untagged FROM orl_reclassify_jobs");
        if (*stmt->step() != Stmt::Step::row) return std::nullopt;
        return std::pair{stmt->column_text(0), stmt->column_int64(1)};
    }

    // Clears the queued job so that a later check sees only what the next change queues. A failed
    // ASSERT in here leaves this helper, not the calling case.
    void drop_job() {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db->exec("DELETE FROM orl_reclassify_jobs"));
    }

    // Reports whether a write was sent, not whether it succeeded. A dry run calls the same two
    // procedures and would count as well, so this suits cases where the request must stop before
    // the gateway.
    bool gateway_wrote() {
        for (const char* method : {"POST", "PATCH", "DELETE"})
            if (!requests_to("email_labels", method).empty()) return true;
        return !standin->requests("*/rpc/delete_email_label").empty() ||
               !standin->requests("*/rpc/merge_email_labels_with_rule_evidence").empty();
    }
};

TEST_F(LabelWrites, CreateStoresTheCleanedLabelAuditsItAndQueuesTheTeam) {
    seed_label("old", {{"sort_order", 30}, {"name", "Taken"}});
    // The spaces around the name are trimmed before it is stored. The parent is named by key.
    auto made = call("POST", "email-labels", R"({"name":"  Invoices  ","parentKey":"old"})");
    ASSERT_EQ(made.status, 200) << made.raw.body;
    const json label = made.body["label"];
    EXPECT_EQ(label["name"], "Invoices");
    EXPECT_EQ(label["parentKey"], "old");
    EXPECT_EQ(label["color"], "violet");
    EXPECT_EQ(label["selfVisible"], true);
    const json row = label_row(label["key"]);
    // The highest order is 30, so the new label gets 40.
    EXPECT_EQ(row["sort_order"], 40);
    EXPECT_EQ(row["description"], "");
    EXPECT_EQ(row["created_by"], profile_id);
    // The request and the answer name the parent by key, but the row stores its id, so the key has
    // to be resolved before the insert.
    EXPECT_EQ(row["parent_id"], label_row("old")["id"]);
    ASSERT_EQ(audits().size(), 1u);
    EXPECT_EQ(audits()[0]["action"], "email_label.create");
    EXPECT_EQ(audits()[0]["changes"]["parent_key"], "old");
    EXPECT_EQ(audits()[0]["changes"]["source"], "manual");
    // A new label queues a job with an empty key list and untagged mail included, whereas a
    // changed label is named in the list.
    EXPECT_EQ(job(), (std::pair<std::string, std::int64_t>{"[]", 1}));

    // An admin's AI adjustment keeps only name, description and colour (and the parent).
    auto ai = call("POST", "email-labels",
                   json({{"name", "AI"}, {"source", "ai_adjust"}, {"color", "teal"}, {"examples", "x"},
                         {"enabled", false}, {"visibility", "members"}, {"visibleProfileIds", {profile_id}}})
                       .dump());
    ASSERT_EQ(ai.status, 200) << ai.raw.body;
    EXPECT_EQ(ai.body["label"]["color"], "teal");
    // The fields outside the permitted set are ignored, not refused: the request succeeds and they
    // keep their defaults.
    EXPECT_EQ(ai.body["label"]["examples"], "");
    EXPECT_EQ(ai.body["label"]["enabled"], true);
    EXPECT_EQ(ai.body["label"]["visibility"], "everyone");
    EXPECT_EQ(audits()[1]["changes"]["source"], "ai_adjust");
}

TEST_F(LabelWrites, CreateRefusals) {
    forget_requests();
    // An empty body is treated as one without a name, and the refusal comes before the catalogue
    // is read.
    auto empty = call("POST", "email-labels", "");
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.body["error"], "请填写分类名");
    EXPECT_TRUE(standin->requests("*/email_labels").empty());
    // The field rules run before the AI restriction.
    EXPECT_EQ(call("POST", "email-labels", R"({"name":"x","source":"ai_adjust","examples":1})").body["error"],
              "正例应当是文字");

    // The clash is found across "Ä" and "ä", so comparing names needs more than ASCII case
    // folding. The message repeats the name as the caller typed it.
    seed_label("a", {{"name", "Ärger"}});
    auto taken = call("POST", "email-labels", R"({"name":"ärger"})");
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body["error"], "已经有叫「ärger」的分类了，换个名字");
    // Taken between the read and the write: the gateway's duplicate refusal answers the same.
    standin->fault({{"path", "*/email_labels"},
                    {"method", "POST"},
                    {"times", 1},
                    {"change", {{"table", "email_labels"},
                                {"insert", {{"organization_id", organization_id}, {"team_id", team_id},
                                            {"key", "raced"}, {"name", "RACE"}}}}}});
    auto raced = call("POST", "email-labels", R"({"name":"race"})");
    EXPECT_EQ(raced.status, 409);
    EXPECT_EQ(raced.body["error"], "已经有叫「race」的分类了，换个名字");

    struct Bad {
        const char* body;
        const char* error;
    };
    // Covers a members-only label with nobody chosen or with a profile outside the team, a parent
    // that does not exist, and values of the wrong type. They are all 400, each with its own
    // message.
    for (const Bad& bad : {Bad{R"({"name":"v","visibility":"members"})", "指定成员可见时，至少要选一个人"},
                           Bad{R"({"name":"v","visibility":"members","visibleProfileIds":["x"]})",
                               "可见成员里有人已经不在本团队，请刷新后重选"},
                           Bad{R"({"name":"v","parentKey":"nope"})", "上级分类不存在，请刷新后重选"},
                           Bad{R"({"name":"v","parentKey":7})", "上级分类不对"},
                           Bad{R"({"name":[1]})", "分类名应当是文字"}}) {
        auto answer = call("POST", "email-labels", bad.body);
        EXPECT_EQ(answer.status, 400) << bad.body;
        EXPECT_EQ(answer.body["error"], bad.error) << bad.body;
    }

    json hundred = json::array();
    // 98 rows plus the two already there, "a" and the raced one, make exactly 100.
    for (int i = 0; i < 98; ++i)
        hundred.push_back({{"organization_id", organization_id}, {"team_id", team_id},
                           {"key", "k" + std::to_string(i)}, {"name", "n" + std::to_string(i)}});
    standin->control("POST", "rows/email_labels", hundred);
    // The name "n1" is taken as well, but the answer is the 400 for a full catalogue and not the
    // 409, so the cap is checked before the name.
    auto full = call("POST", "email-labels", R"({"name":"n1"})");
    EXPECT_EQ(full.status, 400);
    EXPECT_EQ(full.body["error"], "分类最多 100 个，先删掉不用的再建");
    EXPECT_EQ(standin->control("GET", "rows/email_labels").size(), 100u);
    // Seeding leaves no audit entries, so this covers every refusal above: none was audited and
    // none queued a job.
    EXPECT_TRUE(audits().empty());
    EXPECT_FALSE(job());
}

TEST_F(LabelWrites, UpdateAuditsRealChangesAndQueuesOnlyThoseThatMoveMail) {
    seed_label("top");
    // The parent is seeded first because the child's row needs its id.
    seed_label("kid", {{"parent_id", label_row("top")["id"]}, {"color", "rose"}, {"name", "Kid"}});

    // A patch that names just the label still writes updated_by but changes nothing else, so it is
    // neither audited nor queued. The key is trimmed, and the absent parentKey keeps the parent.
    auto only_key = call("PATCH", "email-labels", R"({"key":" kid "})");
    ASSERT_EQ(only_key.status, 200) << only_key.raw.body;
    EXPECT_EQ(only_key.body["label"]["parentKey"], "top");
    EXPECT_TRUE(audits().empty());
    EXPECT_FALSE(job());
    EXPECT_EQ(label_row("kid")["updated_by"], profile_id);

    // A colour does not affect which mails a label fits, so the change is audited but queues no
    // job.
    ASSERT_EQ(call("PATCH", "email-labels", R"({"key":"kid","color":"teal"})").status, 200);
    ASSERT_EQ(audits().size(), 1u);
    EXPECT_EQ(audits()[0]["changes"]["changes"], json({{"color", {{"from", "rose"}, {"to", "teal"}}}}));
    EXPECT_FALSE(job());

    // An explicit null removes the parent, while an absent field keeps it. "Kid" may become "kid"
    // because a label does not clash with its own name.
    auto moved = call("PATCH", "email-labels", R"({"key":"kid","parentKey":null,"name":"kid"})");
    ASSERT_EQ(moved.status, 200) << moved.raw.body;
    EXPECT_EQ(moved.body["label"]["parentKey"], nullptr);
    EXPECT_EQ(label_row("kid")["parent_id"], nullptr);
    EXPECT_EQ(audits()[1]["changes"]["changes"]["parentKey"], json({{"from", "top"}, {"to", nullptr}}));
    // The job names just the changed label, and untagged mail is included.
    EXPECT_EQ(job(), (std::pair<std::string, std::int64_t>{R"(["kid"])", 1}));

    // An AI adjustment leaves the colour alone.
    ASSERT_EQ(call("PATCH", "email-labels", R"({"key":"kid","color":"rose","source":"ai_adjust"})").status, 200);
    EXPECT_EQ(label_row("kid")["color"], "teal");

    struct Bad {
        const char* body;
        int status;
        const char* error;
    };
    // The third row shows the order of checks: "gone" does not exist, but the invalid colour is
    // reported first. Colours are matched with letter case, so "Rose" is refused although "rose"
    // is valid. Text that is not JSON counts as a body without a key.
    for (const Bad& bad : {Bad{"not json", 400, "缺少要修改的分类"},
                           Bad{R"({"key":"  "})", 400, "缺少要修改的分类"},
                           Bad{R"({"key":"gone","color":"Rose"})", 400, "请选择分类颜色"},
                           Bad{R"({"key":"gone"})", 404, "这个分类不存在，可能已被删除，请刷新页面"},
                           Bad{R"({"key":"kid","name":"TOP"})", 409, "已经有叫「TOP」的分类了，换个名字"},
                           Bad{R"({"key":"top","parentKey":"top"})", 400, "不能把分类归到自己下面"}}) {
        auto answer = call("PATCH", "email-labels", bad.body);
        EXPECT_EQ(answer.status, bad.status) << bad.body;
        EXPECT_EQ(answer.body["error"], bad.error) << bad.body;
    }
}

TEST_F(LabelWrites, APatchOfALabelDeletedAfterTheReadAnswers404AndLeavesNoTrace) {
    seed_label("doomed");
    // Holds the PATCH back for 1.5 seconds, which leaves time to delete the row after the client
    // has read it and before the update is applied.
    standin->fault({{"path", "*/email_labels"}, {"method", "PATCH"}, {"times", 1}, {"delayMs", 1500}});
    // Waits until the PATCH has been sent, for at most 100 times 20 ms, or 2 seconds. Deleting
    // earlier could make the client's own lookup fail, and a different path would be tested.
    std::thread remover([&] {
        for (int i = 0; i < 100 && requests_to("email_labels", "PATCH").empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        standin->control("DELETE", "rows/email_labels?key.eq=doomed");
    });
    auto answer = call("PATCH", "email-labels", R"({"key":"doomed","name":"Renamed"})");
    // Joined before the checks: destroying a thread that is still joinable ends the whole process.
    remover.join();
    // The update matches no row by then, and that has to be answered like a label that was never
    // found.
    EXPECT_EQ(answer.status, 404) << answer.raw.body;
    EXPECT_EQ(answer.body["error"], "这个分类不存在，可能已被删除，请刷新页面");
    // The audit entry and the job depend on the row actually having been changed, not on the
    // request having passed its checks.
    EXPECT_TRUE(audits().empty());
    EXPECT_FALSE(job());
}

TEST_F(LabelWrites, DeleteAndMergeCountFirstAndChangeOnlyForReal) {
    // The source is limited to the caller and the target is open to everyone, the combination that
    // produces the visibility warning below.
    seed_label("a", {{"name", "A"}, {"visibility", "members"}, {"visible_profile_ids", {profile_id}}});
    seed_label("b", {{"name", "B"}});
    seed_label("c", {{"name", "C"}});
    seed_mail({{"ai_labels", {"a"}}});
    seed_mail({{"ai_labels", {"a", "b"}}});

    auto dry = call("POST", "email-labels/merge", R"({"source":"a","target":"b","dryRun":true})");
    ASSERT_EQ(dry.status, 200) << dry.raw.body;
    // Compares the raw text because parsing would lose the field order. A position of 0 means that
    // the body starts with exactly this text.
    EXPECT_EQ(dry.raw.body.find(R"({"affected":{"emails":2,"alerts":0,"rules":0,"suggestions":0,"workflows":0},"dryRun":true,"success":true,)"),
              0u)
        << dry.raw.body;
    EXPECT_TRUE(audits().empty());
    EXPECT_FALSE(job());

    // "true" here is a string. Only the boolean asks for a dry run, so this merge is carried out.
    auto merged = call("POST", "email-labels/merge", R"({"source":" a ","target":"b","dryRun":"true"})");
    ASSERT_EQ(merged.status, 200) << merged.raw.body;
    EXPECT_EQ(merged.body["dryRun"], false);
    EXPECT_EQ(merged.body["visibilityWarning"], "源分类只给指定成员看，合并到所有人可见的目标后，这些邮件会对所有人可见");
    EXPECT_EQ(label_row("a"), nullptr);
    ASSERT_EQ(audits().size(), 1u);
    EXPECT_EQ(audits()[0]["action"], "email_label.merge");
    // The entry is filed under the target, the label that remains after the merge.
    EXPECT_EQ(audits()[0]["resource_id"], "b");
    // The audit stores a fixed code for the warning, while the answer carries the text meant for
    // the user.
    EXPECT_EQ(audits()[0]["changes"]["visibilityWarning"], "source_restricted_to_everyone");
    EXPECT_EQ(audits()[0]["changes"]["sourceName"], "A");
    EXPECT_EQ(audits()[0]["changes"]["emails"], 2);
    EXPECT_EQ(job(), (std::pair<std::string, std::int64_t>{R"(["b"])", 1}));
    // Without this, the check after the delete could be looking at the job left by the merge.
    drop_job();

    auto dry_delete = call("DELETE", "email-labels", R"({"key":"b","dryRun":true})");
    ASSERT_EQ(dry_delete.status, 200) << dry_delete.raw.body;
    // Both mails carry b after the merge. The one that already had both labels counts once.
    EXPECT_EQ(dry_delete.body["affected"]["emails"], 2);
    EXPECT_NE(label_row("b"), nullptr);
    EXPECT_EQ(audits().size(), 1u);
    auto deleted = call("DELETE", "email-labels", R"({"key":" b "})");
    ASSERT_EQ(deleted.status, 200) << deleted.raw.body;
    EXPECT_EQ(label_row("b"), nullptr);
    EXPECT_EQ(audits()[1]["action"], "email_label.delete");
    EXPECT_EQ(audits()[1]["changes"]["name"], "B");
    // The deleted key can no longer be named, so the job has an empty key list, as after a create.
    EXPECT_EQ(job(), (std::pair<std::string, std::int64_t>{"[]", 1}));

    // One-element arrays and other codes of the procedures.
    standin->script({{"name", "delete_email_label"}, {"target", "rpc"},
                     {"reply", {{"body", json::array({{{"ok", true}, {"emails", 3}}})}}}});
    auto wrapped = call("DELETE", "email-labels", R"({"key":"c","dryRun":true})");
    // The procedure reported only emails; the other counts are filled with 0. A delete has no
    // workflows count, unlike a merge.
    EXPECT_EQ(wrapped.body["affected"], json({{"alerts", 0}, {"emails", 3}, {"rules", 0}, {"suggestions", 0}}));
    // Three codes have their own answers. An unknown one such as "odd" falls back to the 404 for a
    // label that was not found.
    for (auto [code, status, error] : std::vector<std::tuple<const char*, int, const char*>>{
             {"same", 400, "不能合并到自己"},
             {"has_children", 400, "有子分类的分类不能合并，先把子分类移走或删除"},
             {"missing_target", 404, "目标分类不存在"},
             {"odd", 404, "分类不存在，可能已被删除，请刷新页面"}}) {
        // The target has to exist, so that the client's own lookup passes and the scripted reply
        // decides the answer.
        seed_label("x" + std::string(code));
        standin->script({{"name", "merge_email_labels_with_rule_evidence"}, {"target", "rpc"},
                         {"reply", {{"body", {{"merge_email_labels_with_rule_evidence", {{"ok", false}, {"error", code}}}}}}}});
        auto answer = call("POST", "email-labels/merge", json({{"source", "c"}, {"target", "x" + std::string(code)}}).dump());
        EXPECT_EQ(answer.status, status) << code;
        EXPECT_EQ(answer.body["error"], error) << code;
    }
    // Still just the real merge and the real delete: dry runs and refused merges add no entry.
    EXPECT_EQ(audits().size(), 2u);
}

TEST_F(LabelWrites, BadDeleteAndMergeBodiesWriteNothing) {
    seed_label("p");
    // p now has a child, which rules it out both for deletion and as a merge target.
    seed_label("kid", {{"parent_id", label_row("p")["id"]}});
    seed_label("q");
    forget_requests();
    struct Bad {
        const char* method;
        const char* path;
        const char* body;
        int status;
        const char* error;
    };
    // Wrong types and bodies that are not objects count as missing fields. " q" is trimmed before
    // it is compared with the source, so it is the same label. A target with children is refused
    // even though the source has none.
    const Bad bads[] = {
        {"DELETE", "email-labels", "", 400, "缺少要删除的分类"},
        {"DELETE", "email-labels", "not json", 400, "缺少要删除的分类"},
        {"DELETE", "email-labels", R"({"key":" "})", 400, "缺少要删除的分类"},
        {"DELETE", "email-labels", R"({"key":5})", 400, "缺少要删除的分类"},
        {"DELETE", "email-labels", R"({"key":"gone"})", 404, "这个分类不存在，可能已被删除，请刷新页面"},
        {"DELETE", "email-labels", R"({"key":"p"})", 400, "先把下面的子分类移走或删除，才能删除这个分类"},
        {"POST", "email-labels/merge", "[]", 400, "请选择要合并的分类和目标分类"},
        {"POST", "email-labels/merge", R"({"source":"q"})", 400, "请选择要合并的分类和目标分类"},
        {"POST", "email-labels/merge", R"({"source":"q","target":" q"})", 400, "不能合并到自己"},
        {"POST", "email-labels/merge", R"({"source":"q","target":"gone"})", 404, "分类不存在，可能已被删除，请刷新页面"},
        {"POST", "email-labels/merge", R"({"source":"q","target":"p"})", 400, "有子分类的分类不能合并，先把子分类移走或删除"},
    };
    for (const Bad& bad : bads) {
        auto answer = call(bad.method, bad.path, bad.body);
        EXPECT_EQ(answer.status, bad.status) << bad.method << " " << bad.body;
        EXPECT_EQ(answer.body["error"], bad.error) << bad.method << " " << bad.body;
    }
    // The refusals come from the client's own checks, before either procedure is called, even as a
    // dry run.
    EXPECT_FALSE(gateway_wrote());
    EXPECT_FALSE(job());
}

// The same helpers with a plain member as the caller.
class MemberLabelWrites : public LabelWrites {
protected:
    std::string role() const override { return "member"; }
};

TEST_F(MemberLabelWrites, OnlyTeamAdminsChangeTheCatalogueWhateverTheRequestSays) {
    seed_label("a");
    seed_label("b");
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        const char* error;
    };
    const char* kAdmins = "只有本团队管理者或账户管理员能修改分类";
    // Marking the request as an AI adjustment does not lift the rule, under either field name. A
    // delete is refused with a different text than the other writes, and a dry run is no
    // exception.
    const Case cases[] = {
        {"POST", "email-labels", R"({"name":"n"})", kAdmins},
        {"POST", "email-labels", R"({"name":"n","source":"ai_adjust"})", kAdmins},
        {"PATCH", "email-labels", R"({"key":"a","name":"n","source":"ai_adjust"})", kAdmins},
        {"POST", "email-labels/merge", R"({"source":"a","target":"b"})", kAdmins},
        {"POST", "email-labels/merge", R"({"source":"a","target":"b","operationSource":"ai_adjust"})", kAdmins},
        {"DELETE", "email-labels", R"({"key":"a","dryRun":true})", "只有团队管理者可以执行这个操作"},
    };
    for (const Case& c : cases) {
        auto answer = call(c.method, c.path, c.body);
        EXPECT_EQ(answer.status, 403) << c.method << " " << c.body;
        EXPECT_EQ(answer.body["error"], c.error) << c.method << " " << c.body;
    }
    EXPECT_FALSE(gateway_wrote());

    // The same rows sent with the member's token straight to the gateway are refused there too.
    RequestContext ctx = context();
    // Bypasses the routes and their role check, so the refusal can only come from the gateway. A
    // wrong role must fail there even if the client's check were skipped.
    EXPECT_FALSE(insert_returning(ctx, "email_labels",
                                  {{"organization_id", organization_id}, {"team_id", team_id}, {"key", "m"},
                                   {"name", "m"}, {"created_by", profile_id}, {"updated_by", profile_id}}));
    auto merged = rpc_or_reply(ctx, "merge_email_labels_with_rule_evidence",
                               {{"p_organization_id", organization_id}, {"p_team_id", team_id},
                                {"p_source_key", "a"}, {"p_target_key", "b"}, {"p_dry_run", false}});
    EXPECT_FALSE(merged);
    // The merge was sent as a real one, so the source still being there shows that nothing was
    // carried out.
    EXPECT_NE(label_row("a"), nullptr);
}

// The same helpers with a viewer as the caller.
class ReadOnlyLabelWrites : public LabelWrites {
protected:
    std::string role() const override { return "viewer"; }
};

TEST_F(ReadOnlyLabelWrites, TheRouterStopsAReadOnlyWriter) {
    for (const auto& [method, path] : std::vector<std::pair<const char*, const char*>>{
             {"POST", "email-labels"}, {"PATCH", "email-labels"}, {"POST", "email-labels/merge"}}) {
        // One body with the fields of all three routes, so the 403 cannot be mistaken for a
        // missing field. The text differs from the one a member gets, which shows that the
        // read-only check comes before the catalogue's own role rule.
        auto answer = call(method, path, R"({"name":"n","key":"a","source":"a","target":"b"})");
        EXPECT_EQ(answer.status, 403) << method << " " << path;
        EXPECT_EQ(answer.body["error"], "只读权限不能执行这个操作");
    }
}

}  // namespace
}  // namespace corvane
