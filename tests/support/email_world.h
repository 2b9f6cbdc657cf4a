// A member signed in to one team of the stand-in, with helpers to seed mails, their
// conversations, labels and handling events, and to read back what the gateway stored and
// received. The handlers run through the real request context.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "gateway/request_context.h"
#include "base/time_text.h"
#include "base/uuid.h"
#include "support/api_world.h"

namespace corvane::test_support {

class EmailWorld : public ApiWorld {
protected:
    void SetUp() override {
        ApiWorld::SetUp();
        seed_member(role());
        sign_in_seeded();
        script_shell(shell_account(role()));
    }

    virtual std::string role() const { return "member"; }

    RequestContext context() {
        auto built = gateway_request_context(state);
        if (!built) throw std::runtime_error("no request context: " + built.error().message);
        return std::move(*built);
    }

    // A mail of the member's team; `fields` are merged over the defaults.
    std::string seed_mail(nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"organization_id", organization_id},
                              {"team_id", team_id},
                              {"subject", "Hello"},
                              {"handling_state", "triaging"}};
        row.update(fields);
        standin->control("POST", "rows/email_messages", row);
        return row["id"];
    }

    // What the feed knows of a mail: its conversation (and, through `fields`, a workflow run or
    // an alert).
    void seed_facts(const std::string& mail, const std::string& conversation,
                    nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"email_id", mail},
                              {"organization_id", organization_id},
                              {"team_id", team_id},
                              {"conversation_id", conversation},
                              {"conversation_latest_at", "2026-03-01T09:00:00.000Z"}};
        row.update(fields);
        standin->control("POST", "rows/inbox_feed_rows", row);
    }

    // A label of the member's team that only `viewers` may see.
    void seed_members_only_label(const std::string& key, const std::vector<std::string>& viewers) {
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id},
                          {"team_id", team_id},
                          {"key", key},
                          {"name", key},
                          {"visibility", "members"},
                          {"visible_profile_ids", viewers}});
    }

    void seed_event(const std::string& mail, nlohmann::json fields) {
        nlohmann::json row = {{"organization_id", organization_id},
                              {"team_id", team_id},
                              {"email_message_id", mail},
                              {"event_kind", "state"}};
        row.update(fields);
        standin->control("POST", "rows/email_handling_events", row);
    }

    nlohmann::json mail_row(const std::string& id) {
        for (const auto& row : standin->control("GET", "rows/email_messages"))
            if (row["id"] == id) return row;
        return nullptr;
    }

    std::string state_of(const std::string& id) { return mail_row(id)["handling_state"]; }

    // A mail stored on this computer, registered, with its body columns as given.
    void seed_local_mail(const std::string& id, std::optional<std::string> body_text,
                         std::optional<std::string> body_preview) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("INSERT OR IGNORE INTO mailbox_connections (id, email, created_at, "
                             "updated_at) VALUES ('mb', 'box@corvane.test', 't', 't')"));
        auto stmt = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
            "created_at, body_text, body_preview, registered) "
            "VALUES (?1, 'mb', 'INBOX', 1, ?2, 't', 't', ?3, ?4, 1)");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_all(id, ++local_uid, body_text, body_preview));
        ASSERT_TRUE(stmt->run());
    }

    // The requests of one method to one table, in arrival order.
    std::vector<nlohmann::json> requests_to(const std::string& table, const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& request : standin->requests("*/" + table))
            if (request["method"] == method) out.push_back(request);
        return out;
    }

    void forget_requests() { standin->control("DELETE", "requests"); }

    // The value of a query key of a recorded request, or "" when absent.
    static std::string query_value(const nlohmann::json& request, const std::string& key) {
        for (const auto& pair : request["query"])
            if (pair[0] == key) return pair[1];
        return "";
    }

    void set_standin_clock(const std::string& at) {
        standin->control("PATCH", "settings", {{"clock", at}});
    }

    static std::function<SysTime()> fixed_clock(SysTime at) {
        return [at] { return at; };
    }

    int local_uid = 0;
};

}  // namespace corvane::test_support
