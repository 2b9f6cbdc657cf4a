/*
 * Runs a document reader outside the calling process and turns whatever happens to it into an
 * ExtractionOutcome. A request is encoded into one byte string, handed to a forked child of the
 * parent or, failing that, to a freshly spawned program, and the reply is decoded. Both routes
 * yield a ReadingRun, which outcome_of judges, so limits, crashes and bad replies are reported the
 * same way. The encode and decode functions are two halves of one wire format and must change
 * together.
 */
#include "docs/extract_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <vector>

#include "docs/extract_channel.h"
#include "docs/extract_parent.h"

namespace corvane::docs {
namespace {

constexpr std::string_view kRequestMagic = "corvane-extract 1\n";
constexpr std::string_view kPdfFailed = "PDF 解析失败：";

// Appends an eight-byte length, lowest byte first, then the raw bytes, so a value may hold NULs or
// newlines without escaping. "text" becomes 04, seven zero bytes and the four letters: 12 bytes.
void put_field(std::string& out, std::string_view value) {
    std::uint64_t n = value.size();
    for (int i = 0; i < 8; ++i) out += static_cast<char>((n >> (8 * i)) & 0xFF);
    out += value;
}

// Walks the fields written by put_field. `pos` must never exceed wire.size(), because the unsigned
// subtractions below would wrap. The returned views point into `wire` and live no longer than its
// buffer.
struct FieldReader {
    std::string_view wire;
    std::size_t pos = 0;

    std::optional<std::string_view> next() {
        if (wire.size() - pos < 8) return std::nullopt;
        std::uint64_t n = 0;
        // The cast to unsigned char matters where char is signed: a byte of 0xFF would otherwise
        // widen to a negative number and set the higher bits of the length too.
        for (int i = 0; i < 8; ++i)
            n |= std::uint64_t(static_cast<unsigned char>(wire[pos + i])) << (8 * i);
        pos += 8;
        // Compares with what is left instead of adding n to pos, since a huge n could overflow the
        // sum and pass.
        if (n > wire.size() - pos) return std::nullopt;
        std::string_view value = wire.substr(pos, static_cast<std::size_t>(n));
        pos += static_cast<std::size_t>(n);
        return value;
    }
};

char kind_code(ExtractionKind kind) {
    switch (kind) {
        case ExtractionKind::Text:
            return 'T';
        case ExtractionKind::Unsupported:
            return 'U';
        case ExtractionKind::PasswordRequired:
            return 'P';
        case ExtractionKind::Failed:
            return 'F';
    }
    return 'F';
}

ExtractionOutcome failure(const ExtractRequest& request, std::string why) {
    if (is_pdf_attachment(request.filename, request.content_type))
        return failed_outcome(fmt::format("{}{}", kPdfFailed, why));
    return failed_outcome(std::move(why));
}

}  // namespace

std::string default_extract_program() {
    // readlink writes no terminating NUL; its return value is the length, and the resize cuts the
    // buffer to it.
    std::string self(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (n <= 0) return "corvane-extract";
    self.resize(static_cast<std::size_t>(n));
    std::size_t slash = self.rfind('/');
    // Keeps the slash: "/opt/app/client" gives "/opt/app/corvane-extract".
    return self.substr(0, slash + 1) + "corvane-extract";
}

std::string encode_extract_request(const ExtractRequest& r) {
    std::string out(kRequestMagic);
    // Reserves once so that a large document is not copied again as the string grows; the 128
    // leaves room for the seven lengths (56 bytes) and the short fields.
    out.reserve(out.size() + r.bytes.size() + r.filename.size() + 128);
    put_field(out, r.mode);
    put_field(out, r.filename);
    put_field(out, r.content_type);
    put_field(out, std::to_string(r.depth));
    // The flag keeps an empty password apart from none, as both are written as a zero-length
    // field.
    put_field(out, r.password ? "1" : "0");
    put_field(out, r.password.value_or(""));
    put_field(out, r.bytes);
    return out;
}

Result<ExtractRequest> decode_extract_request(std::string_view wire) {
    if (!wire.starts_with(kRequestMagic)) return fail("读取请求无效");
    FieldReader in{wire, kRequestMagic.size()};
    ExtractRequest r;
    // Initialisers in one declaration run left to right, so this order has to match the put_field
    // calls in encode_extract_request.
    auto mode = in.next(), filename = in.next(), type = in.next(), depth = in.next(),
         has_password = in.next(), password = in.next(), bytes = in.next();
    if (!bytes || in.pos != wire.size()) return fail("读取请求无效");
    r.mode = std::string(*mode);
    r.filename = std::string(*filename);
    r.content_type = std::string(*type);
    auto [end, ec] = std::from_chars(depth->data(), depth->data() + depth->size(), r.depth);
    if (ec != std::errc() || r.depth > 1) return fail("读取请求无效");
    if (*has_password == "1") r.password = std::string(*password);
    r.bytes = std::string(*bytes);
    return r;
}

// One letter for the kind, then the text as a field: Text with "ok" takes 1 + 8 + 2 = 11 bytes.
std::string encode_extract_outcome(const ExtractionOutcome& outcome) {
    std::string out(1, kind_code(outcome.kind));
    put_field(out, outcome.text);
    return out;
}

Result<ExtractionOutcome> decode_extract_outcome(std::string_view wire) {
    if (wire.empty()) return fail("没有回复");
    ExtractionOutcome outcome;
    switch (wire[0]) {
        case 'T':
            outcome.kind = ExtractionKind::Text;
            break;
        case 'U':
            outcome.kind = ExtractionKind::Unsupported;
            break;
        case 'P':
            outcome.kind = ExtractionKind::PasswordRequired;
            break;
        case 'F':
            outcome.kind = ExtractionKind::Failed;
            break;
        default:
            return fail("回复无效");
    }
    FieldReader in{wire, 1};
    auto text = in.next();
    // A child that dies while writing leaves a short field, and bytes after the field mean the
    // reply is not one outcome; both are refused.
    if (!text || in.pos != wire.size()) return fail("回复不完整");
    outcome.text = std::string(*text);
    return outcome;
}

namespace {

// Reads the document in a process started for it alone, as before the extraction parent; none
// when the process cannot be started.
std::optional<ReadingRun> read_in_own_process(std::string_view wire, const ExtractLimits& limits) {
    int pair[2];
    // One two-way socket serves as the child's input and output. Close-on-exec keeps both ends out
    // of programs that other threads start meanwhile; the dup2 copies on 0 and 1 do not carry the
    // flag.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
    Fd ours(pair[0]);
    Fd theirs(pair[1]);

    SpawnActions spawn;
    posix_spawn_file_actions_adddup2(&spawn.actions, theirs.fd, 0);
    posix_spawn_file_actions_adddup2(&spawn.actions, theirs.fd, 1);
    posix_spawn_file_actions_addopen(&spawn.actions, 2, "/dev/null", O_WRONLY, 0);
    // Also closes descriptors the client opened without close-on-exec, so the reader inherits none
    // of them.
    posix_spawn_file_actions_addclosefrom_np(&spawn.actions, 3);

    const std::string program = limits.program.empty() ? default_extract_program() : limits.program;
    std::string arg0 = "corvane-extract";
    char* argv[] = {arg0.data(), nullptr};
    std::vector<std::string> env = reader_environment(limits.memory_bytes);
    std::vector<char*> envp;
    // envp points into the strings of `env`, which must stay unchanged until posix_spawn returns.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &spawn.actions, nullptr, argv, envp.data()) != 0)
        return std::nullopt;
    // With our copy of the child's end closed, the child's death shows as end of file on `ours`;
    // otherwise the socket would stay open and a read would wait for the deadline.
    theirs.reset();

    // The child reads nothing before the request arrives, so limits set now bind all its work.
    if (!kUnderAddressSanitizer) {
        // AddressSanitizer reserves a vast range of addresses, so an address-space limit would
        // stop such a build from running.
        rlimit memory{limits.memory_bytes, limits.memory_bytes};
        ::prlimit(pid, RLIMIT_AS, &memory, nullptr);
    }
    // The soft limit raises SIGXCPU and the hard one, a second later, SIGKILL: with 60 seconds, at
    // 60 and 61.
    rlimit cpu{limits.cpu_seconds, limits.cpu_seconds + 1};
    ::prlimit(pid, RLIMIT_CPU, &cpu, nullptr);
    if (limits.on_started) limits.on_started(pid);

    ReadingRun run;
    run.exchange = exchange(ours.fd, wire, run.reply, std::chrono::steady_clock::now() + limits.timeout);
    // Must come before waitpid, which would block for as long as a hung child lives.
    if (run.exchange != Exchange::Done) ::kill(pid, SIGKILL);
    // A signal handled in this thread can interrupt the wait; giving up then would leave a zombie
    // and no valid status.
    while (::waitpid(pid, &run.wait_status, 0) < 0 && errno == EINTR) {
    }
    return run;
}

// Looks at the exchange before the wait status: a child killed for a time-out or an oversized
// reply also ends with SIGKILL, which the status check would report as the CPU limit.
ExtractionOutcome outcome_of(const ExtractRequest& request, const ExtractLimits& limits, ReadingRun run) {
    if (run.exchange == Exchange::TimedOut) {
        return failure(request, fmt::format("读取超过 {} 秒的时限",
                                            std::chrono::duration_cast<std::chrono::seconds>(
                                                limits.timeout).count()));
    }
    if (run.exchange == Exchange::TooLarge)
        return failure(request, fmt::format("读出的文本超过 {} MiB 上限", kMaxExtractOutputBytes >> 20));
    const int status = run.wait_status;
    if (WIFSIGNALED(status)) {
        int sig = WTERMSIG(status);
        if (sig == SIGXCPU || sig == SIGKILL)
            return failure(request, fmt::format("读取超过 {} 秒 CPU 时间的上限", limits.cpu_seconds));
        return failure(request, "读取时出错（文件可能已损坏）");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return failure(request, "读取时出错（文件可能已损坏）");
    // An exit code of 0 does not prove a whole reply, so decoding can still fail. A decoded
    // outcome, Failed included, is passed on with the child's own text.
    auto outcome = decode_extract_outcome(run.reply);
    if (!outcome) return failure(request, "读取时出错（文件可能已损坏）");
    return std::move(*outcome);
}

}  // namespace

ExtractionOutcome run_extract_request(const ExtractRequest& request, const ExtractLimits& limits) {
    // Checked before encoding, which makes another full copy of the document.
    if (request.bytes.size() > kMaxExtractInputBytes)
        return failure(request, fmt::format("文件超过 {} MiB 上限", kMaxExtractInputBytes >> 20));
    const std::string wire = encode_extract_request(request);
    if (limits.through_parent) {
        const std::string program = limits.program.empty() ? default_extract_program() : limits.program;
        // No value here means no run took place, and control falls through to a process of its
        // own. A run that timed out or crashed is still a run and is not tried again.
        if (auto run = read_in_forked_child(program, wire, limits))
            return outcome_of(request, limits, std::move(*run));
    }
    auto run = read_in_own_process(wire, limits);
    if (!run) return failure(request, "无法启动文档读取程序");
    return outcome_of(request, limits, std::move(*run));
}

ExtractionOutcome extract_attachment_text(std::string_view filename, std::string_view content_type,
                                          std::string_view bytes,
                                          const std::optional<std::string>& password,
                                          const ExtractLimits& limits) {
    // Files no reader takes need no process.
    if (choose_reader(filename, content_type) == DocumentReader::None)
        return {ExtractionKind::Unsupported, {}};
    ExtractRequest request;
    request.filename = std::string(filename);
    request.content_type = std::string(content_type);
    request.password = password;
    request.bytes = std::string(bytes);
    return run_extract_request(request, limits);
}

std::optional<int> pdf_page_count(std::string_view bytes, const ExtractLimits& limits) {
    ExtractRequest request;
    request.mode = "pages";
    request.bytes = std::string(bytes);
    ExtractionOutcome outcome = run_extract_request(request, limits);
    if (outcome.kind != ExtractionKind::Text) return std::nullopt;
    int pages = 0;
    auto [end, ec] = std::from_chars(outcome.text.data(), outcome.text.data() + outcome.text.size(), pages);
    // The whole reply has to be the number: "12" gives 12, while "12x" or an empty text gives
    // none.
    if (ec != std::errc() || end != outcome.text.data() + outcome.text.size()) return std::nullopt;
    return pages;
}

}  // namespace corvane::docs
