// The building blocks of every outgoing mail (reply, reply-all, forward): the address check and
// the recipient lists with their one seen set, subjects, threading headers, the Message-ID, plain
// text as HTML, the "Sent by" footer, the reply's body with the signature, the upload limits and
// the attachments with their JSON summaries. Plain functions of their inputs (only the Message-ID
// draws a random value); any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "api/multipart.h"
#include "mail/mime_build.h"
#include "mail/mime_parse.h"
#include "mail/signature_block.h"

namespace corvane {

// One addressee: name trimmed (may be empty), address trimmed, lower-cased and valid.
using Recipient = MailAddress;
// What a handler hands to the sending step; the Message-ID travels beside it.
using OutgoingMessage = OutgoingMail;

inline constexpr std::size_t kMaxUploadFiles = 10;
inline constexpr std::uint64_t kMaxUploadFileBytes = 10'485'760;
inline constexpr std::uint64_t kMaxUploadTotalBytes = 26'214'400;
inline constexpr std::size_t kMaxAttachmentNameChars = 255;

// The settings behind the footer's web address and the Message-ID host used when the sender's
// address gives none (environment, then the build table).
inline constexpr const char* kWebAddressSetting = "CORVANE_WEB_ADDRESS";
inline constexpr const char* kDefaultWebAddress = "corvane.app";
inline constexpr const char* kMessageIdHostSetting = "CORVANE_MESSAGE_ID_HOST";
inline constexpr const char* kDefaultMessageIdHost = "corvane.local";

// --- Addresses

// For an address already trimmed and lower-cased: an "@" with a non-empty local part before the
// first one, no white space anywhere (Unicode White_Space), no second "@", and a domain whose
// first "." is neither its first nor its last character.
bool is_valid_address(std::string_view address);

// A typed cc or bcc value: false for a JSON list (its bad entries are dropped later); otherwise
// true when a piece between ",", ";", "，" and "；" (trimmed, lower-cased, empty ones skipped)
// fails `is_valid_address`.
bool has_invalid_address(std::string_view text);

// A JSON array of recipient objects, or the typed text split at the four separators.
std::vector<Recipient> parse_recipient_text(std::string_view text);
// The elements of an array that make a recipient, in order; empty for anything else.
std::vector<Recipient> recipients_from_json(const nlohmann::json& value);
// `recipients_from_json` of a stored list column; text that does not parse gives none.
std::vector<Recipient> recipients_from_json_text(std::string_view text);
// An object whose "address" is a string that makes a valid address after trimming and
// lower-casing; the name trimmed when it is a string, else empty.
std::optional<Recipient> recipient_from_json(const nlohmann::json& value);
// Every piece between the separators, untrimmed, as {"address": piece}; none for empty text.
std::vector<nlohmann::json> split_address_text(std::string_view text);

// The addresses already used while the lists of one mail are built, starting with the sender's
// own: a recipient passes only while its address is new, so the sender never appears and the
// first occurrence across to, cc and bcc wins.
class SeenAddresses {
public:
    explicit SeenAddresses(std::string own_address);
    std::vector<Recipient> pass(const std::vector<Recipient>& recipients);

private:
    std::set<std::string> seen_;
};
SeenAddresses own_address_set(std::string own_address);

// --- Subjects, threading, Message-ID

// The subject unchanged when, lower-cased for the test, it begins with "re" or "回复" followed
// by optional white space and an ASCII ":"; otherwise "Re: " and the subject (untrimmed).
std::string reply_subject(std::string_view subject);
// Line breaks made blanks and trimmed ("（无主题）" when empty); kept when it begins with fwd, fw
// or "转发", an optional "[digits]", then ":" or "："; otherwise "Fw: " before it.
std::string forward_subject(std::string_view subject);
std::string strip_line_breaks(std::string_view text);

struct ThreadingHeaders {
    std::optional<std::string> in_reply_to;
    std::vector<std::string> references;
};
// From the original's stored Message-ID without line breaks; nothing when it is absent or
// empty. The original's own References are not carried over.
ThreadingHeaders reply_threading(const std::optional<std::string>& stored_message_id);

// "<uuid@host>": the host is the sender's domain (after the last "@"), trimmed, lower-cased and
// reduced to ASCII letters, digits, "." and "-"; the fallback host when nothing is left.
std::string make_message_id(std::string_view sender_address);
std::string message_id_fallback_host();

// --- Bodies

// "&", "<", ">", "\"" and "'" escaped, then every line feed made "<br>".
std::string text_to_html(std::string_view text);
// "&", "<", ">", "\"" and "'" escaped.
std::string escape_html(std::string_view text);

std::string footer_web_address();
// The two forms of the "Sent by" footer.
std::string text_footer();
std::string html_footer();
std::string append_text_footer(std::string_view text);
std::string append_html_footer(std::string_view html);

struct ReplyBody {
    std::string text;
    std::optional<std::string> html;
};
// The reply's text and HTML parts: the user's content (trimmed) and cleaned HTML (possibly
// empty), the signature block when one goes along, the footer last. With a signature the mail
// always has an HTML part.
ReplyBody assemble_reply_body(std::string_view content, std::string_view sanitized_html,
                              const SignatureBlock* signature);

// --- Request fields

// A JSON false or exactly the text "off": the mail goes without the signature.
bool signature_turned_off(const nlohmann::json& value);
// The first text field of that name, trimmed; empty when there is none.
std::string trimmed_form_field(const MultipartForm& form, std::string_view name);

// --- Uploads and attachments

// "单封邮件最多添加 10 个附件", "单个附件不能超过 10MB", "附件总大小不能超过 25MB", in that order;
// nothing when the files pass.
std::optional<std::string> check_upload_limits(const std::vector<const FormFile*>& files);
std::uint64_t total_upload_bytes(const std::vector<const FormFile*>& files);
// Line breaks removed, the first 255 characters, "attachment" when nothing is left.
std::string outgoing_file_name(std::string_view name);
OutgoingAttachment outgoing_attachment_from_upload(const FormFile& file);
std::vector<OutgoingAttachment> to_outgoing_attachments(const std::vector<const FormFile*>& files);
// {"contentType", "filename", "size"}.
nlohmann::json attachment_summary(const OutgoingAttachment& attachment);
std::vector<nlohmann::json> attachment_summaries(const std::vector<OutgoingAttachment>& attachments);
// The uploads, then the signature's images.
std::vector<OutgoingAttachment> chain_attachments(std::vector<OutgoingAttachment> uploads,
                                                  const std::vector<OutgoingAttachment>& images);

// --- Text

// The non-empty pieces between the characters for which `is_separator` holds.
std::vector<std::string_view> split_at_characters(std::string_view text,
                                                  bool (*is_separator)(char32_t));

// A copy of `text` (UTF-8) with every occurrence of either character replaced by `replacement`.
std::string replace_either_char(std::string_view text, char32_t first, char32_t second,
                                std::string_view replacement);

}  // namespace corvane
