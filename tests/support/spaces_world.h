// A signed-in user with three spaces on the gateway stand-in, whose "desktop-shell" answers from
// them: the personal space of organization `org`, the team "Sales" of the same organization and
// the team "Elsewhere" of another organization `other_org`. The mail account registry holds one
// mailbox, so a test can see it emptied. Helpers read the shell cache files and the tidy jobs.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/database.h"
#include "mail/account_registry.h"
#include "support/api_world.h"

namespace corvane::test_support {

class SpacesWorld : public ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        state.mail_accounts = std::make_shared<MailAccountRegistry>();
        state.mail_accounts->set_mail_accounts(
            "key", {{"m1", "ann@example.com", "connected", "pw", nlohmann::json::object()}});
        profile_id = new_uuid_v4();
        org = new_uuid_v4();
        other_org = new_uuid_v4();
        personal = new_uuid_v4();
        sales = new_uuid_v4();
        elsewhere = new_uuid_v4();
    }

    // Ann in all three spaces, with `sales_role` in "Sales"; signed in.
    void seed_spaces(const std::string& sales_role = "member") {
        standin->seed({
            {"users", {{{"email", email}, {"profile_id", profile_id}, {"display_name", "Ann"}}}},
            {"memberships",
             {{{"profile_id", profile_id},
               {"organization_id", org},
               {"team_id", personal},
               {"role", "team_admin"}},
              {{"profile_id", profile_id},
               {"organization_id", org},
               {"team_id", sales},
               {"role", sales_role}},
              {{"profile_id", profile_id},
               {"organization_id", other_org},
               {"team_id", elsewhere},
               {"role", "member"}}}},
            {"rows",
             {{"teams",
               {{{"id", personal},
                 {"organization_id", org},
                 {"name", "我的"},
                 {"team_type", "personal"}},
                {{"id", sales},
                 {"organization_id", org},
                 {"name", "Sales"},
                 {"team_type", "sales"}},
                {{"id", elsewhere},
                 {"organization_id", other_org},
                 {"name", "Elsewhere"},
                 {"team_type", "general"}}}}}},
        });
        sign_in_seeded();
    }

    // The "id" of every entry of a reply's "items", in order.
    static std::vector<std::string> item_ids_of(const nlohmann::json& body) {
        std::vector<std::string> ids;
        for (const auto& item : body["items"]) ids.push_back(item["id"]);
        return ids;
    }

    std::filesystem::path file(const char* suffix) const { return shell_file(state, suffix); }

    std::optional<std::string> read(const char* suffix) const {
        std::ifstream in(file(suffix), std::ios::binary);
        if (!in) return std::nullopt;
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    void write(const char* suffix, const std::string& text) const {
        std::ofstream(file(suffix), std::ios::binary | std::ios::trunc) << text;
    }

    // Sets the last-write time of "shell.json" to `age` before `now`.
    void age_shell_json(SysTime now, std::chrono::milliseconds age) const {
        std::filesystem::last_write_time(
            file("shell.json"),
            std::chrono::file_clock::from_sys(
                std::chrono::time_point_cast<std::chrono::file_clock::duration>(now - age)));
    }

    // The active space id of "shell.json", or empty.
    std::string cached_active_id() const {
        auto text = read("shell.json");
        if (!text) return "";
        auto json = nlohmann::json::parse(*text, nullptr, false);
        return json.value("activeSpace", nlohmann::json::object()).value("id", "");
    }

    void add_tidy_job(const std::string& id, const std::string& job_state) const {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        auto stmt = db->prepare(
            "INSERT INTO mail_tidy_jobs (id, team_id, organization_id, profile_id, steps, scope, "
            "state, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, '[]', '{}', ?5, 't', 't')");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_all(id, new_uuid_v4(), org, profile_id, job_state));
        ASSERT_TRUE(stmt->run());
    }

    // (state, note) of a tidy job.
    std::pair<std::string, std::string> tidy_job(const std::string& id) const {
        auto db = open_database(*state.db_path);
        auto stmt = db->prepare("SELECT state, ifnull(note, '') FROM mail_tidy_jobs WHERE id = ?1");
        (void)stmt->bind(1, id);
        if (!stmt->step() || stmt->column_is_null(0)) return {};
        return {stmt->column_text(0), stmt->column_text(1)};
    }

    bool registry_loaded() const {
        return state.mail_accounts->mail_accounts_seal_key().has_value();
    }

    std::size_t shell_calls() { return standin->requests("*/desktop-shell").size(); }

    std::string org, other_org, personal, sales, elsewhere;
};

}  // namespace corvane::test_support
