// A team administrator with a label catalogue and the AI's rule suggestions for it on the
// gateway stand-in: suggestion and evidence rows seeded in order of time, the mails behind the
// evidence, and read-back of the procedure calls, the audit log and the local reclassification
// queue.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/label_ai/label_ai_world.h"

namespace corvane::test_support {

class LabelRulesWorld : public LabelAiWorld {
protected:
    // A suggestion of the team, created at minute `minute`; `fields` are merged over a pending,
    // ready draft at revision 1 set against the label's current rule "".
    std::string seed_suggestion(const std::string& label_key, int minute,
                                nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"organization_id", organization_id},
                              {"team_id", team_id},
                              {"label_key", label_key},
                              {"email_message_id", nullptr},
                              {"source_label_keys", nlohmann::json::array()},
                              {"target_label_keys", nlohmann::json::array()},
                              {"current_description", ""},
                              {"current_examples", ""},
                              {"proposed_description", "Bills and invoices"},
                              {"proposed_examples", "Invoice 42"},
                              {"reason", "corrections"},
                              {"status", "pending"},
                              {"generation_status", "ready"},
                              {"revision", 1},
                              {"generated_at", received_at(minute)},
                              {"evidence_updated_at", received_at(minute)},
                              {"created_by", profile_id},
                              {"created_at", received_at(minute)}};
        row.update(fields);
        standin->control("POST", "rows/email_label_rule_suggestions", row);
        return row["id"];
    }

    // One piece of evidence of the suggestion about `mail` (null for none), at minute `minute`.
    std::string seed_evidence(const std::string& suggestion, nlohmann::json mail, int minute,
                              nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"suggestion_id", suggestion},
                              {"email_message_id", std::move(mail)},
                              {"effect", "include"},
                              {"source_label_keys", nlohmann::json::array()},
                              {"target_label_keys", {"bills"}},
                              {"instruction", nullptr},
                              {"created_at", received_at(minute)}};
        row.update(fields);
        standin->control("POST", "rows/email_label_rule_suggestion_evidence", row);
        return row["id"];
    }

    nlohmann::json suggestion_row(const std::string& id) {
        for (const auto& row : standin->control("GET", "rows/email_label_rule_suggestions"))
            if (row["id"] == id) return row;
        return nullptr;
    }

    nlohmann::json label_row(const std::string& key) {
        for (const auto& row : standin->control("GET", "rows/email_labels"))
            if (row["key"] == key) return row;
        return nullptr;
    }

    // The argument objects the procedure received, oldest first.
    std::vector<nlohmann::json> rpc_calls(const std::string& name) {
        std::vector<nlohmann::json> out;
        for (const auto& sent : standin->requests("*/rpc/" + name)) out.push_back(sent["body"]);
        return out;
    }

    // The procedure answers `body` once, in place of its own rules.
    void script_rpc(const std::string& name, nlohmann::json body) {
        standin->script({{"name", name}, {"target", "rpc"}, {"reply", {{"body", std::move(body)}}}});
    }

    std::vector<nlohmann::json> audit_of(const std::string& action) {
        std::vector<nlohmann::json> out;
        for (const auto& row : standin->control("GET", "rows/audit_logs"))
            if (row["action"] == action) out.push_back(row);
        return out;
    }

    // The label keys of the team's queued reclassification job, or "<none>".
    std::string queued_label_keys() {
        return local_text("SELECT label_keys || '|' || include_untagged FROM orl_reclassify_jobs");
    }

    void hide_members_only_mail(bool on) {
        standin->control("PATCH", "settings", {{"hideMembersOnlyMail", on}});
    }
};

}  // namespace corvane::test_support
