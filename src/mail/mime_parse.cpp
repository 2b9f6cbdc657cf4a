#include "mail/mime_parse.h"

#include <gmime/gmime.h>
#include <libxml/HTMLparser.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <nlohmann/json.hpp>
#include <unordered_map>

#include "mail/html_tree.h"
#include "mail/mime_streams.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// ---------------------------------------------------------------------------------------------
// GMime set-up and ownership.

template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFree>;

// glibc unloads a charset's conversion module when its last converter closes and loads it from
// disk again at the next open, which happened several times per message. One converter per
// charset met is kept open for the life of the process (at most kKeptCharsets of them), so the
// modules stay loaded.
constexpr std::size_t kKeptCharsets = 64;

void keep_charset_loaded(const char* charset) {
    static std::mutex lock;
    static std::map<std::string, iconv_t, std::less<>>* kept =
        new std::map<std::string, iconv_t, std::less<>>();  // never freed: the modules stay
    std::lock_guard guard(lock);
    if (kept->size() >= kKeptCharsets || kept->find(std::string_view(charset)) != kept->end()) {
        return;
    }
    iconv_t cd = iconv_open("UTF-8", charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return;
    kept->emplace(charset, cd);
}

void mime_parse_init_gmime() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_mime_init();
        for (const char* c : {"gb18030", "big5", "windows-1252", "iso-8859-1"})
            keep_charset_loaded(c);
    });
}

struct OptionsFree {
    void operator()(GMimeParserOptions* o) const { g_mime_parser_options_free(o); }
};
using OptionsPtr = std::unique_ptr<GMimeParserOptions, OptionsFree>;

bool is_utf8_label(std::string_view charset);
std::string declared_charset(GMimeObject* part);

// Unlabelled 8-bit text in headers and bodies is read as UTF-8 when it is valid, else in the
// encoding with the fewest invalid bytes among: the charset the message names for its own text
// (the best guess for its headers too), GB18030 and Big5 (most such mail here is Chinese), and
// Windows-1252 for Western mail.
OptionsPtr make_options(const std::string& hint) {
    OptionsPtr options(g_mime_parser_options_new());
    std::vector<const char*> fallback{"utf-8"};
    if (!hint.empty()) fallback.push_back(hint.c_str());
    for (const char* c : {"gb18030", "big5", "windows-1252"}) fallback.push_back(c);
    fallback.push_back(nullptr);
    g_mime_parser_options_set_fallback_charsets(options.get(), fallback.data());
    // A bare word in an address list stays a mailbox of its own (then skipped for lacking an
    // "@") instead of being read as the display name of the next one.
    g_mime_parser_options_set_allow_addresses_without_domain(options.get(), TRUE);
    return options;
}

// The options of every message that names no charset of its own (most mail), made once: the
// parser only reads them, from any thread.
GMimeParserOptions* options_without_hint() {
    static GMimeParserOptions* const shared = make_options(std::string()).release();
    return shared;
}

// Whether GMime opens a converter from `charset` to UTF-8. The names it opened once are known
// (at most kKeptCharsets of them) and not opened again: opening one to test it cost as much as
// the rest of a small message's reading.
bool gmime_converts(const std::string& charset) {
    static std::mutex lock;
    static auto* known = new std::set<std::string, std::less<>>();  // never freed, as `kept`
    {
        std::lock_guard guard(lock);
        if (known->contains(charset)) return true;
    }
    iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    g_mime_iconv_close(cd);
    std::lock_guard guard(lock);
    if (known->size() < kKeptCharsets) known->insert(charset);
    return true;
}

// The first "charset=" value of the message when it names a usable encoding other than UTF-8.
std::string charset_hint(std::string_view raw) {
    std::string_view head = raw.substr(0, 64u << 10);
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = std::string_view::npos;
        for (std::size_t k = pos; k + 8 <= head.size(); ++k) {
            if ((head[k] == 'c' || head[k] == 'C') &&
                ascii_iequals(head.substr(k, 8), "charset=")) {
                hit = k;
                break;
            }
        }
        if (hit == std::string_view::npos) return {};
        std::size_t v = hit + 8;
        if (v < head.size() && (head[v] == '"' || head[v] == '\'')) ++v;
        std::size_t e = v;
        while (e < head.size() &&
               (std::isalnum(static_cast<unsigned char>(head[e])) || head[e] == '-' ||
                head[e] == '_' || head[e] == '.' || head[e] == ':')) {
            ++e;
        }
        std::string name(head.substr(v, e - v));
        pos = e;
        if (name.empty() || is_utf8_label(name)) continue;
        if (!gmime_converts(name)) continue;
        keep_charset_loaded(name.c_str());
        return name;
    }
}

// Whether a byte above 0x7F comes before the first empty line (the first line itself never ends
// the header). Line by line, so that each line's bytes are tested together.
bool header_has_8bit(std::string_view raw) {
    std::size_t pos = 0;
    while (pos < raw.size()) {
        std::size_t lf = raw.find('\n', pos);
        const std::size_t end = lf == std::string_view::npos ? raw.size() : lf;
        // Eight bytes at a time, then the rest one by one.
        std::uint64_t any = 0;
        std::size_t k = pos;
        for (; k + 8 <= end; k += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, raw.data() + k, 8);
            any |= word;
        }
        for (; k < end; ++k) any |= static_cast<unsigned char>(raw[k]);
        if ((any & 0x8080808080808080ull) != 0) return true;
        if (lf == std::string_view::npos) return false;
        const std::string_view after = raw.substr(lf + 1);
        if (after.starts_with("\n") || after.starts_with("\r\n")) return false;
        pos = lf + 1;
    }
    return false;
}

std::string valid(const char* text) {
    return text == nullptr ? std::string() : to_valid_utf8(text);
}

std::string trimmed(std::string_view text) {
    std::string v = to_valid_utf8(text);
    return std::string(trim_unicode_space(v));
}

// ---------------------------------------------------------------------------------------------
// The bounds scan over the raw bytes.

bool is_field_line(std::string_view line) {
    for (std::size_t i = 0; i < line.size(); ++i) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c == ':') return i > 0;
        if (c <= 0x20 || c >= 0x7F) return false;
    }
    return false;
}

// The boundary parameter of a Content-Type field ("Content-Type: multipart/mixed;
// boundary=..." with its continuation lines), if it has one.
std::optional<std::string> boundary_of_field(std::string_view field) {
    std::string lower = ascii_lower(field);
    std::size_t at = lower.find("boundary=");
    if (at == std::string::npos) return std::nullopt;
    std::size_t v = at + 9;
    std::string value;
    if (v < field.size() && field[v] == '"') {
        std::size_t end = field.find('"', v + 1);
        if (end == std::string_view::npos) return std::nullopt;
        value = std::string(field.substr(v + 1, end - v - 1));
    } else {
        std::size_t e = v;
        while (e < field.size() && field[e] != ';' && field[e] != ' ' && field[e] != '\t' &&
               field[e] != '\r' && field[e] != '\n') {
            ++e;
        }
        value = std::string(field.substr(v, e - v));
    }
    if (value.empty()) return std::nullopt;
    return value;
}

// A header field line for the repair below: a name of printable characters, then a colon, with
// only blanks between them (the obsolete "Subject : x" form).
bool is_header_field_line(std::string_view line) {
    std::size_t i = 0;
    while (i < line.size()) {
        auto c = static_cast<unsigned char>(line[i]);
        if (c == ':' || c <= 0x20 || c >= 0x7F) break;
        ++i;
    }
    if (i == 0) return false;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i < line.size() && line[i] == ':';
}

std::string_view line_at(std::string_view raw, std::size_t pos) {
    std::size_t lf = raw.find('\n', pos);
    std::string_view line = raw.substr(pos, (lf == std::string_view::npos ? raw.size() : lf) - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

// Where a header block ends without its empty line: the offsets of the first line of each
// block (the message's, and each body part's after a boundary) that is neither a header field
// nor a continuation, and that is not followed by one either (a single broken line among the
// fields, such as an mbox "From " line, is left for GMime to skip, which keeps the fields after
// it). The empty line is put there, so that line starts the body (a message without any header
// field is all body). Only the boundaries that Content-Type fields declare start part headers,
// so a "-- " signature line is never taken for one.
std::vector<std::size_t> missing_header_ends(std::string_view raw) {
    constexpr std::size_t kMaxBoundaries = 2 * kMaxMimeDepth;
    std::vector<std::size_t> ends;
    std::vector<std::string> boundaries;
    bool in_header = true;
    bool first_line = true;  // the line at `pos` is the first of its header block
    constexpr std::size_t kNone = std::string_view::npos;
    std::size_t content_type_start = kNone;  // the Content-Type field being read
    std::size_t pos = 0;
    auto close_field = [&](std::size_t end) {
        if (content_type_start == kNone) return;
        if (boundaries.size() < kMaxBoundaries) {
            if (auto b = boundary_of_field(
                    raw.substr(content_type_start, end - content_type_start))) {
                boundaries.push_back(std::move(*b));
            }
        }
        content_type_start = kNone;
    };
    while (pos < raw.size()) {
        if (!in_header) {
            // In a body only a boundary line of a declared boundary changes anything: without
            // any, nothing more will; else the next line that starts with "--" is read.
            if (boundaries.empty()) break;
            if (!raw.substr(pos).starts_with("--")) {
                const std::size_t dashes = raw.find("\n--", pos);
                if (dashes == std::string_view::npos) break;
                pos = dashes + 1;
            }
        }
        const std::size_t lf = raw.find('\n', pos);
        const std::size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
        std::string_view line = raw.substr(pos, (lf == std::string_view::npos ? raw.size() : lf) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (in_header) {
            if (line.empty()) {
                close_field(pos);
                in_header = false;
                pos = next;
                continue;
            }
            if (line[0] == ' ' || line[0] == '\t') {
                first_line = false;
                pos = next;
                continue;
            }
            close_field(pos);
            if (is_header_field_line(line)) {
                first_line = false;
                if (line.size() >= 13 && ascii_iequals(line.substr(0, 13), "content-type:")) {
                    content_type_start = pos;
                }
                pos = next;
                continue;
            }
            // A block whose very first line is text has no header at all (old digests, files
            // written by hand): the whole block is body, whatever field-like lines follow. Only
            // an mbox "From " line there is left for GMime to skip.
            if (first_line && !line.starts_with("From ")) {
                ends.push_back(pos);
                in_header = false;
                first_line = false;
                continue;
            }
            first_line = false;
            if (next < raw.size()) {
                std::string_view after = line_at(raw, next);
                if (!after.empty() && (after[0] == ' ' || after[0] == '\t' ||
                                       is_header_field_line(after))) {
                    pos = next;
                    continue;
                }
            }
            ends.push_back(pos);
            in_header = false;
        }
        if (line.starts_with("--") && !boundaries.empty()) {
            std::string_view rest = line.substr(2);
            for (const std::string& b : boundaries) {
                if (!rest.starts_with(b)) continue;
                std::string_view tail = rest.substr(b.size());
                // A closing boundary ends the multipart; an opening one starts a part header.
                if (!tail.starts_with("--")) in_header = first_line = true;
                break;
            }
        }
        pos = next;
    }
    return ends;
}

// The message with an empty line put at each of `ends`, in the line ending the message uses.
std::string with_header_ends(std::string_view raw, const std::vector<std::size_t>& ends) {
    const bool crlf = raw.find("\r\n") != std::string_view::npos;
    const std::string_view blank = crlf ? "\r\n" : "\n";
    std::string out;
    out.reserve(raw.size() + ends.size() * blank.size());
    std::size_t from = 0;
    for (std::size_t at : ends) {
        out.append(raw.substr(from, at - from));
        out.append(blank);
        from = at;
    }
    out.append(raw.substr(from));
    return out;
}

// GMime makes an object of every header field it reads, and frees each again with the message:
// in most mail the fields a message collects on its way (Received, signatures, list and client
// fields) are most of its top-level header, and nothing here reads them. GMime is given the
// top-level header without them, but only where that header is a clean block (field lines and
// their continuations up to an empty line): next to a broken line, GMime's own repair decides.
// Parts keep all their fields: an attached message is handed out whole. Only the kept fields are
// copied; GMime reads them and then the rest of the message in place, as one stream. A message
// over kMaxTrimmedMessageBytes is read as it is.
constexpr std::size_t kMaxTrimmedMessageBytes = 1u << 20;

// The names starting "x-", "arc-" or "list-" (with more after it), and those listed, in any case;
// told apart by their first letter, as this runs for every field of most mail.
bool is_unread_field(std::string_view name) {
    const auto has_prefix = [&](std::string_view prefix) {
        return name.size() > prefix.size() && ascii_iequals(name.substr(0, prefix.size()), prefix);
    };
    const auto is = [&](std::string_view unread) { return ascii_iequals(name, unread); };
    if (name.empty()) return false;
    switch (name[0]) {
        case 'x':
        case 'X':
            return has_prefix("x-");
        case 'a':
        case 'A':
            return has_prefix("arc-") || is("authentication-results");
        case 'l':
        case 'L':
            return has_prefix("list-");
        case 'r':
        case 'R':
            return is("received") || is("received-spf") || is("return-path");
        case 'd':
        case 'D':
            return is("dkim-signature") || is("domainkey-signature") || is("delivered-to");
        case 't':
        case 'T':
            return is("thread-index") || is("thread-topic");
        case 'f':
        case 'F':
            return is("feedback-id");
        default:
            return false;
    }
}

// The kept fields of a trimmed top-level header, and where in the message its empty line starts
// (the rest follows the kept fields).
//
// The kept fields are copied into a buffer that the thread reuses from one message to the next
// (while it is not larger than kMaxSpareFieldsBytes): allocating one for each message made the
// allocator gather up all the small blocks GMime had freed, each time.
constexpr std::size_t kMaxSpareFieldsBytes = 64u << 10;

thread_local std::unique_ptr<std::string> spare_fields_buffer;

struct ReturnFieldsBuffer {
    void operator()(std::string* buffer) const {
        if (spare_fields_buffer == nullptr && buffer->capacity() <= kMaxSpareFieldsBytes) {
            buffer->clear();
            spare_fields_buffer.reset(buffer);
        } else {
            delete buffer;
        }
    }
};
using FieldsBuffer = std::unique_ptr<std::string, ReturnFieldsBuffer>;

FieldsBuffer take_fields_buffer() {
    if (spare_fields_buffer != nullptr) return FieldsBuffer(spare_fields_buffer.release());
    return FieldsBuffer(new std::string());
}

struct LeanHeader {
    FieldsBuffer fields;
    std::size_t rest = 0;
};

std::optional<LeanHeader> without_unread_fields(std::string_view raw) {
    if (raw.size() > kMaxTrimmedMessageBytes) return std::nullopt;
    // The kept stretches of the header, and where it ends.
    std::vector<std::pair<std::size_t, std::size_t>> kept;
    bool dropping = false;
    bool dropped_any = false;
    std::size_t pos = 0;
    while (true) {
        if (pos >= raw.size()) return std::nullopt;  // no empty line: left as it is
        const std::size_t lf = raw.find('\n', pos);
        if (lf == std::string_view::npos) return std::nullopt;
        const std::size_t next = lf + 1;
        std::string_view line = raw.substr(pos, lf - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (pos == 0) return std::nullopt;
        } else if (is_field_line(line)) {
            dropping = is_unread_field(line.substr(0, line.find(':')));
            dropped_any |= dropping;
        } else {
            return std::nullopt;
        }
        if (!dropping) {
            if (!kept.empty() && kept.back().second == pos)
                kept.back().second = next;
            else
                kept.emplace_back(pos, next);
        }
        pos = next;
    }
    if (!dropped_any) return std::nullopt;
    LeanHeader lean;
    lean.fields = take_fields_buffer();
    lean.fields->reserve(pos);
    for (const auto& [from, to] : kept) lean.fields->append(raw.substr(from, to - from));
    lean.rest = pos;
    return lean;
}

// A parsed message with the options its headers were decoded with (the message is released
// first). The parser reads the source in place: part contents are ranges of the caller's bytes
// (or of `repaired`, which stays where it is when the value moves), so the message must not
// outlive them.
struct MimeMessage {
    OptionsPtr own_options;  // empty when `options` are the shared ones
    GMimeParserOptions* options = nullptr;
    std::unique_ptr<const std::string> repaired;  // the bytes GMime read, when not the caller's
    FieldsBuffer lean_fields;  // the trimmed header GMime read first
    GPtr<GMimeMessage> message;
};

// A multipart in which no boundary appears holds its whole body as the prologue and no part:
// that body becomes one plain-text part of it, its charset unnamed so the fallbacks read it.
void add_unbounded_bodies(GMimeObject* object, std::size_t depth) {
    if (!GMIME_IS_MULTIPART(object) || depth >= kMaxMimeDepth) return;
    GMimeMultipart* multipart = GMIME_MULTIPART(object);
    const int count = g_mime_multipart_get_count(multipart);
    if (count > 0) {
        for (int k = 0; k < count; ++k)
            add_unbounded_bodies(g_mime_multipart_get_part(multipart, k), depth + 1);
        return;
    }
    const char* prologue = g_mime_multipart_get_prologue(multipart);
    if (prologue == nullptr || trimmed(prologue).empty()) return;
    GPtr<GMimeStream> content(g_mime_stream_mem_new_with_buffer(prologue, std::strlen(prologue)));
    GPtr<GMimeDataWrapper> wrapper(
        g_mime_data_wrapper_new_with_stream(content.get(), GMIME_CONTENT_ENCODING_DEFAULT));
    GPtr<GMimePart> part(g_mime_part_new_with_type("text", "plain"));
    g_mime_part_set_content(part.get(), wrapper.get());
    g_mime_multipart_add(multipart, GMIME_OBJECT(part.get()));
}

// This thread's parser, set to read `stream` from its start. One parser per thread is made once
// and set anew for each message (which resets all of its state): making one cost more than the
// parse of a small message. It keeps its last stream until the next message, never reading it.
GMimeParser* thread_parser(GMimeStream* stream) {
    thread_local const GPtr<GMimeParser> parser(g_mime_parser_new());
    g_mime_parser_init_with_stream(parser.get(), stream);
    g_mime_parser_set_format(parser.get(), GMIME_FORMAT_MESSAGE);
    return parser.get();
}

std::optional<MimeMessage> construct_message(std::string_view raw) {
    if (raw.size() > kMaxMessageBytes) return std::nullopt;
    mime_parse_init_gmime();
    std::size_t length = bounded_message_length(raw);
    std::string_view bounded = raw.substr(0, length);
    MimeMessage m;
    if (std::string hint = header_has_8bit(bounded) ? charset_hint(bounded) : std::string();
        !hint.empty()) {
        m.own_options = make_options(hint);
        m.options = m.own_options.get();
    } else {
        m.options = options_without_hint();
    }
    if (std::vector<std::size_t> ends = missing_header_ends(bounded); !ends.empty()) {
        m.repaired = std::make_unique<const std::string>(with_header_ends(bounded, ends));
        bounded = *m.repaired;
    }
    GPtr<GMimeStream> stream;
    if (std::optional<LeanHeader> lean = without_unread_fields(bounded)) {
        m.lean_fields = std::move(lean->fields);
        stream.reset(new_view_stream(*m.lean_fields, bounded.substr(lean->rest)));
    } else {
        stream.reset(new_view_stream(bounded));
    }
    m.message.reset(g_mime_parser_construct_message(thread_parser(stream.get()), m.options));
    if (!m.message) return std::nullopt;
    if (GMimeObject* root = g_mime_message_get_mime_part(m.message.get())) {
        add_unbounded_bodies(root, 0);
    }
    return m;
}

// ---------------------------------------------------------------------------------------------
// Decoded contents.

// A leaf part's contents as the parser left them, a range of the bytes GMime read, with the
// transfer encoding its data wrapper undoes; nothing for contents of any other kind (a part made
// here, such as an unbounded body).
struct EncodedContent {
    std::string_view bytes;
    GMimeContentEncoding encoding;
};

std::optional<EncodedContent> encoded_content(GMimeObject* part) {
    if (!GMIME_IS_PART(part)) return std::nullopt;
    GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
    // Only GMime's own wrapper: a subclass could write its contents some other way.
    if (content == nullptr || G_OBJECT_TYPE(content) != GMIME_TYPE_DATA_WRAPPER) return std::nullopt;
    std::optional<std::string_view> bytes = view_stream_bytes(content->stream);
    if (!bytes) return std::nullopt;
    return EncodedContent{*bytes, content->encoding};
}

// The number of bytes GMime's base64 decoder gives for `encoded`: one for each alphabet character
// but every fourth, outside the alphabet nothing; the first "=" ends the stream, after two or
// three characters of its quartet (with the "=") one or two bytes more.
std::uint64_t base64_decoded_size(std::string_view encoded) {
    static const std::array<bool, 256> kAlphabet = [] {
        std::array<bool, 256> in{};
        for (unsigned char c : std::string_view(
                 "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")) {
            in[c] = true;
        }
        return in;
    }();
    std::uint64_t quartets = 0;
    unsigned n = 0;
    for (const char ch : encoded) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '=') {
            ++n;
            const std::uint64_t size = quartets * 3;
            if (n == 3) return size + 1;
            if (n == 4) return size + 2;
            return size;
        }
        if (!kAlphabet[c]) continue;
        if (++n == 4) {
            ++quartets;
            n = 0;
        }
    }
    return quartets * 3;
}

bool is_hex_digit(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The number of bytes GMime's quoted-printable decoder gives for `encoded`: "=XX" (two hex
// digits) is one byte, "=" at a line end (LF or CRLF) none, any other "=" with the two bytes
// after it stays as it is, and "=" with fewer than two bytes after it at the end is dropped.
std::uint64_t quoted_printable_decoded_size(std::string_view encoded) {
    std::uint64_t size = 0;
    const std::size_t n = encoded.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t eq = encoded.find('=', i);
        if (eq == std::string_view::npos) {
            size += n - i;
            break;
        }
        size += eq - i;
        if (eq + 1 >= n) break;
        const auto first = static_cast<unsigned char>(encoded[eq + 1]);
        if (first == '\n') {
            i = eq + 2;
            continue;
        }
        if (eq + 2 >= n) break;
        const auto second = static_cast<unsigned char>(encoded[eq + 2]);
        if (is_hex_digit(first) && is_hex_digit(second)) {
            size += 1;
        } else if (!(first == '\r' && second == '\n')) {
            size += 3;
        }
        i = eq + 3;
    }
    return size;
}

// Decoded straight into the text returned; the encoded length is room enough for what base64,
// quoted-printable and uuencode give, so the text never grows by copying. Contents that are a
// range of the source and not uuencoded are decoded in one step by GMime's own decoder, as its
// data wrapper decodes them block by block (the decoders carry their state between blocks, so
// the bytes are the same).
std::string decoded_contents(GMimeObject* part) {
    if (std::optional<EncodedContent> encoded = encoded_content(part)) {
        const std::string_view in = encoded->bytes;
        const auto* inbuf = reinterpret_cast<const unsigned char*>(in.data());
        switch (encoded->encoding) {
            case GMIME_CONTENT_ENCODING_BASE64:
            case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE: {
                std::string bytes(in.size() + 3, '\0');
                int state = 0;
                guint32 save = 0;
                auto* outbuf = reinterpret_cast<unsigned char*>(bytes.data());
                const std::size_t n =
                    encoded->encoding == GMIME_CONTENT_ENCODING_BASE64
                        ? g_mime_encoding_base64_decode_step(inbuf, in.size(), outbuf, &state, &save)
                        : g_mime_encoding_quoted_decode_step(inbuf, in.size(), outbuf, &state,
                                                             &save);
                bytes.resize(n);
                return bytes;
            }
            case GMIME_CONTENT_ENCODING_UUENCODE:
                break;
            default:
                return std::string(in);
        }
    }
    std::string bytes;
    GPtr<GMimeStream> out(new_string_sink(&bytes));
    if (GMIME_IS_PART(part)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        if (content != nullptr) {
            if (GMimeStream* source = g_mime_data_wrapper_get_stream(content)) {
                if (const gint64 length = g_mime_stream_length(source); length > 0)
                    bytes.reserve(static_cast<std::size_t>(length));
            }
            g_mime_data_wrapper_write_to_stream(content, out.get());
        }
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (inner != nullptr)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, out.get());
    }
    return bytes;
}

// What `decoded_contents` gives, counted: for contents that are a range of the source, from the
// encoded bytes without decoding them.
std::uint64_t decoded_size(GMimeObject* part) {
    if (std::optional<EncodedContent> encoded = encoded_content(part)) {
        switch (encoded->encoding) {
            case GMIME_CONTENT_ENCODING_BASE64:
                return base64_decoded_size(encoded->bytes);
            case GMIME_CONTENT_ENCODING_QUOTEDPRINTABLE:
                return quoted_printable_decoded_size(encoded->bytes);
            case GMIME_CONTENT_ENCODING_UUENCODE:
                break;
            default:
                return encoded->bytes.size();
        }
    }
    GPtr<GMimeStream> counter(g_mime_stream_null_new());
    if (GMIME_IS_PART(part)) {
        GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(part));
        if (content != nullptr) g_mime_data_wrapper_write_to_stream(content, counter.get());
    } else if (GMIME_IS_MESSAGE_PART(part)) {
        GMimeMessage* inner = g_mime_message_part_get_message(GMIME_MESSAGE_PART(part));
        if (inner != nullptr)
            g_mime_object_write_to_stream(GMIME_OBJECT(inner), nullptr, counter.get());
    }
    return GMIME_STREAM_NULL(counter.get())->written;
}

void cut_at_char_boundary(std::string& text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return;
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

bool is_utf8_label(std::string_view charset) {
    return ascii_iequals(charset, "utf-8") || ascii_iequals(charset, "utf8") ||
           ascii_iequals(charset, "us-ascii") || ascii_iequals(charset, "ascii");
}

bool is_latin1_label(std::string_view charset) {
    return ascii_iequals(charset, "iso-8859-1") || ascii_iequals(charset, "iso8859-1") ||
           ascii_iequals(charset, "iso_8859-1") || ascii_iequals(charset, "latin1");
}

// ISO-8859-1 as UTF-8, each byte the code point of its value, up to the first NUL (where the
// converter's C string ended). The most common label of Western mail: converting it here
// saves opening a converter for every such part and the copy out of its C string.
std::string latin1_to_utf8(std::string_view bytes) {
    bytes = bytes.substr(0, bytes.find('\0'));
    std::string text;
    text.reserve(bytes.size() + bytes.size() / 8);
    std::size_t k = 0;
    while (k < bytes.size()) {
        const std::size_t run = ascii_run_end(bytes, k);
        text.append(bytes.substr(k, run - k));
        if (run == bytes.size()) break;
        const auto c = static_cast<unsigned char>(bytes[run]);
        text += static_cast<char>(0xC0 | (c >> 6));
        text += static_cast<char>(0x80 | (c & 0x3F));
        k = run + 1;
    }
    return text;
}

// The text of a body part as UTF-8: converted from its charset label, or, without a usable
// label (or with a UTF-8/ASCII one that the bytes break), from the fallback encodings.
std::string part_text(GMimeObject* part, GMimeParserOptions* options) {
    std::string bytes = decoded_contents(part);
    if (bytes.size() > kMaxBodyBytes) bytes.resize(kMaxBodyBytes);
    const std::string charset = declared_charset(part);
    std::string text;
    bool converted = false;
    if (is_latin1_label(charset)) {
        text = latin1_to_utf8(bytes);
        cut_at_char_boundary(text, kMaxBodyBytes);
        return text;
    }
    if (!charset.empty() && !is_utf8_label(charset)) {
        iconv_t cd = g_mime_iconv_open("UTF-8", charset.c_str());
        if (cd != reinterpret_cast<iconv_t>(-1)) {
            keep_charset_loaded(charset.c_str());
            GString_ out(g_mime_iconv_strndup(cd, bytes.data(), bytes.size()));
            g_mime_iconv_close(cd);
            if (out) {
                text = out.get();
                converted = true;
            }
        }
    }
    if (!converted) {
        if (is_valid_utf8(bytes)) {
            // Valid already: no second check, no copy.
            cut_at_char_boundary(bytes, kMaxBodyBytes);
            return bytes;
        }
        GString_ out(g_mime_utils_decode_8bit(options, bytes.data(), bytes.size()));
        text = out ? std::string(out.get()) : bytes;
    }
    if (!is_valid_utf8(text)) text = to_valid_utf8(text);
    cut_at_char_boundary(text, kMaxBodyBytes);
    return text;
}

// ---------------------------------------------------------------------------------------------
// HTML rendered as plain text: the text of the document with line breaks for <br> and block
// boundaries, white space collapsed outside <pre>, script, style and head contents left out.

bool is_block(std::string_view n) {
    static constexpr std::string_view kBlocks[] = {
        "address", "article", "aside",  "blockquote", "center", "dd",       "details",
        "dialog",  "dir",     "div",    "dl",         "dt",     "fieldset", "figcaption",
        "figure",  "footer",  "form",   "h1",         "h2",     "h3",       "h4",
        "h5",      "h6",      "header", "hgroup",     "hr",     "li",       "main",
        "menu",    "nav",     "ol",     "p",          "pre",    "section",  "summary",
        "table",   "tr",      "ul",     "caption",    "tbody",  "thead",    "tfoot"};
    return std::find(std::begin(kBlocks), std::end(kBlocks), n) != std::end(kBlocks);
}

bool is_paragraph(std::string_view n) {
    return n == "p" || n == "blockquote" || n == "pre" || n == "table" || n == "ul" || n == "ol" ||
           (n.size() == 2 && n[0] == 'h' && n[1] >= '1' && n[1] <= '6');
}

class TextWriter {
public:
    void text(std::string_view s, bool pre) {
        if (pre) {
            for (char c : s) {
                if (c == '\n')
                    newline();
                else if (c != '\r')
                    put(c);
            }
            return;
        }
        // ASCII, nearly all of most mail's markup text, is told apart without decoding; a run of
        // it without blanks is appended at once.
        const auto ascii_blank = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        std::size_t pos = 0;
        while (pos < s.size()) {
            if (const auto c = static_cast<unsigned char>(s[pos]); c < 0x80) {
                if (ascii_blank(c)) {
                    pending_blank_ = true;
                    ++pos;
                    continue;
                }
                std::size_t end = pos + 1;
                while (end < s.size() && static_cast<unsigned char>(s[end]) < 0x80 &&
                       !ascii_blank(static_cast<unsigned char>(s[end]))) {
                    ++end;
                }
                if (pending_blank_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
                pending_blank_ = false;
                out_.append(s.substr(pos, end - pos));
                pos = end;
                continue;
            }
            std::size_t start = pos;
            char32_t cp = utf8_next(s, pos);
            // A no-break space is kept: it is meant as a visible blank.
            if (cp != 0xA0 && is_unicode_space(cp)) {
                pending_blank_ = true;
                continue;
            }
            if (pending_blank_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
            pending_blank_ = false;
            out_.append(s.substr(start, pos - start));
        }
    }
    void newline() {
        pending_blank_ = false;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        out_ += '\n';
    }
    // Ends the current line, and with `blank_line` leaves one empty line after it.
    void break_line(bool blank_line) {
        pending_blank_ = false;
        while (!out_.empty() && out_.back() == ' ') out_.pop_back();
        if (out_.empty()) return;
        std::size_t have = 0;
        for (std::size_t k = out_.size(); k-- > 0 && out_[k] == '\n';) ++have;
        std::size_t want = blank_line ? 2 : 1;
        while (have < want) {
            out_ += '\n';
            ++have;
        }
    }
    std::string finish() {
        std::string_view v = trim_unicode_space(out_);
        return std::string(v);
    }

private:
    void put(char c) {
        if (pending_blank_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
        pending_blank_ = false;
        out_ += c;
    }
    std::string out_;
    bool pending_blank_ = false;
};

// What the rendering does with an element, from its name.
struct ElementRole {
    bool skipped = false;  // its contents are left out
    bool line_break = false;
    bool cell = false;  // a blank before it
    bool block = false;
    bool paragraph = false;
    bool pre = false;
    bool fosters = false;  // text directly in it is moved before its table
    bool form = false;
};

ElementRole role_of_name(std::string_view name) {
    ElementRole role;
    role.skipped = name == "script" || name == "style" || name == "head" || name == "title" ||
                   name == "template" || name == "noscript";
    role.line_break = name == "br";
    role.cell = name == "td" || name == "th";
    role.block = is_block(name);
    role.paragraph = is_paragraph(name);
    role.pre = name == "pre";
    role.fosters = one_of(name, {"table", "tbody", "thead", "tfoot", "tr", "colgroup"});
    role.form = name == "form";
    return role;
}

// Known tags by gumbo's number, worked out once: comparing every element's name with the lists
// above cost more than the rest of the rendering.
ElementRole role_of(const GumboElement& element) {
    static const std::array<ElementRole, GUMBO_TAG_LAST> known = [] {
        std::array<ElementRole, GUMBO_TAG_LAST> roles{};
        for (int tag = 0; tag < GUMBO_TAG_LAST; ++tag) {
            if (tag == GUMBO_TAG_UNKNOWN) continue;
            roles[static_cast<std::size_t>(tag)] =
                role_of_name(gumbo_normalized_tagname(static_cast<GumboTag>(tag)));
        }
        return roles;
    }();
    if (element.tag != GUMBO_TAG_UNKNOWN && element.tag < GUMBO_TAG_LAST) {
        return known[static_cast<std::size_t>(element.tag)];
    }
    return role_of_name(html_element_name(element));
}

std::string html_to_text_from_tree(std::string_view html) {
    auto tree = parse_html_document(html);
    if (!tree) return {};
    TextWriter writer;
    struct Frame {
        const GumboNode* node;
        unsigned next;
        ElementRole role;
        bool pre;
    };
    std::vector<Frame> stack{Frame{tree->document(), 0, {}, false}};
    while (!stack.empty()) {
        Frame& top = stack.back();
        const GumboVector& children = top.node->type == GUMBO_NODE_DOCUMENT
                                          ? top.node->v.document.children
                                          : top.node->v.element.children;
        if (top.next >= children.length) {
            if (top.role.block) writer.break_line(top.role.paragraph);
            stack.pop_back();
            continue;
        }
        const auto* child = static_cast<const GumboNode*>(children.data[top.next++]);
        bool pre = top.pre;
        switch (child->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_CDATA:
            case GUMBO_NODE_WHITESPACE:
                writer.text(child->v.text.text, pre);
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                const ElementRole role = role_of(child->v.element);
                if (role.skipped) break;
                if (role.line_break) {
                    writer.newline();
                    break;
                }
                if (role.cell) writer.text(" ", false);
                if (role.block) writer.break_line(role.paragraph);
                stack.push_back(Frame{child, 0, role, pre || role.pre});
                break;
            }
            default:
                break;
        }
    }
    return writer.finish();
}

// The same rendering from libxml2's HTML parser through its SAX events: no tree is built (the
// gumbo tree above cost three times as much for the same text), and the events come in document
// order. For mail as it is written they are the events of the tree a browser builds; where the
// two parsers read the input differently, the input is brought to the browser's reading first
// (`html_as_tokenized`) or the event is read as the browser's tree has it (implied paragraphs).
// Where the browser's tree builder moves or makes content (text directly in a table goes before
// it, a stray "</p>" or "</br>" makes an element, a second form may be none) or the depth
// bound cut the input, the walk stops and the text comes from the gumbo tree instead.
struct SaxWalk {
    htmlParserCtxtPtr parser = nullptr;
    bool failed = false;    // out of memory in a callback: the parse was stopped
    bool diverged = false;  // the browser's tree differs here: the parse was stopped
    TextWriter writer;
    // One entry per open element: its role, and whether text in it is preformatted.
    struct Open {
        ElementRole role;
        bool pre;
    };
    std::vector<Open> open;
    std::size_t skipped_depth = 0;  // open elements inside (and including) a skipped one
    // A browser ignores a <form> until "</form>" closes the one before, which libxml2 closes
    // by itself at the next one; a second form is left to the gumbo tree.
    std::size_t forms_seen = 0;

    bool pre() const { return !open.empty() && open.back().pre; }
};

// Roles by name, worked out once for every name gumbo knows (the lists above are among them);
// comparing every element's name with the lists cost more than the rest of the rendering.
const ElementRole& sax_role_of(const char* name) {
    static const std::unordered_map<std::string_view, ElementRole> known = [] {
        std::unordered_map<std::string_view, ElementRole> roles;
        for (int tag = 0; tag < GUMBO_TAG_LAST; ++tag) {
            if (tag == GUMBO_TAG_UNKNOWN) continue;
            const char* n = gumbo_normalized_tagname(static_cast<GumboTag>(tag));
            roles.emplace(n, role_of_name(n));
        }
        return roles;
    }();
    static const ElementRole kNoRole{};
    auto it = known.find(name);
    return it == known.end() ? kNoRole : it->second;
}

// The callbacks run inside C frames, which no exception may cross.
template <class F>
void guarded(SaxWalk& walk, F&& f) {
    if (walk.failed) return;
    try {
        f();
    } catch (...) {
        walk.failed = true;
        xmlStopParser(walk.parser);
    }
}

void open_element(SaxWalk& walk, const xmlChar* name) {
    // libxml2 opens a paragraph of its own for text outside the body (after "</html>", say),
    // where a browser puts the text into the body as it is: such a paragraph is no block here.
    // It is told from a real one by where the parser stands: on the text, not at a tag's end.
    const char at = static_cast<char>(*walk.parser->input->cur);
    const bool implied_p = name[0] == 'p' && name[1] == 0 && at != '>' && at != '/';
    const ElementRole& role = sax_role_of(implied_p ? "" : reinterpret_cast<const char*>(name));
    if (role.form && walk.forms_seen++ > 0) {
        walk.diverged = true;
        xmlStopParser(walk.parser);
        return;
    }
    const bool pre = walk.pre() || role.pre;
    walk.open.push_back({role, pre});
    if (walk.skipped_depth > 0 || role.skipped) {
        ++walk.skipped_depth;
        return;
    }
    if (role.line_break) {
        walk.writer.newline();
        return;
    }
    if (role.cell) walk.writer.text(" ", false);
    if (role.block) walk.writer.break_line(role.paragraph);
}

void close_element(SaxWalk& walk) {
    if (walk.open.empty()) return;
    const ElementRole role = walk.open.back().role;
    walk.open.pop_back();
    if (walk.skipped_depth > 0) {
        --walk.skipped_depth;
        return;
    }
    if (role.block) walk.writer.break_line(role.paragraph);
}

void sax_start(void* data, const xmlChar* name, const xmlChar**) {
    auto& walk = *static_cast<SaxWalk*>(data);
    guarded(walk, [&] { open_element(walk, name); });
}

void sax_end(void* data, const xmlChar*) {
    auto& walk = *static_cast<SaxWalk*>(data);
    guarded(walk, [&] { close_element(walk); });
}

void sax_text(void* data, const xmlChar* text, int length) {
    auto& walk = *static_cast<SaxWalk*>(data);
    if (walk.skipped_depth > 0 || length <= 0) return;
    guarded(walk, [&] {
        const std::string_view s(reinterpret_cast<const char*>(text),
                                 static_cast<std::size_t>(length));
        if (!walk.open.empty() && walk.open.back().role.fosters &&
            s.find_first_not_of(" \t\n\f\r") != std::string_view::npos) {
            walk.diverged = true;
            xmlStopParser(walk.parser);
            return;
        }
        walk.writer.text(s, walk.pre());
    });
}

void sax_quiet(void*, const char*, ...) {}

// Errors are not shown; the one that matters is an end tag that closes nothing, which libxml2
// drops and a browser's tree builder makes an element of when it is "</p>" or "</br>".
void sax_error(void* data, xmlErrorPtr error) {
    if (error == nullptr || error->code != XML_ERR_TAG_NAME_MISMATCH || error->str1 == nullptr) {
        return;
    }
    const std::string_view name(error->str1);
    if (name != "p" && name != "br") return;
    auto* parser = static_cast<htmlParserCtxtPtr>(error->ctxt != nullptr ? error->ctxt : data);
    auto& walk = *static_cast<SaxWalk*>(parser->userData);
    walk.diverged = true;
    xmlStopParser(walk.parser);
}

// The input as a browser's tokenizer reads it, in the few ways libxml2 reads it otherwise:
// "<!" that opens neither a comment nor a doctype (Word's "<![if !supportLists]>", say) is a
// comment up to the next ">" (made an empty comment here; real comments are stepped over whole,
// so that markup inside them stays as it is); a lone CR is a line end; NUL is dropped (the body
// ignores it); and controls and non-characters are U+FFFD. `input` is valid UTF-8.
std::string html_as_tokenized(std::string_view input) {
    static const std::array<bool, 256> kSpecial = [] {
        std::array<bool, 256> special{};
        for (int c = 0; c < 0x20; ++c) {
            special[static_cast<std::size_t>(c)] = c != '\t' && c != '\n' && c != '\f';
        }
        special['<'] = true;
        special[0x7F] = true;
        special[0xC2] = true;  // U+0080..U+00BF: the C1 controls among them
        special[0xEF] = true;  // U+F000..U+FFFF: U+FDD0..U+FDEF, U+FFFE, U+FFFF
        special[0xF0] = special[0xF1] = special[0xF2] = special[0xF3] = special[0xF4] = true;
        return special;
    }();
    constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(input.size() + 16);
    std::size_t comment_end = 0;  // markup before it is inside a real comment
    std::size_t i = 0;
    const std::size_t n = input.size();
    while (i < n) {
        std::size_t run = i;
        while (run < n && !kSpecial[static_cast<unsigned char>(input[run])]) ++run;
        out.append(input.substr(i, run - i));
        i = run;
        if (i >= n) break;
        const auto c = static_cast<unsigned char>(input[i]);
        const std::string_view rest = input.substr(i);
        if (c == '<') {
            if (i >= comment_end && rest.size() > 1 && rest[1] == '!') {
                if (rest.substr(2).starts_with("--")) {
                    const std::size_t end = input.find("-->", i + 4);
                    comment_end = end == std::string_view::npos ? n : end + 3;
                } else if (rest.size() < 9 || ascii_lower(rest.substr(2, 7)) != "doctype") {
                    const std::size_t end = input.find('>', i + 2);
                    out += "<!---->";
                    i = end == std::string_view::npos ? n : end + 1;
                    continue;
                }
            }
            out += '<';
            ++i;
        } else if (c == '\r') {
            out += rest.size() > 1 && rest[1] == '\n' ? '\r' : '\n';
            ++i;
        } else if (c == 0) {
            ++i;
        } else if (c < 0x80) {
            out += kReplacement;
            ++i;
        } else {
            std::size_t next = i;
            const char32_t cp = utf8_next(input, next);
            const bool replaced = (cp >= 0x80 && cp <= 0x9F) || (cp >= 0xFDD0 && cp <= 0xFDEF) ||
                                  (cp & 0xFFFE) == 0xFFFE;
            if (replaced) {
                out += kReplacement;
            } else {
                out.append(input.substr(i, next - i));
            }
            i = next;
        }
    }
    return out;
}

// The tokenized input without the attributes of its start tags, which the walk never reads and
// which cost libxml2 most of its parse (each name and value is read, decoded and copied). Only
// what is sure to give libxml2's parser the same events is taken out: the input is followed as
// that parser reads it (text, comments, a doctype, end tags, start tags, and the raw text of
// script and style up to the end tag that closes it), and at the first markup outside the plain
// forms below, the rest is left as it is. A start tag loses its attributes only where each is a
// name, alone or with "=" and a quoted value without "<", ">" or controls, or an unquoted one of
// plain characters, each after blanks, up to ">" or "/>"; the tag keeps its name and its end,
// so the parser stands on the same character at every event. Nothing taken out holds "<" or
// ">", or ends in "-" before the tag's end, so no comment's end can appear or vanish.
bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The characters of libxml2's HTML names (its HTML name reader takes at most 99 of them).
bool is_html_name_char(char c) {
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' ||
           c == '.';
}

constexpr std::size_t kMaxPlainNameBytes = 99;

std::string without_attributes(std::string_view in) {
    constexpr auto npos = std::string_view::npos;
    std::string out;
    out.reserve(in.size());
    const std::size_t n = in.size();
    std::size_t copied = 0;  // in[copied, ...) is not in `out` yet
    std::size_t i = 0;
    const auto name_end = [&](std::size_t from) {
        std::size_t j = from;
        while (j < n && is_html_name_char(in[j])) ++j;
        return j;
    };
    // Where a start tag's attributes end (at its ">" or "/>"), when they are all plain.
    const auto plain_attributes_end = [&](std::size_t j) -> std::size_t {
        while (true) {
            std::size_t k = j;
            while (k < n && is_xml_blank(in[k])) ++k;
            if (k >= n) return npos;
            if (in[k] == '>' || (in[k] == '/' && k + 1 < n && in[k + 1] == '>')) {
                return in[k - 1] == '-' ? npos : k;
            }
            if (k == j) return npos;  // an attribute not after a blank
            const char first = in[k];
            if (!is_ascii_letter(first) && first != '_' && first != ':' && first != '.') {
                return npos;
            }
            const std::size_t name_start = k;
            k = name_end(k);
            if (k - name_start > kMaxPlainNameBytes) return npos;
            std::size_t after_name = k;
            while (k < n && is_xml_blank(in[k])) ++k;
            if (k >= n || in[k] != '=') {
                j = after_name;
                continue;
            }
            ++k;
            while (k < n && is_xml_blank(in[k])) ++k;
            if (k >= n) return npos;
            const char quote = in[k];
            if (quote == '"' || quote == '\'') {
                const std::size_t close = in.find(quote, k + 1);
                if (close == npos) return npos;
                for (std::size_t v = k + 1; v < close; ++v) {
                    const auto c = static_cast<unsigned char>(in[v]);
                    if (c == '<' || c == '>' || (c < 0x20 && c != '\t' && c != '\n' && c != '\r'))
                        return npos;
                }
                j = close + 1;
                continue;
            }
            const std::size_t value_start = k;
            while (k < n && !is_xml_blank(in[k]) && in[k] != '>') {
                const auto c = static_cast<unsigned char>(in[k]);
                if (c < 0x21 || c == '<' || c == '"' || c == '\'' || c == '=' || c == '`' ||
                    c == '&') {
                    return npos;
                }
                ++k;
            }
            if (k == value_start) return npos;
            j = k;
        }
    };
    while (true) {
        const std::size_t lt = in.find('<', i);
        if (lt == npos) break;
        i = lt;
        const std::string_view rest = in.substr(i);
        if (rest.starts_with("<!--")) {
            // Up to its first "-->"; a comment that could end in another way is left, with all
            // that follows it.
            const std::size_t end = in.find("-->", i + 4);
            if (end == npos) break;
            const std::string_view body = in.substr(i + 4, end - i - 4);
            if (body.starts_with(">") || body.starts_with("->") || body.find("--!>") != npos) {
                break;
            }
            i = end + 3;
            continue;
        }
        if (rest.size() >= 9 && rest[1] == '!' && ascii_iequals(rest.substr(2, 7), "doctype")) {
            const std::size_t gt = in.find('>', i);
            if (gt == npos) break;
            const std::string_view body = in.substr(i + 1, gt - i - 1);
            if (body.find('<') != npos || std::count(body.begin(), body.end(), '"') % 2 != 0 ||
                body.find('\'') != npos) {
                break;
            }
            i = gt + 1;
            continue;
        }
        if (rest.size() >= 3 && rest[1] == '/' && is_ascii_letter(rest[2])) {
            std::size_t j = name_end(i + 2);
            if (j - (i + 2) > kMaxPlainNameBytes) break;
            while (j < n && is_xml_blank(in[j])) ++j;
            if (j >= n || in[j] != '>') break;
            i = j + 1;
            continue;
        }
        if (rest.size() < 2 || !is_ascii_letter(rest[1])) break;
        const std::size_t name_stop = name_end(i + 1);
        if (name_stop - (i + 1) > kMaxPlainNameBytes || in[name_stop - 1] == '-') break;
        const std::size_t tag_end = plain_attributes_end(name_stop);
        if (tag_end == npos) break;
        if (tag_end != name_stop) {
            out.append(in.substr(copied, name_stop - copied));
            copied = tag_end;
        }
        i = tag_end;
        const std::string_view name = in.substr(lt + 1, name_stop - lt - 1);
        if (in[tag_end] == '>' && (ascii_iequals(name, "script") || ascii_iequals(name, "style"))) {
            // Raw text up to the first "</" and the element's name, in any case.
            std::size_t close = i;
            while ((close = in.find("</", close)) != npos &&
                   !(close + 2 + name.size() <= n &&
                     ascii_iequals(in.substr(close + 2, name.size()), name))) {
                close += 2;
            }
            if (close == npos) break;
            i = close;
        }
    }
    out.append(in.substr(copied));
    return out;
}

struct HtmlParserFree {
    void operator()(htmlParserCtxtPtr ctxt) const { htmlFreeParserCtxt(ctxt); }
};

std::string html_to_text(std::string_view html) {
    // libxml2 sets up its global tables once, before any thread parses.
    static const bool initialized = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialized;
    std::string bounded = limit_html_depth(html);
    if (bounded != html) return html_to_text_from_tree(html);
    const std::string input = without_attributes(html_as_tokenized(bounded));
    std::unique_ptr<htmlParserCtxt, HtmlParserFree> ctxt(
        htmlCreateMemoryParserCtxt(input.data(), static_cast<int>(input.size())));
    if (ctxt == nullptr) return {};
    // Bytes are UTF-8 whatever a <meta> says (HTML_PARSE_IGNORE_ENC): the body was converted.
    xmlSwitchEncoding(ctxt.get(), XML_CHAR_ENCODING_UTF8);
    htmlSAXHandler& sax = *ctxt->sax;
    std::memset(&sax, 0, sizeof sax);
    sax.startElement = &sax_start;
    sax.endElement = &sax_end;
    sax.characters = &sax_text;
    sax.ignorableWhitespace = &sax_text;
    sax.cdataBlock = &sax_text;
    sax.warning = &sax_quiet;
    sax.error = &sax_quiet;
    sax.fatalError = &sax_quiet;
    sax.serror = &sax_error;
    sax.initialized = XML_SAX2_MAGIC;
    SaxWalk walk;
    walk.parser = ctxt.get();
    ctxt->userData = &walk;
    // No network, and nothing beyond HTML's own character references is expanded: the HTML
    // parser knows no external entities.
    htmlCtxtUseOptions(ctxt.get(), HTML_PARSE_RECOVER | HTML_PARSE_NOERROR |
                                       HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                                       HTML_PARSE_IGNORE_ENC);
    htmlParseDocument(ctxt.get());
    if (walk.failed) return {};
    if (walk.diverged) return html_to_text_from_tree(html);
    return walk.writer.finish();
}

std::string mime_parse_text_to_html(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\r':
                break;
            case '\n':
                out += "<br>\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Body and attachment lists. The text body, HTML body and attachment lists are chosen as JMAP
// (RFC 8621) chooses them, with one change: an inline image, sound or video part is always in
// the attachment list too, so that every non-text leaf can be shown or saved.

// `ascii_lower(valid(text))` in one string.
std::string lower_valid(const char* text) {
    std::string v = valid(text);
    for (char& c : v) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return v;
}

std::string effective_type(GMimeObject* part) {
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    if (ct == nullptr) return "application/octet-stream";
    std::string type = lower_valid(g_mime_content_type_get_media_type(ct));
    const std::string subtype = lower_valid(g_mime_content_type_get_media_subtype(ct));
    if (subtype.empty()) return type;
    type += '/';
    type += subtype;
    return type;
}

// The text subtypes that name a format of their own (calendars, cards, tables, code, reports);
// any other subtype of text is read as plain text.
bool is_known_text_subtype(std::string_view subtype) {
    static constexpr std::string_view kKnown[] = {
        "plain",      "html",     "calendar",       "csv",       "css",
        "javascript", "ecmascript", "xml",          "rtf",       "enriched",
        "richtext",   "markdown", "vcard",          "x-vcard",   "directory",
        "tab-separated-values", "rfc822-headers", "uri-list", "vtt",  "sgml",
        "troff",      "x-vcalendar", "x-patch",     "x-diff",    "x-csv",
        "x-markdown", "x-python", "x-c",            "x-java",    "x-shellscript"};
    return std::find(std::begin(kKnown), std::end(kKnown), subtype) != std::end(kKnown);
}

// The raw Content-Type value of a part when it has one that GMime could not read (no subtype,
// no slash, garbage): GMime then reports application/octet-stream, which the value is not.
std::optional<std::string> unreadable_content_type(GMimeObject* part) {
    const char* raw = g_mime_object_get_header(part, "Content-Type");
    if (raw == nullptr) return std::nullopt;
    GMimeContentType* ct = g_mime_object_get_content_type(part);
    if (ct == nullptr) return std::nullopt;
    const std::string type = lower_valid(g_mime_content_type_get_media_type(ct));
    const std::string subtype = lower_valid(g_mime_content_type_get_media_subtype(ct));
    if (type != "application" || subtype != "octet-stream") return std::nullopt;
    std::string value = ascii_lower(trimmed(raw));
    if (value.starts_with("application/octet-stream")) return std::nullopt;
    return value;
}

// The type a part is read as, which is lenient where `effective_type` reports what it says: an
// unreadable Content-Type and an unknown text subtype are plain text (RFC 2045 section 5.2), an
// unknown multipart subtype is mixed (RFC 2046 section 5.1.7).
std::string reading_type(GMimeObject* part) {
    std::string type = effective_type(part);
    if (type.starts_with("text/")) {
        return is_known_text_subtype(std::string_view(type).substr(5)) ? type : "text/plain";
    }
    if (type.starts_with("multipart/")) {
        std::string_view sub = std::string_view(type).substr(10);
        if (sub == "alternative" || sub == "related" || sub == "digest" || sub == "parallel" ||
            sub == "signed" || sub == "encrypted" || sub == "report" || sub == "mixed") {
            return type;
        }
        return "multipart/mixed";
    }
    if (GMIME_IS_PART(part) && unreadable_content_type(part)) return "text/plain";
    return type;
}

// The charset a text part names: GMime's parameter, or for a Content-Type GMime could not read,
// the "charset=" of its raw value.
std::string declared_charset(GMimeObject* part) {
    if (const char* charset = g_mime_object_get_content_type_parameter(part, "charset")) {
        return charset;
    }
    std::optional<std::string> raw = unreadable_content_type(part);
    if (!raw) return {};
    std::size_t at = raw->find("charset=");
    if (at == std::string::npos) return {};
    std::size_t v = at + 8;
    if (v < raw->size() && (raw->at(v) == '"' || raw->at(v) == '\'')) ++v;
    std::size_t e = v;
    while (e < raw->size() && (std::isalnum(static_cast<unsigned char>(raw->at(e))) ||
                               raw->at(e) == '-' || raw->at(e) == '_' || raw->at(e) == '.' ||
                               raw->at(e) == ':')) {
        ++e;
    }
    return raw->substr(v, e - v);
}

bool is_inline_media(std::string_view type) {
    return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}

std::optional<std::string> attachment_name(GMimeObject* part) {
    const char* name = g_mime_object_get_content_disposition_parameter(part, "filename");
    if (name == nullptr || trimmed(name).empty()) {
        name = g_mime_object_get_content_type_parameter(part, "name");
    }
    if (name == nullptr) return std::nullopt;
    std::string t = trimmed(name);
    if (t.empty()) return std::nullopt;
    return t;
}

struct BodyLists {
    std::vector<GMimeObject*> text;
    std::vector<GMimeObject*> html;
    std::vector<GMimeObject*> attachments;
    std::size_t leaves = 0;
};

void parse_structure(const std::vector<GMimeObject*>& parts, std::string_view multipart_type,
                     bool in_alternative, std::vector<GMimeObject*>* html_body,
                     std::vector<GMimeObject*>* text_body, BodyLists& lists, std::size_t depth) {
    std::ptrdiff_t text_length = text_body ? static_cast<std::ptrdiff_t>(text_body->size()) : -1;
    std::ptrdiff_t html_length = html_body ? static_cast<std::ptrdiff_t>(html_body->size()) : -1;

    for (std::size_t i = 0; i < parts.size(); ++i) {
        GMimeObject* part = parts[i];
        if (GMIME_IS_MULTIPART(part)) {
            if (depth >= kMaxMimeDepth) continue;
            GMimeMultipart* multipart = GMIME_MULTIPART(part);
            std::vector<GMimeObject*> children;
            int count = g_mime_multipart_get_count(multipart);
            for (int k = 0; k < count; ++k)
                children.push_back(g_mime_multipart_get_part(multipart, k));
            std::string type = reading_type(part);
            std::string sub = type.substr(std::min(type.size(), type.find('/') + 1));
            parse_structure(children, sub, in_alternative || sub == "alternative", html_body,
                            text_body, lists, depth + 1);
            continue;
        }
        if (lists.leaves >= kMaxParts) return;
        ++lists.leaves;

        std::string type = reading_type(part);
        const char* disposition = g_mime_object_get_disposition(part);
        bool attachment = disposition != nullptr && ascii_iequals(disposition, "attachment");
        bool body_type = type == "text/plain" || type == "text/html" || is_inline_media(type);
        bool is_inline = !attachment && body_type &&
                         (i == 0 || (multipart_type != "related" &&
                                     (is_inline_media(type) || !attachment_name(part))));
        if (!GMIME_IS_PART(part)) is_inline = false;  // attached messages are files

        if (!is_inline) {
            lists.attachments.push_back(part);
            continue;
        }
        if (multipart_type == "alternative") {
            if (type == "text/plain" && text_body)
                text_body->push_back(part);
            else if (type == "text/html" && html_body)
                html_body->push_back(part);
            else
                lists.attachments.push_back(part);
            continue;
        }
        if (in_alternative) {
            if (type == "text/plain") html_body = nullptr;
            if (type == "text/html") text_body = nullptr;
        }
        if (text_body) text_body->push_back(part);
        if (html_body) html_body->push_back(part);
        if (is_inline_media(type)) lists.attachments.push_back(part);
    }

    if (multipart_type == "alternative" && text_body && html_body) {
        auto tl = static_cast<std::ptrdiff_t>(text_body->size());
        auto hl = static_cast<std::ptrdiff_t>(html_body->size());
        if (text_length == tl && html_length != hl) {
            for (auto k = html_length; k < hl; ++k)
                text_body->push_back((*html_body)[static_cast<std::size_t>(k)]);
        }
        if (html_length == hl && text_length != tl) {
            for (auto k = text_length; k < tl; ++k)
                html_body->push_back((*text_body)[static_cast<std::size_t>(k)]);
        }
    }
}

BodyLists body_lists(GMimeMessage* message) {
    BodyLists lists;
    GMimeObject* root = g_mime_message_get_mime_part(message);
    if (root == nullptr) return lists;
    parse_structure({root}, "mixed", false, &lists.html, &lists.text, lists, 0);
    return lists;
}

// ---------------------------------------------------------------------------------------------
// Header fields.

// `id` is valid UTF-8 (a stretch of a value made valid, cut at ASCII characters).
std::string normalize_id(std::string_view id) {
    std::string_view s = trim_unicode_space(id);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    s = trim_unicode_space(s);
    std::string out;
    out.reserve(s.size() + 2);
    out += '<';
    out.append(s);
    out += '>';
    return out;
}

// The identifiers of a Message-ID, In-Reply-To or References value, normalised, in order: each
// "<…>" stretch (a doubled "<<" opens one identifier), or without any "<" the blank-separated
// words. Parenthesised comments are skipped.
std::vector<std::string> identifiers(const char* header_value) {
    std::vector<std::string> ids;
    if (header_value == nullptr) return ids;
    std::string value = to_valid_utf8(header_value);
    std::string clean;
    if (value.find('(') == std::string::npos) {
        clean = std::move(value);  // no comment: nothing to take out
    } else {
        int comment = 0;
        for (char c : value) {
            if (c == '(')
                ++comment;
            else if (c == ')' && comment > 0)
                --comment;
            else if (comment == 0)
                clean += c;
        }
    }
    std::string_view v = clean;
    if (v.find('<') == std::string_view::npos) {
        std::size_t pos = 0;
        while (pos < v.size()) {
            while (pos < v.size() &&
                   (v[pos] == ' ' || v[pos] == '\t' || v[pos] == '\r' || v[pos] == '\n'))
                ++pos;
            std::size_t start = pos;
            while (pos < v.size() &&
                   !(v[pos] == ' ' || v[pos] == '\t' || v[pos] == '\r' || v[pos] == '\n'))
                ++pos;
            if (pos > start) ids.push_back(normalize_id(v.substr(start, pos - start)));
        }
        return ids;
    }
    std::size_t pos = 0;
    while ((pos = v.find('<', pos)) != std::string_view::npos) {
        while (pos < v.size() && v[pos] == '<') ++pos;
        std::size_t end = v.find('>', pos);
        std::string_view inner =
            v.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        ids.push_back(normalize_id(inner));
        if (end == std::string_view::npos) break;
        pos = end + 1;
    }
    return ids;
}

void collect_mailboxes(InternetAddressList* list, std::vector<MailAddress>& out, int group_depth) {
    if (list == nullptr) return;
    int n = internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (INTERNET_ADDRESS_IS_GROUP(ia)) {
            if (group_depth < 4) {
                collect_mailboxes(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(ia)),
                                  out, group_depth + 1);
            }
            continue;
        }
        if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) continue;
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
        if (addr == nullptr) continue;
        std::string address = unicode_lower(trimmed(addr));
        if (address.find('@') == std::string::npos) continue;
        const char* name = internet_address_get_name(ia);
        out.push_back(MailAddress{name ? trimmed(name) : std::string(), std::move(address)});
    }
}

std::vector<MailAddress> mailboxes(GMimeMessage* message, GMimeAddressType type) {
    std::vector<MailAddress> out;
    collect_mailboxes(g_mime_message_get_addresses(message, type), out, 0);
    return out;
}

// The sender of a From that holds no usable mailbox: a bare word without "@" (a local name such
// as "postmaster") is kept as the address text; a value GMime finds no address in at all keeps
// its decoded text as the name.
std::optional<MailAddress> lenient_sender(GMimeMessage* message, GMimeParserOptions* options) {
    InternetAddressList* list = g_mime_message_get_addresses(message, GMIME_ADDRESS_TYPE_FROM);
    const int n = list == nullptr ? 0 : internet_address_list_length(list);
    for (int i = 0; i < n; ++i) {
        InternetAddress* ia = internet_address_list_get_address(list, i);
        if (!INTERNET_ADDRESS_IS_MAILBOX(ia)) continue;
        const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(ia));
        std::string address = addr == nullptr ? std::string() : unicode_lower(trimmed(addr));
        const bool word = !address.empty() &&
                          std::none_of(address.begin(), address.end(), [](char c) {
                              return c == ' ' || c == '\t' || c == '<' || c == '>';
                          });
        if (!word) continue;
        const char* name = internet_address_get_name(ia);
        return MailAddress{name ? trimmed(name) : std::string(), std::move(address)};
    }
    if (n > 0) return std::nullopt;
    const char* raw = g_mime_object_get_header(GMIME_OBJECT(message), "From");
    if (raw == nullptr) return std::nullopt;
    GString_ decoded(g_mime_utils_header_decode_text(options, raw));
    std::string text = trimmed(decoded ? decoded.get() : raw);
    if (text.empty()) return std::nullopt;
    return MailAddress{std::move(text), std::string()};
}

std::optional<SysTime> message_date(GMimeMessage* message) {
    GDateTime* date = g_mime_message_get_date(message);
    if (date == nullptr) return std::nullopt;
    gint64 seconds = g_date_time_to_unix(date);
    using Seconds = std::chrono::seconds;
    constexpr auto kMax = std::chrono::duration_cast<Seconds>(SysTime::duration::max()).count() - 1;
    constexpr auto kMin = std::chrono::duration_cast<Seconds>(SysTime::duration::min()).count() + 1;
    if (seconds > kMax || seconds < kMin) return std::nullopt;
    return SysTime(Seconds(seconds));
}

// The decoded text of the first body parts. A message of one text part (most mail) has the same
// part first in both lists, and its text is decoded and converted once for both bodies.
class BodyTexts {
public:
    explicit BodyTexts(GMimeParserOptions* options) : options_(options) {}

    const std::string& of(GMimeObject* part) {
        if (part != part_) {
            text_ = part_text(part, options_);
            part_ = part;
        }
        return text_;
    }

    // The text of `part` for a caller that is its last reader: moved out when it is the one kept.
    std::string take(GMimeObject* part) {
        if (part != part_) return part_text(part, options_);
        part_ = nullptr;
        return std::move(text_);
    }

private:
    GMimeParserOptions* options_;
    GMimeObject* part_ = nullptr;
    std::string text_;
};

// `last_use`: no body is read from `part` after this one, so its text may be moved out.
std::string first_text(GMimeObject* part, BodyTexts& texts, bool last_use) {
    std::string type = reading_type(part);
    if (type == "text/plain") return last_use ? texts.take(part) : texts.of(part);
    if (type == "text/html") return html_to_text(texts.of(part));
    return {};
}

// The last body read: the text of `part` is moved out.
std::optional<std::string> first_html(GMimeObject* part, BodyTexts& texts) {
    std::string type = reading_type(part);
    if (type == "text/html") return texts.take(part);
    if (type == "text/plain") {
        std::string html = mime_parse_text_to_html(texts.of(part));
        cut_at_char_boundary(html, kMaxBodyBytes);
        return html;
    }
    return std::nullopt;
}

ParsedAttachment describe_attachment(GMimeObject* part, std::uint32_t n) {
    ParsedAttachment a;
    a.part_index = n;
    a.content_type = part_content_type(part);
    const char* cid = g_mime_object_get_content_id(part);
    std::string id = cid ? trimmed(cid) : std::string();
    if (id.empty()) {
        // GMime gives no id for a value it cannot read as one; keep the text without brackets.
        const char* raw = g_mime_object_get_header(part, "Content-Id");
        if (raw != nullptr) {
            std::string t = trimmed(raw);
            std::string_view s = t;
            while (!s.empty() && s.front() == '<') s.remove_prefix(1);
            while (!s.empty() && s.back() == '>') s.remove_suffix(1);
            id = trimmed(s);
        }
    }
    if (!id.empty()) a.content_id = unicode_lower(id);
    const char* disposition = g_mime_object_get_disposition(part);
    std::optional<std::string> disp;
    if (disposition != nullptr) disp = ascii_lower(disposition);
    // Only a part the HTML body can point at ("cid:") is shown inside the mail; a part marked
    // inline without a Content-ID (a photo or a patch sent "inline; filename=…", or an image
    // after a plain-text body) has no place in the body, so it is listed as a file, or the
    // person could never see or save it.
    a.is_inline = a.content_id.has_value() && disp != "attachment";
    a.disposition = disp;
    a.has_content_type = g_mime_object_get_header(part, "Content-Type") != nullptr;
    if (auto name = attachment_name(part)) {
        a.filename = std::move(*name);
        a.has_own_filename = true;
    } else {
        std::string_view ct = a.content_type;
        std::string ext = "bin";
        if (std::size_t slash = ct.find('/'); slash != std::string_view::npos) {
            std::string_view rest = ct.substr(slash + 1);
            ext = std::string(rest.substr(0, rest.find('/')));
        }
        a.filename = "attachment-" + std::to_string(n + 1) + "." + ext;
    }
    a.size = decoded_size(part);
    return a;
}

}  // namespace

std::size_t bounded_message_length(std::string_view raw) {
    std::size_t fields = 0;
    std::size_t boundaries = 0;
    std::size_t field_start = std::string_view::npos;
    bool in_header = true;
    bool just_ended_header = false;
    std::size_t pos = 0;
    while (pos < raw.size()) {
        if (!in_header && !just_ended_header && !raw.substr(pos).starts_with("--")) {
            // Inside a body only the lines that start with "--" count: the next one is read.
            const std::size_t dashes = raw.find("\n--", pos);
            if (dashes == std::string_view::npos) break;
            pos = dashes + 1;
        }
        std::size_t lf = raw.find('\n', pos);
        std::size_t next = lf == std::string_view::npos ? raw.size() : lf + 1;
        std::string_view line =
            raw.substr(pos, (lf == std::string_view::npos ? raw.size() : lf) - pos);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        bool boundary = line.starts_with("--");
        if (boundary && ++boundaries > kMaxBoundaryLines) return pos;

        if (!in_header) {
            if (boundary) {
                in_header = true;
                field_start = std::string_view::npos;
            } else if (just_ended_header && is_field_line(line)) {
                in_header = true;  // the header of an attached message
            }
            just_ended_header = false;
            if (!in_header || boundary) {
                pos = next;
                continue;
            }
        }
        if (line.empty()) {
            in_header = false;
            just_ended_header = true;
            field_start = std::string_view::npos;
        } else if (line[0] == ' ' || line[0] == '\t') {
            if (field_start != std::string_view::npos &&
                next - field_start > kMaxHeaderFieldBytes) {
                return field_start;
            }
        } else {
            if (++fields > kMaxHeaderFields) return pos;
            if (next - pos > kMaxHeaderFieldBytes) return pos;
            field_start = pos;
        }
        pos = next;
    }
    return raw.size();
}

std::optional<ParsedMessage> parse_message(std::string_view raw) {
    std::optional<MimeMessage> mime = construct_message(raw);
    if (!mime) return std::nullopt;
    GMimeMessage* m = mime->message.get();
    GMimeParserOptions* options = mime->options;
    GMimeObject* object = GMIME_OBJECT(m);
    ParsedMessage parsed;

    if (const char* header = g_mime_object_get_header(object, "Message-Id")) {
        std::vector<std::string> ids = identifiers(header);
        parsed.message_id = ids.empty() ? "<>" : ids.front();
    }
    if (auto ids = identifiers(g_mime_object_get_header(object, "In-Reply-To")); !ids.empty()) {
        parsed.in_reply_to = ids.front();
    }
    std::string references;
    for (const std::string& id : identifiers(g_mime_object_get_header(object, "References"))) {
        if (!references.empty()) references += ' ';
        references += id;
    }
    if (!references.empty()) parsed.references = std::move(references);

    parsed.subject = trimmed(valid(g_mime_message_get_subject(m)));
    std::vector<MailAddress> from = mailboxes(m, GMIME_ADDRESS_TYPE_FROM);
    if (!from.empty()) {
        parsed.sender = std::move(from.front());
    } else {
        parsed.sender = lenient_sender(m, options);
    }
    parsed.to = mailboxes(m, GMIME_ADDRESS_TYPE_TO);
    parsed.cc = mailboxes(m, GMIME_ADDRESS_TYPE_CC);
    parsed.bcc = mailboxes(m, GMIME_ADDRESS_TYPE_BCC);
    parsed.reply_to = mailboxes(m, GMIME_ADDRESS_TYPE_REPLY_TO);
    parsed.date = message_date(m);
    if (parsed.date) {
        GDateTime* date = g_mime_message_get_date(m);
        parsed.date_offset_minutes =
            static_cast<int>(g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE);
    }

    BodyLists lists = body_lists(m);
    BodyTexts texts(options);
    bool has_html = std::any_of(lists.html.begin(), lists.html.end(),
                                [](GMimeObject* p) { return reading_type(p) == "text/html"; });
    if (!lists.text.empty()) {
        GMimeObject* part = lists.text.front();
        parsed.text = first_text(part, texts, !has_html || lists.html.front() != part);
    }
    if (has_html) parsed.html = first_html(lists.html.front(), texts);
    for (std::size_t n = 0; n < lists.attachments.size(); ++n) {
        parsed.attachments.push_back(
            describe_attachment(lists.attachments[n], static_cast<std::uint32_t>(n)));
    }
    return parsed;
}

std::string make_body_preview(std::string_view text) {
    // Reads only as far as the preview goes; invalid bytes become U+FFFD on the way.
    std::string out;
    std::size_t count = 0;
    std::size_t pos = 0;
    bool pending_blank = false;
    // ASCII, most of most mail, without the decoding and the character database: which of its
    // characters are blanks is read from the database once.
    static const std::array<bool, 0x80> ascii_space = [] {
        std::array<bool, 0x80> spaces{};
        for (char32_t c = 0; c < 0x80; ++c) spaces[c] = is_unicode_space(c);
        return spaces;
    }();
    while (pos < text.size() && count < 200) {
        char32_t cp;
        bool blank;
        if (const auto c = static_cast<unsigned char>(text[pos]); c < 0x80) {
            ++pos;
            cp = c;
            blank = ascii_space[c];
        } else {
            cp = utf8_next(text, pos);
            blank = is_unicode_space(cp);
        }
        if (blank) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) {
            out += ' ';
            if (++count == 200) break;
        }
        pending_blank = false;
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else {
            utf8_append(out, cp);
        }
        ++count;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

std::string part_content_type(GMimeObject* part) {
    if (g_mime_object_get_header(part, "Content-Type") == nullptr)
        return "application/octet-stream";
    return effective_type(part);
}

std::vector<std::string> list_raw_attachments(std::string_view raw) {
    std::vector<std::string> out;
    std::optional<MimeMessage> mime = construct_message(raw);
    if (!mime) return out;
    for (GMimeObject* part : body_lists(mime->message.get()).attachments)
        out.push_back(decoded_contents(part));
    return out;
}

std::vector<InlineImagePart> list_inline_images(std::string_view raw) {
    std::vector<InlineImagePart> out;
    std::optional<MimeMessage> mime = construct_message(raw);
    if (!mime) return out;
    const std::vector<GMimeObject*> parts = body_lists(mime->message.get()).attachments;
    for (std::size_t n = 0; n < parts.size(); ++n) {
        GMimeObject* part = parts[n];
        // Both are cheap header reads, so the decoding below is only for the images shown.
        if (!part_content_type(part).starts_with("image/")) continue;
        if (g_mime_object_get_content_id(part) == nullptr &&
            g_mime_object_get_header(part, "Content-Id") == nullptr) {
            continue;
        }
        ParsedAttachment described = describe_attachment(part, static_cast<std::uint32_t>(n));
        if (!described.content_id) continue;
        out.push_back({std::move(described), decoded_contents(part)});
    }
    return out;
}

std::optional<std::string> raw_attachment_part(std::string_view raw, std::uint32_t part_index) {
    std::optional<MimeMessage> mime = construct_message(raw);
    if (!mime) return std::nullopt;
    BodyLists lists = body_lists(mime->message.get());
    if (part_index >= lists.attachments.size()) return std::nullopt;
    return decoded_contents(lists.attachments[part_index]);
}

std::string mail_addresses_json(const std::vector<MailAddress>& addresses) {
    // Most mail has no Cc, Bcc or Reply-To; each stored mail writes all four lists.
    if (addresses.empty()) return "[]";
    // Printable ASCII without quotes or backslashes is its own JSON string: written as it is,
    // it gives the library's bytes without building a JSON value per address. Anything else
    // (escapes, other scripts) is left to the library.
    const auto plain = [](std::string_view s) {
        return std::all_of(s.begin(), s.end(), [](char ch) {
            const auto c = static_cast<unsigned char>(ch);
            return c >= 0x20 && c < 0x80 && c != '"' && c != '\\';
        });
    };
    if (std::all_of(addresses.begin(), addresses.end(), [&](const MailAddress& a) {
            return plain(a.name) && plain(a.address);
        })) {
        std::string out = "[";
        for (const MailAddress& a : addresses) {
            if (out.size() > 1) out += ',';
            out += R"({"name":")";
            out += a.name;
            out += R"(","address":")";
            out += a.address;
            out += R"("})";
        }
        out += ']';
        return out;
    }
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const MailAddress& a : addresses) {
        nlohmann::ordered_json item;
        item["name"] = a.name;
        item["address"] = a.address;
        list.push_back(std::move(item));
    }
    return list.dump();
}

}  // namespace corvane
