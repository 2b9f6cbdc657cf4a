/*
 * Turns a raw mail into lines of text: headers, attachment names, body, then the text of its
 * attachments. Lines are gathered in order and joined at the end. Attachment details come from
 * parse_message but their contents from list_raw_attachments, and part_index links the two. At
 * depth 0 this code calls the general extractor with depth 1, which ends the recursion.
 */
#include "docs/mail_text.h"

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "mail/mime_parse.h"
#include "mail/sanitize_html.h"

namespace corvane::docs {
namespace {

std::string trimmed(std::string_view text) { return std::string(trim_unicode_space(text)); }

// "2024-05-01T09:30:00+08:00": the time as the header wrote it, in its own zone.
std::string header_date_text(SysTime utc, int offset_minutes) {
    using namespace std::chrono;
    // Shifts UTC into the sender's zone before splitting it: 01:30 UTC with an offset of 480 gives
    // 09:30 and "+08:00". floor rounds towards the past, so dates before 1970 keep the right day.
    const auto local = floor<seconds>(utc) + minutes(offset_minutes);
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss<seconds> time{local - day};
    std::string zone = "Z";
    if (offset_minutes != 0) {
        // The sign is written separately, as dividing a negative offset would put a minus on both
        // parts: -210 gives 3 and 30, hence "-03:30".
        const int abs = std::abs(offset_minutes);
        zone = fmt::format("{}{:02}:{:02}", offset_minutes < 0 ? '-' : '+', abs / 60, abs % 60);
    }
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(ymd.year()),
                       static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                       time.hours().count(), time.minutes().count(), time.seconds().count(), zone);
}

}  // namespace

ExtractionOutcome extract_mail_text(std::string_view bytes, std::uint32_t depth) {
    std::optional<ParsedMessage> message = parse_message(bytes);
    if (!message) return {ExtractionKind::Unsupported, {}};

    std::string body = trimmed(message->text);
    // HTML is used only when the plain text is blank after trimming.
    if (body.empty() && message->html) body = trimmed(sanitize_html_text_only(*message->html));

    std::string sender;
    if (message->sender) {
        const MailAddress& from = *message->sender;
        if (!from.name.empty() && !from.address.empty())
            sender = fmt::format("{} <{}>", from.name, from.address);
        else
            sender = from.name.empty() ? from.address : from.name;
    }

    // Parts without a name of their own that were sent inline (pictures of a signature, mostly)
    // are part of the body, not attachments.
    std::vector<const ParsedAttachment*> kept;
    for (const ParsedAttachment& part : message->attachments) {
        bool unnamed_inline = !part.has_own_filename && part.disposition == "inline";
        if (!unnamed_inline) kept.push_back(&part);
    }
    auto display_name = [](const ParsedAttachment& part) {
        return part.has_own_filename ? part.filename : std::string("未命名附件");
    };

    std::vector<std::string> lines;
    lines.push_back("[转发的邮件]");
    lines.push_back("主题：" + message->subject);
    lines.push_back("发件人：" + sender);
    // Without a date the line is left out; a date without an offset is shown in UTC with "Z".
    if (message->date)
        lines.push_back("时间：" + header_date_text(*message->date, message->date_offset_minutes.value_or(0)));
    if (!kept.empty()) {
        std::string names;
        for (const ParsedAttachment* part : kept) {
            if (!names.empty()) names += "、";
            names += display_name(*part);
        }
        lines.push_back("附件：" + names);
    }
    lines.push_back("正文：");
    lines.push_back(std::move(body));

    if (depth == 0 && !kept.empty()) {
        std::vector<std::string> contents = list_raw_attachments(bytes);
        // The cap counts positions in `kept`, not successes: if the second of six attachments
        // cannot be read, the sixth is still not tried.
        for (std::size_t i = 0; i < kept.size() && i < kMaxNestedAttachments; ++i) {
            const ParsedAttachment& part = *kept[i];
            // part_index refers to the unfiltered list, so `i` cannot stand in for it once inline
            // parts have been dropped. An index beyond the list is skipped.
            if (part.part_index >= contents.size()) continue;
            const std::string name = display_name(part);
            std::string type;
            if (part.has_content_type) {
                type = part.content_type;
                if (type.find('/') == std::string::npos) type += '/';
            }
            // No password is passed on, so an attachment that needs one does not come back as Text
            // and only its name remains in the list above.
            ExtractionOutcome nested =
                extract_document_text(name, type, contents[part.part_index], std::nullopt, 1);
            if (nested.kind != ExtractionKind::Text) continue;
            std::string text = normalize_extracted_text(name, type, nested.text);
            if (text.empty()) continue;
            // The leading newline and the joining one together leave a blank line before each
            // attachment.
            lines.push_back(fmt::format("\n【转发邮件里的附件：{}】\n{}", name,
                                        first_chars(text, kMaxNestedAttachmentChars)));
        }
    }

    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return text_outcome(std::move(out));
}

}  // namespace corvane::docs
