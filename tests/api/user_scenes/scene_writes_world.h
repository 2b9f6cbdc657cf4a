// The world of the scene write tests: Ann in a personal space, the team "Sales" (as `sales_role`)
// and a team of another organisation, on the gateway stand-in; helpers that seed mail and scene
// rows, script or hold the scene draft workflow, and read back what the stand-in received. Every
// test waits for the background refinements it started before the stand-in goes.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "api/user_scenes/refinement.h"
#include "base/uuid.h"
#include "support/log_capture.h"
#include "support/spaces_world.h"

namespace corvane::test_support {

class SceneWritesWorld : public SpacesWorld {
protected:
    static constexpr const char* kDraftPath = "/workflow/*/tessaline-custom-scene-draft";

    void SetUp() override {
        SpacesWorld::SetUp();
        seed_spaces(sales_role());
        standin->seed({{"rows",
                        {{"organization_members",
                          {{{"organization_id", org}, {"profile_id", profile_id}, {"role", "member"}}}}}}});
        use_space(personal);
    }

    void TearDown() override {
        // A held call would keep a refinement waiting past the test: let every one go first.
        standin->control("DELETE", "faults");
        for (const auto& held : held_faults_) standin->control("POST", "faults/" + std::to_string(held) + "/release");
        EXPECT_TRUE(wait_for_scene_refinements(std::chrono::seconds(60)));
        SpacesWorld::TearDown();
    }

    virtual std::string sales_role() const { return "member"; }

    void use_space(const std::string& space) {
        ASSERT_EQ(call("POST", "context/space", nlohmann::json{{"spaceId", space}}.dump()).status, 200);
        active_ = space;
    }

    // The active space's team id, for rows of it.
    const std::string& active_team() const { return active_; }

    // A mail of `team` (the active space by default) from `sender`; its id.
    std::string add_mail(const std::string& subject, const std::string& sender,
                         const std::string& body = "body", nlohmann::json extra = nlohmann::json::object()) {
        const std::string id = new_uuid_v4();
        nlohmann::json row = {{"id", id},
                              {"organization_id", org},
                              {"team_id", active_},
                              {"subject", subject},
                              {"sender_address", sender},
                              {"sender_name", nullptr},
                              {"body_text", body},
                              {"body_preview", ""},
                              {"ai_labels", nlohmann::json::array()},
                              {"deleted_at", nullptr},
                              {"mailbox_id", "m1"},
                              {"provider_message_id", id}};
        for (auto& [key, value] : extra.items()) row[key] = value;
        standin->seed({{"rows", {{"email_messages", {row}}}}});
        return id;
    }

    // A scene row of the active space (team null in the personal space).
    nlohmann::json scene_row(const std::string& creator = "", nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json row = {{"id", new_uuid_v4()},
                              {"organization_id", org},
                              {"team_id", active_ == personal ? nlohmann::json() : nlohmann::json(active_)},
                              {"created_by", creator.empty() ? profile_id : creator},
                              {"name", "  Old   name "},
                              {"description", "d"},
                              {"icon", "Nope"},
                              {"status", "draft"},
                              {"prompt", "old prompt"},
                              {"definition_json",
                               {{"domains", {"acme.example"}},
                                {"fields", {{{"name", "title"}, {"type", "text"}, {"hint", "h"}, {"label", "T"}}}},
                                {"matterKey", {"title"}}}},
                              {"public_version_id", nullptr},
                              {"created_at", "2026-01-01T00:00:00.000Z"},
                              {"updated_at", "2026-01-01T00:00:00.000Z"}};
        for (auto& [key, value] : extra.items()) row[key] = value;
        standin->seed({{"rows", {{"user_scenes", {row}}}}});
        return row;
    }

    nlohmann::json stored_scene(const std::string& id) {
        for (const auto& row : standin->control("GET", "rows/user_scenes"))
            if (row["id"] == id) return row;
        return nullptr;
    }

    // Requests to a path glob with one method.
    std::vector<nlohmann::json> requests_to(const std::string& glob, const std::string& method) {
        std::vector<nlohmann::json> out;
        for (const auto& request : standin->requests(glob))
            if (request["method"] == method) out.push_back(request);
        return out;
    }

    std::vector<nlohmann::json> draft_calls() { return requests_to(kDraftPath, "POST"); }

    void script_draft(const nlohmann::json& reply, int times = 1) {
        standin->script({{"name", "tessaline-custom-scene-draft"}, {"reply", reply}, {"times", times}});
    }

    // Holds the next draft call until `release`; its fault id.
    int hold_draft() {
        const auto held = standin->control("POST", "faults", {{"path", kDraftPath}, {"hold", true}, {"times", 1}});
        held_faults_.push_back(held["ids"][0].get<int>());
        return held_faults_.back();
    }

    void release(int fault) { standin->control("POST", "faults/" + std::to_string(fault) + "/release"); }

    // Waits until the stand-in received `count` draft calls.
    void wait_for_draft_calls(std::size_t count) {
        for (int i = 0; i < 1200 && draft_calls().size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_EQ(draft_calls().size(), count);
    }

    void wait_refinements() { ASSERT_TRUE(wait_for_scene_refinements(std::chrono::seconds(60))); }

    static std::size_t lines_with(const LogCapture& log, const std::string& part) {
        std::size_t n = 0;
        for (const auto& line : log.lines())
            if (line.find(part) != std::string::npos) ++n;
        return n;
    }

private:
    std::string active_;
    std::vector<int> held_faults_;
};

}  // namespace corvane::test_support
