// The list's items over loaded rows, byte for byte as the list answered before its items were
// built without copies: each scene set's compact reply text is pinned by its SHA-256, so that any
// change of order, member, type or text in any item shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "api/user_scenes/validate.h"
#include "api/user_scenes/record_views.h"
#include "base/json_dump.h"
#include "base/sha256.h"
#include "gateway/request_context.h"

namespace corvane {
namespace {

using nlohmann::json;

constexpr const char* kOrg = "6f1c2a10-0000-4000-8000-000000000001";
constexpr const char* kTeam = "6f1c2a10-0000-4000-8000-000000000002";
constexpr const char* kOtherOrg = "6f1c2a10-0000-4000-8000-000000000003";
constexpr const char* kOtherTeam = "6f1c2a10-0000-4000-8000-000000000004";

std::string fixed_id(int n) {
    char text[40];
    std::snprintf(text, sizeof text, "0b4e28ba-2fa1-41d2-883f-%012d", n);
    return text;
}

// A stored definition as the program writes it, then read back into the gateway's key order;
// `extra` adds members a hand-edited row may carry.
json stored_definition(const std::string& domain, const json& extra = json::object()) {
    json definition = {{"domains", {domain}},
                       {"senderAddresses", {"a@" + domain}},
                       {"keywords", {"Rechnung", "請求書", "facture"}},
                       {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "Betreff – kurz"}},
                                   {{"name", "due"}, {"type", "date"}, {"hint", "h"}, {"label", "Fällig"}}}},
                       {"matterKey", {"title"}},
                       {"titleTemplate", "{{title}} ✓"},
                       {"dueDateField", "due"}};
    definition.update(extra);
    return json(*validate_scene_definition(definition, false));
}

json scene(int n, const char* org, const json& team, const char* status, const json& definition,
           const json& public_version = nullptr, const std::string& name = "") {
    json row = {{"id", fixed_id(n)},          {"organization_id", org},
                {"team_id", team},            {"created_by", n % 2 ? "me" : "bob"},
                {"name", name.empty() ? "Scene " + std::to_string(n) : name},
                {"description", "d"},         {"icon", "Tags"},
                {"status", status},           {"prompt", "p"},
                {"public_version_id", public_version},
                {"created_at", "2026-01-01T00:00:00Z"},
                {"updated_at", "2026-06-01T00:00:00Z"}};
    if (!definition.is_null()) row["definition_json"] = definition;
    return row;
}

json version(int n, int scene_n, const json& definition, const std::string& name = "Published") {
    return {{"id", fixed_id(n)},       {"scene_id", fixed_id(scene_n)},
            {"version_no", n % 7},     {"name", name},
            {"description", ""},       {"icon", "Plane"},
            {"definition_json", definition},
            {"published_at", "2026-02-01T00:00:00Z"}};
}

json enable(int scene_n, const json& version_id, bool on = true) {
    return {{"team_id", kTeam},   {"scene_id", fixed_id(scene_n)}, {"enabled", on},
            {"enabled_at", "2026-03-01T00:00:00Z"}, {"version_id", version_id},
            {"enabled_by", "bob"}};
}

struct SceneSet {
    const char* name;
    std::vector<json> visible;
    std::vector<json> enables;
    std::vector<json> versions;
};

std::vector<SceneSet> scene_sets() {
    std::vector<SceneSet> sets;
    sets.push_back({"empty", {}, {}, {}});
    sets.push_back({"one", {scene(1, kOrg, kTeam, "draft", stored_definition("one.example"))}, {}, {}});
    {
        // One public scene with several versions; the space follows an older one.
        SceneSet set{"many versions", {}, {}, {}};
        set.visible.push_back(scene(10, kOtherOrg, kOtherTeam, "public", nullptr, fixed_id(103)));
        for (int v = 0; v < 4; ++v)
            set.versions.push_back(version(100 + v, 10, stored_definition("v" + std::to_string(v) + ".example"),
                                           v == 2 ? "" : "Version " + std::to_string(v)));
        set.enables.push_back(enable(10, fixed_id(101)));
        set.visible.push_back(scene(11, kOtherOrg, kOtherTeam, "public", nullptr, fixed_id(102)));
        set.visible.push_back(scene(12, kOtherOrg, kOtherTeam, "taken_down", stored_definition("own.example"),
                                    fixed_id(999)));
        set.enables.push_back(enable(12, fixed_id(999), false));
        sets.push_back(std::move(set));
    }
    {
        // The same definition under several rows and versions, repeated enable rows and repeated
        // rows: the first enable row of a scene decides.
        SceneSet set{"repeated members", {}, {}, {}};
        const json shared = stored_definition("shared.example");
        for (int i = 0; i < 3; ++i) set.visible.push_back(scene(20 + i, kOrg, kTeam, "draft", shared));
        set.visible.push_back(scene(20, kOrg, kTeam, "draft", shared));
        set.visible.push_back(scene(30, kOtherOrg, kOtherTeam, "public", nullptr, fixed_id(300)));
        set.versions.push_back(version(300, 30, shared));
        set.versions.push_back(version(300, 30, stored_definition("second.example")));
        set.enables.push_back(enable(30, fixed_id(300)));
        set.enables.push_back(enable(30, fixed_id(301), false));
        set.enables.push_back(enable(20, nullptr));
        sets.push_back(std::move(set));
    }
    {
        // Texts beyond ASCII everywhere, and a definition the validator reads as something else.
        SceneSet set{"unicode", {}, {}, {}};
        set.visible.push_back(scene(40, kOrg, kTeam, "draft",
                                    stored_definition("ünï.example", {{"doneLabel", "Erledigt ✔ 完了"}}),
                                    nullptr, "Rechnungen für Zoë 🧾"));
        json odd = stored_definition("odd.example");
        odd["unknown"] = "dropped?";
        odd["keywords"] = {"  spaced  ", "DUP", "dup", "\u00e9\u0301"};
        set.visible.push_back(scene(41, kOrg, kTeam, "draft", odd, nullptr, "名前 \"quoted\" \\ back"));
        set.visible.push_back(scene(42, kOtherOrg, kOtherTeam, "public", nullptr, fixed_id(420), "Ελληνικά"));
        set.versions.push_back(version(420, 42, stored_definition("ελ.example"), "Έκδοση ☂"));
        set.enables.push_back(enable(42, fixed_id(420)));
        sets.push_back(std::move(set));
    }
    return sets;
}

RequestContext team_context() {
    RequestContext context;
    context.profile_id = "me";
    context.organization_id = kOrg;
    context.team_id = kTeam;
    context.role = "member";
    return context;
}

TEST(SceneListItems, EachSceneSetListsTheBytesItListedBefore) {
    // Taken from the list as it was built before it moved rows and skipped re-encoding.
    const char* expected[] = {
        "eef46741adfc3a9f76294d3b78f37a45f113092ac9d44ee77c7a038a88ff09a1",  // empty
        "a6c156cc4db91441eb8bc59ced5c3b18396f6731584961a2cddc8c1b46b4dc8f",  // one
        "90d5b2439dcd9061f54cc70c23e0f6cbac0ceb56c0bf58fbbdffea913de7324d",  // many versions
        "ca3775f5b12cfb68308d9793f1ef614a7cc425825f2f75576d6f3d2d07f84885",  // repeated members
        "fe90337b7cf926d7b8b878721a21ff99e9282a5c79d4cc185330b933a77e0953",  // unicode
    };
    const RequestContext context = team_context();
    std::size_t n = 0;
    for (const SceneSet& set : scene_sets()) {
        std::vector<const json*> visible;
        for (const json& row : set.visible) visible.push_back(&row);
        // Twice: the first list reads each definition, the second finds it read.
        for (int round = 0; round < 2; ++round) {
            nlohmann::ordered_json body = nlohmann::ordered_json::object();
            body["items"] = build_scene_items(context, visible, set.enables, set.versions);
            const std::string text = dump_json_compact(body);
            EXPECT_EQ(sha256_hex(text), expected[n]) << set.name << " round " << round << ": " << text;
            // The list's answer writes each definition straight as text: the same bytes.
            nlohmann::ordered_json written = nlohmann::ordered_json::object();
            written["items"] = build_written_scene_items(context, visible, set.enables, set.versions);
            EXPECT_EQ(dump_json_compact(written), text) << set.name << " round " << round;
        }
        ++n;
    }
}

}  // namespace
}  // namespace corvane
