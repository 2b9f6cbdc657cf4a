/*
 * Checks how raw request text becomes the typed bodies of the mail state requests, from a JSON
 * object by key or a JSON array by position. Value checks go through read_body_or_empty, which
 * answers a failed read with a struct whose fields are all absent. The exact wording of a failure
 * is checked through read_json_text, which keeps the error. The tests hold no shared state and
 * need no order.
 */
#include "api/emails/email_state_bodies.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using json = nlohmann::json;

TEST(EmailStateBodies, ReadBodyForms) {
    struct Row {
        const char* body;
        std::optional<std::string> id;
        std::optional<bool> mark_all_read;
        std::optional<bool> is_read;
    };
    // An array fills the fields in the order id, markAllRead, isRead, so ["m", true, false] gives
    // id m, mark_all_read true and is_read false. A null reads as absent, and an unknown key or
    // trailing whitespace does no harm.
    const Row rows[] = {
        {R"({"isRead": true, "other": 1})", std::nullopt, std::nullopt, true},
        {"[null, null, true]", std::nullopt, std::nullopt, true},
        {R"({"id": "m", "markAllRead": false, "isRead": null})", "m", false, std::nullopt},
        {"[\"m\", true, false]\r\n\t ", "m", true, false},
        // Each of these fails to read, and the handler then works with every key absent.
        {"[null]", std::nullopt, std::nullopt, std::nullopt},
        {"[null, null, true, null]", std::nullopt, std::nullopt, std::nullopt},
        {R"({"id": "m", "isRead": "yes"})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"id": "m", "id": "n"})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"id": "m"} {})", std::nullopt, std::nullopt, std::nullopt},
        {R"({"id": "m")", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"null", std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Row& row : rows) {
        const ReadBody body = read_body_or_empty<ReadBody>(row.body);
        EXPECT_EQ(body.id, row.id) << row.body;
        EXPECT_EQ(body.mark_all_read, row.mark_all_read) << row.body;
        EXPECT_EQ(body.is_read, row.is_read) << row.body;
    }
    // The length counts the elements present, nulls included, so [null] is reported as 1 of 3.
    EXPECT_EQ(read_json_text<ReadBody>("[null]").error().message,
              "invalid length 1, expected struct ReadBody with 3 elements");
}

TEST(EmailStateBodies, OtherBodies) {
    const BatchBody batch =
        read_body_or_empty<BatchBody>(R"({"ids": ["a", 3, null, "a"], "action": "done"})");
    ASSERT_TRUE(batch.ids);
    // Elements stay raw JSON at this stage: the number, the null and the repeated a all survive,
    // in order.
    EXPECT_EQ(*batch.ids, (std::vector<json>{"a", 3, nullptr, "a"}));
    EXPECT_EQ(batch.action, "done");
    EXPECT_FALSE(batch.reason);
    // The valid action is lost along with the mistyped ids, because a failed read leaves no partly
    // filled struct.
    EXPECT_FALSE(read_body_or_empty<BatchBody>(R"({"ids": "a", "action": "done"})").action);
    EXPECT_EQ(read_json_text<BatchBody>("[null, null]").error().message,
              "invalid length 2, expected struct BatchBody with 3 elements");

    EXPECT_EQ(read_body_or_empty<RestoreBody>(R"({"moveTo": "todo"})").move_to, "todo");
    EXPECT_EQ(read_body_or_empty<RestoreBody>(R"(["todo"])").move_to, "todo");
    EXPECT_FALSE(read_body_or_empty<RestoreBody>(R"({"moveTo": null})").move_to);
    EXPECT_EQ(read_json_text<RestoreBody>("[]").error().message,
              "invalid length 0, expected struct RestoreBody with 1 element");
    EXPECT_EQ(read_json_text<RestoreBody>("true").error().message,
              "invalid type: boolean `true`, expected struct RestoreBody");

    const StateBody state = read_body_or_empty<StateBody>(R"(["done", null, "conversation"])");
    EXPECT_EQ(state.action, "done");
    EXPECT_FALSE(state.reason);
    EXPECT_EQ(state.scope, "conversation");
    EXPECT_FALSE(read_body_or_empty<StateBody>(R"({"action": "done", "scope": 1})").action);
    EXPECT_EQ(read_json_text<StateBody>("{\"action\": 1}").error().message,
              "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace corvane
