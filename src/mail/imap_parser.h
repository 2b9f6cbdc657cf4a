// IMAP server responses: framing (one line plus the literals it announces) and parsing into
// tagged, untagged and continuation responses with their values.
//
// Built for bytes from any server, hostile ones included: every line, literal and whole response
// is bounded by `ImapLimits`, lists nest at most `max_depth` deep, and malformed input gives an
// error, never a crash. Nothing here is shared between threads; each session owns its reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace corvane::imap {

struct ImapLimits {
    std::size_t max_line = 16u << 20;       // one line between literals, CRLF included
    std::size_t max_literal = 128u << 20;   // one announced literal
    std::size_t max_response = 160u << 20;  // a whole response: lines and literals together
    std::size_t max_depth = 32;             // nesting of parenthesised lists
};

// One value of a response: an atom (numbers, flags such as \Seen and section names such as
// BODY[] are atoms too), a string (quoted or literal, unescaped), NIL, or a parenthesised list.
struct ImapValue {
    enum class Kind { atom, string, nil, list };
    Kind kind = Kind::atom;
    std::string text;               // atom and string
    std::vector<ImapValue> items;   // list

    bool is_atom() const { return kind == Kind::atom; }
    bool is_list() const { return kind == Kind::list; }
    bool is_string_like() const { return kind == Kind::atom || kind == Kind::string; }
    // An atom made of decimal digits only that fits 32 bits.
    std::optional<std::uint32_t> as_number() const;
};

enum class ResponseKind { tagged, untagged, continuation };

struct ImapResponse {
    ResponseKind kind = ResponseKind::untagged;
    std::string tag;  // the command tag of a tagged response; "*" or "+" otherwise

    // Status responses (OK, NO, BAD, BYE, PREAUTH), tagged or untagged.
    std::string status;     // upper case; empty for data responses
    std::string code;       // response code name in upper case ("UIDVALIDITY"); empty when none
    std::string code_args;  // the rest inside the brackets, as sent
    std::string text;       // the human-readable text (also the text after "+")

    // Data responses: "* 3 EXISTS", "* 3 FETCH (...)", "* SEARCH 1 2", "* LIST (...) "/" x".
    std::optional<std::uint32_t> number;
    std::string name;               // upper case: "FETCH", "SEARCH", "LIST", "CAPABILITY"...
    std::vector<ImapValue> values;  // everything after the name
};

// Parses one framed response (as `ImapResponseReader` returns it: its lines with their CRLF or
// LF and the announced literals in place). Fails with a short reason on malformed input.
Result<ImapResponse> parse_imap_response(std::string_view raw, const ImapLimits& limits = {});

// Reads framed responses from a byte source. `read` fills up to n bytes and returns how many,
// 0 at end of stream, or an error. Buffers 8192 bytes at a time.
class ImapResponseReader {
public:
    using Source = std::function<Result<std::size_t>(char*, std::size_t)>;

    explicit ImapResponseReader(Source read, ImapLimits limits = {})
        : read_(std::move(read)), limits_(limits) {}

    // The next response: one line and, for each literal announced at a line end, the literal's
    // bytes and the line that follows. Fails with "连接已断开" at end of stream, with
    // "服务器的回应太长" past a limit, or with the source's own error; after a failure of the
    // source (a time-out) nothing is lost and the next call reads the same response again.
    Result<std::string> read_response();

    const ImapLimits& limits() const { return limits_; }

private:
    Result<void> fill(std::size_t wanted);

    Source read_;
    ImapLimits limits_;
    std::string buffered_;
    std::size_t position_ = 0;
};

// Reads the size of a literal announced at the end of `line` ("... {123}\r\n" or "{123+}");
// nothing when the line announces none.
std::optional<std::uint64_t> announced_literal(std::string_view line);

inline constexpr std::string_view kConnectionClosedText = "连接已断开";

}  // namespace corvane::imap
