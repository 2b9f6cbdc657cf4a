// The access rules of scenes and the page's item, over a grid of spaces, roles, tenant roles,
// rows of this space, another space of the organisation or another organisation, creators,
// statuses, enable rows and loaded versions. The list steps over loaded rows, and the works side's
// name rules. No gateway here: the loaders are tested against the stand-in in listing_test.cpp.
#include "api/user_scenes/records.h"

#include <gtest/gtest.h>

#include "api/team_assign/scene_versions.h"
#include "api/user_scenes/record_views.h"
#include "api/user_scenes/validate.h"
#include "api/works/scene_names.h"

namespace corvane {
namespace {

using nlohmann::json;

// The ids are short words because these tests call the rules directly and compare plain text. Rows
// combine them freely, for example the team "sales" under the other organisation, to show that a
// matching team alone is not enough.
const std::string kOrg = "org";
const std::string kOtherOrg = "other-org";
const std::string kPersonal = "personal-team";
const std::string kSales = "sales";
const std::string kSupport = "support";  // another team space of the same organisation
const std::string kMe = "me";
const std::string kBob = "bob";

enum class SceneSpace { personal, sales };

// A definition that passes the validator, claiming mail of `domain`.
json records_definition(const std::string& domain) {
    return {{"domains", {domain}},
            {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}}}},
            {"matterKey", {"title"}}};
}

// The caller is kMe in every context. The personal space has a team id of its own, while rows of
// that space carry a null team_id, so the rules cannot find them by comparing the two team ids.
RequestContext context(SceneSpace space, std::string role = "member",
                       std::string tenant_role = "") {
    RequestContext c;
    c.profile_id = kMe;
    c.organization_id = kOrg;
    c.team_id = space == SceneSpace::personal ? kPersonal : kSales;
    c.is_personal = space == SceneSpace::personal;
    c.role = std::move(role);
    c.tenant_role = std::move(tenant_role);
    return c;
}

// A scene row; `team` null for a scene of the organisation's personal space.
json scene(const std::string& org, const json& team, const std::string& creator = kMe,
           const std::string& status = "draft", const json& public_version = nullptr) {
    // The id is the same for each row and matches the one in enable(). That suits tests of a
    // single scene; the list tests replace it, because they need to tell the rows apart.
    return {{"id", "11111111-1111-4111-8111-111111111111"},
            {"organization_id", org},
            {"team_id", team},
            {"created_by", creator},
            {"name", "Row name"},
            {"description", "Row description"},
            {"icon", "Tags"},
            {"status", status},
            {"prompt", "Row prompt"},
            {"definition_json", records_definition("row.example.com")},
            {"public_version_id", public_version},
            {"created_at", "2026-01-01T00:00:00Z"},
            {"updated_at", "2026-01-02T00:00:00Z"}};
}

// Both arguments are JSON rather than bool and string, so that a test can pass the text "true" or
// a number as version and check that neither is accepted.
json enable(const json& enabled, const json& version_id = nullptr) {
    return {{"scene_id", "11111111-1111-4111-8111-111111111111"},
            {"enabled", enabled},
            {"enabled_at", "2026-01-03T00:00:00Z"},
            {"version_id", version_id}};
}

TEST(SceneAccess, RowInCurrentSpace) {
    struct Case {
        SceneSpace space;
        json row;
        bool in_space;
    };
    // The organisation has to match in both kinds of space. In the personal space the row must
    // then have no team, and in a team space its team must be the current one. The organisation is
    // compared strictly, so a missing or null one matches nothing.
    const Case cases[] = {
        {SceneSpace::personal, scene(kOrg, nullptr), true},
        {SceneSpace::personal, scene(kOrg, kSales), false},
        {SceneSpace::personal, scene(kOtherOrg, nullptr), false},
        {SceneSpace::sales, scene(kOrg, kSales), true},
        {SceneSpace::sales, scene(kOrg, nullptr), false},
        {SceneSpace::sales, scene(kOrg, kSupport), false},
        {SceneSpace::sales, scene(kOtherOrg, kSales), false},
        // A team_id that is not text counts as no team; an organisation that is not text as none.
        {SceneSpace::personal,
         [] {
             json r = scene(kOrg, nullptr);
             r["team_id"] = 7;
             return r;
         }(),
         true},
        {SceneSpace::personal,
         [] {
             json r = scene(kOrg, nullptr);
             r.erase("organization_id");
             return r;
         }(),
         false},
        {SceneSpace::sales,
         [] {
             json r = scene(kOrg, kSales);
             r["organization_id"] = nullptr;
             return r;
         }(),
         false},
        {SceneSpace::personal, json(5), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(row_in_current_space(context(c.space), c.row), c.in_space) << c.row.dump();
    }
}

TEST(SceneAccess, CanManageScene) {
    struct Case {
        SceneSpace space;
        std::string role, tenant_role, creator;
        bool manages;
    };
    // In the personal space everyone manages, whatever the role or creator. In a team space one of
    // three things is enough: being the creator, even as a viewer, being team_admin, or being
    // owner or admin of the tenant. A tenant role of "member" adds nothing.
    const Case cases[] = {
        {SceneSpace::personal, "viewer", "", kBob, true},
        {SceneSpace::personal, "member", "member", kBob, true},
        {SceneSpace::sales, "member", "", kMe, true},
        {SceneSpace::sales, "viewer", "", kMe, true},
        {SceneSpace::sales, "member", "", kBob, false},
        {SceneSpace::sales, "member", "member", kBob, false},
        {SceneSpace::sales, "team_admin", "", kBob, true},
        {SceneSpace::sales, "member", "owner", kBob, true},
        {SceneSpace::sales, "member", "admin", kBob, true},
        {SceneSpace::sales, "viewer", "admin", kBob, true},
    };
    for (const Case& c : cases) {
        // The row is a sales scene even for the personal cases, so their result comes from the
        // caller's space and not from the row's team.
        EXPECT_EQ(can_manage_scene(context(c.space, c.role, c.tenant_role), scene(kOrg, kSales, c.creator)),
                  c.manages)
            << c.role << "/" << c.tenant_role << "/" << c.creator;
    }
}

TEST(SceneAccess, HiddenFromSpace) {
    struct Case {
        SceneSpace space;
        json row;
        bool enabled_here, hidden;
    };
    // Within the organisation a scene of another space is hidden unless it is public or enabled
    // here. The creator does not help: the caller's own draft from the personal space is hidden in
    // sales. The status "tenant" does not open a scene either, as the last case shows.
    const Case cases[] = {
        // Another organisation's scenes are judged by the caller, never hidden here.
        {SceneSpace::sales, scene(kOtherOrg, kSales, kBob, "draft"), false, false},
        {SceneSpace::sales, scene(kOrg, kSales, kBob, "draft"), false, false},
        {SceneSpace::sales, scene(kOrg, kSupport, kBob, "draft"), false, true},
        {SceneSpace::sales, scene(kOrg, kSupport, kBob, "taken_down"), false, true},
        {SceneSpace::sales, scene(kOrg, kSupport, kBob, "public"), false, false},
        {SceneSpace::sales, scene(kOrg, kSupport, kBob, "draft"), true, false},
        {SceneSpace::sales, scene(kOrg, nullptr, kMe, "draft"), false, true},
        {SceneSpace::personal, scene(kOrg, nullptr, kBob, "draft"), false, false},
        {SceneSpace::personal, scene(kOrg, kSales, kMe, "tenant"), false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scene_hidden_from_space(context(c.space), c.row, c.enabled_here), c.hidden)
            << c.row.dump() << " enabled here " << c.enabled_here;
    }
}

TEST(SceneAccess, ShownVersionId) {
    struct Case {
        SceneSpace space;
        json row;
        std::optional<json> enable;
        std::optional<std::string> shown;
    };
    const json own = scene(kOrg, kSales, kMe, "public", "v1");
    const json foreign = scene(kOtherOrg, "t", kBob, "public", "v1");
    const json never_published = scene(kOtherOrg, "t", kBob, "draft");
    // A scene of the current space has no shown version. Outside it, the followed version counts
    // when enabled is the boolean true and version_id is text; otherwise the public version is
    // used. So enable("true", "v2") and enable(true, 2) both give "v1". With no public version
    // either, the result is empty.
    const Case cases[] = {
        {SceneSpace::sales, own, enable(true, "v2"), std::nullopt},
        {SceneSpace::sales, own, std::nullopt, std::nullopt},
        {SceneSpace::sales, foreign, enable(true, "v2"), "v2"},
        {SceneSpace::sales, foreign, enable(true), "v1"},
        {SceneSpace::sales, foreign, enable(false, "v2"), "v1"},
        {SceneSpace::sales, foreign, enable("true", "v2"), "v1"},
        {SceneSpace::sales, foreign, enable(true, 2), "v1"},
        {SceneSpace::sales, foreign, std::nullopt, "v1"},
        {SceneSpace::sales, never_published, std::nullopt, std::nullopt},
        {SceneSpace::sales, never_published, enable(false, "v2"), std::nullopt},
        {SceneSpace::sales, never_published, enable(true, "v2"), "v2"},
        // A scene of the personal space seen from a team space of the organisation is outside.
        {SceneSpace::sales, scene(kOrg, nullptr, kMe, "public", "v1"), enable(true, "v2"), "v2"},
    };
    for (const Case& c : cases) {
        // A null pointer stands for a scene without an enable row, which is a different input from
        // a row with enabled false.
        const json* e = c.enable ? &*c.enable : nullptr;
        EXPECT_EQ(shown_version_id(context(c.space), c.row, e), c.shown)
            << c.row.dump() << " " << (e ? e->dump() : "no enable row");
    }
}

TEST(SceneAccess, Origin) {
    struct Case {
        SceneSpace space;
        json row;
        std::string_view origin;
    };
    // "mine" takes two things: the row lies in the current space and the caller made it. Anything
    // else of the organisation is a colleague's, and the rest is community. The creator is not
    // enough there: a row of the other organisation made by kMe is still community.
    const Case cases[] = {
        {SceneSpace::personal, scene(kOrg, nullptr, kMe), "mine"},
        {SceneSpace::personal, scene(kOrg, nullptr, kBob), "colleague"},
        {SceneSpace::sales, scene(kOrg, kSales, kMe), "mine"},
        {SceneSpace::sales, scene(kOrg, kSales, kBob), "colleague"},
        // Made by the caller, but in another space of the organisation: a colleague's.
        {SceneSpace::sales, scene(kOrg, nullptr, kMe), "colleague"},
        {SceneSpace::sales, scene(kOrg, kSupport, kMe), "colleague"},
        {SceneSpace::sales, scene(kOtherOrg, kSales, kMe), "community"},
        {SceneSpace::personal, json::array(), "community"},
    };
    for (const Case& c : cases) EXPECT_EQ(scene_origin(context(c.space), c.row), c.origin) << c.row.dump();
}

TEST(SceneItem, KeysInOrderAndAnyRowShape) {
    // A row that is not even an object must still give a complete item, so the page can rely on
    // the keys. Here the row is the number 5, with no enable row and no version.
    const auto item = user_scene_item(context(SceneSpace::personal), json(5), nullptr, nullptr);
    std::vector<std::string> keys;
    for (auto it = item.begin(); it != item.end(); ++it) keys.push_back(it.key());
    // The order is part of the check. A plain json object sorts its keys by name, so the item has
    // to be of a type that keeps the order of insertion.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "appId", "name", "description", "icon", "status",
                                              "prompt", "canEnable", "definition", "createdBy",
                                              "createdAt", "updatedAt", "canEdit", "enabled",
                                              "enabledAt", "versionId", "publicVersionId", "origin",
                                              "mine", "hasUpdate"}));
    // The id falls back to an empty string where the other copied values become null, because
    // appId is built from it: "us:" plus nothing gives "us:".
    EXPECT_EQ(item["id"], "");
    EXPECT_EQ(item["appId"], "us:");
    for (const char* key : {"name", "description", "icon", "status", "prompt", "createdBy",
                            "createdAt", "updatedAt", "enabledAt", "versionId", "publicVersionId"})
        EXPECT_TRUE(item[key].is_null()) << key;
    // Without a stored definition the item carries the normalised form of null. It has no domains,
    // so canEnable is false.
    EXPECT_EQ(item["definition"], normalize_stored_definition(nullptr));
    EXPECT_FALSE(item["canEnable"]);
    EXPECT_EQ(item["origin"], "community");

    // Stored values keep their JSON type, whatever it is.
    json odd = scene(kOrg, nullptr);
    // The id is the exception to copying: the number 42 is not text, so it becomes an empty
    // string, while created_at keeps its 17 and name its false.
    odd["id"] = 42;
    odd["status"] = json::array({"public"});
    odd["created_at"] = 17;
    odd["name"] = false;
    const auto copied = user_scene_item(context(SceneSpace::personal), odd, nullptr, nullptr);
    EXPECT_EQ(copied["id"], "");
    EXPECT_EQ(json(copied["status"]), json::array({"public"}));
    EXPECT_EQ(copied["createdAt"], 17);
    EXPECT_EQ(copied["name"], false);
}

TEST(SceneItem, ShownContentComesFromTheVersionOutsideTheSpace) {
    // The empty description is deliberate: an empty text in the version gives way to the row's
    // own. The version has no prompt at all, so that comes from the row too.
    const json version = {{"id", "v1"},
                          {"name", "Version name"},
                          {"description", ""},
                          {"icon", "Plane"},
                          {"definition_json", records_definition("version.example.com")}};
    const json foreign = scene(kOtherOrg, "t", kBob, "public", "v1");
    const auto item = user_scene_item(context(SceneSpace::sales), foreign, nullptr, &version);
    EXPECT_EQ(item["name"], "Version name");
    EXPECT_EQ(item["description"], "Row description");
    EXPECT_EQ(item["icon"], "Plane");
    EXPECT_EQ(item["prompt"], "Row prompt");
    EXPECT_EQ(json(item["definition"]["domains"]), json::array({"version.example.com"}));
    // canEnable follows the definition that is shown, here the version's with its one domain. The
    // version without a definition below turns it to false, although the row's own definition has
    // a domain.
    EXPECT_TRUE(item["canEnable"]);
    EXPECT_FALSE(item["enabled"]);
    EXPECT_FALSE(item["canEdit"]);
    EXPECT_EQ(item["origin"], "community");

    // A version of a scene outside the space without a definition shows the fallback (no
    // domains), not the row's working copy.
    const json bare = {{"id", "v1"}, {"name", ""}};
    const auto bare_item = user_scene_item(context(SceneSpace::sales), foreign, nullptr, &bare);
    EXPECT_EQ(bare_item["name"], "Row name");
    EXPECT_FALSE(bare_item["canEnable"]);

    // The space's own scene shows its working copy whatever version is handed in.
    const auto own =
        user_scene_item(context(SceneSpace::sales), scene(kOrg, kSales), nullptr, &version);
    // The same version as above is handed in, so the row's name and domain can only appear because
    // the scene lies in the current space.
    EXPECT_EQ(own["name"], "Row name");
    EXPECT_EQ(json(own["definition"]["domains"]), json::array({"row.example.com"}));
}

TEST(SceneItem, CanEditEnabledAndHasUpdate) {
    struct Case {
        const char* name;
        RequestContext context;
        json row;
        std::optional<json> enable;
        bool can_edit, enabled, has_update;
    };
    // canEdit takes a scene of this space as well as the right to manage it: a creator who is even
    // team admin and tenant owner cannot edit from another space. hasUpdate needs a public scene
    // from outside, switched on, whose followed version differs from the public one. "v1" against
    // "v2" is an update; taking the scene down or switching it off ends that.
    const Case cases[] = {
        {"own, made by me", context(SceneSpace::sales), scene(kOrg, kSales, kMe), std::nullopt,
         true, false, false},
        {"own, a member's", context(SceneSpace::sales), scene(kOrg, kSales, kBob), std::nullopt,
         false, false, false},
        {"own, read-only creator", context(SceneSpace::sales, "viewer"), scene(kOrg, kSales, kMe),
         std::nullopt, true, false, false},
        {"own, team admin", context(SceneSpace::sales, "team_admin"), scene(kOrg, kSales, kBob),
         std::nullopt, true, false, false},
        {"own, tenant owner", context(SceneSpace::sales, "member", "owner"),
         scene(kOrg, kSales, kBob), std::nullopt, true, false, false},
        {"own, tenant admin", context(SceneSpace::sales, "member", "admin"),
         scene(kOrg, kSales, kBob), std::nullopt, true, false, false},
        {"personal space, anyone's", context(SceneSpace::personal, "viewer"),
         scene(kOrg, nullptr, kBob), std::nullopt, true, false, false},
        {"creator outside the space", context(SceneSpace::sales, "team_admin", "owner"),
         scene(kOrg, nullptr, kMe), std::nullopt, false, false, false},
        {"follows the current version", context(SceneSpace::sales),
         scene(kOtherOrg, "t", kBob, "public", "v1"), enable(true, "v1"), false, true, false},
        {"follows an older version", context(SceneSpace::sales),
         scene(kOtherOrg, "t", kBob, "public", "v2"), enable(true, "v1"), false, true, true},
        {"older version, taken down", context(SceneSpace::sales),
         scene(kOtherOrg, "t", kBob, "taken_down", "v2"), enable(true, "v1"), false, true, false},
        {"older version, switched off", context(SceneSpace::sales),
         scene(kOtherOrg, "t", kBob, "public", "v2"), enable(false, "v1"), false, false, false},
        {"no followed version", context(SceneSpace::sales),
         scene(kOtherOrg, "t", kBob, "public", "v2"), enable(true), false, true, false},
        {"never published", context(SceneSpace::sales), scene(kOtherOrg, "t", kBob, "public"),
         enable(true, "v1"), false, true, false},
        {"own scene, older version", context(SceneSpace::sales),
         scene(kOrg, kSales, kMe, "public", "v2"), enable(true, "v1"), true, true, false},
        {"enabled as text", context(SceneSpace::sales), scene(kOtherOrg, "t", kBob, "public", "v2"),
         enable("true", "v1"), false, false, false},
    };
    for (const Case& c : cases) {
        const json* e = c.enable ? &*c.enable : nullptr;
        // No version is passed, so the three flags must follow from the row, the enable row and
        // the caller alone.
        const auto item = user_scene_item(c.context, c.row, e, nullptr);
        EXPECT_EQ(item["canEdit"], c.can_edit) << c.name;
        EXPECT_EQ(item["enabled"], c.enabled) << c.name;
        EXPECT_EQ(item["hasUpdate"], c.has_update) << c.name;
        EXPECT_EQ(item["mine"], item["origin"] == "mine") << c.name;
        // The time and the version are copied from the enable row even when it is switched off, so
        // they do not tell whether the scene is enabled. Without an enable row both are null.
        EXPECT_EQ(json(item["enabledAt"]), e ? (*e)["enabled_at"] : json()) << c.name;
        EXPECT_EQ(json(item["versionId"]), e ? (*e)["version_id"] : json()) << c.name;
    }
}

// The list steps over loaded rows, in the shapes the edge cases give.
TEST(SceneListSteps, SelectionVersionsAndItems) {
    // The steps run in the order a list needs them: gather the listed ids, find the enabled scenes
    // still missing, add the fetched ones, choose the visible rows, collect their version ids, and
    // build the items.
    const RequestContext sales = context(SceneSpace::sales);
    auto row = [](std::string id, const std::string& org, const json& team, std::string status,
                  const json& public_version = nullptr) {
        json r = scene(org, team, kBob, status, public_version);
        r["id"] = std::move(id);
        return r;
    };
    // The bare number stands for a stored row of the wrong shape. It must keep its place in the
    // list and not stop the steps.
    const std::vector<json> own = {row("own-1", kOrg, kSales, "public", "v-own"), json(3)};
    const std::vector<json> community = {
        row("own-1", kOrg, kSales, "public", "v-own"),      // the same scene again: listed once
        row("own-old", kOrg, kSales, "public"),             // the space's, not among the 25: dropped
        row("colleague", kOrg, kSupport, "public", "v-c"),
        row("foreign", kOtherOrg, "t", "public", "v-f"),
    };
    // One enable row per edge case: "gone" has no scene to fetch, "off" is switched off, 9 is not
    // a text id, and "taken" appears twice with different versions, to show which row counts.
    const std::vector<json> enables = {
        {{"scene_id", "own-old"}, {"enabled", true}, {"version_id", "v-x"}},
        {{"scene_id", "foreign"}, {"enabled", false}, {"version_id", "v-old"}},
        {{"scene_id", "gone"}, {"enabled", true}, {"version_id", nullptr}},
        {{"scene_id", "taken"}, {"enabled", true}, {"version_id", "v-t"}},
        {{"scene_id", "off"}, {"enabled", false}},
        {{"scene_id", 9}, {"enabled", true}},
        {{"scene_id", "taken"}, {"enabled", true}, {"version_id", "v-later"}},
    };
    SceneIdSet listed;
    collect_listed_scene_ids(own, community, listed);
    // "own-old" and "foreign" are already listed, "off" is not enabled and 9 is not text, so all
    // of them are left out. Duplicates are kept: "taken" comes back once for each of its enable
    // rows.
    EXPECT_EQ(missing_enabled_scene_ids(enables, listed),
              (std::vector<std::string>{"gone", "taken", "taken"}));

    const std::vector<json> fetched = {row("taken", kOtherOrg, "t", "taken_down", "v-t")};
    // A second set with the ids of the space's own rows. listed cannot be reused, since it holds
    // the ids of the community rows as well.
    SceneIdSet own_ids;
    collect_listed_scene_ids(own, {}, own_ids);
    // The result points to the rows instead of copying them, so own, community and fetched must
    // stay alive and unchanged while visible is in use.
    const auto visible = select_visible_scenes(sales, own, community, fetched, own_ids);
    std::vector<json> visible_ids;
    for (const json* r : visible) visible_ids.push_back(r->is_object() ? (*r)["id"] : *r);
    // The order is own, community, fetched. "gone" is simply absent, because no row was fetched
    // for it.
    EXPECT_EQ(json(visible_ids), json({"own-1", 3, "colleague", "foreign", "taken"}));

    // For each visible scene the followed version comes first and then the public one, each id
    // once. "foreign" gives "v-old" and "v-f" although it is switched off. "taken" gives a single
    // "v-t", since both ids are equal, and "v-later" is missing because the first enable row of a
    // scene counts.
    EXPECT_EQ(collect_shown_version_ids(sales, visible, enables),
              (std::vector<std::string>{"v-own", "v-c", "v-old", "v-f", "v-t"}));

    const std::vector<json> versions = {{{"id", "v-f"}, {"name", "Foreign v"}},
                                        {{"id", "v-t"}, {"name", "Taken v"}}};
    const auto items = build_scene_items(sales, visible, enables, versions);
    ASSERT_EQ(items.size(), 5u);
    // The item of the bare number: without an id its appId is just the prefix.
    EXPECT_EQ(items[1]["appId"], "us:");
    EXPECT_EQ(items[3]["name"], "Foreign v") << "a switched-off row shows the public version";
    EXPECT_FALSE(items[3]["enabled"]);
    // The followed version is still reported, although the name shown comes from "v-f".
    EXPECT_EQ(items[3]["versionId"], "v-old");
    EXPECT_EQ(items[4]["name"], "Taken v");
    EXPECT_TRUE(items[4]["enabled"]);
    // The scene is taken down and its followed version is also the public one; each of these alone
    // rules out an update.
    EXPECT_FALSE(items[4]["hasUpdate"]);
}

TEST(SceneListSteps, OldOwnScenesAreFetchedAndNeverShowAVersion) {
    const RequestContext sales = context(SceneSpace::sales);
    auto row = [](std::string id, const std::string& org, const json& team, std::string status,
                  const json& public_version = nullptr) {
        json r = scene(org, team, kBob, status, public_version);
        r["id"] = std::move(id);
        return r;
    };
    // The own scene has both a public version and a followed one, so there are two versions whose
    // names could wrongly replace the row's.
    const std::vector<json> own = {row("own-new", kOrg, kSales, "public", "v-own")};
    const std::vector<json> community = {row("no-version", kOtherOrg, "t", "public", "v-public"),
                                         row("bare", kOtherOrg, "t", "public")};
    const std::vector<json> enables = {
        {{"scene_id", "own-new"}, {"enabled", true}, {"version_id", "v-own-followed"}},
        {{"scene_id", "own-draft"}, {"enabled", true}, {"version_id", "v-draft"}},
        {{"scene_id", "no-version"}, {"enabled", true}},
        {{"scene_id", "bare"}, {"enabled", true}, {"version_id", nullptr}},
    };
    SceneIdSet listed;
    collect_listed_scene_ids(own, community, listed);
    // A switched-on draft of the space beyond its newest scenes is fetched by id.
    EXPECT_EQ(missing_enabled_scene_ids(enables, listed), std::vector<std::string>{"own-draft"});
    const std::vector<json> fetched = {row("own-draft", kOrg, kSales, "draft", "v-draft-public")};
    SceneIdSet own_ids;
    collect_listed_scene_ids(own, {}, own_ids);
    const auto visible = select_visible_scenes(sales, own, community, fetched, own_ids);
    ASSERT_EQ(visible.size(), 4u);
    EXPECT_EQ((*visible[3])["id"], "own-draft") << "listed after the community scenes";

    // The versions of the two own scenes are loaded on purpose, under names of their own. If they
    // were absent, "Row name" could also be the fallback for a missing version and would prove
    // nothing.
    const std::vector<json> versions = {{{"id", "v-own"}, {"name", "Own v"}},
                                        {{"id", "v-own-followed"}, {"name", "Own followed"}},
                                        {{"id", "v-draft"}, {"name", "Draft v"}},
                                        {{"id", "v-draft-public"}, {"name", "Draft public"}},
                                        {{"id", "v-public"}, {"name", "Public v"}}};
    const auto items = build_scene_items(sales, visible, enables, versions);
    ASSERT_EQ(items.size(), 4u);
    // Scenes of the space show their own row, whatever the enable row and public version say.
    EXPECT_EQ(items[0]["name"], "Row name");
    EXPECT_EQ(items[3]["name"], "Row name");
    EXPECT_TRUE(items[3]["enabled"]);
    // Outside the space: no followed version id shows the public version; with neither, the row.
    EXPECT_EQ(items[1]["name"], "Public v");
    EXPECT_EQ(items[2]["name"], "Row name");
}

TEST(SceneListSteps, EnabledEntriesAndDisplayNames) {
    const RequestContext sales = context(SceneSpace::sales);
    // These rows hold just the five fields given here, without status or creator, so the name
    // steps must manage without the rest.
    auto row = [](std::string id, const std::string& org, const json& team, const json& name,
                  const json& public_version = nullptr) {
        return json{{"id", std::move(id)}, {"organization_id", org}, {"team_id", team},
                    {"name", name}, {"public_version_id", public_version}};
    };
    const std::vector<json> scenes = {
        row("own", kOrg, kSales, "Own now", "v-own"),
        row("follows", kOtherOrg, "t", "Follows row", "v-public"),
        row("fallback", kOtherOrg, "t", "Fallback row", "v-public2"),
        row("empty-name", kOtherOrg, "t", "Empty row", "v-empty"),
        row("nothing", kOtherOrg, "t", "Nothing row"),
        row("nameless", kOrg, kSales, nullptr),
    };
    // The followed version differs in each case: loaded for "own" and "follows", not loaded for
    // "fallback" and "nothing", and not given for the last three. "not-loaded" has no scene row at
    // all.
    const std::vector<json> enabled = {
        {{"scene_id", "own"}, {"enabled", true}, {"version_id", "v-own-old"}},
        {{"scene_id", "follows"}, {"enabled", true}, {"version_id", "v-old"}},
        {{"scene_id", "fallback"}, {"enabled", true}, {"version_id", "v-missing"}},
        {{"scene_id", "empty-name"}, {"enabled", true}},
        {{"scene_id", "nothing"}, {"enabled", true}, {"version_id", "v-missing"}},
        {{"scene_id", "nameless"}, {"enabled", true}},
        {{"scene_id", "not-loaded"}, {"enabled", true}},
    };
    const std::vector<json> versions = {{{"id", "v-own-old"}, {"name", "Own then"}},
                                        {{"id", "v-old"}, {"name", "Old v"}},
                                        {{"id", "v-public2"}, {"name", "Public2 v"}},
                                        {{"id", "v-empty"}, {"name", ""}}};
    using Entries = std::vector<std::pair<std::string, std::string>>;
    // "fallback" finds no "v-missing" and takes its public version. "empty-name" has a version
    // with an empty name and falls back to the row. "nothing" has no version to show and is left
    // out, though its row has a name; "nameless" and "not-loaded" are left out too.
    EXPECT_EQ(enabled_scene_entries(sales, enabled, scenes, versions),
              (Entries{{"us:own", "Own now"},
                       {"us:follows", "Old v"},
                       {"us:fallback", "Public2 v"},
                       {"us:empty-name", "Empty row"}}));
    // The ids are taken from the enable rows alone, so the scene that was not loaded is counted as
    // well.
    EXPECT_EQ(enabled_scene_ids(enabled).size(), 7u);
    // The followed versions of the enable rows come first, then the public versions of the scenes.
    // "v-missing" is followed twice but listed once.
    EXPECT_EQ(collect_scene_version_ids(enabled, scenes),
              (std::vector<std::string>{"v-own-old", "v-old", "v-missing", "v-own", "v-public",
                                        "v-public2", "v-empty"}));

    // Names prefer the followed version of a scene from outside, even an empty name.
    EXPECT_EQ(outside_scene_version_ids(sales, scenes, enabled),
              (std::vector<std::string>{"v-old", "v-missing", "v-missing"}));
    const std::vector<json> named = {{{"id", "v-old"}, {"name", ""}}};
    // There is no step to the public version here: "fallback" shows its row's name as soon as
    // "v-missing" is not found. "nothing", left out of the entries above, does get a name, while
    // the scene with a null name has no entry.
    EXPECT_EQ(map_scene_display_names(sales, scenes, enabled, named),
              (SceneNameMap{{"us:own", "Own now"},
                            {"us:follows", ""},
                            {"us:fallback", "Fallback row"},
                            {"us:empty-name", "Empty row"},
                            {"us:nothing", "Nothing row"}}));
}

TEST(SceneListSteps, LabelDisplayNames) {
    // Without the third argument a label has no parent, which is different from a parent key that
    // is not in the catalogue.
    auto label = [](std::string key, std::string name, std::optional<std::string> parent = std::nullopt) {
        EmailLabel l;
        l.key = std::move(key);
        l.name = std::move(name);
        l.parent_key = std::move(parent);
        return l;
    };
    // "bill" appears twice, so the result for "power" also depends on which of the two is found as
    // its parent: "Bills / Power" needs the first.
    const std::vector<EmailLabel> catalogue = {label("bill", "Bills"), label("power", "Power", "bill"),
                                               label("peak", "Peak", "power"), label("lost", "Lost", "gone"),
                                               label("bill", "Second bills")};
    struct Row {
        std::vector<std::string> keys;
        std::vector<std::string> names;
    };
    const Row rows[] = {
        {{"power"}, {"Bills / Power"}},
        {{"peak"}, {"Power / Peak"}},  // one parent level only, however deep
        {{"lost"}, {"gone / Lost"}},   // a parent missing from the catalogue shows its key
        {{"nope"}, {"nope"}},          // an unknown key shows itself
        {{"bill"}, {"Bills"}},         // the first label of a key wins
        {{"nope", "bill", "nope"}, {"nope", "Bills", "nope"}},
        {{}, {}},
    };
    // The names match the keys one to one and in the same order. A repeated key gives its name
    // again, and no keys give no names.
    for (const Row& row : rows) EXPECT_EQ(resolve_label_names(row.keys, catalogue), row.names);
}

TEST(SceneNames, RulesOfTheWorksSide) {
    std::set<std::string> ids;
    // Six entries must be dropped. Braces add two characters, the next id has 36 characters but
    // misplaced dashes, and the one after it is a digit too long. "bills" has no prefix, "us:" has
    // nothing after it, and "xx:" is the wrong prefix.
    const std::vector<std::string> app_ids = {
        "us:ABCDEF01-2345-4678-89AB-CDEF01234567", "us:abcdef01-2345-4678-89ab-cdef01234567",
        "us:{abcdef01-2345-4678-89ab-cdef01234567}", "us:abcdef0123454678-89ab-cdef01234567xx",
        "us:abcdef01-2345-4678-89ab-cdef012345678", "bills", "us:", "xx:abcdef01-2345-4678-89ab-cdef01234567",
        "us:abcdef01-2345-4678-89ab-cdef01234567"};
    collect_user_scene_ids(app_ids, ids);
    // Case is accepted but not changed, so the same id in upper and lower case gives two entries.
    // The lower-case id appears twice in the input and is held once by the set.
    EXPECT_EQ(ids, (std::set<std::string>{"ABCDEF01-2345-4678-89AB-CDEF01234567",
                                          "abcdef01-2345-4678-89ab-cdef01234567"}));

    // A row is kept when enabled is the boolean true. The text "true", a null, a missing key and a
    // row that is not an object are skipped, and the kept rows stay in their order.
    const std::vector<json> rows = {{{"enabled", true}, {"n", 1}}, {{"enabled", "true"}},
                                    {{"enabled", nullptr}}, {{"n", 2}}, json(true),
                                    {{"enabled", true}, {"n", 3}}};
    const auto kept = keep_enabled_rows(rows);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1]["n"], 3);

    // A later scene row with the same id replaces the earlier entry.
    const std::vector<json> twice = {{{"id", "a"}, {"name", "first"}}, {{"id", "a"}, {"name", "second"}}};
    EXPECT_EQ(map_scene_display_names(context(SceneSpace::sales), twice, {}, {}),
              (SceneNameMap{{"us:a", "second"}}));
}

}  // namespace
}  // namespace corvane
