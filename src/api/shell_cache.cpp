/*
 * Answers which space a request works in, from files kept beside the database and, when those hold
 * no usable account, from the gateway. `resolve_active_space` takes the cached account or else has
 * `fetch_account` get and store one, then `space_context_from_account` turns it into a
 * `SpaceContext` without touching files or network. The files share the database's path and differ
 * by suffix, so the path in `AppState` is the state that ties the functions together. An unusable
 * cache file reads as no cache and leads to a fetch.
 */
#include "api/shell_cache.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "gateway/workflow.h"
#include "logging.h"
#include "unicode.h"
#include "uuid.h"

namespace corvane {

namespace {

constexpr const char* kNoSpace = "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队";

// An empty file gives an empty text, not none; none means that the file could not be opened or
// read. The callers' own parsing turns the empty text down.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return std::move(text).str();
}

// Written under a temporary name and moved into place, so a reader never meets half a file.
Result<> replace_file(const std::filesystem::path& path, std::string_view content) {
    std::filesystem::path temporary = path;
    // The suffix is added to the full name, so the temporary file lies in the same directory and
    // the rename stays within one file system.
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return fail(fmt::format("写不了 {}", temporary.string()));
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Closing flushes the buffer, so a disk that fills up only at this point still shows in
        // the check below, before the old file is replaced.
        out.close();
        if (!out) return fail(fmt::format("写不了 {}", temporary.string()));
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return fail(fmt::format("换不了 {}", path.string()), make_error(ec.message()));
    }
    return {};
}

// None unless `user` is an object whose `key` holds a text of at least one byte, so a caller can
// chain fallbacks with `value_or`. A text of blanks alone counts as non-empty.
std::optional<std::string> non_empty_text(const nlohmann::json& user, const char* key) {
    if (!user.is_object()) return std::nullopt;
    auto it = user.find(key);
    if (it == user.end() || !it->is_string() || it->get_ref<const std::string&>().empty())
        return std::nullopt;
    return it->get<std::string>();
}

// The first entry with this id decides, even when it has no name text: the result is then empty
// and later entries are not tried. Ids are compared byte for byte, so letter case matters.
std::string team_name(const Account& account, std::string_view team_id) {
    for (const nlohmann::json& entry : account.spaces) {
        if (!entry.is_object()) continue;
        auto id = entry.find("id");
        if (id == entry.end() || !id->is_string() || *id != team_id) continue;
        auto name = entry.find("name");
        return name != entry.end() && name->is_string() ? name->get<std::string>() : "";
    }
    return "";
}

}  // namespace

// `replace_extension` swaps only the last extension and adds the dot itself: "data/app.db" with
// "shell.json" gives "data/app.shell.json".
std::filesystem::path shell_file(const std::filesystem::path& db_path, std::string_view suffix) {
    std::filesystem::path path = db_path;
    path.replace_extension(std::string(suffix));
    return path;
}

std::filesystem::path shell_file(const AppState& state, std::string_view suffix) {
    return shell_file(*state.db_path, suffix);
}

std::optional<std::string> load_current_space(const AppState& state) {
    return load_current_space(*state.db_path);
}

// The text is checked as UTF-8 before it is trimmed as Unicode. Blanks or a line break around the
// id do no harm, while anything but a UUID reads as no remembered space. The id comes back in the
// letter case it was stored in.
std::optional<std::string> load_current_space(const std::filesystem::path& db_path) {
    auto text = read_file(shell_file(db_path, "space"));
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    const std::string_view id = trim_unicode_space(*text);
    if (!is_uuid(id)) return std::nullopt;
    return std::string(id);
}

std::optional<Account> load_shell_cache(const AppState& state) {
    auto text = read_file(shell_file(state, "shell.json"));
    if (!text) return std::nullopt;
    auto account = read_json_text<Account>(*text);
    if (!account) return std::nullopt;
    return std::move(*account);
}

void clear_shell_cache(const AppState& state) {
    // The remembered space goes too, so a caller that wants to keep it must read it before this
    // call and save it again afterwards, as `apply_space_change` does. A file that does not exist
    // is no error, and one failed removal is logged without stopping the others.
    const std::pair<const char*, const char*> files[] = {
        {"shell.json", "外壳缓存"}, {"shell-extras.json", "启用的应用"}, {"space", "当前空间"}};
    for (const auto& [suffix, label] : files) {
        std::error_code ec;
        std::filesystem::remove(shell_file(state, suffix), ec);
        if (ec) log_line(fmt::format("[SHELL] 删除{}失败：{}", label, ec.message()));
    }
}

void set_cached_user_name(const AppState& state, std::string_view name) {
    // The file is edited only if it reads as a whole account; a missing or damaged cache is left
    // for the next fetch to replace.
    if (!load_shell_cache(state)) return;
    const std::filesystem::path path = shell_file(state, "shell.json");
    auto text = read_file(path);
    if (!text) return;
    // Edited as text in its own member order, so nothing else of the record changes.
    auto record = nlohmann::ordered_json::parse(*text, nullptr, false);
    // Parsing runs without exceptions, so broken text arrives here as a discarded value. An
    // account in array form passes the check above but stops here, since the lookup by key below
    // needs an object.
    if (!record.is_object()) return;
    // A missing "user" is inserted as null by this lookup, and the next line turns null or another
    // non-object into {}, so the name always has an object to go into.
    nlohmann::ordered_json& user = record["user"];
    if (!user.is_object()) user = nlohmann::ordered_json::object();
    user["name"] = std::string(name);
    // The `replace` handler writes U+FFFD for bytes that are not valid UTF-8, where the default
    // handler would throw.
    if (auto saved = replace_file(path, record.dump(-1, ' ', false,
                                                    nlohmann::json::error_handler_t::replace));
        !saved)
        log_line("[SHELL] 保存外壳缓存失败：" + saved.error().full_text());
}

namespace {

// The shell area owns the full handling of "desktop-shell" (space retries, the page's shell
// object, the enabled apps); this is the part a request context needs when nothing is cached.
ApiResult<Account> fetch_account(const AppState& state) {
    auto reply = call_workflow(state.access, "desktop-shell", {{"skip_extras", true}});
    if (!reply) return refuse(std::move(reply.error()));
    const nlohmann::json& body = reply->body;
    // A body that is no object gives none for each key, so such a reply falls through to the
    // general 502 at the end.
    const auto text_member = [&](const char* key) {
        auto it = body.is_object() ? body.find(key) : body.end();
        return it != body.end() && it->is_string() ? std::optional(it->get<std::string>())
                                                   : std::nullopt;
    };
    const std::optional<std::string> code = text_member("code");
    const std::string message = text_member("message").value_or("");
    // Only a literal true counts as success; 1 or "true" goes on to the error codes below.
    if (body.is_object() && body.value("success", nlohmann::json()) == true) {
        const nlohmann::json data = body.value("data", nlohmann::json());
        auto account = read_json<Account>(data);
        if (!account) {
            log_line("[SHELL] desktop-shell 返回的数据不对：" + account.error().full_text());
            return refuse(api_error_with_status(502, "corvane 服务返回的数据不对，请稍后重试"));
        }
        // The gateway's data is stored as received, not rebuilt from `account`, so keys that
        // `Account` does not read survive in the file. A failed save is only logged, as the
        // account in hand still serves this request.
        if (auto saved = replace_file(shell_file(state, "shell.json"),
                                      data.dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace));
            !saved)
            log_line("[SHELL] 保存外壳缓存失败：" + saved.error().full_text());
        return std::move(*account);
    }
    // A refused space passes on the gateway's own message, a missing workspace gets the local
    // text, and other codes go to the log while the user sees a general 502.
    if (code == "SPACE_FORBIDDEN") return refuse(api_error_with_status(403, message));
    if (code == "NO_WORKSPACE") return refuse(api_error_with_status(403, kNoSpace));
    log_line(fmt::format("[SHELL] desktop-shell 返回 {}：{}",
                         code ? fmt::format("Some(\"{}\")", *code) : std::string("None"),
                         message));
    return refuse(api_error_with_status(502, "连不上 corvane 服务，请检查网络后重试"));
}

}  // namespace

ApiResult<SpaceContext> resolve_active_space(const AppState& state) {
    std::optional<Account> account = load_shell_cache(state);
    // A readable cache is used whatever its age; this function makes no check of freshness.
    if (!account) {
        auto fetched = fetch_account(state);
        if (!fetched) return refuse(std::move(fetched.error()));
        account = std::move(*fetched);
    }
    return space_context_from_account(*account);
}

ApiResult<SpaceContext> space_context_from_account(const Account& account) {
    std::optional<ActiveSpace> active;
    // An active space with an empty id counts as none, and the personal space steps in.
    if (account.active_space && !account.active_space->id.empty()) {
        active = *account.active_space;
        if (!active->tenant_role && active->space_kind == "personal" && account.personal_space)
            active->tenant_role = account.personal_space->role;
    } else if (account.personal_space) {
        const Space& personal = *account.personal_space;
        // The values follow the member order of `ActiveSpace`: "team_admin" becomes the chain role
        // and the personal space's own role the tenant role. With a personal role of "owner", the
        // context below gets role "team_admin" and tenant_role "owner".
        active = ActiveSpace{personal.id,   personal.organization_id, personal.team_type,
                             "personal",    std::string("team_admin"), personal.role};
    }
    if (!active) return refuse(api_error_with_status(403, kNoSpace));

    SpaceContext space;
    space.profile_id = account.profile_id;
    space.organization_id = active->organization_id;
    space.team_id = active->id;
    space.display_name = non_empty_text(account.user, "name")
                             .value_or(non_empty_text(account.user, "email").value_or("我"));
    // Without a chain role the user is a "viewer", which is not the "team_admin" that the rule
    // list asks for before it reports `canManage`.
    space.role = active->chain_role.value_or("viewer");
    // The kind alone decides: an active space whose "spaceKind" was missing holds an empty text
    // here and is treated as a team.
    space.is_personal = active->space_kind == "personal";
    space.space_name = space.is_personal ? "我的" : team_name(account, active->id);
    space.team_type = active->team_type.empty() ? "general" : active->team_type;
    space.tenant_role = active->tenant_role.value_or("");
    if (account.user.is_object()) {
        auto email = account.user.find("email");
        if (email != account.user.end() && email->is_string()) space.email = email->get<std::string>();
    }
    return space;
}

}  // namespace corvane
