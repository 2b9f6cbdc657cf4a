// Document text read in a separate process, so that a fault, a runaway allocation or an endless
// loop inside poppler, FreeXL or our own readers costs one failed attachment instead of the
// client. Each document is read in a short-lived process of its own: a child forked by the
// long-lived extraction parent (`corvane-extract --parent`, docs/extract_parent.h), which has
// the reader libraries loaded already, or, when no parent can serve, a `corvane-extract` started
// for that document alone.
//
// A reading process gets a socket as standard input and output (standard error goes to
// /dev/null, nothing else is kept) and a minimal environment. The request (mode, file name,
// content type, depth, optional password, bytes) goes over the socket and the outcome comes back
// over it, so the password is never on argv, in the environment, a log or a file; the parent
// never sees either. The process runs under address-space and CPU limits, set before it reads
// the request, and is killed when it overruns the wall-clock time-out. A crash, a limit or a
// time-out gives Failed (prefixed "PDF 解析失败：" for a PDF) and the caller carries on.
//
// Blocking: call from worker threads, never from the main thread. Any number of calls may run
// at the same time.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "docs/extract.h"

namespace corvane::docs {

inline constexpr std::size_t kMaxExtractInputBytes = 256u << 20;
inline constexpr std::size_t kMaxExtractOutputBytes = 64u << 20;

struct ExtractLimits {
    std::string program;  // empty: "corvane-extract" beside the running program
    std::chrono::milliseconds timeout{60'000};
    std::uint64_t memory_bytes = 2ull << 30;
    unsigned cpu_seconds = 60;
    std::function<void(pid_t)> on_started;  // for tests: the child's process id once it runs
    // False: a program started for this document alone, the way taken whenever the parent
    // cannot serve (and the benchmark's measure of it).
    bool through_parent = true;
};

// The path of the extraction program beside the running program.
std::string default_extract_program();

ExtractionOutcome extract_attachment_text(std::string_view filename, std::string_view content_type,
                                          std::string_view bytes,
                                          const std::optional<std::string>& password,
                                          const ExtractLimits& limits = {});

// The page count of a PDF; none when the reader cannot load it, also when it fails inside.
std::optional<int> pdf_page_count(std::string_view bytes, const ExtractLimits& limits = {});

// The request as it travels to the program. `mode` is "text" or "pages"; the modes
// "test-abort", "test-hang" and "test-grow" let tests make the program crash, hang or outgrow
// its memory.
struct ExtractRequest {
    std::string mode = "text";
    std::string filename;
    std::string content_type;
    std::uint32_t depth = 0;
    std::optional<std::string> password;
    std::string bytes;
};

// The reply: the outcome, and for "pages" the count (Text with the decimal count, or Failed).
ExtractionOutcome run_extract_request(const ExtractRequest& request, const ExtractLimits& limits);

std::string encode_extract_request(const ExtractRequest& request);
Result<ExtractRequest> decode_extract_request(std::string_view wire);
std::string encode_extract_outcome(const ExtractionOutcome& outcome);
Result<ExtractionOutcome> decode_extract_outcome(std::string_view wire);

}  // namespace corvane::docs
