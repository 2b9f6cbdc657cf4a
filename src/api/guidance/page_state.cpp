/*
 * Turns stored guidance version rows and team data into the JSON the guidance page reads.
 * get_guidance_page makes its gateway reads one after another and returns the first failure as the
 * reply, except for the member names, whose loss only blanks the creator and publisher. Each
 * version row goes through guidance_version_view, which asks publish_block what stands in the way
 * of publishing and takes the wording from kBlocks. The same table backs guidance_block_error, so
 * the page and a refused publish show the same code and text.
 */
#include "api/guidance/page_state.h"

#include <fmt/format.h>

#include <optional>
#include <utility>

#include "api/guidance/guidance.h"
#include "api/guidance/guidance_page.h"
#include "api/guidance/looser.h"
#include "api/inbox/list.h"
#include "api/labels/catalogue.h"
#include "api/labels/visibility.h"
#include "base/json_fields.h"
#include "base/logging.h"
#include "gateway/failures.h"

namespace corvane {

namespace {

// Plain pointers to string literals, which live as long as the program, so a reference to an entry
// never dangles.
struct BlockText {
    const char* code;
    const char* text;
};

// The first entry doubles as the fallback of block_of, so not_found has to stay at the front.
// publish_block yields only the three codes in the middle; the other two serve callers of
// guidance_block_error.
constexpr BlockText kBlocks[] = {
    {"not_found", "没找到这份草稿，请刷新页面"},
    {"not_draft", "这个版本已经发布过了，请刷新页面"},
    {"not_tested", "还没拿邮件看过效果。请先至少选一封，看判断会怎么变"},
    {"changed_after_test", "看完之后补充又改过了，请再看一遍，再让新邮件用上"},
    {"looser_unconfirmed", "有的邮件会判得更松，请先勾选确认，再让新邮件用上"},
};

const BlockText& block_of(std::string_view code) {
    for (const BlockText& block : kBlocks)
        if (code == block.code) return block;
    // Reached for a code that no entry carries, for example one named by the publish procedure but
    // absent from this table.
    return kBlocks[0];
}

// Converts the value to ordered_json, the type the page's views are built in, without checking
// what kind of value the column holds.
nlohmann::ordered_json copied(const nlohmann::json& row, const char* key) {
    return nlohmann::ordered_json(json_member(row, key));
}

// Gives null both when the column holds no text and when the id is not in `names`, as after a
// failed name read; the page sees no difference between the two.
nlohmann::ordered_json member_name(const nlohmann::json& row, const char* key,
                                   const GuidanceMemberNames& names) {
    const nlohmann::json& id = json_member(row, key);
    if (!id.is_string()) return nullptr;
    auto it = names.find(id.get<std::string>());
    return it == names.end() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(it->second);
}

// The publish block of a row, none when it could be published as it stands.
std::optional<std::string_view> publish_block(const nlohmann::json& row, std::int64_t revision) {
    // The first obstacle found wins, so a published row is not_draft even if it was never tested.
    // With tested_revision 3, a row at revision 3 passes and one at revision 4 gives
    // changed_after_test. A looser judgement is no block here; guidance_version_view reports it
    // separately.
    const nlohmann::json& status = json_member(row, "status");
    if (!status.is_string() || status.get_ref<const std::string&>() != "draft") return "not_draft";
    const nlohmann::json& tested_revision = json_member(row, "tested_revision");
    // Either half of the mark missing counts as untested, so a revision without a time is not
    // enough.
    if (json_member(row, "tested_at").is_null() || tested_revision.is_null()) return "not_tested";
    if (!json_integer_equals(tested_revision, revision)) return "changed_after_test";
    return std::nullopt;
}

// The type test has to come first, because get_ref throws on a value that is not a string.
bool page_state_non_empty_text(const nlohmann::json& value) {
    return value.is_string() && !value.get_ref<const std::string&>().empty();
}

}  // namespace

ApiError guidance_block_error(std::string_view code) {
    const BlockText& block = block_of(code);
    ApiError error = api_error_with_status(409, block.text);
    // Taken from the table and not from the argument, so an unknown code leaves as not_found
    // together with the matching text.
    error.code = block.code;
    return error;
}

// ordered_json keeps keys in insertion order, so the sequence of assignments is the order the page
// receives. The block is worked out once and feeds four fields, which therefore cannot contradict
// each other.
nlohmann::ordered_json guidance_version_view(const nlohmann::json& row, const GuidanceMemberNames& names) {
    const std::int64_t revision = guidance_version_revision(row);
    const auto block = publish_block(row, revision);
    nlohmann::ordered_json view;
    view["id"] = copied(row, "id");
    view["versionNo"] = copied(row, "version_no");
    view["status"] = copied(row, "status");
    view["revision"] = copied(row, "revision");
    // Parsed and written out again instead of copied, so the page gets the shape
    // guidance_content_to_json produces and not the raw column.
    view["content"] = nlohmann::ordered_json(
        guidance_content_to_json(parse_guidance_content(json_member(row, "content"))));
    view["notes"] = copied(row, "notes");
    view["sourceVersionId"] = copied(row, "source_version_id");
    view["createdAt"] = copied(row, "created_at");
    view["createdBy"] = member_name(row, "created_by", names);
    view["updatedAt"] = copied(row, "updated_at");
    view["publishedAt"] = copied(row, "published_at");
    view["publishedBy"] = member_name(row, "published_by", names);
    view["retiredAt"] = copied(row, "retired_at");
    view["testedAt"] = copied(row, "tested_at");
    // True only when nothing blocks publishing: an active row is blocked by not_draft and shows
    // false even if it carries a current test.
    view["testedUpToDate"] = !block.has_value();
    view["publishBlock"] = block ? nlohmann::ordered_json(std::string(*block)) : nlohmann::ordered_json(nullptr);
    view["publishBlockMessage"] =
        block ? nlohmann::ordered_json(block_of(*block).text) : nlohmann::ordered_json(nullptr);
    // draft_looser_needs_confirm expects a current test, and the absent block is what establishes
    // that. A draft at revision 4 tested at 3 shows false here, with changed_after_test as its
    // block.
    view["looserNeedsConfirm"] = !block && draft_looser_needs_confirm(row, revision);
    view["test"] = copied(row, "test_summary");
    return view;
}

// Gathers the author ids of all rows first, so that one lookup serves every version. The pointers
// are dereferenced unchecked, so none may be null.
GuidanceMemberNames load_guidance_member_names(const RequestContext& context,
                                               const std::vector<const nlohmann::json*>& versions) {
    std::vector<std::string> ids;
    for (const nlohmann::json* row : versions) {
        for (const char* key : {"created_by", "published_by"}) {
            if (auto id = json_text(json_member(*row, key))) ids.push_back(std::move(*id));
        }
    }
    GuidanceMemberNames names;
    if (ids.empty()) return names;
    GatewayQuery base;
    // The page passes at most two versions with two ids each, so four profiles at most, well under
    // this limit.
    base.query_param("select", "id,display_name,email").query_param_number("limit", 100);
    auto rows = gateway_get_by_ids(context, "profiles", "id", ids, base);
    if (!rows) {
        log_line("[AI-GUIDANCE] 读取成员名字失败：" + rows.error().message);
        // The empty map lets the page load with null names instead of failing as a whole.
        return names;
    }
    for (const auto& row : *rows) {
        auto id = json_text(json_member(row, "id"));
        if (!id) continue;
        const nlohmann::json& display = json_member(row, "display_name");
        const nlohmann::json& email = json_member(row, "email");
        // An empty display name falls through to the email. The fixed text stands for a profile
        // that was found with neither, while an id without a profile row gets no entry and shows
        // as null.
        names[*id] = page_state_non_empty_text(display) ? display.get<std::string>()
                     : page_state_non_empty_text(email) ? email.get<std::string>()
                                                        : std::string("未知成员");
    }
    return names;
}

nlohmann::ordered_json value_label_list(const std::vector<std::pair<const char*, const char*>>& pairs) {
    // Made an array explicitly, because a default-constructed JSON value is null and an empty
    // table would then be sent as null.
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& [value, label] : pairs) {
        nlohmann::ordered_json entry;
        entry["value"] = value;
        entry["label"] = label;
        list.push_back(std::move(entry));
    }
    return list;
}

nlohmann::ordered_json action_type_options() {
    return value_label_list({{"reply_required", "需回信"},
                             {"action_required", "需内部动作"},
                             {"fyi", "仅知会"},
                             {"noise", "营销与自动通知"}});
}

nlohmann::ordered_json importance_options() {
    return value_label_list({{"urgent", "紧急"}, {"high", "重要"}, {"medium", "普通"}, {"low", "低"}});
}

nlohmann::ordered_json guidance_limits_json() {
    nlohmann::ordered_json limits;
    limits["background"] = 1000;
    limits["legacyBackground"] = 2000;
    limits["senderNotes"] = 50;
    limits["senderNote"] = 300;
    limits["strictPrefs"] = 500;
    limits["examples"] = 20;
    limits["exampleSubject"] = 200;
    limits["exampleNote"] = 300;
    limits["injectedExamples"] = 5;
    limits["injectionTotal"] = 3000;
    return limits;
}

ApiReply get_guidance_page(const AppState& state) {
    auto context = gateway_request_context(state);
    if (!context) return std::move(context.error());
    GatewayQuery team_query;
    team_query.query_param("select", "id,name,team_type").query_filter("id", "eq", context->team_id);
    auto team = select_one_or_reply(*context, "teams", team_query);
    if (!team) return std::move(team.error());
    auto active = load_guidance_version(*context, "active");
    // There are two layers here: the outer result fails when the read does, while the inner
    // optional is empty when no such version exists, which is a normal state and becomes null in
    // the reply.
    if (!active) return std::move(active.error());
    auto draft = load_guidance_version(*context, "draft");
    if (!draft) return std::move(draft.error());
    // Only the total is used, so the query selects nothing but the id.
    GatewayQuery pending = scope_filter(*context);
    pending.query_param("select", "id").query_filter("status", "eq", "pending");
    auto waiting = gateway_select_with_total(*context->tables, context->access_token,
                                             "ai_guidance_suggestions", pending);
    if (!waiting) return map_gateway_error(std::move(waiting.error()));
    auto catalogue = fetch_team_labels(*context);
    if (!catalogue) return std::move(catalogue.error());

    // The pointers aim into `active` and `draft`, which must not be moved from or reset until the
    // names are loaded.
    std::vector<const nlohmann::json*> versions;
    if (*active) versions.push_back(&**active);
    if (*draft) versions.push_back(&**draft);
    const GuidanceMemberNames names = load_guidance_member_names(*context, versions);

    // Labels leave in two forms, these five-field rules and the `labels` entry further down. Each
    // passes its own visibility filter for this profile, so a change to what a caller may see has
    // to hold for both.
    nlohmann::ordered_json rules = nlohmann::ordered_json::array();
    for (const EmailLabel* label : labels_visible_to_profile(*catalogue, context->profile_id)) {
        nlohmann::ordered_json rule;
        rule["key"] = label->key;
        rule["name"] = label->name;
        rule["description"] = label->description;
        rule["enabled"] = label->enabled;
        rule["color"] = label->color;
        rules.push_back(std::move(rule));
    }
    // A team row that was not found becomes an empty object, so the copies below still have an
    // object to read. The id comes from the request context and is present either way.
    const nlohmann::json team_row = *team ? **team : nlohmann::json::object();
    nlohmann::ordered_json team_json;
    team_json["id"] = context->team_id;
    team_json["name"] = copied(team_row, "name");
    team_json["teamType"] = copied(team_row, "team_type");

    nlohmann::ordered_json reply;
    reply["team"] = std::move(team_json);
    // Only the exact role team_admin sets canManage, while canAct follows role_can_act;
    // canManageTenant is false for every caller.
    reply["canManage"] = context->role == "team_admin";
    reply["canAct"] = role_can_act(*context);
    reply["canManageTenant"] = false;
    reply["labelRules"] = std::move(rules);
    reply["active"] = *active ? guidance_version_view(**active, names) : nlohmann::ordered_json(nullptr);
    reply["draft"] = *draft ? guidance_version_view(**draft, names) : nlohmann::ordered_json(nullptr);
    reply["pendingSuggestions"] = *waiting;
    reply["rescreenLimit"] = 200;
    reply["testLimit"] = 5;
    reply["limits"] = guidance_limits_json();
    reply["actionTypes"] = action_type_options();
    reply["importances"] = importance_options();
    reply["labels"] = nlohmann::ordered_json(filter_labels_visible_to_profile(*catalogue, context->profile_id));
    reply["suggestionKinds"] = value_label_list({{"action_type", "要不要处理判错了"},
                                                 {"importance", "重要性判错了"},
                                                 {"labels", "分类判错了"},
                                                 {"finance_amount", "金额读错了"},
                                                 {"other", "其它"}});
    return ApiReply::json_record(std::move(reply));
}

}  // namespace corvane
