/*
 * Turns what a user typed or uploaded into the parts of an outgoing mail. Recipient input of
 * either form, JSON or typed text, ends in `recipients_from_json`, which normalizes and drops bad
 * entries; the resulting lists then go through one `SeenAddresses` object, whose memory carries
 * over from list to list. Bodies are built from the inside out: content, then signature, then
 * footer, with separators added only between parts that exist. The splitting helpers return views
 * into their input, so that text must outlive the pieces.
 */
#include "api/send/assembly.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "gateway/config.h"

namespace corvane {

namespace {

// The text up to its trailing white space.
std::string_view trim_end(std::string_view text) {
    // The trimmed view lies inside `text`, so its offset plus its length marks where the trailing
    // space begins: for " hi " that is 1 + 2 = 3, which keeps " hi". The empty case returns first
    // so that no offset is taken from an empty view.
    std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {};
    return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

std::string_view trim_start(std::string_view text) {
    std::string_view trimmed = trim_unicode_space(text);
    if (trimmed.empty()) return {};
    return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

bool has_unicode_space(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (is_unicode_space(utf8_next(text, pos))) return true;
    }
    return false;
}

// The pieces between ",", ";", "，" and "；", empty ones included.
std::vector<std::string_view> split_at_separators(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The position before decoding ends the piece, and the position after it starts the next
        // one. This skips the whole separator, which is one byte for the ASCII forms and three for
        // the full-width ones.
        const std::size_t at = pos;
        const char32_t cp = utf8_next(text, pos);
        if (cp == U',' || cp == U';' || cp == U'\uFF0C' || cp == U'\uFF1B') {
            pieces.push_back(text.substr(start, at - start));
            start = pos;
        }
    }
    // The tail is added even when empty, so "a," gives "a" and "", and an empty text gives one
    // empty piece. Callers have to deal with both.
    pieces.push_back(text.substr(start));
    return pieces;
}

// ASCII letters, digits, "." and "-" of the lower-cased text.
std::string host_characters(std::string_view text) {
    std::string lowered = unicode_lower(trim_unicode_space(text));
    std::string host;
    for (char c : lowered) {
        // The filter works byte by byte. Every byte of a non-ASCII character lies outside these
        // ranges, so such characters vanish whole: "Exämple.COM" becomes "exmple.com".
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-') host += c;
    }
    return host;
}

void append_escaped(std::string& out, char c) {
    switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
    }
}

}  // namespace

bool is_valid_address(std::string_view address) {
    const std::size_t at = address.find('@');
    if (at == std::string_view::npos) return false;
    if (has_unicode_space(address)) return false;
    if (at == 0) return false;
    const std::string_view domain = address.substr(at + 1);
    if (domain.find('@') != std::string_view::npos) return false;
    const std::size_t dot = domain.find('.');
    return dot != std::string_view::npos && dot != 0 && dot != domain.size() - 1;
}

bool has_invalid_address(std::string_view text) {
    // A JSON list has commas of its own, so splitting it here would judge fragments instead of
    // addresses.
    if (trim_start(text).starts_with('[')) return false;
    for (std::string_view piece : split_at_separators(text)) {
        std::string_view trimmed = trim_unicode_space(piece);
        if (trimmed.empty()) continue;
        if (!is_valid_address(unicode_lower(trimmed))) return true;
    }
    return false;
}

std::vector<nlohmann::json> split_address_text(std::string_view text) {
    std::vector<nlohmann::json> pieces;
    // Splitting an empty text still yields one empty piece, which would become an entry with an
    // empty address.
    if (text.empty()) return pieces;
    for (std::string_view piece : split_at_separators(text)) {
        pieces.push_back(nlohmann::json{{"address", std::string(piece)}});
    }
    return pieces;
}

std::vector<Recipient> parse_recipient_text(std::string_view text) {
    // The nesting-bounded parser: a typed value is outside input.
    if (auto parsed = parse_json_text(text); parsed && parsed->value.is_array()) {
        return recipients_from_json(parsed->value);
    }
    // Typed pieces are wrapped as JSON objects so that they pass the same trimming, lower-casing
    // and validity check as a real list. Empty pieces are dropped there because they make no valid
    // address.
    return recipients_from_json(nlohmann::json(split_address_text(text)));
}

std::vector<Recipient> recipients_from_json_text(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed) return {};
    return recipients_from_json(parsed->value);
}

std::optional<Recipient> recipient_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto address = value.find("address");
    if (address == value.end() || !address->is_string()) return std::nullopt;
    Recipient recipient;
    recipient.address = unicode_lower(trim_unicode_space(address->get_ref<const std::string&>()));
    if (!is_valid_address(recipient.address)) return std::nullopt;
    auto name = value.find("name");
    if (name != value.end() && name->is_string()) {
        recipient.name = std::string(trim_unicode_space(name->get_ref<const std::string&>()));
    }
    return recipient;
}

std::vector<Recipient> recipients_from_json(const nlohmann::json& value) {
    std::vector<Recipient> recipients;
    if (!value.is_array()) return recipients;
    for (const nlohmann::json& element : value) {
        if (auto recipient = recipient_from_json(element)) recipients.push_back(std::move(*recipient));
    }
    return recipients;
}

// The address goes in exactly as given. It must already be trimmed and lower-cased, or the
// sender's own entry in a recipient list will not match it.
SeenAddresses::SeenAddresses(std::string own_address) { seen_.insert(std::move(own_address)); }

std::vector<Recipient> SeenAddresses::pass(const std::vector<Recipient>& recipients) {
    std::vector<Recipient> kept;
    for (const Recipient& recipient : recipients) {
        // `insert` reports whether the address was new, so testing and remembering are one step.
        // Because `seen_` outlives the call, the order of calls sets priority: an address passed
        // in "to" is dropped from a later "cc", and duplicates within one list go too.
        if (seen_.insert(recipient.address).second) kept.push_back(recipient);
    }
    return kept;
}

SeenAddresses own_address_set(std::string own_address) {
    return SeenAddresses(std::move(own_address));
}

std::string reply_subject(std::string_view subject) {
    const std::string lower = unicode_lower(subject);
    std::string_view rest;
    bool prefixed = false;
    for (std::string_view prefix : {std::string_view("re"), std::string_view("回复")}) {
        // The prefix alone proves nothing: "Report: Q1" also begins with "re", but its rest is
        // "port: Q1" without a leading colon, so it becomes "Re: Report: Q1". "RE : hi" passes and
        // is returned in its original case.
        if (std::string_view(lower).starts_with(prefix)) {
            rest = std::string_view(lower).substr(prefix.size());
            prefixed = true;
            break;
        }
    }
    if (prefixed && trim_start(rest).starts_with(':')) return std::string(subject);
    return "Re: " + std::string(subject);
}

std::string forward_subject(std::string_view subject) {
    std::string flat(subject);
    // Each character is replaced on its own, so a CR LF pair inside the subject leaves two blanks.
    std::replace(flat.begin(), flat.end(), '\r', ' ');
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    std::string normalized(trim_unicode_space(flat));
    if (normalized.empty()) normalized = "（无主题）";
    const std::string prefixed = "Fw: " + normalized;

    const std::string lower = unicode_lower(normalized);
    std::string_view rest(lower);
    // "fwd" has to be tried before "fw", which also matches it and would leave a "d" in front of
    // the colon.
    if (rest.starts_with("fwd")) {
        rest.remove_prefix(3);
    } else if (rest.starts_with("fw")) {
        rest.remove_prefix(2);
    } else if (rest.starts_with("转发")) {
        rest.remove_prefix(std::string_view("转发").size());
    } else {
        return prefixed;
    }
    rest = trim_start(rest);
    if (rest.starts_with('[')) {
        const std::size_t close = rest.find(']');
        // A missing "]" or an empty "[]" (where `close` is 1) is no counter. The empty case needs
        // its own test because `all_of` is true for an empty range.
        if (close == std::string_view::npos || close == 1) return prefixed;
        const std::string_view digits = rest.substr(1, close - 1);
        if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return prefixed;
        // For "Fw[2]: plan" the digits are "2" and the rest is ": plan", so the subject is kept.
        // "Fw[a]: plan" fails the digit test and becomes "Fw: Fw[a]: plan".
        rest = trim_start(rest.substr(close + 1));
    }
    if (rest.starts_with(':') || rest.starts_with("：")) return normalized;
    return prefixed;
}

std::string strip_line_breaks(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\r' && c != '\n') out += c;
    }
    return out;
}

ThreadingHeaders reply_threading(const std::optional<std::string>& stored_message_id) {
    ThreadingHeaders headers;
    if (!stored_message_id) return headers;
    // A line break inside the value would end the mail header early. The emptiness test follows
    // the stripping, so an id made only of line breaks counts as absent.
    std::string id = strip_line_breaks(*stored_message_id);
    if (id.empty()) return headers;
    // The copy into `references` has to come before the move below, which leaves `id` unspecified.
    headers.references.push_back(id);
    headers.in_reply_to = std::move(id);
    return headers;
}

std::string message_id_fallback_host() {
    auto set = env_or_file_setting(build_time_settings(), kMessageIdHostSetting, std::nullopt);
    // The configured host goes through the same filter as a sender's domain; if nothing survives,
    // the built-in default takes over, so the result is not empty.
    std::string host = set ? host_characters(*set) : std::string();
    return host.empty() ? std::string(kDefaultMessageIdHost) : host;
}

std::string make_message_id(std::string_view sender_address) {
    const std::size_t at = sender_address.rfind('@');
    std::string host =
        at == std::string_view::npos ? std::string() : host_characters(sender_address.substr(at + 1));
    if (host.empty()) host = message_id_fallback_host();
    return "<" + new_uuid_v4() + "@" + host + ">";
}

// Escaping and line breaks share a single pass, which keeps the inserted "<br>" from being escaped
// itself. A carriage return is copied through unchanged.
std::string text_to_html(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n')
            out += "<br>";
        else
            append_escaped(out, c);
    }
    return out;
}

std::string escape_html(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) append_escaped(out, c);
    return out;
}

std::string text_footer() { return "Sent by " + footer_web_address(); }

std::string html_footer() {
    // The address lands both in an attribute and in the link text, so it is escaped once before
    // `{0}` places it twice.
    const std::string address = escape_html(footer_web_address());
    return fmt::format(
        "<div style=\"color:#94a3b8;font-size:12px\">Sent by <a href=\"https://{0}\" "
        "style=\"color:#94a3b8\">{0}</a></div>",
        address);
}

std::string footer_web_address() {
    auto set = env_or_file_setting(build_time_settings(), kWebAddressSetting, std::nullopt);
    return set ? *set : std::string(kDefaultWebAddress);
}

std::string append_text_footer(std::string_view text) {
    const std::string footer = text_footer();
    // Only the end is trimmed, so indentation at the start of a plain text survives; the HTML form
    // trims both ends.
    const std::string_view body = trim_end(text);
    if (body.empty()) return footer;
    return std::string(body) + "\n\n" + footer;
}

std::string append_html_footer(std::string_view html) {
    const std::string_view body = trim_unicode_space(html);
    if (body.empty()) return html_footer();
    return std::string(body) + "<br>" + html_footer();
}

// `sanitized_html` and the signature's HTML are inserted without escaping, so the caller must pass
// HTML that is already cleaned.
ReplyBody assemble_reply_body(std::string_view content, std::string_view sanitized_html,
                              const SignatureBlock* signature) {
    ReplyBody body;
    if (signature == nullptr) {
        body.text = append_text_footer(content);
        // Without a signature and without HTML, `html` stays unset and the reply has a text part
        // only.
        if (!sanitized_html.empty()) body.html = append_html_footer(sanitized_html);
        return body;
    }
    // With the default web address, content "Hi " and signature text "Ann" give "Hi", "Ann" and
    // "Sent by corvane.app", each separated by a blank line.
    const std::string_view content_end = trim_end(content);
    const std::string plain = content_end.empty()
                                  ? signature->text
                                  : std::string(content_end) + "\n\n" + signature->text;
    // The signature brings HTML of its own, so a reply typed as plain text is converted here;
    // otherwise the HTML part would show the signature without the message.
    const std::string source =
        sanitized_html.empty() ? text_to_html(content) : std::string(sanitized_html);
    const std::string signature_html = "<div>" + signature->html + "</div>";
    const std::string_view source_trimmed = trim_unicode_space(source);
    const std::string html = source_trimmed.empty()
                                 ? signature_html
                                 : std::string(source_trimmed) + "<br>" + signature_html;
    body.text = append_text_footer(plain);
    body.html = append_html_footer(html);
    return body;
}

// The match is exact: null, true, "OFF" and "false" all leave the signature on.
bool signature_turned_off(const nlohmann::json& value) {
    return (value.is_boolean() && !value.get<bool>()) ||
           (value.is_string() && value.get_ref<const std::string&>() == "off");
}

std::string trimmed_form_field(const MultipartForm& form, std::string_view name) {
    auto value = first_form_field(form, name);
    return value ? std::string(trim_unicode_space(*value)) : std::string();
}

std::uint64_t total_upload_bytes(const std::vector<const FormFile*>& files) {
    std::uint64_t total = 0;
    for (const FormFile* file : files) total += file->bytes.size();
    return total;
}

std::optional<std::string> check_upload_limits(const std::vector<const FormFile*>& files) {
    // The limits are inclusive, so 10 files or a file of exactly 10,485,760 bytes pass. Three
    // files of 10,000,000 bytes each pass the single-file check but fail on the total, as
    // 30,000,000 exceeds 26,214,400.
    if (files.size() > kMaxUploadFiles) return fmt::format("单封邮件最多添加 {} 个附件", kMaxUploadFiles);
    for (const FormFile* file : files) {
        // The sizes in this message and the one for the total are fixed text, unlike the file
        // count, so they must be changed together with their constants.
        if (file->bytes.size() > kMaxUploadFileBytes) return std::string("单个附件不能超过 10MB");
    }
    if (total_upload_bytes(files) > kMaxUploadTotalBytes) return std::string("附件总大小不能超过 25MB");
    return std::nullopt;
}

std::string outgoing_file_name(std::string_view name) {
    // Line breaks go first so that they do not use up part of the character limit.
    std::string name_out = first_chars(strip_line_breaks(name), kMaxAttachmentNameChars);
    return name_out.empty() ? std::string("attachment") : name_out;
}

OutgoingAttachment outgoing_attachment_from_upload(const FormFile& file) {
    return OutgoingAttachment{
        outgoing_file_name(file.file_name),
        file.content_type.empty() ? std::string("application/octet-stream") : file.content_type,
        file.bytes,
        std::nullopt,
    };
}

std::vector<OutgoingAttachment> to_outgoing_attachments(const std::vector<const FormFile*>& files) {
    std::vector<OutgoingAttachment> attachments;
    attachments.reserve(files.size());
    for (const FormFile* file : files) attachments.push_back(outgoing_attachment_from_upload(*file));
    return attachments;
}

nlohmann::json attachment_summary(const OutgoingAttachment& attachment) {
    return nlohmann::json{{"filename", attachment.filename},
                          {"contentType", attachment.content_type},
                          {"size", attachment.data.size()}};
}

std::vector<nlohmann::json> attachment_summaries(const std::vector<OutgoingAttachment>& attachments) {
    std::vector<nlohmann::json> summaries;
    summaries.reserve(attachments.size());
    for (const OutgoingAttachment& attachment : attachments) {
        summaries.push_back(attachment_summary(attachment));
    }
    return summaries;
}

std::vector<OutgoingAttachment> chain_attachments(std::vector<OutgoingAttachment> uploads,
                                                  const std::vector<OutgoingAttachment>& images) {
    // `uploads` is the function's own copy, so a caller can move its list in, while the images are
    // copied and stay with their owner.
    uploads.insert(uploads.end(), images.begin(), images.end());
    return uploads;
}

std::vector<std::string_view> split_at_characters(std::string_view text,
                                                  bool (*is_separator)(char32_t)) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t at = pos;
        if (is_separator(utf8_next(text, pos))) {
            // Empty pieces are skipped, unlike in `split_at_separators`: "a,,b" split at commas
            // gives "a" and "b", and a text of separators alone gives nothing.
            if (at > start) pieces.push_back(text.substr(start, at - start));
            start = pos;
        }
    }
    if (text.size() > start) pieces.push_back(text.substr(start));
    return pieces;
}

std::string replace_either_char(std::string_view text, char32_t first, char32_t second,
                                std::string_view replacement) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const char32_t cp = utf8_next(text, pos);
        if (cp == first || cp == second)
            out += replacement;
        else
            out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace corvane
