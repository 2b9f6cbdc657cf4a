/*
 * Checks reading documents through a long-lived parent process that forks a child for each
 * request. The reference is the same request run with through_parent off, in a process of its own:
 * both ways must give equal outcomes. Tests compare the parent's pid before and after a read,
 * since an unchanged pid shows that the parent survived and a new one that it was replaced. The
 * on_started hook hands them the child's pid while it runs, which lets them inspect it, hold
 * several back together, or signal the parent at a known moment. The parent outlives a single
 * read, so a test notes the current pid first.
 */
#include "docs/extract_parent.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "docs/extract_channel.h"
#include "docs/extract_parent_loop.h"
#include "support/build_paths.h"
#include "support/extraction_print.h"

namespace corvane::docs {
namespace {

using namespace std::chrono_literals;

// Generous limits, so that a slow machine does not turn a readable document into a failure. Tests
// that expect a timeout shorten it in their own copy.
ExtractLimits test_limits() {
    ExtractLimits limits;
    limits.program = test_support::extract_program();
    limits.timeout = 20s;
    limits.memory_bytes = 1ull << 30;
    return limits;
}

// Takes the limits by value, so the caller's copy still goes through the parent.
ExtractLimits alone(ExtractLimits limits) {
    limits.through_parent = false;
    return limits;
}

// Empty while no parent runs for this program; tests read it after a first document has started
// one.
std::optional<pid_t> parent_pid() { return extract_parent_pid(test_support::extract_program()); }

// True once `pid` has ended (a zombie counts: it runs nothing), false when it still runs after
// `timeout`. Waits on a process descriptor, which reaps nothing.
bool ended_within(pid_t pid, std::chrono::milliseconds timeout) {
    const Fd process(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    // ESRCH says that no such process exists, which counts as ended. Other failures count as still
    // running, so a wait that could not be made does not pass for an end.
    if (process.fd < 0) return errno == ESRCH;
    // A process descriptor becomes readable when its process ends. poll gives 1 then, 0 when the
    // time is up and -1 on an error, and just the first counts.
    pollfd p{process.fd, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(timeout.count())) == 1;
}

bool running(pid_t pid) { return !ended_within(pid, 0ms); }

// Reads to the end of the stream without asking for a size. A process that is already gone gives
// an empty string.
std::string read_proc(pid_t pid, const std::string& name) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The soft and hard values of one line of /proc/PID/limits ("Max cpu time  37  38  seconds").
std::string limit_values(const std::string& limits, const std::string& name) {
    const std::size_t at = limits.find(name);
    if (at == std::string::npos) return "";
    // The cut starts behind the name, because the name holds blanks that >> would split on. From
    // "Max cpu time  37  38  seconds" the words 37 and 38 are left to read first.
    std::istringstream line(limits.substr(at + name.size(), limits.find('\n', at) - at - name.size()));
    std::string soft, hard;
    line >> soft >> hard;
    return soft + " " + hard;
}

ExtractRequest text_request(std::string filename, std::string bytes,
                            std::optional<std::string> password = std::nullopt) {
    ExtractRequest request;
    request.filename = std::move(filename);
    request.bytes = std::move(bytes);
    request.password = std::move(password);
    return request;
}

// Asks for one of the special modes instead of a plain read. The filename still matters: it
// decides whether a failure message gets the PDF prefix.
ExtractRequest mode_request(const std::string& mode, const std::string& filename = "a.pdf") {
    ExtractRequest request;
    request.mode = mode;
    request.filename = filename;
    request.bytes = "x";
    return request;
}

const ExtractRequest& docx_request() {
    // Built on the first call and constant from then on. C++ makes that first call safe between
    // threads, which the parallel test relies on.
    static const ExtractRequest request = text_request("document.docx", fixture("document.docx"));
    return request;
}

TEST(ExtractParent, EveryFixtureReadsAsInAProcessOfItsOwn) {
    const ExtractLimits limits = test_limits();
    std::vector<ExtractRequest> requests;
    const auto folder = std::filesystem::path(test_support::source_dir()) / "tests/fixtures/docs";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        const std::string bytes = fixture(name);
        requests.push_back(text_request(name, bytes));
        // Encrypted fixtures go in twice, so that both the request for a password and the read
        // with one are compared.
        if (name.starts_with("encrypted")) requests.push_back(text_request(name, bytes, std::string("secret")));
        if (name.ends_with(".pdf") || name.ends_with(".xlsx")) {
            ExtractRequest pages = text_request(name, bytes);
            pages.mode = "pages";
            requests.push_back(pages);
        }
    }
    // Without a lower bound, a folder with few or no files would let the loop below pass while
    // proving little.
    ASSERT_GT(requests.size(), 20u);

    std::optional<pid_t> parent;
    std::set<ExtractionKind> kinds;
    for (const ExtractRequest& request : requests) {
        SCOPED_TRACE(request.mode + " " + request.filename + (request.password ? " with a password" : ""));
        const ExtractionOutcome forked = run_extract_request(request, limits);
        EXPECT_EQ(forked, run_extract_request(request, alone(limits)));
        kinds.insert(forked.kind);
        // One parent served them all: none was read again after losing it.
        if (!parent) parent = parent_pid();
        EXPECT_EQ(parent_pid(), parent);
    }
    EXPECT_EQ(kinds.size(), 4u);  // texts, unsupported files, passwords asked, failures
    ASSERT_TRUE(parent);
    EXPECT_TRUE(running(*parent));
}

TEST(ExtractParent, CrashesHangsAndMemoryCostOnlyTheChild) {
    ExtractLimits limits = test_limits();
    limits.memory_bytes = 512ull << 20;
    // This read makes sure a parent is running, so that there is a pid to compare after each
    // crash.
    EXPECT_EQ(run_extract_request(docx_request(), limits).kind, ExtractionKind::Text);
    const std::optional<pid_t> parent = parent_pid();
    ASSERT_TRUE(parent);

    struct Row {
        std::string mode;
        std::string filename;
    };
    const Row rows[] = {{"test-abort", "a.pdf"}, {"test-abort", "a.docx"}, {"test-grow", "a.pdf"},
                        {"test-grow", "a.xlsx"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode + " " + row.filename);
        const ExtractionOutcome forked = run_extract_request(mode_request(row.mode, row.filename), limits);
        EXPECT_EQ(forked, run_extract_request(mode_request(row.mode, row.filename), alone(limits)));
        EXPECT_EQ(forked.kind, ExtractionKind::Failed);
        EXPECT_EQ(parent_pid(), parent);
        EXPECT_TRUE(running(*parent));
    }
    // Shortened only now: the crash and growth rows end by themselves, and a short limit could cut
    // them off on a slow machine and change their message.
    limits.timeout = 2s;
    EXPECT_EQ(run_extract_request(mode_request("test-hang"), limits),
              failed_outcome("PDF 解析失败：读取超过 2 秒的时限"));
    EXPECT_EQ(parent_pid(), parent);
    // A child that was stopped for its time must leave the parent able to serve the next document.
    EXPECT_EQ(run_extract_request(docx_request(), limits).kind, ExtractionKind::Text);
    EXPECT_EQ(parent_pid(), parent);
}

TEST(ExtractParent, TheChildKeepsOnlyItsSocketAndSetsItsOwnLimits) {
    ExtractLimits limits = test_limits();
    // Uncommon values, so that limits merely inherited from the test process would not match. The
    // processor time shows as 37 soft and 38 hard, and 700 MiB as 734003200 bytes.
    limits.timeout = 1s;
    limits.memory_bytes = 700ull << 20;
    limits.cpu_seconds = 37;
    std::string fds;
    std::string limit_lines;
    std::string socket_in, socket_out, error_out;
    // The child sets its limits once it closed what it does not keep, before it reads its
    // request, which is sent after this hook: it waits on its socket by then.
    limits.on_started = [&](pid_t child) {
        // Polls for up to five seconds (500 times 10 ms), as the child may not have set its limits
        // when the hook is called. The descriptors are listed after this loop, because the child
        // closes the unwanted ones before it sets the limits.
        for (int i = 0; i < 500; ++i) {
            limit_lines = read_proc(child, "limits");
            if (limit_values(limit_lines, "Max cpu time") == "37 38") break;
            std::this_thread::sleep_for(10ms);
        }
        // The folder belongs to the child, so the descriptor this loop opens in the test process
        // does not appear in it.
        for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd"))
            fds += fd.path().filename().string() + " ";
        auto target = [&](const char* fd) {
            return std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/fd/" + fd).string();
        };
        socket_in = target("0");
        socket_out = target("1");
        error_out = target("2");
    };
    EXPECT_EQ(run_extract_request(mode_request("test-hang"), limits),
              failed_outcome("PDF 解析失败：读取超过 1 秒的时限"));
    EXPECT_EQ(fds, "0 1 2 ");
    EXPECT_TRUE(socket_in.starts_with("socket:")) << socket_in;
    // The link names the socket's inode, so equal targets mean that input and output are one and
    // the same socket.
    EXPECT_EQ(socket_in, socket_out);
    EXPECT_EQ(error_out, "/dev/null");
    EXPECT_EQ(limit_values(limit_lines, "Max cpu time"), "37 38") << limit_lines;
    // AddressSanitizer reserves far more address space than this limit allows, so the value is
    // checked only in builds without it.
    if (!kUnderAddressSanitizer) {
        EXPECT_EQ(limit_values(limit_lines, "Max address space"), "734003200 734003200") << limit_lines;
    }
}

TEST(ExtractParent, ReadsInParallelThroughOneParent) {
    // Every hung child is started before any of them is let go: the parent forks for each
    // request while the others still run.
    constexpr int kHung = 4;
    ExtractLimits hung_limits = test_limits();
    hung_limits.timeout = 1s;
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    bool all_started = true;
    // Works as a barrier: each hook waits until all four children have started. The wait gives up
    // the lock, so the other hooks can come in and count. If requests were served one after
    // another, the first would wait out its 20 seconds and clear all_started.
    hung_limits.on_started = [&](pid_t) {
        std::unique_lock hold(lock);
        ++started;
        changed.notify_all();
        if (!changed.wait_for(hold, 20s, [&] { return started >= kHung; })) all_started = false;
    };
    const ExtractLimits limits = test_limits();
    const ExtractRequest pdf = text_request("text.pdf", fixture("text.pdf"));
    const ExtractionOutcome pdf_text = run_extract_request(pdf, alone(limits));
    ASSERT_EQ(run_extract_request(pdf, limits), pdf_text);
    const std::optional<pid_t> parent = parent_pid();
    ASSERT_TRUE(parent);

    std::vector<std::thread> threads;
    // Sized before the threads start. Each thread writes its own element and the results are read
    // after the joins, so no lock is needed.
    std::vector<ExtractionOutcome> hung(kHung);
    for (int i = 0; i < kHung; ++i)
        threads.emplace_back([&, i] { hung[i] = run_extract_request(mode_request("test-hang"), hung_limits); });
    // Six threads make four rounds of two reads, 48 in all, while the hung children run. The count
    // is atomic because any of them may raise it.
    std::atomic<int> wrong{0};
    for (int i = 0; i < 6; ++i) {
        threads.emplace_back([&] {
            for (int n = 0; n < 4; ++n) {
                if (run_extract_request(pdf, limits) != pdf_text) ++wrong;
                if (run_extract_request(docx_request(), limits).kind != ExtractionKind::Text) ++wrong;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_TRUE(all_started);
    EXPECT_EQ(wrong, 0);
    for (const ExtractionOutcome& o : hung) EXPECT_EQ(o, failed_outcome("PDF 解析失败：读取超过 1 秒的时限"));
    // None of them had to be read again after losing the parent.
    EXPECT_EQ(parent_pid(), parent);
    EXPECT_TRUE(running(*parent));
}

TEST(ExtractParent, ALostParentNeverLosesADocument) {
    const ExtractLimits limits = test_limits();
    const ExtractionOutcome docx = run_extract_request(docx_request(), alone(limits));
    ASSERT_EQ(docx.kind, ExtractionKind::Text);

    struct Row {
        const char* name;
        // Done to the parent between two documents, or while the child reads (with its pid).
        std::function<void(pid_t parent)> before;
        std::function<void(pid_t parent, pid_t child)> while_reading;
    };
    // Two kinds of loss at two moments. A killed parent closes its descriptors, so the loss shows
    // at once; a stopped one keeps them open and just never answers. In each case the document
    // must still come back complete.
    const Row rows[] = {
        {"killed between two documents",
         [](pid_t parent) {
             ::kill(parent, SIGKILL);
             // Waits for the end, so that the next read meets a dead parent and not a dying one. A
             // failed ASSERT leaves only this lambda, not the test.
             ASSERT_TRUE(ended_within(parent, 10s));
         },
         nullptr},
        {"stopped between two documents", [](pid_t parent) { ::kill(parent, SIGSTOP); }, nullptr},
        {"killed while its child reads", nullptr,
         [](pid_t parent, pid_t child) {
             ::kill(parent, SIGKILL);
             ASSERT_TRUE(ended_within(parent, 10s));
             // The child goes with its parent: nobody is left to stop it.
             EXPECT_TRUE(ended_within(child, 10s));
         }},
        {"stopped while its child reads", nullptr, [](pid_t parent, pid_t) { ::kill(parent, SIGSTOP); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(run_extract_request(docx_request(), limits), docx);
        const std::optional<pid_t> parent = parent_pid();
        ASSERT_TRUE(parent);
        ExtractLimits watched = limits;
        // The hook may run again when the document is read a second time. The signal goes out just
        // once, since by then the old pid no longer names the parent in use.
        bool first = true;
        // Each row sets exactly one of its two functions. The other is empty, and calling an empty
        // std::function throws.
        if (row.while_reading) {
            watched.on_started = [&](pid_t child) {
                if (first) row.while_reading(*parent, child);
                first = false;
            };
        } else {
            row.before(*parent);
        }
        EXPECT_EQ(run_extract_request(docx_request(), watched), docx);
        // The lost parent is gone, and the next document has a new one.
        EXPECT_TRUE(ended_within(*parent, 10s));
        EXPECT_EQ(run_extract_request(docx_request(), limits), docx);
        ASSERT_TRUE(parent_pid());
        EXPECT_NE(parent_pid(), parent);
    }
}

TEST(ExtractParent, QuittingEndsTheParentAndItsChildren) {
    const ExtractLimits limits = test_limits();
    ASSERT_EQ(run_extract_request(docx_request(), limits).kind, ExtractionKind::Text);
    const std::optional<pid_t> parent = parent_pid();
    ASSERT_TRUE(parent);

    ExtractLimits hung_limits = limits;
    hung_limits.timeout = 3s;
    std::mutex lock;
    std::condition_variable changed;
    std::optional<pid_t> child;
    // Keeps the first pid only, because the second reading of this document starts another child
    // and calls the hook again.
    hung_limits.on_started = [&](pid_t pid) {
        std::lock_guard hold(lock);
        if (!child) child = pid;
        changed.notify_all();
    };
    ExtractionOutcome hung;
    std::thread reading([&] { hung = run_extract_request(mode_request("test-hang"), hung_limits); });
    {
        // The block drops the lock before the parent is stopped. The hook needs it for the second
        // reading, and join() below would otherwise wait forever.
        std::unique_lock hold(lock);
        ASSERT_TRUE(changed.wait_for(hold, 20s, [&] { return child.has_value(); }));
    }
    stop_extract_parents();
    EXPECT_FALSE(parent_pid());
    // Signal 0 delivers nothing and just asks whether the pid exists. A zombie would still answer
    // with 0, so -1 shows that it was reaped as well.
    EXPECT_EQ(::kill(*parent, 0), -1);  // ended and reaped
    EXPECT_TRUE(ended_within(*child, 10s));
    reading.join();
    // The document whose child was stopped with the parent is read again in a process of its own.
    EXPECT_EQ(hung, failed_outcome("PDF 解析失败：读取超过 3 秒的时限"));

    // A later document starts a parent again.
    EXPECT_EQ(run_extract_request(docx_request(), limits).kind, ExtractionKind::Text);
    ASSERT_TRUE(parent_pid());
    EXPECT_NE(parent_pid(), parent);
}

TEST(ExtractParent, WireForms) {
    // 3 GiB is more than a signed 32-bit number holds, so a field that is too narrow would show.
    const ChildLimits limits{3ull << 30, 61};
    const std::string record = encode_fork_request(limits);
    const auto back = decode_fork_request(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->memory_bytes, limits.memory_bytes);
    EXPECT_EQ(back->cpu_seconds, limits.cpu_seconds);
    // The length has to fit exactly: each shorter cut, the empty one included, is refused, and so
    // is one extra byte.
    for (std::size_t cut = 0; cut < record.size(); ++cut) EXPECT_FALSE(decode_fork_request(record.substr(0, cut)));
    EXPECT_FALSE(decode_fork_request(record + "x"));
    // The number goes lowest byte first: 0x01020304 travels as 04 03 02 01 behind the letter E.
    EXPECT_EQ(encode_status_record(kChildEnded, 0x01020304), std::string("E\x04\x03\x02\x01", 5));
}

}  // namespace
}  // namespace corvane::docs
