/*
 * Checks how account JSON becomes the space context and how the small files beside the database
 * are named, read, edited and removed. The space tests parse literal accounts and pass them to
 * space_context_from_account without touching the disk. The file tests share an AppState whose
 * database path lies in a temporary directory; they write raw content there and compare what the
 * functions return or leave behind. Both halves meet in the last test, where a name saved into the
 * cached account comes back as the display name.
 */
#include "api/shell/shell_cache.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.h"

namespace corvane {
namespace {

// A well-formed UUID of 36 characters; the tests below also derive from it one that is a character
// too short and one a character too long.
constexpr const char* kTeam = "6f1c2f8e-8c1a-4b7e-9a57-1f7c3d2e4b10";

// Throws when the literal does not parse, so a mistake in test data stops the test with the
// parser's message and cannot pass for an account without a space.
Account account_from(std::string_view text) {
    auto account = read_json_text<Account>(text);
    if (!account) throw std::runtime_error(account.error().full_text());
    return std::move(*account);
}

TEST(SpaceContextFromAccount, TakesTheActiveSpaceElseThePersonalOne) {
    struct Row {
        std::string_view account;
        std::string_view team_id, role, space_name, team_type, tenant_role, display_name;
        bool is_personal;
    };
    // The rows also walk through the fallbacks. The display name is the user's name, then the
    // email, then "我"; a name of the wrong type, such as 7, counts as missing. A missing or empty
    // team type becomes "general". In the fourth row only the tenant role is borrowed: the
    // personal space says "personal", yet the active space without a type still gives "general".
    const Row rows[] = {
        // A team space: its role, its name from the space list.
        {R"({"profileId":"p","user":{"name":"Ann","email":"ann@x.org"},
             "personalSpace":{"id":"me","organizationId":"o-me","teamType":"personal","role":"owner"},
             "activeSpace":{"id":"t1","organizationId":"o1","teamType":"sales","spaceKind":"team",
                            "chainRole":"member","tenantRole":"admin"},
             "spaces":[{"id":"t0","name":"Other"},{"id":"t1","name":"Sales"}]})",
         "t1", "member", "Sales", "sales", "admin", "Ann", false},
        // No active space: the personal one, as its administrator.
        {R"({"profileId":"p","user":{"name":"","email":"ann@x.org"},
             "personalSpace":{"id":"me","organizationId":"o-me","teamType":"","role":"owner"}})",
         "me", "team_admin", "我的", "general", "owner", "ann@x.org", true},
        // An active space without an id counts as none.
        {R"({"profileId":"p","user":null,
             "personalSpace":{"id":"me","organizationId":"o-me","teamType":"personal","role":null},
             "activeSpace":{"id":"","organizationId":"o1"}})",
         "me", "team_admin", "我的", "personal", "", "我", true},
        // A personal active space without a tenant role borrows the personal space's.
        {R"({"profileId":"p","user":{"email":""},
             "personalSpace":{"id":"me","organizationId":"o-me","teamType":"personal","role":"owner"},
             "activeSpace":{"id":"me","organizationId":"o-me","spaceKind":"personal",
                            "chainRole":"team_admin"}})",
         "me", "team_admin", "我的", "general", "owner", "我", true},
        // A team space without a role is read-only; a team missing from the list has no name.
        {R"({"profileId":"p","user":{"name":7},
             "activeSpace":{"id":"t2","organizationId":"o1","teamType":"general","spaceKind":"team"}})",
         "t2", "viewer", "", "general", "", "我", false},
    };
    for (const Row& row : rows) {
        // Sixty characters are enough to tell the rows apart, since the user part that differs
        // starts at offset 24.
        SCOPED_TRACE(row.account.substr(0, 60));
        auto space = space_context_from_account(account_from(row.account));
        ASSERT_TRUE(space) << space.error().message;
        EXPECT_EQ(space->profile_id, "p");
        EXPECT_EQ(space->team_id, row.team_id);
        EXPECT_EQ(space->role, row.role);
        EXPECT_EQ(space->space_name, row.space_name);
        EXPECT_EQ(space->team_type, row.team_type);
        EXPECT_EQ(space->tenant_role, row.tenant_role);
        EXPECT_EQ(space->display_name, row.display_name);
        EXPECT_EQ(space->is_personal, row.is_personal);
    }

    // The user object is present and valid here, so the 403 comes from the lack of any space and
    // not from a broken account.
    auto none = space_context_from_account(account_from(R"({"profileId":"p","user":{}})"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().status, 403);
    EXPECT_EQ(none.error().message, "这个账号还没有能进的空间：没有个人空间，也没有加入任何团队");
}

TEST(SpaceContextFromAccount, KeepsTheUsersAddressEvenWhenEmpty) {
    // A personal space is part of all three accounts, so each yields a context and only the email
    // differs. It is passed as an argument to fmt::format, so its braces need no doubling, unlike
    // those in the format strings.
    const char* personal =
        R"("personalSpace":{"id":"me","organizationId":"o","teamType":"personal","role":"owner"})";
    auto with = space_context_from_account(account_from(
        fmt::format(R"({{"profileId":"p","user":{{"email":" a@b.c "}},{}}})", personal)));
    auto empty = space_context_from_account(
        account_from(fmt::format(R"({{"profileId":"p","user":{{"email":""}},{}}})", personal)));
    auto none = space_context_from_account(
        account_from(fmt::format(R"({{"profileId":"p","user":{{"email":5}},{}}})", personal)));
    // The address is not trimmed, and an empty one stays distinct from none: "" is kept as a
    // value, while the number 5 gives nullopt. The display name differs here, treating an empty
    // email as missing.
    EXPECT_EQ(with->email, " a@b.c ");
    EXPECT_EQ(empty->email, "");
    EXPECT_EQ(none->email, std::nullopt);
}

// GoogleTest builds a new fixture for each test, so every test starts with its own directory and
// no shell files.
class ShellFiles : public ::testing::Test {
protected:
    // Only the path is set; no database is created, because the shell files take nothing but their
    // place and name from it.
    ShellFiles() {
        state_.db_path =
            std::make_shared<const std::filesystem::path>(dir_.path() / "quillnest.db");
    }
    // Binary mode keeps newlines and invalid bytes exactly as given. The temporary stream closes
    // at the end of the statement, so the content is on disk before the tested function reads it,
    // and earlier content is replaced.
    void write(std::string_view suffix, std::string_view content) {
        std::ofstream(shell_file(state_, suffix), std::ios::binary) << content;
    }
    // A missing file reads as an empty string, so tests of absence use exists() instead.
    std::string read(std::string_view suffix) {
        std::ifstream in(shell_file(state_, suffix), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    test_support::TempDir dir_;
    AppState state_;
};

// The suffix takes the place of ".db" and comes without a leading dot: "quillnest.db" with "space"
// gives "quillnest.space".
TEST_F(ShellFiles, AreNamedAfterTheDatabaseFile) {
    EXPECT_EQ(shell_file(state_, "shell.json"), dir_.path() / "quillnest.shell.json");
    EXPECT_EQ(shell_file(state_, "space"), dir_.path() / "quillnest.space");
}

TEST_F(ShellFiles, CurrentSpaceIsAUuidOrNothing) {
    EXPECT_EQ(load_current_space(state_), std::nullopt);
    struct Row {
        std::string content;
        std::optional<std::string> space;
    };
    // Whitespace around the id is dropped, but the rest must be a whole UUID: 35 or 37 characters
    // give nothing. Invalid UTF-8 and an empty file also give nothing, the same answer as for a
    // missing file.
    const Row rows[] = {
        {std::string(" ") + kTeam + "\n", kTeam},
        {kTeam, kTeam},
        {std::string(kTeam).substr(1), std::nullopt},
        {std::string(kTeam) + "0", std::nullopt},
        {"not-a-space", std::nullopt},
        {"\xff\xfe", std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        write("space", row.content);
        EXPECT_EQ(load_current_space(state_), row.space) << row.content;
    }
}

TEST_F(ShellFiles, ClearingRemovesEachFileOnItsOwn) {
    write("shell.json", "{}");
    write("space", kTeam);
    // "shell-extras.json" is missing: no error, the others still go.
    clear_shell_cache(state_);
    EXPECT_FALSE(std::filesystem::exists(shell_file(state_, "shell.json")));
    EXPECT_FALSE(std::filesystem::exists(shell_file(state_, "space")));

    // One that cannot be removed does not keep the next one.
    std::filesystem::create_directories(shell_file(state_, "shell.json") / "busy");
    // The path of shell.json is now a directory with an entry inside, which a plain remove
    // refuses. This forces the failure without relying on file permissions.
    write("space", kTeam);
    clear_shell_cache(state_);
    EXPECT_TRUE(std::filesystem::exists(shell_file(state_, "shell.json")));
    EXPECT_FALSE(std::filesystem::exists(shell_file(state_, "space")));
}

TEST_F(ShellFiles, SavedNameReachesTheNextSpaceContext) {
    set_cached_user_name(state_, "Nobody");
    // Without a cached account there is nothing to rename, and no file may be created just to hold
    // a name.
    EXPECT_FALSE(std::filesystem::exists(shell_file(state_, "shell.json")));

    write("shell.json", "not an account");
    set_cached_user_name(state_, "Nobody");
    // Content that does not parse is left byte for byte as it was.
    EXPECT_EQ(read("shell.json"), "not an account");

    write(
        "shell.json",
        R"({"profileId":"p","user":{"email":"a@b.c","name":"Old","extra":[1]},"accountEmails":["a@b.c"],)"
        R"("personalSpace":{"id":"me","organizationId":"o","teamType":"personal","role":"owner"},"future":true})");
    set_cached_user_name(state_, "李 雷");
    // Comparing the whole text shows that only the name changed: key order stays, and so do keys
    // such as "extra" and "future". Rebuilding the file from a fixed set of known fields would
    // lose them.
    EXPECT_EQ(
        read("shell.json"),
        R"({"profileId":"p","user":{"email":"a@b.c","name":"李 雷","extra":[1]},"accountEmails":["a@b.c"],)"
        R"("personalSpace":{"id":"me","organizationId":"o","teamType":"personal","role":"owner"},"future":true})");
    auto account = load_shell_cache(state_);
    ASSERT_TRUE(account);
    EXPECT_EQ(space_context_from_account(*account)->display_name, "李 雷");

    // A null user becomes an object with the name; a user of another kind stays as it is.
    write("shell.json", R"({"profileId":"p","user":null})");
    set_cached_user_name(state_, "Ann");
    EXPECT_EQ(read("shell.json"), R"({"profileId":"p","user":{"name":"Ann"}})");
    write("shell.json", R"({"profileId":"p","user":"ann"})");
    set_cached_user_name(state_, "Ann");
    EXPECT_EQ(read("shell.json"), R"({"profileId":"p","user":"ann"})");
}

}  // namespace
}  // namespace corvane
