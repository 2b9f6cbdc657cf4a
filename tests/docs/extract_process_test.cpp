/*
 * Runs the separate extraction program on real and on deliberately failing requests, and checks
 * the outcome that comes back to the caller. Requests go in through extract_attachment_text for
 * ordinary documents, or straight through run_extract_request when a test needs a special mode
 * such as a hang or a crash. Whatever happens to the child must end in an outcome value. The last
 * test covers the encoded forms of request and outcome without starting a process.
 */
#include "docs/extract_process.h"

#include <gtest/gtest.h>

#include "support/extraction_print.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "base/read_file.h"
#include "support/log_capture.h"

namespace corvane::docs {
namespace {

using namespace std::chrono_literals;

// Roomy limits for ordinary reads; tests that need a tight one change their own copy.
ExtractLimits extract_process_test_limits() {
    ExtractLimits limits;
    limits.program = test_support::extract_program();
    limits.timeout = 20s;
    limits.memory_bytes = 1ull << 30;
    return limits;
}

// The bytes are a dummy, since the mode decides what the child does. The default filename makes
// failures carry the PDF prefix, and "a.docx" gives them without it.
ExtractionOutcome run_mode(const std::string& mode, const ExtractLimits& limits,
                           const std::string& filename = "a.pdf") {
    ExtractRequest request;
    request.mode = mode;
    request.filename = filename;
    request.bytes = "x";
    return run_extract_request(request, limits);
}

TEST(ExtractProcess, ReadsEachKindOfDocument) {
    const ExtractLimits limits = extract_process_test_limits();
    struct Row {
        const char* name;
        const char* type;
        std::string bytes;
        ExtractionKind kind;
        std::string contains;
    };
    const Row rows[] = {
        {"text.pdf", "application/pdf", fixture("text.pdf"), ExtractionKind::Text, "Hello PDF"},
        {"document.docx", "", fixture("document.docx"), ExtractionKind::Text, "World"},
        {"book.xlsx", "", fixture("book.xlsx"), ExtractionKind::Text, "[工作表] Data"},
        {"book.xls", "", fixture("book.xls"), ExtractionKind::Text, "[工作表] Legacy"},
        {"a.eml", "", fixture("seven_attachments.eml"), ExtractionKind::Text, "text of file 5"},
        {"gbk.txt", "", fixture("gbk.txt"), ExtractionKind::Text, "中文"},
        {"README", "", "x", ExtractionKind::Unsupported, ""},
        {"encrypted.pdf", "", fixture("encrypted.pdf"), ExtractionKind::PasswordRequired, ""},
        {"broken.pdf", "", "not a pdf", ExtractionKind::Failed, "PDF 解析失败："},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto outcome = extract_attachment_text(row.name, row.type, row.bytes, std::nullopt, limits);
        EXPECT_EQ(outcome.kind, row.kind) << outcome.text;
        // An empty string is found in any text, so rows with an empty last field check only the
        // kind.
        EXPECT_NE(outcome.text.find(row.contains), std::string::npos) << outcome.text;
    }
    EXPECT_EQ(pdf_page_count(fixture("text.pdf"), limits), 2);
    // Bytes that are not a PDF give no count at all, which a caller can tell from a count of zero.
    EXPECT_EQ(pdf_page_count("garbage", limits), std::nullopt);
}

TEST(ExtractProcess, PasswordsTravelOnlyInThePipe) {
    test_support::LogCapture logs;
    ExtractLimits limits = extract_process_test_limits();
    // Unlike any text these checks look through, so finding it would mean the password itself got
    // there. It is also wrong for the fixture, which opens with "secret".
    const std::string password = "pw-7c1f-unique";
    std::string cmdline;
    std::string environ;
    // /proc files report no size, so they are read as streams.
    auto read_proc = [](pid_t pid, const char* name) {
        std::ifstream in(fmt::format("/proc/{}/{}", pid, name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    // The child may still be inside exec when the spawn returns; it then waits for its request,
    // so its arguments appear within moments.
    limits.on_started = [&](pid_t pid) {
        // Tries for up to two seconds (200 times 10 ms) and stops at the first reading that is not
        // empty.
        for (int i = 0; i < 200 && (cmdline = read_proc(pid, "cmdline")).empty(); ++i)
            std::this_thread::sleep_for(10ms);
        // The hook runs for each read made with these limits and overwrites both strings, so after
        // the last read they describe the hung child.
        environ = read_proc(pid, "environ");
    };
    const std::string pdf = fixture("encrypted.pdf");
    auto right = extract_attachment_text("e.pdf", "", pdf, std::string("secret"), limits);
    EXPECT_EQ(right.kind, ExtractionKind::Text);
    auto wrong = extract_attachment_text("e.pdf", "", pdf, password, limits);
    EXPECT_EQ(wrong.kind, ExtractionKind::PasswordRequired);
    EXPECT_EQ(extract_attachment_text("e.pdf", "", pdf, std::nullopt, limits).kind,
              ExtractionKind::PasswordRequired);

    // A hung child shows what it was started with while it still runs.
    ExtractRequest request;
    request.mode = "test-hang";
    request.password = password;
    limits.timeout = 1s;
    // The outcome is not used; this read exists for what the hook sees while the child holds a
    // password.
    run_extract_request(request, limits);
    // Arguments in cmdline are separated by NUL bytes, so the part before the first one is the
    // program's own name.
    EXPECT_EQ(std::string_view(cmdline).substr(0, cmdline.find('\0')), "corvane-extract");
    EXPECT_EQ(cmdline.find(password), std::string::npos);
    EXPECT_EQ(environ.find(password), std::string::npos);
    EXPECT_NE(environ.find("LC_ALL=C.UTF-8"), std::string::npos);
    // The captured lines cover all the reads above, the refused password among them.
    for (const std::string& line : logs.lines()) EXPECT_EQ(line.find(password), std::string::npos);
    EXPECT_EQ(right.text.find(password), std::string::npos);
}

TEST(ExtractProcess, CrashesHangsAndMemoryGiveFailed) {
    // A crash or a memory blow-up is told by how the child ends, never by the clock: on a busy
    // machine a sanitized child can take seconds just to start, so only the hang has a short limit.
    ExtractLimits limits = extract_process_test_limits();
    // A smaller ceiling than for ordinary reads, so the growing child reaches it sooner.
    limits.memory_bytes = 512ull << 20;

    auto crash = run_mode("test-abort", limits);
    EXPECT_EQ(crash, failed_outcome("PDF 解析失败：读取时出错（文件可能已损坏）"));
    EXPECT_EQ(run_mode("test-abort", limits, "a.docx"), failed_outcome("读取时出错（文件可能已损坏）"));

    auto grow = run_mode("test-grow", limits);
    EXPECT_EQ(grow.kind, ExtractionKind::Failed);
    // Only the prefix is pinned, which leaves open how exactly the child ended when it ran out of
    // memory.
    EXPECT_TRUE(grow.text.starts_with("PDF 解析失败：")) << grow.text;

    limits.timeout = 2s;
    const auto start = std::chrono::steady_clock::now();
    auto hang = run_mode("test-hang", limits);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(hang, failed_outcome("PDF 解析失败：读取超过 2 秒的时限"));
    // A loose bound: the limit is 2 seconds and the rest allows for starting and stopping the
    // child on a busy machine. It still shows that the hang was cut short.
    EXPECT_LT(took, 10s);

    // A program that cannot be started gives a failed outcome like other errors, with a message of
    // its own.
    ExtractLimits missing = extract_process_test_limits();
    missing.program = "/nonexistent/corvane-extract";
    EXPECT_EQ(extract_attachment_text("a.txt", "", "x", std::nullopt, missing),
              failed_outcome("无法启动文档读取程序"));
}

TEST(ExtractProcess, ManyCallsAtOnce) {
    const ExtractLimits limits = extract_process_test_limits();
    const std::string docx = fixture("document.docx");
    std::vector<std::thread> threads;
    // Filled to its full size first, so the vector never moves while the threads write, each to
    // its own element.
    std::vector<ExtractionKind> kinds(8);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        threads.emplace_back([&, i] {
            kinds[i] = extract_attachment_text("d.docx", "", docx, std::nullopt, limits).kind;
        });
    }
    for (auto& t : threads) t.join();
    for (ExtractionKind k : kinds) EXPECT_EQ(k, ExtractionKind::Text);
}

TEST(ExtractProcess, WireForms) {
    ExtractRequest r;
    r.filename = "名.pdf";
    r.content_type = "application/pdf";
    r.depth = 1;
    // An empty password is not the same as none: the encoding has to bring back a present but
    // empty value.
    r.password = "";
    // The length is given because the first byte is a NUL, where a plain C string would end.
    r.bytes = std::string("\0\x01\x02", 3);
    auto back = decode_extract_request(encode_extract_request(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->filename, r.filename);
    EXPECT_EQ(back->password, std::optional<std::string>(""));
    EXPECT_EQ(back->bytes, r.bytes);
    EXPECT_EQ(back->depth, 1u);
    std::string wire = encode_extract_request(r);
    // Every proper prefix of the request must be refused, so a message cut off on its way is not
    // taken for a shorter document.
    for (std::size_t cut = 0; cut < wire.size(); ++cut)
        EXPECT_FALSE(decode_extract_request(wire.substr(0, cut)));
    ExtractionOutcome o{ExtractionKind::PasswordRequired, ""};
    EXPECT_EQ(decode_extract_outcome(encode_extract_outcome(o)).value(), o);
    EXPECT_FALSE(decode_extract_outcome("T\x05"));
}

}  // namespace
}  // namespace corvane::docs
