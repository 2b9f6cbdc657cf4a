// Raw RFC 822 messages made into the fields the rest of the program works with: identifying
// headers, subject, addresses, date, the text and HTML bodies and the attachment list, and the
// decoded contents of attachments. GMime does the MIME decoding; the choice of bodies and
// attachments and both renderings (HTML as text, text as HTML) are ours.
//
// Bounds (outside input): a message over `kMaxMessageBytes` is rejected. Before GMime sees the
// bytes, a scan cuts the message where the header fields (all header blocks together) pass
// `kMaxHeaderFields`, where one field passes `kMaxHeaderFieldBytes`, or where the lines that could
// be MIME boundaries pass `kMaxBoundaryLines`; the part before the cut is parsed as usual. Parts
// nested deeper than `kMaxMimeDepth` and leaf parts after the first `kMaxParts` are ignored.
// Decoded contents never exceed the message size; the text and HTML bodies are cut to
// `kMaxBodyBytes` (at a character boundary).
//
// Broken mail is read leniently, as receivers should: a Content-Type that cannot be read, or an
// unknown text subtype, is plain text (with the charset it names); an unknown multipart subtype
// is mixed; a header block that ends without its empty line ends at its first line that is not
// a header field, and a block whose first line is no header field (an mbox "From " line aside)
// has no header: it is all body; a multipart in which no
// boundary appears is one text part; a text whose charset is unknown or wrong for its bytes is
// read with the fallback encodings.
//
// Every function parses afresh, keeps no state and may run on any thread at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/time_text.h"

typedef struct _GMimeObject GMimeObject;

namespace corvane {

inline constexpr std::size_t kMaxMessageBytes = 64u << 20;
inline constexpr std::size_t kMaxHeaderFields = 10'000;
inline constexpr std::size_t kMaxHeaderFieldBytes = 1u << 20;
inline constexpr std::size_t kMaxBoundaryLines = 10'000;
inline constexpr std::size_t kMaxMimeDepth = 32;
inline constexpr std::size_t kMaxParts = 1'000;
inline constexpr std::size_t kMaxBodyBytes = 8u << 20;

// One mailbox: the decoded, trimmed display name (may be empty) and the trimmed, lower-cased
// address, which holds an "@" — except for a sender whose From is a bare local name (the name
// is then the address text, such as "postmaster") or cannot be read at all (its decoded text is
// then the name and the address is empty).
struct MailAddress {
    std::string name;
    std::string address;

    bool operator==(const MailAddress&) const = default;
};

struct ParsedAttachment {
    std::uint32_t part_index = 0;  // position in the attachment list, from 0
    std::string filename;          // never empty: "attachment-<n+1>.<subtype>" when unnamed
    std::string content_type;      // lower-cased "type/subtype"
    std::optional<std::string> content_id;  // without brackets, trimmed, lower-cased
    bool is_inline = false;
    std::uint64_t size = 0;  // bytes after the transfer encoding is undone
    bool has_own_filename = false;           // false when `filename` was made up
    bool has_content_type = false;           // the part had a Content-Type header
    std::optional<std::string> disposition = std::nullopt;  // Content-Disposition type, lower-cased
};

struct ParsedMessage {
    std::optional<std::string> message_id;   // "<id>"
    std::optional<std::string> in_reply_to;  // "<id>", the first identifier
    std::optional<std::string> references;   // "<a> <b>"
    std::string subject;                     // decoded and trimmed; empty when absent
    std::optional<MailAddress> sender;       // the first usable mailbox of From
    std::vector<MailAddress> to;
    std::vector<MailAddress> cc;
    std::vector<MailAddress> bcc;
    std::vector<MailAddress> reply_to;
    std::optional<SysTime> date;      // UTC, whole seconds
    std::optional<int> date_offset_minutes;  // the Date header's own zone, east of UTC
    std::string text;                 // plain-text body; empty when none
    std::optional<std::string> html;  // only when the message has a real text/html body part
    std::vector<ParsedAttachment> attachments;
};

// Nothing only when the message is rejected as a whole (too large, or GMime finds no message);
// damage inside a message leaves the affected fields empty instead.
std::optional<ParsedMessage> parse_message(std::string_view raw);

// White-space runs (Unicode) collapsed to one blank, trimmed, first 200 characters.
std::string make_body_preview(std::string_view text);

// The lower-cased media type of a part; "application/octet-stream" without a Content-Type.
std::string part_content_type(GMimeObject* part);

// The decoded contents of every attachment, element n for part_index n; empty when unreadable.
std::vector<std::string> list_raw_attachments(std::string_view raw);

// An attachment that an HTML body can show through "cid:": an image part with a Content-ID.
struct InlineImagePart {
    ParsedAttachment part;  // content_id and content_type as `parse_message` gives them
    std::string contents;   // decoded
};

// The image attachments with a Content-ID, in attachment order, from one parse that decodes
// only them (the bodies and other parts are left as they are); empty when unreadable.
std::vector<InlineImagePart> list_inline_images(std::string_view raw);

// The decoded contents of the attachment at `part_index`; nothing when the message cannot be
// read or there is no such attachment.
std::optional<std::string> raw_attachment_part(std::string_view raw, std::uint32_t part_index);

// [{"name":"…","address":"…"},…] written compactly, the keys in this order; "[]" when empty.
std::string mail_addresses_json(const std::vector<MailAddress>& addresses);

// The number of leading bytes of `raw` that the header, field-size and boundary bounds let
// GMime see. Exposed for tests.
std::size_t bounded_message_length(std::string_view raw);

}  // namespace corvane
