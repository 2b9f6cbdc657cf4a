// The local API of one `AppState` pointed at a fresh gateway stand-in: a migrated database in a
// temp folder, the stand-in's gateway and data-table clients, a session store on an in-memory
// keyring, and a small blocking pool. Requests go through the scheme handler exactly as the shell
// hands them over. Helpers seed a user in one team and script the shell data the gateway gives.
#pragma once

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/scheme.h"
#include "api/shell/shell_cache.h"
#include "core/app_state.h"
#include "gateway/access.h"
#include "app/migrations.h"
#include "base/database.h"
#include "session/credential_store.h"
#include "support/standin.h"
#include "support/temp_dir.h"
#include "base/uuid.h"

namespace corvane::test_support {

class ApiWorld : public ::testing::Test {
protected:
    void SetUp() override {
        standin = std::make_unique<Standin>();
        standin->reset();
        auto migrated = run_migrations(dir.path() / "quillnest.db");
        ASSERT_TRUE(migrated) << migrated.error().full_text();
        state.db_path = std::make_shared<const std::filesystem::path>(*migrated);
        state.sync_wake = std::make_shared<WakeSignal>();
        state.process_wake = std::make_shared<WakeSignal>();
        state.blocking_pool = std::make_shared<WorkerPool>("api-test", 2);
        keyring = std::make_shared<MemoryCredentialStore>();
        state.access = open_gateway_access(standin->gateway(), keyring);
        state.access.current_space = [db = state.db_path] { return load_current_space(*db); };
    }

    // Reopens the gateway access with this desktop's own screening switch (none: follow the
    // server's), as the configuration or the settings file would set it.
    void set_desktop_screening(std::optional<bool> on) {
        GatewayClient gateway = standin->gateway();
        gateway.desktop_screening = on;
        state.access = open_gateway_access(gateway, keyring);
        state.access.current_space = [db = state.db_path] { return load_current_space(*db); };
    }

    struct Answer {
        int status;
        nlohmann::json body;  // null when the body is not JSON
        HttpResponse raw;
    };

    // One request through the scheme handler: `path` is after "/api/", with its query.
    Answer call(const std::string& method, const std::string& path, const std::string& body = "",
                const std::string& lang = "zh") {
        return call_raw(method, path, body, body.empty() ? "" : "application/json", lang);
    }

    // One request with a body of the given content type (none when it is empty).
    Answer call_raw(const std::string& method, const std::string& path, const std::string& body,
                    const std::string& content_type, const std::string& lang = "zh") {
        RawHttpRequest request{method, "/api/" + path, {{"x-ui-lang", lang}}, body};
        if (!content_type.empty()) request.headers.emplace_back("Content-Type", content_type);
        std::promise<HttpResponse> answered;
        handle_scheme_request(&state, request,
                              [&](HttpResponse response) { answered.set_value(std::move(response)); });
        HttpResponse response = answered.get_future().get();
        return Answer{response.status, nlohmann::json::parse(response.body, nullptr, false),
                      response};
    }

    // Runs SQL on the local database, failing the test when it does not run.
    void local(const std::string& sql) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        auto ran = db->exec(sql);
        ASSERT_TRUE(ran) << ran.error().full_text() << "\n" << sql;
    }

    // The first column of the first row a local query gives, or "<none>" without a row.
    std::string local_text(const std::string& sql) {
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare(sql);
        EXPECT_TRUE(stmt) << sql;
        if (!stmt) return "<none>";
        auto step = stmt->step();
        return step && *step == Stmt::Step::row ? stmt->column_text(0) : "<none>";
    }
    std::int64_t local_number(const std::string& sql) { return std::stoll(local_text(sql)); }

    // Ann, with a profile row named "Ann", in one team of one organization with `role`.
    void seed_member(const std::string& role) {
        profile_id = new_uuid_v4();
        organization_id = new_uuid_v4();
        team_id = new_uuid_v4();
        standin->seed({
            {"users", {{{"email", email}, {"profile_id", profile_id}, {"display_name", "Ann"}}}},
            {"memberships",
             {{{"profile_id", profile_id},
               {"organization_id", organization_id},
               {"team_id", team_id},
               {"role", role}}}},
            {"rows",
             {{"organizations", {{{"id", organization_id}, {"name", "Org"}}}},
              {"teams", {{{"id", team_id}, {"organization_id", organization_id}, {"name", "Sales"}}}}}},
        });
        member_role = role;
    }

    // The account the gateway's "desktop-shell" answers for Ann: the seeded team as active space.
    nlohmann::json shell_account(const std::string& chain_role) const {
        return {{"profileId", profile_id},
                {"user", {{"name", "Ann"}, {"email", " " + email + " "}}},
                {"activeSpace",
                 {{"id", team_id},
                  {"organizationId", organization_id},
                  {"teamType", "general"},
                  {"spaceKind", "team"},
                  {"chainRole", chain_role},
                  {"tenantRole", "member"}}},
                {"spaces", {{{"id", team_id}, {"name", "Sales"}}}}};
    }

    void script_shell(const nlohmann::json& account) {
        standin->script({{"name", "desktop-shell"},
                         {"reply", {{"body", {{"success", true}, {"data", account}}}}},
                         {"sticky", true}});
    }

    // Signs Ann in with a token issued by the stand-in, without the code flow.
    void sign_in_seeded() {
        auto tokens = standin->control("POST", "tokens", {{"email", email}});
        store_session(*state.access.session,
                      Tokens{email, tokens[0]["access_token"], 4'000'000'000,
                             tokens[0]["refresh_token"]});
    }

    TempDir dir;
    std::unique_ptr<Standin> standin;
    std::shared_ptr<MemoryCredentialStore> keyring;
    AppState state;
    const std::string email = "ann@example.com";
    std::string profile_id, organization_id, team_id, member_role;
};

}  // namespace corvane::test_support
