// A team administrator with mails the screening can judge, guidance versions on the gateway
// stand-in, and the stand-in's rule-based AI on, so the screening follows the guidance text it is
// given: a mail that asks a question is "reply_required"/"high" unless an item for its sender's
// domain says otherwise.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/guidance/guidance.h"
#include "api/http.h"
#include "api/screening/screening_world.h"

namespace corvane::test_support {

class GuidanceWorld : public ScreeningWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        ScreeningWorld::SetUp();
        standin->seed({{"settings", {{"ruleBasedAi", true}}}});
    }

    // A guidance item in its stored form.
    static nlohmann::json item(const std::string& domain, const std::string& action,
                               const std::string& importance, const std::string& subject = "") {
        return {{"sender_domain", domain},
                {"subject", subject},
                {"expected", {{"action_type", action}, {"importance", importance}, {"note", ""}}}};
    }
    static std::string key_of(const nlohmann::json& stored) {
        return guidance_rule_key(
            parse_guidance_content({{"examples", nlohmann::json::array({stored})}}).examples.at(0));
    }
    static nlohmann::json content(const nlohmann::json& items) {
        return {{"background", ""}, {"sender_notes", nlohmann::json::array()}, {"strict_prefs", ""},
                {"examples", items}};
    }

    // One version row; `fields` merged over it.
    std::string seed_version(const std::string& status, const nlohmann::json& items,
                             nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"organization_id", organization_id},
                              {"team_id", team_id},
                              {"status", status},
                              {"version_no", status == "draft" ? 2 : 1},
                              {"revision", 4},
                              {"content", content(items)}};
        row.update(fields);
        standin->control("POST", "rows/ai_guidance_versions", row);
        return row["id"];
    }

    nlohmann::json version(const std::string& status) {
        for (const auto& row : standin->control("GET", "rows/ai_guidance_versions"))
            if (row["status"] == status) return row;
        return nullptr;
    }

    // A mail judged as one that needs a reply, from `domain`, on the gateway and on this computer.
    std::string question_mail(const std::string& domain, nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"sender_address", "bob@" + domain},
                              {"subject", "Could you confirm the order?"},
                              {"processing_status", "completed"},
                              {"state_actor_type", "ai"}};
        row.update(fields);
        return add_mail(row, "Could you confirm the order by Friday?");
    }

    static ApiRequest post(const nlohmann::json& body) {
        ApiRequest request;
        request.method = "POST";
        request.body = body.dump();
        return request;
    }

    // A JSON reply as it is, an error as {"status", "error", "code"}.
    static nlohmann::json json_of(const ApiReply& reply) {
        if (const auto* json = std::get_if<JsonReply>(&reply.form)) {
            return nlohmann::json::parse(json->value.dump());
        }
        const auto& error = std::get<ApiError>(reply.form);
        return {{"status", error.status},
                {"error", error.message},
                {"code", error.code ? nlohmann::json(*error.code) : nlohmann::json(nullptr)}};
    }

    std::vector<nlohmann::json> audits(const std::string& action) {
        std::vector<nlohmann::json> out;
        for (const auto& row : standin->control("GET", "rows/audit_logs"))
            if (row["action"] == action) out.push_back(row);
        return out;
    }
};

}  // namespace corvane::test_support
