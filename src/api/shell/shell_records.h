// The records of the desktop shell data: the spaces the signed-in user may enter (`Space`), the
// one in use (`ActiveSpace`) and the cached account that holds them (`Account`), with their JSON
// forms. Read with `read_json<T>` (a gateway reply) or `read_json_text<T>` (the shell cache
// file); see json_record.h for the shared rules and failure texts.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_record.h"

namespace corvane {

// "id", "organizationId" and "teamType" are required texts; "role" is optional (null allowed).
// The array form needs all four values.
struct Space {
    std::string id;
    std::string organization_id;
    std::string team_type;
    std::optional<std::string> role;

    static const RecordForm<Space>& json_form();
};

// "id" and "organizationId" are required texts; "teamType" and "spaceKind" may be missing (empty
// text) but are never null; "chainRole" and "tenantRole" are optional (null allowed). The array
// form needs at least the first two values.
struct ActiveSpace {
    std::string id;
    std::string organization_id;
    std::string team_type;
    std::string space_kind;
    std::optional<std::string> chain_role;
    std::optional<std::string> tenant_role;

    static const RecordForm<ActiveSpace>& json_form();
};

// Each record as one object with every key in declared order; an absent optional is null.
nlohmann::ordered_json space_json(const Space& space);
nlohmann::ordered_json active_space_json(const ActiveSpace& space);

// The shell's account. "profileId" (text) and "user" (any value, null kept as null) are
// required. The list keys "accountEmails", "spaces" and "enabledAppIds" take an array, null or an
// empty object {}; {} is an empty list, null is an empty list except for "enabledAppIds", where
// it (like a missing key) means no list at all. "desktopScreening" may be missing (false) but not
// null. "inboxPushDelaySeconds" is an unsigned integer. The array form needs at least profileId
// and user.
struct Account {
    std::string profile_id;
    nlohmann::json user;
    std::vector<std::string> account_emails;
    std::optional<Space> personal_space;
    std::optional<ActiveSpace> active_space;
    // Kept as plain values; they are not read as `Space`.
    std::vector<nlohmann::json> spaces;
    // Absent differs from present and empty.
    std::optional<std::vector<std::string>> enabled_app_ids;
    std::optional<std::string> min_desktop_version;
    bool desktop_screening = false;
    std::optional<bool> analytics_enabled;
    std::optional<std::uint64_t> inbox_push_delay_seconds;
    // The owner of the active space's account ({"name", "email"}) when the gateway names one;
    // null when it does not.
    nlohmann::json account_owner;

    static const RecordForm<Account>& json_form();
};

// "shell.json": one compact object with every key in declared order; absent optionals are null.
nlohmann::ordered_json account_json(const Account& account);

// The space the account works in: its active space when that has a non-empty id (a personal one
// without a tenant role takes the personal space's role), else the personal space as
// "team_admin" with spaceKind "personal", else none.
std::optional<ActiveSpace> effective_active_space(const Account& account);

// The list entry that stands for the personal space: {"id", "name": "我的", "organizationId",
// "relationship": "personal", "teamType"} (keys in byte order).
nlohmann::json space_to_json(const Space& space);

// The account's `spaces` when not empty; else the personal space's entry alone; else empty.
std::vector<nlohmann::json> effective_space_list(const Account& account);

// True when an entry of the effective space list has an "id" text equal to `id` byte for byte.
bool account_lists_space(std::string_view id, const Account& account);

}  // namespace corvane
