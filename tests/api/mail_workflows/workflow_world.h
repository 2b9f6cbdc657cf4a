// Ann in one team of the stand-in with the organization's "workflow" app on, as a team admin
// unless a test says otherwise, with helpers to seed the team's members, labels, webhook
// channels, workflows and their links and runs, and to read back what the gateway stored.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/email_world.h"

namespace corvane::test_support {

class WorkflowWorld : public EmailWorld {
protected:
    void SetUp() override {
        EmailWorld::SetUp();
        standin->control("POST", "rows/organization_app_purchases",
                         {{"organization_id", organization_id}, {"app_id", "workflow"}, {"enabled", true}});
        bob = add_member("active");
        add_label("bill");
        add_label("trip");
    }

    std::string role() const override { return "team_admin"; }

    // A profile with a `team_members` row of Ann's team in `status`.
    std::string add_member(const std::string& status) {
        const std::string id = new_uuid_v4();
        standin->control("POST", "rows/team_members",
                         {{"organization_id", organization_id}, {"team_id", team_id},
                          {"profile_id", id}, {"status", status}, {"role", "member"}});
        return id;
    }

    void add_label(const std::string& key) {
        standin->control("POST", "rows/email_labels",
                         {{"organization_id", organization_id}, {"team_id", team_id},
                          {"key", key}, {"name", key}});
    }

    // A webhook channel of the team; `fields` go over a generic, enabled, unowned one.
    std::string add_channel(nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()}, {"organization_id", organization_id},
                              {"team_id", team_id}, {"provider", "generic"},
                              {"name", "Hook"}, {"enabled", true},
                              {"encrypted_webhook_url", "sealed-url"}, {"encrypted_secret", "sealed-secret"}};
        row.update(fields);
        standin->control("POST", "rows/mail_alert_group_channels", row);
        return row["id"];
    }

    // A stored workflow of the team; `fields` go over the defaults.
    std::string add_workflow(nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()}, {"organization_id", organization_id},
                              {"team_id", team_id}, {"name", "wf-" + new_uuid_v4().substr(0, 8)},
                              {"enabled", true}, {"priority", 10}, {"label_keys", {"bill"}},
                              {"assignee_profile_id", bob}, {"notify_via", "auto"}};
        row.update(fields);
        standin->control("POST", "rows/mail_workflows", row);
        return row["id"];
    }

    void link(const std::string& workflow, const std::string& channel,
              const std::string& created_at = "2026-03-01T09:00:00.000Z") {
        standin->control("POST", "rows/mail_workflow_webhook_targets",
                         {{"organization_id", organization_id}, {"team_id", team_id},
                          {"workflow_id", workflow}, {"channel_id", channel},
                          {"created_at", created_at}});
    }

    // The channel ids the stand-in holds for a workflow, in stored order.
    std::vector<std::string> links_of(const std::string& workflow) {
        std::vector<std::string> channels;
        for (const auto& row : standin->control("GET", "rows/mail_workflow_webhook_targets"))
            if (row["workflow_id"] == workflow) channels.push_back(row["channel_id"]);
        return channels;
    }

    nlohmann::json stored_workflow(const std::string& id) {
        for (const auto& row : standin->control("GET", "rows/mail_workflows"))
            if (row["id"] == id) return row;
        return nullptr;
    }

    // The app answer "organization_app_enabled" gives from now on.
    void script_app_answer(const nlohmann::json& body) {
        standin->script({{"name", "organization_app_enabled"},
                         {"target", "rpc"},
                         {"sticky", true},
                         {"reply", {{"body", body}}}});
    }

    nlohmann::json body(nlohmann::json fields = nlohmann::json::object()) const {
        nlohmann::json b = {{"name", "Bills"}, {"labelKeys", {"bill"}}, {"assigneeProfileId", bob}};
        b.update(fields);
        return b;
    }

    std::string bob;
};

}  // namespace corvane::test_support
