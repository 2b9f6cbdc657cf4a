/*
 * Feeds JSON to the readers of Space, ActiveSpace and Account and checks which inputs are
 * accepted, what refused ones report and what the records then hold. The failure tests are tables:
 * a row's text goes through shell_records_outcome, which reduces the read to one string that is
 * compared with the expected outcome. The other tests keep the record and look at its fields, or
 * write it as JSON and read it back. Texts enter through read_json_text and already parsed values
 * through read_json. The tests share no state, so their order does not matter.
 */
#include "api/shell/shell_records.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using json = nlohmann::json;

// Reduces a read to one string, so a table can hold successes and failures side by side: "read" on
// success, otherwise the error's message. The record itself is dropped, which is why field values
// are checked by separate reads. T cannot be deduced from the text and has to be named at the
// call.
template <class T>
std::string shell_records_outcome(std::string_view text) {
    auto r = read_json_text<T>(text);
    return r ? "read" : r.error().message;
}

// Both members point at string literals, so a row owns nothing. The outcome is compared with a
// std::string, that is by content and not by address.
struct ShellRecordsRow {
    const char* text;
    const char* outcome;
};

// As an object, a Space needs id, organizationId and teamType, and null does not stand in for any
// of them. The role may be absent or null, an unknown key is skipped and a repeated known key is
// an error. The array form goes by position and is stricter: three elements are refused although
// the missing fourth is the role, which an object may leave out.
TEST(ShellRecords, SpaceNeedsItsThreeTexts) {
    const ShellRecordsRow rows[] = {
        {R"({"id": "s", "organizationId": "o", "teamType": "general"})", "read"},
        {R"({"id": "s", "organizationId": "o", "teamType": "general", "role": null, "x": 1})",
         "read"},
        {R"({"id": "s", "organizationId": "o"})", "missing field `teamType`"},
        {R"({"id": "s", "organizationId": "o", "teamType": null})",
         "invalid type: null, expected a string"},
        {R"({"id": "s", "organizationId": "o", "teamType": "g", "role": 1})",
         "invalid type: integer `1`, expected a string"},
        {R"({"id": "s", "id": "t", "organizationId": "o", "teamType": "g"})",
         "duplicate field `id`"},
        {R"(["s", "o", "g", null])", "read"},
        {R"(["s", "o", "g"])", "invalid length 3, expected struct Space with 4 elements"},
        {R"(["s", "o"])", "invalid length 2, expected struct Space with 4 elements"},
        {R"(["s", "o", "g", null, 5])", "invalid length 5, expected struct Space with 4 elements"},
        {R"("s")", "invalid type: string, expected struct Space"},
    };
    // The text is appended to the failure message because the whole table shares one assertion,
    // which would not otherwise tell which row broke.
    for (const ShellRecordsRow& row : rows)
        EXPECT_EQ(shell_records_outcome<Space>(row.text), row.outcome) << row.text;

    // The table shows just that both forms are accepted. Here a null role and an absent one must
    // also end as the same empty optional, so later code cannot tell them apart.
    for (const char* text : {R"({"id": "s", "organizationId": "o", "teamType": "g", "role": null})",
                             R"({"id": "s", "organizationId": "o", "teamType": "g"})"}) {
        auto space = read_json_text<Space>(text);
        ASSERT_TRUE(space) << text;
        EXPECT_FALSE(space->role.has_value()) << text;
    }
}

// Two fields are required here, id and organizationId. An absent teamType or spaceKind falls back
// to a default, yet an explicit null for either is an error, while the two roles accept null. The
// array form may stop early, unlike that of Space: two elements are enough. The message for one
// element still names the full count of 6 and not the minimum of 2.
TEST(ShellRecords, ActiveSpaceDefaultsItsTrailingFields) {
    const ShellRecordsRow rows[] = {
        {R"({"id": "a", "organizationId": "o"})", "read"},
        {R"({"id": "a"})", "missing field `organizationId`"},
        {R"({"id": "a", "organizationId": "o", "teamType": null})",
         "invalid type: null, expected a string"},
        {R"({"id": "a", "organizationId": "o", "spaceKind": null})",
         "invalid type: null, expected a string"},
        {R"({"id": "a", "organizationId": "o", "chainRole": null, "tenantRole": null})", "read"},
        {R"(["a", "o"])", "read"},
        {R"(["a", "o", "team", "personal", "owner", "admin"])", "read"},
        {R"(["a"])", "invalid length 1, expected struct ActiveSpace with 6 elements"},
        {R"(["a", "o", "t", "k", null, null, null])",
         "invalid length 7, expected struct ActiveSpace with 6 elements"},
        {"null", "invalid type: null, expected struct ActiveSpace"},
    };
    for (const ShellRecordsRow& row : rows)
        EXPECT_EQ(shell_records_outcome<ActiveSpace>(row.text), row.outcome) << row.text;

    // The keys come in reverse order to show that an object is read by name. The absent texts
    // become empty strings, whereas the absent roles stay without a value.
    auto active = read_json_text<ActiveSpace>(R"({"organizationId": "o", "id": "a"})");
    ASSERT_TRUE(active);
    EXPECT_EQ(active->team_type, "");
    EXPECT_EQ(active->space_kind, "");
    EXPECT_FALSE(active->chain_role);
    EXPECT_FALSE(active->tenant_role);
}

// The written text is compared as a whole, so both the key order and the explicit nulls are part
// of the contract. Reordering the keys or leaving out an empty role breaks this test even though
// the JSON would mean much the same.
TEST(ShellRecords, SpacesAreWrittenInDeclaredOrderWithNulls) {
    const Space space{"s", "o", "general", std::nullopt};
    EXPECT_EQ(space_json(space).dump(),
              R"({"id":"s","organizationId":"o","teamType":"general","role":null})");
    const ActiveSpace active{"a", "o", "team", "personal", std::nullopt, "owner"};
    EXPECT_EQ(
        active_space_json(active).dump(),
        R"({"id":"a","organizationId":"o","teamType":"team","spaceKind":"personal","chainRole":null,"tenantRole":"owner"})");

    // What the writers produce must be accepted by the readers, including the null role, which has
    // to come back as an empty optional and not as an empty text.
    auto space_back = read_json_text<Space>(space_json(space).dump());
    ASSERT_TRUE(space_back);
    EXPECT_EQ(space_back->id, "s");
    EXPECT_EQ(space_back->team_type, "general");
    EXPECT_FALSE(space_back->role);
    auto active_back = read_json_text<ActiveSpace>(active_space_json(active).dump());
    ASSERT_TRUE(active_back);
    EXPECT_EQ(active_back->space_kind, "personal");
    EXPECT_EQ(active_back->tenant_role, "owner");
    EXPECT_FALSE(active_back->chain_role);
}

// Both profileId and user must be present, but user may be null: the rows with a null user get
// past it and fail at a later field. An error from a nested record comes through unchanged, so a
// personalSpace holding just an id reports the missing `organizationId` without naming
// personalSpace. For the delay, 5.0 is a wrong type and -5 a wrong value, as a u64 takes neither.
TEST(ShellRecords, AccountReadFailures) {
    // The array rows show the limits of the positional form: one element is too few and thirteen
    // are one too many. In the row with nine elements the length is accepted, and the error comes
    // from the ninth, a boolean that null cannot fill.
    const ShellRecordsRow rows[] = {
        {R"({"profileId": "p"})", "missing field `user`"},
        {R"({"user": {}})", "missing field `profileId`"},
        {R"({"profileId": null, "user": {}})", "invalid type: null, expected a string"},
        {R"({"profileId": "p", "user": null, "desktopScreening": null})",
         "invalid type: null, expected a boolean"},
        {R"({"profileId": "p", "user": null, "spaces": {"a": 1}})",
         "invalid type: object, expected an array"},
        {R"({"profileId": "p", "user": null, "accountEmails": "a@b"})",
         "invalid type: string, expected an array"},
        {R"({"profileId": "p", "user": null, "accountEmails": ["a@b", 3]})",
         "invalid type: integer `3`, expected a string"},
        {R"({"profileId": "p", "user": null, "enabledAppIds": [true]})",
         "invalid type: boolean `true`, expected a string"},
        {R"({"profileId": "p", "user": null, "enabledAppIds": {"bills": true}})",
         "invalid type: object, expected an array"},
        {R"({"profileId": "p", "user": null, "inboxPushDelaySeconds": 5.0})",
         "invalid type: floating point `5.0`, expected u64"},
        {R"({"profileId": "p", "user": null, "inboxPushDelaySeconds": -5})",
         "invalid value: integer `-5`, expected u64"},
        {R"({"profileId": "p", "user": null, "personalSpace": {"id": "s"}})",
         "missing field `organizationId`"},
        {R"({"profileId": "p", "user": null, "activeSpace": ["a"]})",
         "invalid length 1, expected struct ActiveSpace with 6 elements"},
        {R"({"profileId": "p", "profileId": "q", "user": null})", "duplicate field `profileId`"},
        {R"({"profileId": "p", "user": null, "personalSpace": {"id": "s", "organizationId": "o", "teamType": "g", "teamType": "h"}})",
         "duplicate field `teamType`"},
        {R"(["p"])", "invalid length 1, expected struct Account with 12 elements"},
        {R"(["p", null, [], null, null, [], null, null, false, null, null, null, "extra"])",
         "invalid length 13, expected struct Account with 12 elements"},
        {R"(["p", null, [], null, null, [], null, null, null])",
         "invalid type: null, expected a boolean"},
        {R"("p")", "invalid type: string, expected struct Account"},
        {"[] x", "trailing characters at line 1, column 4"},
    };
    // In the last row the stray x is the fourth character, hence column 4. It is reported in place
    // of any complaint about the empty array before it.
    for (const ShellRecordsRow& row : rows)
        EXPECT_EQ(shell_records_outcome<Account>(row.text), row.outcome) << row.text;
}

// Covers the ways of giving nothing: an absent key, a null and an empty object. For accountEmails
// and spaces all three end as an empty list. For enabledAppIds they differ: absent and null leave
// no value, while an empty object gives a list that is present and empty.
TEST(ShellRecords, AccountAbsentAndNullValues) {
    auto minimal = read_json_text<Account>(R"({"profileId": "p", "user": null})");
    ASSERT_TRUE(minimal);
    EXPECT_TRUE(minimal->user.is_null());
    EXPECT_TRUE(minimal->account_emails.empty());
    EXPECT_FALSE(minimal->personal_space);
    EXPECT_FALSE(minimal->active_space);
    EXPECT_TRUE(minimal->spaces.empty());
    EXPECT_FALSE(minimal->enabled_app_ids);
    EXPECT_FALSE(minimal->min_desktop_version);
    EXPECT_FALSE(minimal->desktop_screening);
    EXPECT_FALSE(minimal->analytics_enabled);
    EXPECT_FALSE(minimal->inbox_push_delay_seconds);

    // A repeat inside the stored-as-is user record is not the account's concern.
    auto nulls = read_json_text<Account>(R"({"profileId": "p", "user": {"name": "x", "name": "y"},
        "accountEmails": null, "personalSpace": null, "activeSpace": null, "spaces": null,
        "enabledAppIds": null, "minDesktopVersion": null, "analyticsEnabled": null,
        "inboxPushDelaySeconds": null})");
    ASSERT_TRUE(nulls) << nulls.error().message;
    EXPECT_TRUE(nulls->account_emails.empty());
    EXPECT_TRUE(nulls->spaces.empty());
    EXPECT_FALSE(nulls->enabled_app_ids);
    EXPECT_FALSE(nulls->inbox_push_delay_seconds);
    // Of the two names in the text the first one is kept.
    EXPECT_EQ(nulls->user, json({{"name", "x"}}));

    // An empty object passes for an empty list in these three fields, while AccountReadFailures
    // shows that an object with entries is refused. The user is stored as whatever JSON it is,
    // here a number.
    auto empty_objects = read_json_text<Account>(
        R"({"profileId": "p", "user": 1, "accountEmails": {}, "spaces": {}, "enabledAppIds": {}})");
    ASSERT_TRUE(empty_objects);
    EXPECT_TRUE(empty_objects->account_emails.empty());
    EXPECT_TRUE(empty_objects->spaces.empty());
    ASSERT_TRUE(empty_objects->enabled_app_ids);
    EXPECT_TRUE(empty_objects->enabled_app_ids->empty());

    // The positional form may stop after profileId and user, and the fields left out get the same
    // defaults as absent keys.
    auto pair = read_json<Account>(json::array({"p", {{"name", "n"}}}));
    ASSERT_TRUE(pair);
    EXPECT_EQ(pair->profile_id, "p");
    EXPECT_EQ(pair->user, json({{"name", "n"}}));
    EXPECT_FALSE(pair->enabled_app_ids);
    EXPECT_FALSE(pair->desktop_screening);
}

TEST(ShellRecords, AccountFullObject) {
    // The number is the largest u64, which a signed or floating point step on the way would not
    // give back. The activeSpace is a four-element array inside an object, so the two forms can be
    // mixed within one record, and the unknown key at the end must not disturb the read.
    const json value = json::parse(R"({
        "profileId": "p", "user": {"email": "a@b"}, "accountEmails": ["a@b", "c@d"],
        "personalSpace": {"id": "s", "organizationId": "o", "teamType": "personal", "role": "team_admin"},
        "activeSpace": ["t", "o2", "general", "team"],
        "spaces": [{"id": 1}, "loose", null],
        "enabledAppIds": ["bills", "trips"], "minDesktopVersion": "0.1.0",
        "desktopScreening": true, "analyticsEnabled": false, "inboxPushDelaySeconds": 18446744073709551615,
        "accountOwner": {"name": "Bob", "email": "bob@x.org"},
        "unknown": {"ignored": true}})");
    auto account = read_json<Account>(value);
    ASSERT_TRUE(account) << account.error().message;
    EXPECT_EQ(account->account_emails, (std::vector<std::string>{"a@b", "c@d"}));
    ASSERT_TRUE(account->personal_space);
    EXPECT_EQ(account->personal_space->role, "team_admin");
    ASSERT_TRUE(account->active_space);
    EXPECT_EQ(account->active_space->organization_id, "o2");
    EXPECT_EQ(account->active_space->space_kind, "team");
    EXPECT_FALSE(account->active_space->chain_role);
    // The elements of spaces are not read as Space records: an object without the required fields,
    // a text and a null are all kept as they came.
    EXPECT_EQ(account->spaces, (std::vector<json>{{{"id", 1}}, "loose", nullptr}));
    EXPECT_EQ(account->enabled_app_ids, (std::vector<std::string>{"bills", "trips"}));
    EXPECT_EQ(account->min_desktop_version, "0.1.0");
    EXPECT_TRUE(account->desktop_screening);
    EXPECT_EQ(account->analytics_enabled, false);
    EXPECT_EQ(account->inbox_push_delay_seconds, 18446744073709551615u);
    EXPECT_EQ(account->account_owner, (json{{"name", "Bob"}, {"email", "bob@x.org"}}));

    // The same through text gives the same record.
    auto from_text = read_json_text<Account>(value.dump());
    ASSERT_TRUE(from_text);
    // The two fields compared here are the ones a trip through text could damage: free-form
    // elements and a number at the top of its range.
    EXPECT_EQ(from_text->spaces, account->spaces);
    EXPECT_EQ(from_text->inbox_push_delay_seconds, account->inbox_push_delay_seconds);
}

}  // namespace
}  // namespace corvane
