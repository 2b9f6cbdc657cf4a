/*
 * Carries out one item action per request on a snapshot of the draft and the active version, both
 * loaded at the start. The entry function settles the action name, the administrator role and the
 * existence of a draft before it loads anything, then hands the snapshot to one handler. Items are
 * found by their content key, so an edit that changes the content also changes the key. Creating,
 * deleting and editing a draft item write only the draft; publishing, disabling and editing a
 * published item share one helper that gives both the content to publish and the content the draft
 * keeps.
 */
#include "api/guidance/items.h"

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "api/emails/event_writers.h"
#include "api/guidance/guidance.h"
#include "api/guidance/guidance_page.h"
#include "api/guidance/looser.h"
#include "api/guidance/publish.h"
#include "base/json_fields.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxItems = 20;
constexpr const char* kDuplicate = "已经有一条一样的资料";
constexpr const char* kNotSaved = "没保存成，请刷新后再试";

ApiError refused(int status, const char* message) { return api_error_with_status(status, message); }

// The state one request works on. The handlers take it as const and build new contents from it, so
// the draft row keeps the id and revision it was read with until the write.
struct Items {
    RequestContext context;
    nlohmann::json draft_row;
    GuidanceContent draft;
    GuidanceContent active;
    // Supplies the background, sender notes and strict preferences of a publication. It is the
    // active content when there is one, so publishing an item does not carry along draft edits to
    // those parts; a team without an active version publishes the draft's.
    GuidanceContent base;
    std::vector<std::string> published_keys;

    bool published(const std::string& key) const {
        return std::find(published_keys.begin(), published_keys.end(), key) != published_keys.end();
    }
    bool in_draft(const std::string& key) const {
        return std::any_of(draft.examples.begin(), draft.examples.end(),
                           [&](const GuidanceRule& rule) { return guidance_rule_key(rule) == key; });
    }
    // The pointer leads into `draft.examples` and holds only while that vector is left alone.
    const GuidanceRule* draft_item(const std::string& key) const {
        for (const GuidanceRule& rule : draft.examples)
            if (guidance_rule_key(rule) == key) return &rule;
        return nullptr;
    }
    // The draft also holds copies of published items, so they are taken out by key: with A and B
    // active and A, B, C in the draft, the result is C.
    std::vector<GuidanceRule> draft_only() const {
        std::vector<GuidanceRule> out;
        for (const GuidanceRule& rule : draft.examples)
            if (!published(guidance_rule_key(rule))) out.push_back(rule);
        return out;
    }
};

std::vector<GuidanceRule> followed_by(std::vector<GuidanceRule> first, const std::vector<GuidanceRule>& then) {
    first.insert(first.end(), then.begin(), then.end());
    return first;
}

ApiReply ok_reply() { return ApiReply::json({{"ok", true}}); }

// Tells three outcomes apart: a gateway error is passed on, a save that matched no row becomes a
// 409 with `lost` as its text, and a written row becomes ok.
ApiReply saved_or(const ApiResult<std::optional<nlohmann::json>>& saved, const char* lost) {
    if (!saved) return saved.error();
    if (!*saved) return refused(409, lost);
    return ok_reply();
}

// Builds the two contents of a publication. Both begin with the same published items, but the
// other parts come from `base` for the version to publish and from the draft for the one to keep.
// `published` is copied into the first and moved into the second, so the two statements cannot
// change places.
ApiReply publish_with(const Items& items, std::vector<GuidanceRule> published,
                      const std::vector<GuidanceRule>& then_draft, bool looser, bool confirm,
                      const std::function<SysTime()>& now) {
    GuidancePublication publication;
    publication.to_publish = guidance_with_rules(items.base, published);
    publication.to_keep = guidance_with_rules(items.draft, followed_by(std::move(published), then_draft));
    publication.looser = looser;
    publication.confirm_looser = confirm;
    auto done = publish_guidance_draft(items.context, items.draft_row, publication, now);
    if (!done) return done.error();
    return ok_reply();
}

ApiReply create_item(const Items& items, const nlohmann::json& body) {
    auto rule = guidance_rule_from_input(json_member(body, "example"));
    if (!rule) return refused(400, "请写这一句，告诉 AI 这类邮件以后怎么判");
    // The cap counts the whole draft, copies of published items included. It comes before the
    // duplicate check, so a repeated item sent to a draft of 20 gets this answer and not the 409.
    if (items.draft.examples.size() >= kMaxItems) return refused(400, "资料最多 20 条，请先删掉一些");
    const std::string key = guidance_rule_key(*rule);
    // Both lists are searched, because the draft and the active version are separate rows and
    // either can hold a key the other lacks.
    if (items.published(key) || items.in_draft(key)) return refused(409, kDuplicate);
    const GuidanceContent content =
        guidance_with_rules(items.draft, followed_by(items.draft.examples, {*rule}));
    auto saved = save_guidance_draft_content(items.context, items.draft_row, content);
    if (!saved) return saved.error();
    if (!*saved) return refused(409, kNotSaved);
    // Reached only when the draft was really written; a refused or lost save leaves no audit
    // entry.
    write_audit_log(items.context, "ai_guidance.save_draft", "ai_guidance_version",
                    json_text(json_member(items.draft_row, "id")).value_or(""),
                    {{"team_id", items.context.team_id},
                     {"source", "item_create"},
                     {"examples", content.examples.size()}});
    return ok_reply();
}

// Swaps the item where it stands, so the order of the list is kept.
std::vector<GuidanceRule> replaced(const std::vector<GuidanceRule>& rules, const std::string& key,
                                   const GuidanceRule& with) {
    std::vector<GuidanceRule> out = rules;
    for (GuidanceRule& rule : out)
        if (guidance_rule_key(rule) == key) rule = with;
    return out;
}

// The key decides the route: a published item is replaced in the active list and republished at
// once, any other is changed in the draft only.
ApiReply update_item(const Items& items, const std::string& key, const nlohmann::json& body,
                     const std::function<SysTime()>& now) {
    auto rule = guidance_rule_from_input(json_member(body, "example"));
    if (!rule) return refused(400, "请写这一句，告诉 AI 这类邮件以后怎么判");
    const std::string next = guidance_rule_key(*rule);
    if (items.published(key)) {
        // An edit that leaves the key as it was has nothing to publish and answers ok without a
        // write; one that lands on another published item is a duplicate.
        if (items.published(next)) return next == key ? ok_reply() : ApiReply(refused(409, kDuplicate));
        for (const GuidanceRule& only : items.draft_only())
            if (guidance_rule_key(only) == next) return refused(409, kDuplicate);
        return publish_with(items, replaced(items.active.examples, key, *rule), items.draft_only(), false,
                            false, now);
    }
    if (!items.in_draft(key)) return refused(404, "没找到这条草稿");
    // The item itself is in the draft, so without `next != key` saving it unchanged would be
    // refused as a duplicate of itself.
    if (next != key && (items.published(next) || items.in_draft(next))) return refused(409, kDuplicate);
    const GuidanceContent content = guidance_with_rules(items.draft, replaced(items.draft.examples, key, *rule));
    return saved_or(save_guidance_draft_content(items.context, items.draft_row, content), kNotSaved);
}

ApiReply delete_item(const Items& items, const std::string& key) {
    // Comes before the draft lookup because a published item can have a copy in the draft:
    // removing that copy alone would leave the item active.
    if (items.published(key)) return refused(409, "已发布的资料请先停用");
    if (!items.in_draft(key)) return refused(404, "没找到这条草稿");
    std::vector<GuidanceRule> kept = items.draft.examples;
    std::erase_if(kept, [&](const GuidanceRule& rule) { return guidance_rule_key(rule) == key; });
    return saved_or(save_guidance_draft_content(items.context, items.draft_row,
                                                guidance_with_rules(items.draft, std::move(kept))),
                    "没删除成，请刷新后再试");
}

ApiReply publish_item(const Items& items, const std::string& key, const nlohmann::json& body,
                      const std::function<SysTime()>& now) {
    const GuidanceRule* item = items.draft_item(key);
    if (item == nullptr || items.published(key)) return refused(409, "这条不是草稿，不能发布");
    // Test results are looked up by the item's own key, so a result belongs to exactly the wording
    // that was tried; an edited item has a new key and does not inherit it.
    const nlohmann::json& tests = json_member(json_member(items.draft_row, "test_summary"), "itemTests");
    const bool looser = item_test_needs_looser_confirm(json_member(tests, key.c_str()),
                                                       guidance_version_revision(items.draft_row));
    const bool confirm = looser_confirmed(json_member(body, "confirmLooser"));
    if (looser && !confirm) {
        ApiError error = refused(409, "有的邮件会判得更松，请在预览里确认后再发布");
        // Sets this 409 apart from the handler's other one, which shares its status.
        error.code = "looser_unconfirmed";
        return error;
    }
    // The item moves to the end of the published list, so it must leave the draft-only list or the
    // draft would hold it twice. With A active and A, B, C in the draft, publishing C publishes A,
    // C and keeps A, C, B.
    std::vector<GuidanceRule> remaining = items.draft_only();
    std::erase_if(remaining, [&](const GuidanceRule& rule) { return guidance_rule_key(rule) == key; });
    ApiReply reply =
        publish_with(items, followed_by(items.active.examples, {*item}), remaining, looser, confirm, now);
    if (std::holds_alternative<ApiError>(reply.form)) return reply;
    write_audit_log(items.context, "ai_guidance.publish", "ai_guidance_version",
                    json_text(json_member(items.draft_row, "id")).value_or(""),
                    {{"team_id", items.context.team_id}, {"source", "item_publish"}, {"confirm_looser", confirm}});
    return reply;
}

// Takes the item out of the published list and lets its draft copy stay behind as a draft-only
// item. With A and B active and A, B, C in the draft, disabling A publishes B and keeps B, A, C.
ApiReply disable_item(const Items& items, const std::string& key, const std::function<SysTime()>& now) {
    if (!items.published(key)) return refused(409, "这条还没发布");
    std::vector<GuidanceRule> published = items.active.examples;
    std::erase_if(published, [&](const GuidanceRule& rule) { return guidance_rule_key(rule) == key; });
    // Starts with the keys that stay published, as those already head the kept draft; each key let
    // through is added, so a repeated draft item is kept once.
    std::unordered_set<std::string> taken;
    for (const GuidanceRule& rule : published) taken.insert(guidance_rule_key(rule));
    std::vector<GuidanceRule> kept;
    for (const GuidanceRule& rule : items.draft.examples) {
        const std::string rule_key = guidance_rule_key(rule);
        if (items.published(rule_key) && rule_key != key) continue;
        if (!taken.insert(rule_key).second) continue;
        kept.push_back(rule);
    }
    return publish_with(items, std::move(published), kept, false, false, now);
}

}  // namespace

ApiReply change_guidance_items(const AppState& state, const ApiRequest& request,
                               const std::function<SysTime()>& now) {
    // Parsing is told not to throw: malformed JSON gives a discarded value, which is no object, so
    // it becomes an empty body and ends as an unknown action with 400.
    nlohmann::json body = nlohmann::json::parse(request.body, nullptr, false);
    if (!body.is_object()) body = nlohmann::json::object();
    const std::string action = json_text(json_member(body, "action")).value_or("");
    static const std::vector<std::string> kActions = {"create", "update", "delete", "publish", "disable"};
    // Checked before the context is asked for, so an unknown action is refused without touching
    // the gateway or the draft.
    if (std::find(kActions.begin(), kActions.end(), action) == kActions.end()) {
        return refused(400, "不认识这个操作");
    }
    auto context = require_guidance_admin(state);
    if (!context) return std::move(context.error());
    // Must come before the draft is loaded, since a team may not have one yet. An active version
    // is optional, and its absence is no error.
    if (auto ensured = ensure_guidance_draft(*context); !ensured) return std::move(ensured.error());
    auto draft = load_guidance_version(*context, "draft");
    if (!draft) return std::move(draft.error());
    if (!*draft) return refused(409, "没能建好草稿，请刷新后再试");
    auto active = load_guidance_version(*context, "active");
    if (!active) return std::move(active.error());

    Items items;
    items.context = std::move(*context);
    items.draft_row = std::move(**draft);
    items.draft = parse_guidance_content(json_member(items.draft_row, "content"));
    if (*active) items.active = parse_guidance_content(json_member(**active, "content"));
    items.base = *active ? items.active : items.draft;
    // Computed once from the active items, which must be parsed by then; the handlers decide
    // published or not from this list alone.
    for (const GuidanceRule& rule : items.active.examples) items.published_keys.push_back(guidance_rule_key(rule));

    if (action == "create") return create_item(items, body);
    // Every action but create, which has returned above, names an existing item, so a missing,
    // empty or non-text key is refused here once for all of them.
    const nlohmann::json& key_value = json_member(body, "key");
    if (!key_value.is_string() || key_value.get_ref<const std::string&>().empty()) {
        return refused(400, "没找到这条资料");
    }
    const std::string key = key_value.get<std::string>();
    if (action == "update") return update_item(items, key, body, now);
    if (action == "delete") return delete_item(items, key);
    if (action == "publish") return publish_item(items, key, body, now);
    return disable_item(items, key, now);
}

}  // namespace corvane
