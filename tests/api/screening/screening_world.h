// A member of one team with a mailbox, ready to screen mail against the gateway stand-in: mails
// on the gateway (pending, in the mailbox) and on this computer (their bodies), the smart-inbox
// app on, a loaded screening context, and the screening workflow's scripted replies read back.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "api/screening/context.h"
#include "base/database.h"
#include "base/uuid.h"
#include "support/email_world.h"

namespace corvane::test_support {

class ScreeningWorld : public EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        mailbox_id = new_uuid_v4();
        standin->control("POST", "rows/organization_app_purchases",
                         {{"organization_id", organization_id},
                          {"app_id", "smart-inbox"},
                          {"enabled", true}});
        request = context();
    }

    // A pending mail of the team's mailbox on the gateway and, unless `local` is false, on this
    // computer with `body`; `fields` are merged over the gateway row.
    std::string add_mail(nlohmann::json fields = nlohmann::json::object(),
                         std::optional<std::string> body = "Please send the invoice.",
                         bool local = true) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"mailbox_id", mailbox_id},
                              {"sender_name", "Bob"},
                              {"sender_address", "bob@client.example"},
                              {"received_at", "2026-03-01T09:00:00.000Z"},
                              {"processing_status", "pending"}};
        if (fields.is_object()) row.update(fields);
        const std::string id = seed_mail(row);
        if (local) add_local_mail(id, body, std::nullopt);
        return id;
    }

    void add_local_mail(const std::string& id, std::optional<std::string> body_text,
                        std::optional<std::string> body_preview) {
        auto db = open_database(*state.db_path);
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->exec("INSERT OR IGNORE INTO mailbox_connections (id, email, created_at, "
                             "updated_at) VALUES ('" + mailbox_id +
                             "', 'box@corvane.test', 't', 't')"));
        auto stmt = db->prepare(
            "INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, received_at, "
            "created_at, body_text, body_preview, registered) "
            "VALUES (?1, ?2, 'INBOX', 1, ?3, 't', 't', ?4, ?5, 1)");
        ASSERT_TRUE(stmt);
        ASSERT_TRUE(stmt->bind_all(id, mailbox_id, ++local_uid, body_text, body_preview));
        ASSERT_TRUE(stmt->run());
    }

    void add_label(const std::string& key, nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"organization_id", organization_id},
                              {"team_id", team_id},
                              {"key", key},
                              {"name", key},
                              {"enabled", true},
                              {"sort_order", ++label_order}};
        row.update(fields);
        standin->control("POST", "rows/email_labels", row);
    }

    // The team's context as the round loads it (labels, rules and switches seeded so far).
    ScreeningContext load_context() {
        auto loaded = load_screening_context(state.access.gateway.get(), request);
        if (!loaded) throw std::runtime_error("no screening context: " + loaded.error().message);
        return std::move(*loaded);
    }

    // Queues `times` replies of the screening workflow (oldest served first).
    void script_screening(nlohmann::json reply, int times = 1) {
        standin->script(
            {{"name", "tessaline-email-screening"}, {"reply", std::move(reply)}, {"times", times}});
    }
    void script_answer(nlohmann::json data, int times = 1) {
        script_screening({{"body", {{"success", true}, {"data", std::move(data)}}}}, times);
    }

    // The bodies the screening workflow received, oldest first.
    std::vector<nlohmann::json> screening_calls() {
        std::vector<nlohmann::json> bodies;
        for (const auto& sent : standin->requests("/workflow/*/tessaline-email-screening"))
            bodies.push_back(sent["body"]);
        return bodies;
    }

    nlohmann::json job_of(const std::string& mail) {
        for (const auto& row : standin->control("GET", "rows/email_ai_jobs"))
            if (row["email_message_id"] == mail) return row;
        return nullptr;
    }

    RequestContext request;
    std::string mailbox_id;
    int local_uid = 0;
    int label_order = 0;
};

}  // namespace corvane::test_support
