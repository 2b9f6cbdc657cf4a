/*
 * Pins the JSON rows built for a mail handling event and for an audit log entry. Most checks
 * compare the whole object, so an extra or lost key fails as well as a wrong value. Both builders
 * take the organization, team and actor from the request context and the rest from their
 * arguments. No gateway takes part.
 */
#include "api/emails/event_writers.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

RequestContext event_writers_context() {
    RequestContext c;
    c.organization_id = "org-1";
    c.team_id = "team-1";
    c.profile_id = "profile-1";
    c.role = "member";
    return c;
}

// Appends whole pieces, so a multi-byte character stays intact; zero or fewer times gives an empty
// string.
std::string event_writers_repeat(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

TEST(HandlingEventRow, IsAUserActionRowWithTheReasonCut) {
    const nlohmann::json metadata = {{"labels", {"a", "b"}}};
    // The limit counts characters, not bytes: 理 takes three bytes in UTF-8, so the 2000 characters
    // kept from 2500 are 6000 bytes long.
    const auto row = handling_event_row(event_writers_context(), "mail-1", "labels_edited",
                                        event_writers_repeat("理", 2500), metadata);
    EXPECT_EQ(row, (nlohmann::json{{"organization_id", "org-1"},
                                   {"team_id", "team-1"},
                                   {"email_message_id", "mail-1"},
                                   {"event_kind", "action"},
                                   {"action_key", "labels_edited"},
                                   {"actor_type", "user"},
                                   {"actor_profile_id", "profile-1"},
                                   {"reason", event_writers_repeat("理", 2000)},
                                   {"metadata", metadata}}));

    const auto without = handling_event_row(event_writers_context(), "mail-1", "email_replied",
                                            std::nullopt, nullptr);
    EXPECT_TRUE(without.at("reason").is_null());
    EXPECT_TRUE(without.at("metadata").is_null());
    // An empty reason stays an empty string, while the nullopt above becomes JSON null, so the row
    // tells the two apart.
    EXPECT_EQ(handling_event_row(event_writers_context(), "m", "k", "", nullptr).at("reason"), "");
}

TEST(AuditLogRow, CarriesTheActorAndCutsTheResourceId) {
    const nlohmann::json changes = {{"name", {{"from", "旧"}, {"to", "新"}}}};
    const auto row = audit_log_row(event_writers_context(), "email_label.update", "email_label",
                                   event_writers_repeat("x", 200), changes);
    EXPECT_EQ(row, (nlohmann::json{{"organization_id", "org-1"},
                                   {"team_id", "team-1"},
                                   {"actor_profile_id", "profile-1"},
                                   {"action", "email_label.update"},
                                   {"resource_type", "email_label"},
                                   {"resource_id", event_writers_repeat("x", 160)},
                                   {"changes", changes}}));
    EXPECT_EQ(audit_log_row(event_writers_context(), "email_label.clear", "team", "", nullptr)
                  .at("resource_id"),
              "");
    // One character over the limit of 160 drops just the last one, again counted in characters.
    EXPECT_EQ(
        audit_log_row(event_writers_context(), "a.b", "t", event_writers_repeat("标", 161), nullptr)
            .at("resource_id"),
        event_writers_repeat("标", 160));
}

}  // namespace
}  // namespace corvane
