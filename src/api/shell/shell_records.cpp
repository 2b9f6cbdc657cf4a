/*
 * Converts the account record between JSON and its typed form, and answers which space the account
 * is in and which ones it lists. The `json_form` tables do the reading and `account_json` with its
 * helpers the writing, under the same key names, so a saved record can be read back. The space
 * functions work on an `Account` already read: `effective_active_space` picks one space, and
 * `account_lists_space` searches what `effective_space_list` gives. Each form is a function-local
 * static, built at first use and shared from then on.
 */
#include "api/shell/shell_records.h"

namespace corvane {

namespace {

using ordered_json = nlohmann::ordered_json;

// The account's list keys: an array, null (none) or an empty object (an empty list).
template <class Reader>
auto read_list_null_or_empty_object(Reader reader) {
    using V = read_value_t<Reader>;
    // Null and {} are caught before the array reader, which would otherwise have to judge them.
    // Everything else, an object with members included, goes to it unchanged, and its error is
    // passed on.
    return [reader](JsonIn in) -> Result<std::optional<std::vector<V>>> {
        if (in.value.is_null()) return std::optional<std::vector<V>>();
        if (in.value.is_object() && in.value.empty()) return std::optional(std::vector<V>());
        return read_array_of(reader)(in).map(
            [](std::vector<V> items) { return std::optional(std::move(items)); });
    };
}

// As above, with null read as an empty list.
template <class Reader>
auto read_list_or_empty(Reader reader) {
    using V = read_value_t<Reader>;
    // The difference between null and an empty list ends here: a null "spaces" is written back by
    // `account_json` as []. Use it only for keys where both mean the same.
    return [reader](JsonIn in) -> Result<std::vector<V>> {
        return read_list_null_or_empty_object(reader)(in).map(
            [](std::optional<std::vector<V>> items) {
                return std::move(items).value_or(std::vector<V>());
            });
    };
}

// An absent text is written as null, not left out, so a written record has the same keys whatever
// it holds.
ordered_json shell_records_optional_text(const std::optional<std::string>& text) {
    return text ? ordered_json(*text) : ordered_json(nullptr);
}

}  // namespace

const RecordForm<Space>& Space::json_form() {
    static const RecordForm<Space> form(
        "Space", 4,
        {
            field("id", &Space::id, read_string, Presence::required),
            field("organizationId", &Space::organization_id, read_string, Presence::required),
            field("teamType", &Space::team_type, read_string, Presence::required),
            field("role", &Space::role, read_optional(read_string)),
        });
    return form;
}

// Only the two ids are required. Missing roles and types are filled in later, by
// `effective_active_space` and `space_context_from_account`. An empty "id" passes this form, and
// `effective_active_space` then treats it as no active space.
const RecordForm<ActiveSpace>& ActiveSpace::json_form() {
    static const RecordForm<ActiveSpace> form(
        "ActiveSpace", 2,
        {
            field("id", &ActiveSpace::id, read_string, Presence::required),
            field("organizationId", &ActiveSpace::organization_id, read_string, Presence::required),
            field("teamType", &ActiveSpace::team_type, read_string),
            field("spaceKind", &ActiveSpace::space_kind, read_string),
            field("chainRole", &ActiveSpace::chain_role, read_optional(read_string)),
            field("tenantRole", &ActiveSpace::tenant_role, read_optional(read_string)),
        });
    return form;
}

// `user`, `spaces` and `account_owner` are taken as raw JSON, so code that looks inside them must
// check kinds itself. "enabledAppIds" keeps null apart from an empty list because
// `load_shell_extras` chooses its source by that.
const RecordForm<Account>& Account::json_form() {
    static const RecordForm<Account> form(
        "Account", 2,
        {
            field("profileId", &Account::profile_id, read_string, Presence::required),
            field("user", &Account::user, read_any, Presence::required),
            field("accountEmails", &Account::account_emails, read_list_or_empty(read_string)),
            field("personalSpace", &Account::personal_space, read_optional(read_nested<Space>)),
            field("activeSpace", &Account::active_space, read_optional(read_nested<ActiveSpace>)),
            field("spaces", &Account::spaces, read_list_or_empty(read_any)),
            field("enabledAppIds", &Account::enabled_app_ids,
                  read_list_null_or_empty_object(read_string)),
            field("minDesktopVersion", &Account::min_desktop_version, read_optional(read_string)),
            field("desktopScreening", &Account::desktop_screening, read_bool),
            field("analyticsEnabled", &Account::analytics_enabled, read_optional(read_bool)),
            field("inboxPushDelaySeconds", &Account::inbox_push_delay_seconds,
                  read_optional(read_u64)),
            field("accountOwner", &Account::account_owner, read_any),
        });
    return form;
}

ordered_json space_json(const Space& space) {
    ordered_json out = ordered_json::object();
    out["id"] = space.id;
    out["organizationId"] = space.organization_id;
    out["teamType"] = space.team_type;
    out["role"] = shell_records_optional_text(space.role);
    return out;
}

ordered_json active_space_json(const ActiveSpace& space) {
    ordered_json out = ordered_json::object();
    out["id"] = space.id;
    out["organizationId"] = space.organization_id;
    out["teamType"] = space.team_type;
    out["spaceKind"] = space.space_kind;
    out["chainRole"] = shell_records_optional_text(space.chain_role);
    out["tenantRole"] = shell_records_optional_text(space.tenant_role);
    return out;
}

// The counterpart of `Account::json_form`: a new member needs an entry in both, or its value is
// gone after one save and load.
ordered_json account_json(const Account& account) {
    const auto text_list = [](const std::vector<std::string>& items) {
        ordered_json list = ordered_json::array();
        for (const std::string& item : items) list.push_back(item);
        return list;
    };
    ordered_json out = ordered_json::object();
    out["profileId"] = account.profile_id;
    // The outer keys keep the order of these lines, but the raw JSON values come from
    // `nlohmann::json`, which sorts object keys, so inside them the order is by key.
    out["user"] = ordered_json(account.user);
    out["accountEmails"] = text_list(account.account_emails);
    out["personalSpace"] =
        account.personal_space ? space_json(*account.personal_space) : ordered_json(nullptr);
    out["activeSpace"] =
        account.active_space ? active_space_json(*account.active_space) : ordered_json(nullptr);
    ordered_json spaces = ordered_json::array();
    for (const nlohmann::json& entry : account.spaces) spaces.push_back(ordered_json(entry));
    out["spaces"] = std::move(spaces);
    out["enabledAppIds"] =
        account.enabled_app_ids ? text_list(*account.enabled_app_ids) : ordered_json(nullptr);
    out["minDesktopVersion"] = shell_records_optional_text(account.min_desktop_version);
    out["desktopScreening"] = account.desktop_screening;
    out["analyticsEnabled"] = account.analytics_enabled ? ordered_json(*account.analytics_enabled)
                                                        : ordered_json(nullptr);
    // None and 0 stay apart: an absent delay is written as null, a delay of zero as 0.
    out["inboxPushDelaySeconds"] = account.inbox_push_delay_seconds
                                       ? ordered_json(*account.inbox_push_delay_seconds)
                                       : ordered_json(nullptr);
    out["accountOwner"] = ordered_json(account.account_owner);
    return out;
}

// An active space with a non-empty id wins; otherwise the personal space is dressed up as the
// active one; with neither, the result is none. The account is not changed, since the role is
// filled in on a copy.
std::optional<ActiveSpace> effective_active_space(const Account& account) {
    std::optional<std::string> personal_role;
    if (account.personal_space) personal_role = account.personal_space->role;
    if (account.active_space && !account.active_space->id.empty()) {
        ActiveSpace active = *account.active_space;
        // Only a personal space borrows the role: with no tenant role of its own and a personal
        // space role of "owner", it gets "owner". A team space without a tenant role stays without
        // one, so a standing in the personal space never carries over to a team.
        if (!active.tenant_role && active.space_kind == "personal")
            active.tenant_role = personal_role;
        return active;
    }
    if (!account.personal_space) return std::nullopt;
    const Space& personal = *account.personal_space;
    // Filled by position, so the values must follow the member order of `ActiveSpace`; several
    // neighbours are texts, and a swap would still compile.
    return ActiveSpace{personal.id, personal.organization_id,  personal.team_type,
                       "personal",  std::string("team_admin"), personal_role};
}

// Shaped like an entry of the account's list, with the "id" and "name" keys that `team_name` and
// `account_lists_space` look up. The role is not carried along.
nlohmann::json space_to_json(const Space& space) {
    return {{"id", space.id},
            {"organizationId", space.organization_id},
            {"name", "我的"},
            {"teamType", space.team_type},
            {"relationship", "personal"}};
}

// The personal space is a substitute for an empty list, not an addition: when `spaces` holds one
// team and the personal space is not among the entries, the result is that team alone, and
// `account_lists_space` answers false for the personal id.
std::vector<nlohmann::json> effective_space_list(const Account& account) {
    if (!account.spaces.empty()) return account.spaces;
    if (account.personal_space) return {space_to_json(*account.personal_space)};
    return {};
}

bool account_lists_space(std::string_view id, const Account& account) {
    for (const nlohmann::json& entry : effective_space_list(account)) {
        // An entry that is no object, or whose "id" is no text, is passed over, so one odd entry
        // does not hide the ones after it.
        if (!entry.is_object()) continue;
        auto it = entry.find("id");
        if (it != entry.end() && it->is_string() && it->get_ref<const std::string&>() == id)
            return true;
    }
    return false;
}

}  // namespace corvane
