/*
 * Turns an outgoing mail into the envelope addresses and the raw bytes that SMTP sends, with GMime
 * doing the MIME encoding. The builder checks the addresses and the message id before it creates a
 * GMime object, so a bad one ends the build early with an error. Outside text is then either
 * cleaned to a single line, reduced to well-formed tokens or replaced by a fallback on its way
 * into the headers. The body grows from the inside out: text first, then inline parts around it,
 * then files. The finished tree is written to memory and its line ends are made uniform as the
 * last step.
 */
#include "mail/mime_build.h"

#include <gmime/gmime.h>

#include <memory>
#include <mutex>
#include <string_view>

#include "base/unicode.h"
#include "mail/mime_streams.h"

namespace corvane {

namespace {

// GMime must be set up before its first use; the once flag lets several threads build mails at the
// same time while only one of them runs the setup.
void init_gmime() {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
}

// Owns one reference to a GObject. GMime's setters and add functions used here take a reference of
// their own, so callers pass get() and let their pointer go out of scope afterwards.
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The result is a view into the caller's text, so that text must outlive it. A text of blanks
// alone gives an empty view.
std::string_view mime_build_trim_blanks(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// A header value from outside input: each run of CR, LF and NUL becomes one blank, so no value can
// end its header line and start another; invalid UTF-8 is repaired so GMime's encoder sees text.
std::string one_line(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    // Set while inside a run of breaks, so the run yields a single blank: "a\r\n\r\nb" becomes "a
    // b". Blanks already in the value are kept, so "a\r\n b" has two.
    bool in_break = false;
    for (char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            if (!in_break) out += ' ';
            in_break = true;
            continue;
        }
        in_break = false;
        out += c;
    }
    return to_valid_utf8(out);
}

bool is_atext(unsigned char c) {
    if (c >= 0x80) return true;  // UTF-8 in addresses (RFC 6531)
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) !=
           std::string_view::npos;
}

// Accepts only the unquoted dotted form; a quoted local part fails because the quote character is
// not in the accepted set. The limit of 64 counts bytes, not characters.
bool valid_local_part(std::string_view local) {
    if (local.empty() || local.size() > 64 || local.front() == '.' || local.back() == '.') {
        return false;
    }
    for (std::size_t i = 0; i < local.size(); ++i) {
        const char c = local[i];
        if (c == '.') {
            // Reading i - 1 is in range: a leading dot was refused above, so a dot is never at
            // index 0 here.
            if (local[i - 1] == '.') return false;
            continue;
        }
        if (!is_atext(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

bool valid_domain(std::string_view domain) {
    if (domain.empty() || domain.size() > 253) return false;
    if (domain.front() == '[') {
        // An address literal: "[192.0.2.1]" or "[IPv6:...]", printable and without blanks.
        if (domain.size() < 3 || domain.back() != ']') return false;
        for (char c : domain.substr(1, domain.size() - 2)) {
            if (c <= ' ' || c >= 0x7f || c == '[' || c == ']' || c == '\\') return false;
        }
        return true;
    }
    std::size_t start = 0;
    // The comparison includes the end so that a trailing dot is caught: for "a.com." the start
    // reaches 6, the size, the last label is empty and the domain is refused. Without a trailing
    // dot the start ends at size + 1 and the loop stops.
    while (start <= domain.size()) {
        std::size_t dot = domain.find('.', start);
        if (dot == std::string_view::npos) dot = domain.size();
        std::string_view label = domain.substr(start, dot - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (char c : label) {
            const auto u = static_cast<unsigned char>(c);
            const bool ok = u >= 0x80 || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '-';
            if (!ok) return false;
        }
        start = dot + 1;
    }
    return true;
}

// Splits at the last "@". In "a@b@c" the local part is then "a@b", which fails because "@" is not
// an accepted character there.
bool valid_address(std::string_view address) {
    const auto at = address.rfind('@');
    if (at == std::string_view::npos) return false;
    // The checks of the two halves let any byte from 0x80 up pass, so broken UTF-8 has to be found
    // here. An address that repair would change is refused rather than altered, as the altered one
    // could name somebody else.
    if (to_valid_utf8(address) != address) return false;
    return valid_local_part(address.substr(0, at)) && valid_domain(address.substr(at + 1));
}

// "<left@right>": at least one character inside, printable ASCII only, no blanks and no further
// angle brackets, at most one header line long.
bool valid_message_id(std::string_view id) {
    if (id.size() < 3 || id.size() > 998 || id.front() != '<' || id.back() != '>') return false;
    for (char c : id.substr(1, id.size() - 2)) {
        if (c <= ' ' || c >= 0x7f || c == '<' || c == '>') return false;
    }
    return true;
}

// The identifiers of a References or In-Reply-To text: every blank-separated "<...>" token that
// is a usable id, in order; anything else (comments, damage) is dropped.
std::vector<std::string> message_ids_in(std::string_view text) {
    std::vector<std::string> ids;
    // The tokens below are views into this string, so it has to live until the loop ends. Line
    // breaks have become blanks by now, so ids on folded lines split like others: "<a@b>\r\n
    // <c@d>" gives two ids. "<a@b><c@d>" without a blank is one token with brackets inside and is
    // dropped.
    const std::string line = one_line(text);
    std::string_view rest = line;
    while (!rest.empty()) {
        while (!rest.empty() && is_blank(rest.front())) rest.remove_prefix(1);
        std::size_t end = 0;
        while (end < rest.size() && !is_blank(rest[end])) ++end;
        // After trailing blanks the token is empty; it fails the length check, and the loop ends
        // as nothing is left.
        const std::string_view token = rest.substr(0, end);
        if (valid_message_id(token)) ids.emplace_back(token);
        rest.remove_prefix(end);
    }
    return ids;
}

bool is_token_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7f &&
           std::string_view("()<>@,;:\\\"/[]?=").find(c) == std::string_view::npos;
}

bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text) {
        if (!is_token_char(c)) return false;
    }
    return true;
}

// A content id from outside input: blanks, control characters and angle brackets are dropped, so
// that "<" id ">" is one clean token.
std::string clean_content_id(std::string_view id) {
    // Dropped characters leave no gap: "<img 1@x>" becomes "img1@x". The result may be empty, and
    // the builder then treats the attachment as an ordinary file.
    std::string out;
    for (char c : id) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7f || c == '<' || c == '>') continue;
        out += c;
    }
    return to_valid_utf8(out);
}

// The memory stream copies the bytes, so the caller's buffer may go away once this returns. The
// default encoding marks them as raw content that is not transfer-encoded yet.
GPtr<GMimeDataWrapper> wrap_bytes(std::string_view bytes) {
    GPtr<GMimeStream> stream(g_mime_stream_mem_new_with_buffer(bytes.data(), bytes.size()));
    return GPtr<GMimeDataWrapper>(
        g_mime_data_wrapper_new_with_stream(stream.get(), GMIME_CONTENT_ENCODING_DEFAULT));
}

GPtr<GMimeObject> text_part(const char* subtype, const std::string& text) {
    const std::string body = to_valid_utf8(text);
    GPtr<GMimePart> part(g_mime_part_new_with_type("text", subtype));
    g_mime_object_set_content_type_parameter(GMIME_OBJECT(part.get()), "charset", "utf-8");
    g_mime_part_set_content(part.get(), wrap_bytes(body).get());
    // Has to follow the content, because GMime scans it to choose. The 7-bit constraint makes it
    // encode non-ASCII text, so the mail does not depend on servers that accept 8-bit bodies.
    g_mime_part_set_content_encoding(part.get(), g_mime_part_get_best_content_encoding(
                                                     part.get(), GMIME_ENCODING_CONSTRAINT_7BIT));
    // Moves the same reference to a pointer of the base type; with get() in place of release()
    // both pointers would drop it.
    return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

GPtr<GMimeObject> attachment_part(const OutgoingAttachment& attachment, bool is_inline,
                                  const std::string& content_id) {
    const std::string media = attachment_media_type(attachment.content_type);
    GPtr<GMimeContentType> type(g_mime_content_type_parse(nullptr, media.c_str()));
    GPtr<GMimePart> part(g_mime_part_new());
    g_mime_object_set_content_type(GMIME_OBJECT(part.get()), type.get());
    g_mime_part_set_content(part.get(), wrap_bytes(attachment.data).get());
    // Base64 whatever the type: the line ends of the whole mail are rewritten at the end, which
    // would change a file carried as it is.
    g_mime_part_set_content_encoding(part.get(), GMIME_CONTENT_ENCODING_BASE64);
    if (is_inline) {
        g_mime_object_set_content_id(GMIME_OBJECT(part.get()), content_id.c_str());
        g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_INLINE);
    } else {
        g_mime_object_set_disposition(GMIME_OBJECT(part.get()), GMIME_DISPOSITION_ATTACHMENT);
        // The trimmed view points into the temporary from one_line, so it must be copied into a
        // string within this same statement.
        const std::string name = std::string(mime_build_trim_blanks(one_line(attachment.filename)));
        if (!name.empty()) g_mime_part_set_filename(part.get(), name.c_str());
    }
    return GPtr<GMimeObject>(GMIME_OBJECT(part.release()));
}

GPtr<GMimeObject> multipart(const char* subtype, std::vector<GPtr<GMimeObject>> children) {
    GPtr<GMimeMultipart> mp(g_mime_multipart_new_with_subtype(subtype));
    for (auto& child : children) g_mime_multipart_add(mp.get(), child.get());
    return GPtr<GMimeObject>(GMIME_OBJECT(mp.release()));
}

// Bare LF and lone CR become CRLF: SMTP carries lines, and a lone CR in a 7-bit body would be
// read differently by every server.
std::string crlf_lines(std::string_view text) {
    // Example: "a\rb\nc" becomes "a\r\nb\r\nc\r\n". The reserve leaves room for some growth by
    // added CRs and is no limit.
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    // Runs without line ends are copied whole: a 25 MiB mail is mostly long runs of base64.
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
        out.append(text.data() + i, end - i);
        if (end == text.size()) break;
        out += "\r\n";
        i = end + 1;
        // Takes CR LF as one line end; without this step the LF would count as a second one and
        // each CRLF would double.
        if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
    }
    // The result ends with a line end even for empty text, which gives a single CRLF.
    if (!out.ends_with("\r\n")) out += "\r\n";
    return out;
}

}  // namespace

// The two fields are treated differently: a bad address is an error, while a display name is
// repaired and trimmed, and may end up empty.
Result<SmtpMailbox> to_smtp_mailbox(const MailAddress& address) {
    if (!valid_address(address.address)) {
        return fail(fmt::format("邮箱地址无效：{}", address.address));
    }
    const std::string name = one_line(address.name);  // valid UTF-8, as the trim needs
    return SmtpMailbox{std::string(trim_unicode_space(name)), address.address};
}

std::string attachment_media_type(const std::string& content_type) {
    constexpr std::string_view kFallback = "application/octet-stream";
    const std::string_view text = mime_build_trim_blanks(content_type);
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7f || u >= 0x80) return std::string(kFallback);
    }
    // Only the part before the first ";" is checked as type and subtype; without a ";" that is the
    // whole text. Parameters stay in the answer, so "text/plain; charset=gbk" comes back complete,
    // while "a/b/c" falls back because a slash is not allowed in a subtype.
    const std::string_view head = mime_build_trim_blanks(text.substr(0, text.find(';')));
    const auto slash = head.find('/');
    if (slash == std::string_view::npos || !is_token(head.substr(0, slash)) ||
        !is_token(head.substr(slash + 1))) {
        return std::string(kFallback);
    }
    // A leaf part cannot be a multipart: a boundary given with the file would let its bytes pass
    // for parts of the mail itself.
    if (ascii_iequals(head.substr(0, slash), "multipart")) return std::string(kFallback);
    return std::string(text);
}

Result<BuiltMessage> build_outgoing_message(const OutgoingMail& mail, const std::string& message_id,
                                            SysTime date) {
    init_gmime();
    BuiltMessage built;
    auto from = to_smtp_mailbox(MailAddress{"", mail.from});
    if (!from) return fail(from.error());
    built.envelope_from = from->address;

    std::vector<SmtpMailbox> to, cc, bcc;
    // The envelope gets the recipients of all three lists, in the order to, cc, bcc, and an
    // address listed twice stays twice. One invalid address fails the whole mail.
    for (auto [list, out] : {std::pair{&mail.to, &to}, {&mail.cc, &cc}, {&mail.bcc, &bcc}}) {
        for (const auto& address : *list) {
            auto mailbox = to_smtp_mailbox(address);
            if (!mailbox) return fail(mailbox.error());
            built.envelope_to.push_back(mailbox->address);
            out->push_back(std::move(*mailbox));
        }
    }
    if (built.envelope_to.empty()) return fail("邮件没有收件人");
    if (!valid_message_id(message_id)) {
        return fail(fmt::format("Message-ID 无效：{}", one_line(message_id)));
    }

    GPtr<GMimeMessage> message(g_mime_message_new(TRUE));
    GMimeObject* headers = GMIME_OBJECT(message.get());
    g_mime_message_add_mailbox(message.get(), GMIME_ADDRESS_TYPE_FROM, nullptr,
                               from->address.c_str());
    g_mime_message_set_subject(message.get(), one_line(mail.subject).c_str(), "utf-8");
    g_mime_object_set_header(headers, "Message-ID", message_id.c_str(), nullptr);
    // Bcc is left out on purpose: those recipients are in the envelope only, and a header would
    // show them to everyone else.
    for (auto [type, list] :
         {std::pair{GMIME_ADDRESS_TYPE_TO, &to}, {GMIME_ADDRESS_TYPE_CC, &cc}}) {
        for (const auto& mailbox : *list) {
            g_mime_message_add_mailbox(message.get(), type,
                                       mailbox.name.empty() ? nullptr : mailbox.name.c_str(),
                                       mailbox.address.c_str());
        }
    }
    if (mail.in_reply_to) {
        // Only the first usable id is kept, whereas References below joins the ids of its entries
        // with blanks in their given order. Either header is left out when no usable id is found.
        const auto ids = message_ids_in(*mail.in_reply_to);
        if (!ids.empty())
            g_mime_object_set_header(headers, "In-Reply-To", ids.front().c_str(), nullptr);
    }
    std::string references;
    for (const auto& entry : mail.references) {
        for (const auto& id : message_ids_in(entry)) {
            if (!references.empty()) references += ' ';
            references += id;
        }
    }
    if (!references.empty()) {
        g_mime_object_set_header(headers, "References", references.c_str(), nullptr);
    }
    GDateTime* when = g_date_time_new_from_unix_utc(
        std::chrono::duration_cast<std::chrono::seconds>(date.time_since_epoch()).count());
    g_mime_message_set_date(message.get(), when);
    // The message keeps its own reference to the date, so this one has to be given back here.
    g_date_time_unref(when);

    GPtr<GMimeObject> body;
    if (mail.html) {
        std::vector<GPtr<GMimeObject>> alternatives;
        alternatives.push_back(text_part("plain", mail.text));
        alternatives.push_back(text_part("html", *mail.html));
        body = multipart("alternative", std::move(alternatives));
    } else {
        std::vector<GPtr<GMimeObject>> only;
        only.push_back(text_part("plain", mail.text));
        body = multipart("mixed", std::move(only));
    }

    // The order of the two wraps sets the nesting. HTML with one image and one PDF becomes
    // mixed(related(alternative(plain, html), image), PDF), which keeps the image beside the HTML
    // that refers to it.
    std::vector<GPtr<GMimeObject>> inline_parts, file_parts;
    for (const auto& attachment : mail.attachments) {
        const std::string content_id =
            attachment.content_id ? clean_content_id(*attachment.content_id) : std::string();
        if (!content_id.empty()) {
            inline_parts.push_back(attachment_part(attachment, true, content_id));
        } else {
            file_parts.push_back(attachment_part(attachment, false, content_id));
        }
    }
    if (!inline_parts.empty()) {
        // The body goes to the front because a related part takes its first child as the root by
        // default. The move leaves the body empty until the next line fills it with the new
        // wrapper.
        inline_parts.insert(inline_parts.begin(), std::move(body));
        body = multipart("related", std::move(inline_parts));
    }
    if (!file_parts.empty()) {
        file_parts.insert(file_parts.begin(), std::move(body));
        body = multipart("mixed", std::move(file_parts));
    }
    g_mime_message_set_mime_part(message.get(), body.get());

    GMimeFormatOptions* options = g_mime_format_options_clone(nullptr);
    g_mime_format_options_set_newline_format(options, GMIME_NEWLINE_FORMAT_DOS);
    GPtr<GMimeStream> out(g_mime_stream_mem_new());
    const ssize_t written = g_mime_object_write_to_stream(headers, options, out.get());
    // Freed before the result is checked, so the error return does not leak the options.
    g_mime_format_options_free(options);
    if (written < 0) return fail("邮件内容无法生成");
    // The array belongs to the stream; crlf_lines copies out of it while the stream is still
    // alive.
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(out.get()));
    built.bytes =
        crlf_lines(std::string_view(reinterpret_cast<const char*>(bytes->data), bytes->len));
    return built;
}

}  // namespace corvane
