#include "base/uuid.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace corvane {
namespace {

TEST(Uuid, NewIdsAreRandomVersion4InLowerCase) {
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        const std::string id = new_uuid_v4();
        ASSERT_TRUE(is_uuid(id)) << id;
        EXPECT_EQ(id.find_first_of("ABCDEF"), std::string::npos) << id;
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 100u);
}

// Ids come from a buffer of random bytes kept per thread: no two threads and no two refills may
// hand out the same id.
TEST(Uuid, NewIdsNeverRepeatAcrossThreadsAndRefills) {
    constexpr int kPerThread = 1000;  // several refills of each thread's buffer
    std::vector<std::vector<std::string>> made(4);
    {
        std::vector<std::thread> threads;
        for (auto& ids : made) {
            threads.emplace_back([&ids] {
                for (int i = 0; i < kPerThread; ++i) ids.push_back(new_uuid_v4());
            });
        }
        for (auto& t : threads) t.join();
    }
    std::set<std::string> seen;
    for (const auto& ids : made) {
        for (const auto& id : ids) {
            ASSERT_TRUE(is_uuid(id)) << id;
            EXPECT_EQ(id[14], '4') << id;
            seen.insert(id);
        }
    }
    EXPECT_EQ(seen.size(), made.size() * kPerThread);
}

// The ids a forked child makes next, as the parent read them from a pipe; the parent's own next
// ids; whether the child ended well.
struct ForkedIds {
    std::string from_child;
    std::set<std::string> parent_next;
    bool child_ok = false;
};

ForkedIds ids_after_a_fork() {
    ForkedIds out;
    // This thread's buffer is part-used; a child forked now must not repeat what follows.
    (void)new_uuid_v4();
    int fds[2];
    if (::pipe(fds) != 0) return out;
    const pid_t child = ::fork();
    if (child < 0) return out;
    if (child == 0) {
        ::close(fds[0]);
        std::string ids;
        for (int i = 0; i < 8; ++i) ids += new_uuid_v4();
        const bool written = ::write(fds[1], ids.data(), ids.size()) == static_cast<ssize_t>(ids.size());
        ::_exit(written ? 0 : 1);
    }
    ::close(fds[1]);
    char chunk[512];
    for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) out.from_child.append(chunk, n);
    ::close(fds[0]);
    int status = 0;
    out.child_ok = ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    for (int i = 0; i < 8; ++i) out.parent_next.insert(new_uuid_v4());
    return out;
}

// The fork is made in a process of its own (a fresh start of this binary that runs only this
// test): a child forked beside other threads could find a lock of the random source held by one of
// them, and hang.
TEST(Uuid, AForkedChildNeverRepeatsItsParentsNextIds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const ForkedIds forked = ids_after_a_fork();
            bool ok = forked.child_ok && forked.from_child.size() == 8u * 36u;
            for (std::size_t at = 0; ok && at < forked.from_child.size(); at += 36) {
                const std::string id = forked.from_child.substr(at, 36);
                ok = is_uuid(id) && !forked.parent_next.contains(id);
            }
            std::_Exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Uuid, RecognisesOnlyTheHyphenatedForm) {
    struct Row {
        const char* text;
        bool ok;
    };
    const Row rows[] = {
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca427", true},
        {"1B4E28BA-2FA1-41D2-883F-0016D3CCA427", true},
        {"00000000-0000-0000-0000-000000000000", true},
        {"1b4e28ba2fa141d2883f0016d3cca427", false},
        {"{1b4e28ba-2fa1-41d2-883f-0016d3cca427}", false},
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca42", false},
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca4270", false},
        {"1b4e28ba-2fa1-41d2-883f_0016d3cca427", false},
        {"1b4e28ba-2fa1-41d2-883f-0016d3cca42g", false},
        {"1b4e28b--2fa1-41d2-883f-0016d3cca427", false},
        {" 1b4e28ba-2fa1-41d2-883f-0016d3cca42", false},
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(is_uuid(row.text), row.ok) << row.text;
}

}  // namespace
}  // namespace corvane
