// The count of mails in flight and the status pushes it causes: once a record is installed, the
// page hears of the first send starting and the last one ending, and of nothing in between.

#include "updater/state.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "support/fake_shell.h"
#include "support/log_capture.h"

namespace corvane {
namespace {

// The one record of this process, reporting to a shell that lives as long.
test_support::FakeShell* recording_shell() {
    // The static is initialised once, so the tests that call this share one record and one shell.
    // The shell is never deleted because the record keeps a plain pointer to it until the process
    // ends.
    static test_support::FakeShell* shell = [] {
        auto* made = new test_support::FakeShell;
        auto shared = std::make_unique<UpdaterShared>();
        shared->shell = made;
        shared->state.current = "0.1.9";
        install_updater_shared(std::move(shared));
        return made;
    }();
    // Gives nullptr when the installed record reports to some other shell; the callers would then
    // count pushes that never reach them.
    return updater_shared() != nullptr && updater_shared()->shell == shell ? shell : nullptr;
}

// The shell collects calls over all the tests in the process, so tests note the count first and
// compare the difference. The blank after the event name keeps longer event names from matching.
std::vector<std::string> pushes(const test_support::FakeShell& shell) {
    std::vector<std::string> out;
    for (const auto& call : shell.calls())
        if (call.starts_with("emit corvane:update-status ")) out.push_back(call);
    return out;
}

// Searches the raw JSON text, which is written without blanks after the colon.
bool shows_sending(const std::string& push) { return push.find("\"sending\":true") != std::string::npos; }

// Only meaningful before recording_shell() has run, since a record cannot be taken away again
// here. When the tests run in another order it skips.
TEST(MailsInFlight, WithoutARecordTheyOnlyCount) {
    if (updater_shared() != nullptr) GTEST_SKIP() << "a record is already installed in this process";
    begin_mail_send();
    EXPECT_EQ(mails_in_flight(), 1u);
    const auto status = snapshot_update_status();
    // Without a record the answer is a fixed default: `sending` stays false although one mail is
    // being counted, and `state` is empty.
    EXPECT_EQ(status["sending"], false);
    EXPECT_EQ(status["state"], "");
    end_mail_send();
    EXPECT_EQ(mails_in_flight(), 0u);
}

TEST(MailsInFlight, OverlappingSendsPushOnceEachWay) {
    test_support::FakeShell* shell = recording_shell();
    ASSERT_NE(shell, nullptr);
    const std::size_t before = pushes(*shell).size();
    {
        MailSendGuard first;
        // The count went from 0 to 1, which is one of the two changes that push.
        ASSERT_EQ(pushes(*shell).size(), before + 1);
        EXPECT_TRUE(shows_sending(pushes(*shell).back()));
        {
            MailSendGuard second;
            EXPECT_EQ(mails_in_flight(), 2u);
        }
        // The inner guard took the count from 1 to 2 and back to 1, and neither step pushed
        // anything.
        EXPECT_EQ(pushes(*shell).size(), before + 1);
    }
    // The second push comes from the outer guard, as the count returns to 0.
    ASSERT_EQ(pushes(*shell).size(), before + 2);
    EXPECT_FALSE(shows_sending(pushes(*shell).back()));
    EXPECT_EQ(mails_in_flight(), 0u);

    // The default status is no longer answered once the record is there.
    EXPECT_EQ(snapshot_update_status()["state"], "idle");
    EXPECT_EQ(snapshot_update_status()["current"], "0.1.9");
}

TEST(MailsInFlight, AnExceptionStillLowersTheCount) {
    try {
        // The guard lives inside the try block, so unwinding destroys it before the handler runs.
        // Separate begin and end calls would skip the second one here.
        MailSendGuard sending;
        throw std::runtime_error("SMTP session blew up");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(mails_in_flight(), 0u);
}

TEST(MailsInFlight, ManyThreadsPushAsOftenOnAsOff) {
    test_support::FakeShell* shell = recording_shell();
    ASSERT_NE(shell, nullptr);
    const std::size_t before = pushes(*shell).size();
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([] {
            // The guard is the whole loop body, so it is destroyed at the end of each pass: 8
            // threads make 300 separate sends each, 2400 together.
            for (int i = 0; i < 300; ++i) MailSendGuard sending;
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(mails_in_flight(), 0u);
    const auto all = pushes(*shell);
    const std::size_t made = all.size() - before;
    // How many pushes there are depends on how the threads overlap, so only the lower bound is
    // fixed: the first send starting and the last one ending.
    EXPECT_GE(made, 2u);
    // Each rise from 0 is matched by one return to 0, so the total is even. An odd number would
    // mean a change was missed or pushed twice, and the page could be left showing the wrong
    // state.
    EXPECT_EQ(made % 2, 0u);
}

TEST(MailsInFlight, AFailedPushIsLogged) {
    test_support::FakeShell* shell = recording_shell();
    ASSERT_NE(shell, nullptr);
    test_support::LogCapture log;
    // Both pushes of the guard fail, the second one inside its destructor. An exception leaving a
    // destructor would end the process, so the failure may only be logged.
    shell->fail_emit = true;
    { MailSendGuard sending; }
    // The shell is shared with later tests, which need their pushes to succeed again.
    shell->fail_emit = false;
    EXPECT_TRUE(log.contains("[UPDATE] 通知页面失败：no page"));
    EXPECT_EQ(mails_in_flight(), 0u);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

using namespace std::chrono_literals;

// The test record back to its creation values (current 0.1.9, configured), with a clock the test
// moves and no stored wake-up.
struct Fresh {
    test_support::FakeShell* shell;
    // Stands still unless a test assigns it, so elapsed times in the tests are exact.
    std::chrono::steady_clock::time_point clock{std::chrono::hours(1000)};

    Fresh() : shell(recording_shell()) {
        UpdaterShared* shared = updater_shared();
        std::lock_guard hold(shared->lock);
        // Replaces the whole state, so a held package, the stored minimum and the time of the last
        // check from an earlier test go too.
        shared->state = UpdateState{};
        shared->state.current = "0.1.9";
        shared->state.configured = true;
        // Captures this object by address. The destructor therefore has to put the real clock
        // back, and a Fresh must not be copied or moved while it is installed.
        shared->now = [this] { return clock; };
        (void)shared->update_wakeup->wait_for(0ns);
    }
    // Without this the process-wide record would go on calling a function that reads the clock of
    // a destroyed object.
    ~Fresh() {
        std::lock_guard hold(updater_shared()->lock);
        updater_shared()->now = [] { return std::chrono::steady_clock::now(); };
    }
    std::size_t emitted() const { return pushes(*shell).size(); }
    // Whether the task was woken since the last look (takes the permit).
    bool woken() const { return updater_shared()->update_wakeup->wait_for(0ns); }
    template <class F>
    void edit(F&& change) {
        // Changes the state directly and pushes nothing, so the pushes a test counts come from the
        // operation it calls. The callback runs with the lock held and should touch only the
        // fields, not call updater functions that take the lock.
        std::lock_guard hold(updater_shared()->lock);
        change(updater_shared()->state);
    }
};

// The content is filler, as these tests never unpack it. Only its length matters, because
// mark_ready() reports it as `downloaded`.
ReadyPackage package(const std::string& version, std::optional<std::string> notes, std::size_t size) {
    UpdateDescriptor descriptor;
    descriptor.version = version;
    descriptor.notes = std::move(notes);
    return ReadyPackage(std::move(descriptor), std::string(size, 'Z'));
}

TEST(UpdateStatusRecord, WritesTwelveKeysInOrderWithNulls) {
    Fresh fresh;
    const auto status = snapshot_update_status();
    std::vector<std::string> keys;
    // Collects the keys in the order they are written, so moving a key fails this test as well as
    // adding or dropping one.
    for (const auto& item : status.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"current", "configured", "state", "version", "notes",
                                              "downloaded", "total", "error", "minVersion",
                                              "required", "sending", "later"}));
    // Absent values are written as null and not left out, so the page always finds all the keys.
    EXPECT_EQ(status.dump(),
              R"({"current":"0.1.9","configured":true,"state":"idle","version":null,"notes":null,)"
              R"("downloaded":0,"total":null,"error":null,"minVersion":null,"required":false,)"
              R"("sending":false,"later":false})");
}

TEST(UpdateStatusRecord, LaterEmitsEveryTimeAndAFailedEmitKeepsTheChange) {
    Fresh fresh;
    const std::size_t before = fresh.emitted();
    postpone_update_restart();
    // `later` is already true by now, yet a second push follows: this operation does not compare
    // the old value with the new one.
    postpone_update_restart();
    EXPECT_EQ(fresh.emitted(), before + 2);
    EXPECT_EQ(snapshot_update_status()["later"], true);

    test_support::LogCapture log;
    fresh.shell->fail_emit = true;
    // The state is changed whether or not the page can be told, so the next snapshot still shows
    // the error.
    mark_check_failed("feed down");
    fresh.shell->fail_emit = false;
    EXPECT_TRUE(log.contains("[UPDATE] 通知页面失败：no page"));
    EXPECT_EQ(snapshot_update_status()["state"], "error");
    EXPECT_EQ(snapshot_update_status()["error"], "feed down");
}

// The fields each operation changes, from one starting record.
TEST(UpdateMarks, ChangeOnlyTheirFields) {
    struct Row {
        const char* name;
        bool held;  // a 0.3.0 package held before the operation
        std::function<void()> operation;
        const char* expected;  // the status afterwards, without current/configured/sending/later
        std::optional<std::string> held_after;
    };
    // `expected` is one unbroken piece of the dump, so unchanged fields are checked together with
    // the changed ones. Starting a download resets the counters but keeps the old notes, and ready
    // sets `downloaded` to the package size while `total` stays 9. A failed download with a
    // package held goes back to ready with that package's version, and its error text is not
    // recorded. Restoring fills only an empty slot and changes no status field.
    const std::vector<Row> rows = {
        {"checking clears the error", false, [] { mark_checking(); },
         R"("state":"checking","version":"0.2.0","notes":"old","downloaded":7,"total":9,"error":null)",
         std::nullopt},
        {"idle keeps version and error", false, [] { mark_idle(); },
         R"("state":"idle","version":"0.2.0","notes":"old","downloaded":7,"total":9,"error":"before")",
         std::nullopt},
        {"downloading", false, [] { mark_downloading("0.4.0"); },
         R"("state":"downloading","version":"0.4.0","notes":"old","downloaded":0,"total":null,"error":null)",
         std::nullopt},
        {"progress without a total", false, [] { report_download_progress(512, std::nullopt); },
         R"("state":"error","version":"0.2.0","notes":"old","downloaded":512,"total":null,"error":"before")",
         std::nullopt},
        {"ready with blank notes", false, [] { mark_ready(package("0.2.0", " \n\t ", 42)); },
         R"("state":"ready","version":"0.2.0","notes":null,"downloaded":42,"total":9,"error":"before")",
         "0.2.0"},
        {"ready keeps notes untrimmed", false, [] { mark_ready(package("0.2.0", " line\n", 3)); },
         R"("state":"ready","version":"0.2.0","notes":" line\n","downloaded":3,"total":9,"error":"before")",
         "0.2.0"},
        {"download failed, nothing held", false, [] { mark_download_failed("Download request failed with status: 404"); },
         R"("state":"error","version":"0.2.0","notes":"old","downloaded":7,"total":9,"error":"Download request failed with status: 404")",
         std::nullopt},
        {"download failed, a package held", true, [] { mark_download_failed("boom"); },
         R"("state":"ready","version":"0.3.0","notes":"old","downloaded":7,"total":9,"error":"before")",
         "0.3.0"},
        {"check failed", false, [] { mark_check_failed("Could not fetch a valid release JSON from the remote"); },
         R"("state":"error","version":"0.2.0","notes":"old","downloaded":7,"total":9,"error":"Could not fetch a valid release JSON from the remote")",
         std::nullopt},
        {"restore into an empty slot", false, [] { restore_ready_package(package("0.2.0", std::nullopt, 5)); },
         R"("state":"error","version":"0.2.0","notes":"old","downloaded":7,"total":9,"error":"before")",
         "0.2.0"},
        {"restore keeps the newer package", true, [] { restore_ready_package(package("0.2.0", std::nullopt, 5)); },
         R"("state":"error","version":"0.2.0","notes":"old","downloaded":7,"total":9,"error":"before")",
         "0.3.0"},
    };
    for (const auto& row : rows) {
        Fresh fresh;
        // Every field starts away from its default, so an operation that resets one too many is
        // noticed.
        fresh.edit([&](UpdateState& s) {
            s.state = "error";
            s.version = "0.2.0";
            s.notes = "old";
            s.downloaded = 7;
            s.total = 9;
            s.error = "before";
            s.min_version = "0.1.0";
            if (row.held) s.ready_package = package("0.3.0", std::nullopt, 11);
        });
        const std::size_t before = fresh.emitted();
        row.operation();
        // Exactly one push for each operation, even for the restores, whose status reads the same
        // before and after.
        EXPECT_EQ(fresh.emitted(), before + 1) << row.name;
        const std::string dump = snapshot_update_status().dump();
        EXPECT_NE(dump.find(row.expected), std::string::npos) << row.name << "\n" << dump;
        // The minimum 0.1.0 lies below the current 0.1.9, so nothing is required, and none of the
        // operations may touch it.
        EXPECT_NE(dump.find(R"("minVersion":"0.1.0","required":false)"), std::string::npos) << row.name;
        EXPECT_EQ(held_package_version(), row.held_after) << row.name;
    }
}

TEST(UpdateMarks, CheckCycleGuardAndInstallTake) {
    Fresh fresh;
    for (const char* busy : {"checking", "downloading"}) {
        fresh.edit([&](UpdateState& s) { s.state = busy; });
        // No value means that a cycle is already under way and this one must not start. The
        // refused attempt also leaves the start time unset, so it does not count as a check.
        EXPECT_EQ(begin_check_cycle(), std::nullopt) << busy;
        fresh.edit([&](UpdateState& s) { EXPECT_FALSE(s.last_check_started) << busy; });
    }
    fresh.edit([](UpdateState& s) { s.state = "error"; });
    // An earlier error does not block a new cycle. False stands for an ordinary cycle, in contrast
    // to the quiet one below.
    EXPECT_EQ(begin_check_cycle(), false);
    // The start time comes from the record's own clock, which is what the focus recheck measures
    // from.
    fresh.edit([&](UpdateState& s) { EXPECT_EQ(s.last_check_started, fresh.clock); });
    mark_ready(package("0.2.0", std::nullopt, 4));
    EXPECT_EQ(begin_check_cycle(), true);  // a package held: a quiet cycle

    auto taken = take_ready_package();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->bytes.size(), 4u);
    // The first take emptied the slot, so the same package cannot be handed to two installs.
    EXPECT_EQ(take_ready_package(), std::nullopt);
    EXPECT_EQ(snapshot_update_status()["state"], "ready");  // taking changes no status
}

TEST(UpdateMarks, AThrowUnderTheLockLeavesTheRecordUsable) {
    Fresh fresh;
    test_support::LogCapture log;
    updater_shared()->now = []() -> std::chrono::steady_clock::time_point {
        throw std::runtime_error("clock gone");
    };
    // The state is idle and would normally allow a cycle, so the missing value comes from the
    // throwing clock. Callers see the same answer as for a busy updater and simply start nothing.
    EXPECT_EQ(begin_check_cycle(), std::nullopt);
    EXPECT_TRUE(log.contains("clock gone"));
    // Needed before the next call, and by reference, so that the clock follows the fixture again.
    updater_shared()->now = [&fresh] { return fresh.clock; };
    mark_checking();  // the lock was released
    EXPECT_EQ(snapshot_update_status()["state"], "checking");
}

// The server's minimum against current 0.1.9 (or as the row sets), applied in sequence.
TEST(MinimumVersion, FollowsTheServer) {
    struct Row {
        const char* name;
        const char* current;
        std::optional<std::string> minimum;
        bool held;
        std::optional<std::string> stored;
        bool required;
        bool emits;
        bool wakes;
    };
    // Each row starts from the minimum the row before it stored, so the order matters. Blanks
    // around the value are trimmed and lower-case v's are accepted but stored as sent. "0.2" and
    // "V0.2.0" do not parse and count as no minimum: the first still pushes because it removes the
    // stored "0.2.0", the second finds nothing stored and stays silent.
    const std::vector<Row> rows = {
        {"first minimum", "0.1.9", " v0.2.0 ", false, "v0.2.0", true, true, true},
        {"the same again", "0.1.9", " v0.2.0 ", false, "v0.2.0", true, false, true},
        {"removed", "0.1.9", std::nullopt, false, std::nullopt, false, true, false},
        {"absent again", "0.1.9", std::nullopt, false, std::nullopt, false, false, false},
        {"equal to current", "0.1.9", "0.1.9", false, "0.1.9", false, true, false},
        {"release above its beta", "0.2.0", "0.2.0-beta", false, "0.2.0-beta", false, true, false},
        {"beta below its release", "0.2.0-beta", "0.2.0", false, "0.2.0", true, true, true},
        {"two-part", "0.1.9", "0.2", false, std::nullopt, false, true, false},
        {"blanks only", "0.1.9", "   ", false, std::nullopt, false, false, false},
        {"upper-case V", "0.1.9", "V0.2.0", false, std::nullopt, false, false, false},
        {"two lower-case v", "0.1.9", "vv0.2.0", false, "vv0.2.0", true, true, true},
        {"a package held", "0.1.9", "1.0.0", true, "1.0.0", true, true, false},
        {"current does not parse", "dev", "1.0.0", false, "1.0.0", false, true, false},
    };
    // One fixture for all rows, unlike the table of marks, because the stored minimum has to carry
    // over.
    Fresh fresh;
    for (const auto& row : rows) {
        // Sets the current version and the held package for the row and leaves the minimum alone.
        fresh.edit([&](UpdateState& s) {
            s.current = row.current;
            if (row.held) s.ready_package = package("1.0.0", std::nullopt, 1);
            else s.ready_package.reset();
        });
        const std::size_t before = fresh.emitted();
        apply_min_desktop_version(row.minimum);
        const auto status = snapshot_update_status();
        if (row.stored)
            EXPECT_EQ(status["minVersion"], *row.stored) << row.name;
        else
            EXPECT_TRUE(status["minVersion"].is_null()) << row.name;
        EXPECT_EQ(status["required"], row.required) << row.name;
        // A push follows a change of the stored minimum, even where `required` stays false, as
        // when the minimum equals the current version.
        EXPECT_EQ(fresh.emitted(), before + (row.emits ? 1 : 0)) << row.name;
        // The task is woken whenever an update is required and no package is held, even when the
        // minimum has not changed. woken() also takes the permit, so no wake-up leaks into the
        // next row.
        EXPECT_EQ(fresh.woken(), row.wakes) << row.name;
    }
}

TEST(FocusRecheck, WakesOnlyAnHourAfterTheLastCheckStarted) {
    Fresh fresh;
    wake_update_on_focus(true);
    // With no start time recorded there is nothing to measure an hour from, so focus does nothing.
    EXPECT_FALSE(fresh.woken()) << "before any check";
    ASSERT_EQ(begin_check_cycle(), false);
    // Ends the cycle, so that the rows below start from the idle state and not from a running
    // check.
    mark_idle();
    struct Row {
        std::chrono::milliseconds after;
        bool focused;
        bool wakes;
    };
    // The limit is inclusive: 3599.999 seconds do not wake the task, 3600 do. Losing focus never
    // wakes it, however long ago the check was. The last row wakes it again because a wake-up
    // alone does not renew the start time; only a new check cycle does.
    const std::vector<Row> rows = {
        {3599s, true, false}, {3599s + 999ms, true, false}, {3600s, true, true},
        {7200s, false, false}, {7200s, true, true},
    };
    const auto started = fresh.clock;
    for (const auto& row : rows) {
        // Each offset counts from the start of the check and not from the row before.
        fresh.clock = started + row.after;
        wake_update_on_focus(row.focused);
        EXPECT_EQ(fresh.woken(), row.wakes) << row.after.count() << " ms, focused " << row.focused;
    }
}

TEST(UpdateCommandsWithRecord, CheckWakesTheTask) {
    Fresh fresh;
    wake_update_task();
    wake_update_task();
    // The first look takes the single permit that both calls left, so the second look finds none
    // and the task would run once, not twice.
    EXPECT_TRUE(fresh.woken());
    EXPECT_FALSE(fresh.woken()) << "wakes before a wait count as one";
}

}  // namespace
}  // namespace corvane
