// The local API of one signed-in user in one space of the gateway stand-in, for the mailbox
// requests: `enter` seeds the user with a role in a personal or team space and scripts the shell
// data to match; helpers seed gateway rows, read the request log and call with a raw body (file
// uploads).
#pragma once

#include <future>
#include <string>
#include <vector>

#include "api/shell/shell_cache.h"
#include "support/api_world.h"

namespace corvane::test_support {

class MailboxWorld : public ApiWorld {
protected:
    // Ann with `role` in the active space, a personal one when `personal`.
    void enter(const std::string& role, bool personal = false) {
        // A test that enters again after a stand-in reset must not meet the last shell data.
        for (const char* suffix : {"shell.json", "shell-extras.json", "space"}) {
            std::filesystem::remove(shell_file(state, suffix));
        }
        seed_member(role);
        nlohmann::json account = shell_account(role);
        if (personal) account["activeSpace"]["spaceKind"] = "personal";
        script_shell(account);
        sign_in_seeded();
    }

    // Rows written straight into a gateway table (no access check).
    nlohmann::json seed_rows(const std::string& table, const nlohmann::json& rows) {
        return standin->control("POST", "rows/" + table, rows)["rows"];
    }

    nlohmann::json rows_of(const std::string& table) {
        return standin->control("GET", "rows/" + table);
    }

    // A mailbox row of the active space (or of `team` when given).
    std::string seed_mailbox(const std::string& email, const std::string& status = "connected",
                             const std::string& created_at = "2026-01-01T00:00:00.000Z",
                             std::string team = "") {
        std::string id = new_uuid_v4();
        seed_rows("mailbox_connections",
                  {{"id", id},
                   {"organization_id", organization_id},
                   {"team_id", team.empty() ? team_id : team},
                   {"email", email},
                   {"provider", "imap"},
                   {"status", status},
                   {"settings", {{"host", "imap.example.com"}}},
                   {"created_at", created_at}});
        return id;
    }

    // The methods of the requests whose path matches the glob, in order.
    std::vector<std::string> methods(const std::string& glob) {
        std::vector<std::string> out;
        for (const auto& r : standin->requests(glob)) out.push_back(r["method"].get<std::string>());
        return out;
    }

    // A profile of the organization with `role` in the active space; answers (profile id, token).
    std::pair<std::string, std::string> other_user(const std::string& mail, const std::string& role) {
        auto user = standin->control("POST", "users", {{"email", mail}});
        std::string id = user[0]["profile_id"];
        standin->control("POST", "memberships", {{"profile_id", id},
                                                 {"organization_id", organization_id},
                                                 {"team_id", team_id},
                                                 {"role", role}});
        std::string token = standin->control("POST", "tokens", {{"email", mail}})[0]["access_token"];
        return {id, token};
    }

    // A straight call to the stand-in's table interface with another user's token.
    int gateway_status(const std::string& method, const std::string& table_and_query,
                       const std::string& token, const nlohmann::json& body = nullptr) {
        HttpAgent agent(HttpAgentSettings{std::chrono::seconds(30), std::chrono::seconds(15), 2, 2},
                        ProxySettings{});
        HttpRequest request{method,
                            standin->table_base() + "/" + table_and_query,
                            {{"Authorization", "Bearer " + token},
                             {"X-Mail-Session", token},
                             {"Content-Type", "application/json"}},
                            std::nullopt};
        if (!body.is_null()) request.body = body.dump();
        auto reply = agent.send(request, 1 << 20);
        return reply ? reply->status : 0;
    }
};

}  // namespace corvane::test_support
