// A team administrator of one team with the smart-inbox app on (or, for the gates, off), for the label-AI routes: labels
// of the catalogue, analysed and untagged mail on the gateway stand-in, the ORL classifier's
// answers, the classification workflow's scripted replies, and read-back of what the stand-in
// received.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/screening/screening_world.h"

namespace corvane::test_support {

class LabelAiWorld : public ScreeningWorld {
protected:
    std::string role() const override { return "team_admin"; }

    void SetUp() override {
        ScreeningWorld::SetUp();
        if (!app_on()) standin->control("DELETE", "rows/organization_app_purchases");
    }

    virtual bool app_on() const { return true; }

    // A label of the team with a row id of its own (for sub-labels to name as parent).
    void seed_label(const std::string& key, nlohmann::json fields = nlohmann::json::object()) {
        const std::string id = new_uuid_v4();
        label_ids[key] = id;
        fields["id"] = id;
        add_label(key, std::move(fields));
    }

    // A mail analysed before (completed, no labels yet unless `fields` say so), received at
    // minute `minute` of the day so that pages have a strict order.
    std::string seed_analysed(int minute, nlohmann::json fields = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"subject", "Hello"},
                              {"processing_status", "completed"},
                              {"ai_processed_at", "2026-03-01T08:00:00.000Z"},
                              {"ai_labels", nlohmann::json::array()},
                              {"labels_edited_at", nullptr},
                              {"received_at", received_at(minute)}};
        row.update(fields);
        return seed_mail(row);
    }

    // Many mail rows in one control request; `make(i)` gives the fields of row i.
    template <class Make>
    std::vector<std::string> seed_many(int count, Make make) {
        nlohmann::json rows = nlohmann::json::array();
        std::vector<std::string> ids;
        for (int i = 0; i < count; ++i) {
            nlohmann::json row = {{"id", new_uuid_v4()},
                                  {"organization_id", organization_id},
                                  {"team_id", team_id},
                                  {"subject", "Hello"},
                                  {"handling_state", "triaging"},
                                  {"processing_status", "completed"},
                                  {"ai_labels", nlohmann::json::array()},
                                  {"received_at", received_at(i)}};
            row.update(make(i));
            ids.push_back(row["id"]);
            rows.push_back(std::move(row));
        }
        standin->control("POST", "rows/email_messages", rows);
        return ids;
    }

    static std::string received_at(int minute) {
        return fmt::format("2026-03-{:02}T{:02}:{:02}:00.000Z", 1 + minute / 1440, minute / 60 % 24,
                           minute % 60);
    }

    // The classifier names `key` for every mail with subject `subject`.
    void orl_answers_subject(const std::string& subject, const std::string& key) {
        standin->seed({{"rows",
                        {{"orl_classify_answers",
                          {{{"subject", subject}, {"classification", {{"key", key}}}}}}}}});
    }
    void orl_answers_mail(const std::string& mail, const std::string& key) {
        standin->seed({{"rows",
                        {{"orl_classify_answers",
                          {{{"email_id", mail}, {"classification", {{"key", key}}}}}}}}});
    }
    std::size_t orl_call_count() { return standin->control("GET", "rows/orl_classify_calls").size(); }

    // Queues `times` replies of the classification workflow with `data`.
    void script_classify(nlohmann::json data, int times = 1) {
        standin->script({{"name", "tessaline-label-classify"},
                         {"reply", {{"body", {{"success", true}, {"data", std::move(data)}}}}},
                         {"times", times}});
    }
    std::vector<nlohmann::json> classify_inputs() {
        std::vector<nlohmann::json> out;
        for (const auto& sent : standin->requests("/workflow/*/tessaline-label-classify"))
            out.push_back(sent["body"]["input"]);
        return out;
    }

    std::vector<nlohmann::json> audit_rows() {
        std::vector<nlohmann::json> out;
        for (const auto& row : standin->control("GET", "rows/audit_logs"))
            if (row["action"] == "onboarding.relabel") out.push_back(row);
        return out;
    }

    nlohmann::json labels_of(const std::string& mail) { return mail_row(mail)["ai_labels"]; }

    // POST with a JSON body.
    Answer post(const std::string& path, const nlohmann::json& body) { return call("POST", path, body.dump()); }

    std::map<std::string, std::string> label_ids;
};

}  // namespace corvane::test_support
