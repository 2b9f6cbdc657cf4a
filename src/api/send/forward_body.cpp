/*
 * Turns a stored mail and the user's words into two pairs of bodies, one to record and one to
 * send, each as text and HTML. build_forward_body drives the rest: header_items makes the label
 * and value rows once, with recipient_display_list and forward_time_text filling in values, and
 * both quotes render those same rows, so text and HTML cannot disagree on the header. Values stay
 * raw until the HTML is put together, since the text quote needs them unescaped.
 */
#include "api/send/forward_body.h"

#include <fmt/format.h>

#include <map>

#include "base/time_text.h"
#include "base/unicode.h"
#include "mail/sanitize_html.h"

namespace corvane {

namespace {

// Rows come back in display order. An empty To list still gets a row, holding a dash, while an
// empty Cc list gets none.
std::vector<std::pair<std::string, std::string>> header_items(const ForwardSource& source,
                                                              const std::vector<Recipient>& to,
                                                              const std::vector<Recipient>& cc) {
    // The trimmed view points into this copy, which must outlive it.
    const std::string given = source.sender_name.value_or("");
    const std::string_view name = trim_unicode_space(given);
    // A name made only of blanks is treated like a missing one and gives the bare address.
    std::string sender = name.empty() ? source.sender_address
                                      : fmt::format("{} <{}>", name, source.sender_address);
    std::vector<std::pair<std::string, std::string>> items;
    items.emplace_back("发件人", std::move(sender));
    items.emplace_back("时间", forward_time_text(source.received_at));
    items.emplace_back("主题", source.subject.empty() ? std::string("（无主题）") : source.subject);
    items.emplace_back("收件人", to.empty() ? std::string("\u2014")
                                            : fmt::format("{}", fmt::join(recipient_display_list(to), "、")));
    if (!cc.empty()) items.emplace_back("抄送", fmt::format("{}", fmt::join(recipient_display_list(cc), "、")));
    return items;
}

}  // namespace

std::vector<std::string> recipient_display_list(const std::vector<Recipient>& recipients) {
    std::vector<std::string> out;
    out.reserve(recipients.size());
    for (const Recipient& r : recipients) {
        out.push_back(r.name.empty() ? r.address : fmt::format("{} <{}>", r.name, r.address));
    }
    return out;
}

std::string forward_header_html(const std::vector<std::pair<std::string, std::string>>& items) {
    std::string out;
    for (const auto& [label, value] : items) {
        // Callers must pass raw values. Unescaped, the brackets in "Ann <address>" would be read
        // as a tag; escaped beforehand, the reader would see the entities.
        out += fmt::format("<div><b>{}:</b> {}</div>", escape_html(label), escape_html(value));
    }
    return out;
}

std::string forward_time_text(std::string_view received_at) {
    auto at = parse_rfc3339(received_at);
    if (!at) return std::string(received_at);
    // The local RFC 3339 form is the one reading of the computer's zone; its fields sit at fixed
    // places ("2026-03-03T00:30:00+08:00").
    const std::string local = format_rfc3339_local(*at);
    auto date = parse_calendar_date(std::string_view(local).substr(0, 10));
    if (!date) return std::string(received_at);
    // The table starts on Monday, so weekday_of must give 0 for Monday up to 6 for Sunday. In a
    // +08:00 zone "2026-03-03T00:30:00+08:00" has index 1 and becomes "2026年3月3日星期二 00:30";
    // substr(11, 5) skips the "T" and drops the seconds.
    static constexpr const char* kWeekdays[] = {"一", "二", "三", "四", "五", "六", "日"};
    return fmt::format("{}年{}月{}日星期{} {}", date->year, date->month, date->day,
                       kWeekdays[weekday_of(*date)], std::string_view(local).substr(11, 5));
}

ForwardBody build_forward_body(std::string_view content, std::string_view html,
                               const ForwardSource& source, const std::vector<Recipient>& to,
                               const std::vector<Recipient>& cc, const SignatureBlock* signature,
                               const std::set<std::string>& inline_content_ids) {
    const auto items = header_items(source, to, cc);

    std::string plain_body = normalize_plain_text(source.body_text.value_or(""));
    // Covers a null body as well as one that normalises to nothing. The HTML fallback below uses
    // the same string, so a mail with neither body shows this notice in both quotes.
    if (plain_body.empty()) plain_body = "（原邮件没有文本正文）";
    std::string plain_quote(kForwardSeparator);
    for (const auto& [label, value] : items) plain_quote += fmt::format("\n{}: {}", label, value);
    plain_quote += "\n\n" + plain_body;

    std::optional<std::string> source_html;
    if (source.body_html) {
        // Only the keys count: the parts that go along keep their cid: references.
        std::map<std::string, std::string> inline_parts;
        for (const std::string& id : inline_content_ids) inline_parts.emplace(id, std::string());
        source_html = sanitize_html_for_send(*source.body_html, inline_parts);
        // HTML of which sanitising leaves nothing counts as no HTML, so the quote falls back to
        // the plain text instead of being blank.
        if (source_html && source_html->empty()) source_html.reset();
    }
    if (!source_html) {
        // pre-wrap keeps the line breaks and runs of spaces that HTML would collapse.
        source_html = "<div style=\"white-space:pre-wrap\">" + escape_html(plain_body) + "</div>";
    }
    const std::string html_quote =
        "<div style=\"color:#475569;font-size:13px;line-height:1.6\"><div>" +
        escape_html(kForwardSeparator) + "</div>" + forward_header_html(items) + "</div><br><div>" +
        *source_html + "</div>";

    // The blank line belongs to the user's part: "Hi" gives "Hi", a blank line, then the
    // separator, while empty content makes the recorded text start at the separator.
    const std::string user_text = content.empty() ? std::string() : std::string(content) + "\n\n";
    std::string user_html;
    if (!html.empty()) {
        user_html = sanitize_outgoing_html(html);
    } else if (!content.empty()) {
        user_html = text_to_html(content);
    }
    // Tested after sanitising, so markup reduced to nothing leaves no empty block.
    const std::string user_html_part = user_html.empty() ? std::string() : "<div>" + user_html + "</div><br>";
    const std::string signature_text = signature ? signature->text + "\n\n" : std::string();
    const std::string signature_html = signature ? "<div>" + signature->html + "</div><br>" : std::string();

    ForwardBody body;
    body.body_text = user_text + plain_quote;
    body.body_html = user_html_part + html_quote;
    // Signature and footer sit before the quote, so they close the user's words and not the
    // forwarded mail.
    body.send_text = user_text + signature_text + text_footer() + "\n\n" + plain_quote;
    body.send_html = user_html_part + signature_html + html_footer() + "<br>" + html_quote;
    return body;
}

}  // namespace corvane
