/*
 * Checks outgoing mail by building messages and taking them apart again. Cases start from the same
 * small mail, change some of its fields and build it with a fixed id and date, so a difference in
 * the result comes from the changed fields. Results are judged on three levels: the raw bytes, the
 * MIME tree that the test parser makes of them, and in one case the project's own message parser.
 * Bad input falls in two groups: text that is cleaned or dropped while the mail still builds, and
 * addresses or ids that make the build fail with an exact error text.
 */
#include "mail/mime_build.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mail/mime_parse.h"
#include "support/mime_tree.h"
#include "base/unicode.h"

namespace corvane {
namespace {

using testing::parse_mime;

// Whole seconds, because a mail Date header has no finer unit and the date read back is compared
// for equality.
const SysTime kDate = SysTime(std::chrono::seconds(1'765'000'000));  // 2025-12-06T05:46:40Z
// The angle brackets are part of the id: the builder takes it in this form and the header carries
// it unchanged.
const std::string kMimeBuildId = "<id-1@corvane.test>";

// The text uses bare LF on purpose, so that the CRLF expected from the parsed parts shows the
// conversion. HTML is left unset here, which is not the same as setting it to an empty string.
OutgoingMail basic_mail() {
    OutgoingMail mail;
    mail.from = "me@corvane.test";
    mail.to = {{"Bob", "bob@corvane.test"}};
    mail.subject = "Hello";
    mail.text = "Hi Bob\nsecond line\n";
    return mail;
}

// For mails that must build. A failure is recorded but does not stop the test; the caller then
// goes on with an empty message. Cases that expect an error, or want to name their table row, call
// build_outgoing_message themselves.
BuiltMessage build(const OutgoingMail& mail) {
    auto built = build_outgoing_message(mail, kMimeBuildId, kDate);
    EXPECT_TRUE(built) << (built ? "" : built.error().full_text());
    return built ? *built : BuiltMessage{};
}

// Gives the first header of that name in the top-level block, trimmed. The marker text for a
// missing header keeps it apart from one that is present but empty.
std::string header(const testing::ParsedMime& parsed, std::string_view name) {
    for (const auto& h : parsed.headers) {
        if (ascii_iequals(h.name, name)) return std::string(trim_unicode_space(h.value));
    }
    return "(absent)";
}

// Lines of the raw message that start with `prefix` (any case): headers that really exist.
int lines_starting(const std::string& raw, std::string_view prefix) {
    int count = 0;
    std::size_t at = 0;
    while (at < raw.size()) {
        std::size_t end = raw.find("\r\n", at);
        // A last line without CRLF runs to the end of the data; the step of two below then passes
        // the size and ends the loop.
        if (end == std::string::npos) end = raw.size();
        const std::string_view line(raw.data() + at, end - at);
        if (line.size() >= prefix.size() && ascii_iequals(line.substr(0, prefix.size()), prefix)) {
            ++count;
        }
        at = end + 2;
    }
    return count;
}

TEST(MimeBuild, BodyTreeFollowsTextHtmlInlineAndFileParts) {
    // The explicit length of 10 keeps the NUL and the byte after it; built from the bare literal,
    // the string would stop after 8 bytes. The last field is the content id, and having one makes
    // this an inline part.
    const OutgoingAttachment image{"logo.png", "image/png",
                                   std::string("\x89PNG\r\n\x1a\n\0\1", 10), "logo@corvane"};
    // No content id, so this goes out as a file. The two bytes at the end are not valid UTF-8 and
    // must still come back unchanged.
    const OutgoingAttachment file{"report.pdf", "application/pdf", "%PDF-1.4 binary\xff\xfe", {}};
    struct Row {
        bool html;
        std::vector<OutgoingAttachment> attachments;
        std::string tree;
    };
    // A tree reads as type(children). The body is built from the inside out: plain text alone sits
    // in its own multipart/mixed, HTML makes it an alternative with the plain part first, inline
    // parts wrap that in multipart/related, and files wrap the whole in an outer multipart/mixed.
    // With file, image, file the image moves into the related part and both files follow it.
    const Row rows[] = {
        {false, {}, "multipart/mixed(text/plain)"},
        {true, {}, "multipart/alternative(text/plain,text/html)"},
        {false, {file}, "multipart/mixed(multipart/mixed(text/plain),application/pdf)"},
        {false, {image}, "multipart/related(multipart/mixed(text/plain),image/png)"},
        {true,
         {image, file},
         "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/"
         "png),application/pdf)"},
        // Files keep their order after the body, whatever order inline parts came in.
        {true,
         {file, image, file},
         "multipart/mixed(multipart/related(multipart/alternative(text/plain,text/html),image/"
         "png),application/pdf,application/pdf)"},
    };
    for (const Row& row : rows) {
        OutgoingMail mail = basic_mail();
        if (row.html) mail.html = "<p>Hi <img src=\"cid:logo@corvane\"></p>";
        mail.attachments = row.attachments;
        const auto parsed = parse_mime(build(mail).bytes);
        EXPECT_EQ(parsed.body.tree(), row.tree);
        const auto* text = parsed.body.find("text/plain");
        ASSERT_NE(text, nullptr) << row.tree;
        // The parser has undone the transfer encoding here, so only the change from LF to CRLF
        // remains.
        EXPECT_EQ(text->content, "Hi Bob\r\nsecond line\r\n");
        for (const auto& h : text->headers) {
            if (ascii_iequals(h.name, "Content-Type")) {
                EXPECT_NE(h.value.find("charset=utf-8"), std::string::npos) << h.value;
            }
        }
        // Only rows with a file have this part; in the others the lookup gives null and the checks
        // are skipped.
        if (const auto* pdf = parsed.body.find("application/pdf")) {
            EXPECT_EQ(pdf->content, file.data);
            EXPECT_EQ(pdf->disposition, "attachment");
            EXPECT_EQ(pdf->filename, "report.pdf");
        }
    }
}

TEST(MimeBuild, InlinePartHasContentIdInBracketsAndNoFileName) {
    OutgoingMail mail = basic_mail();
    mail.html = "<img src=\"cid:logo@corvane\">";
    mail.attachments = {{"logo.png", "image/png", "PNGDATA", "logo@corvane"}};
    const auto built = build(mail);
    const auto parsed = parse_mime(built.bytes);
    const auto* image = parsed.body.find("image/png");
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->content, "PNGDATA");
    EXPECT_EQ(image->disposition, "inline");
    // The parsed field comes without brackets, while the header itself, checked below, must have
    // them.
    EXPECT_EQ(image->content_id, "logo@corvane");
    EXPECT_TRUE(image->filename.empty());
    for (const auto& h : image->headers) {
        if (ascii_iequals(h.name, "Content-ID")) {
            EXPECT_EQ(trim_unicode_space(h.value), "<logo@corvane>");
        }
        if (ascii_iequals(h.name, "Content-Type") || ascii_iequals(h.name, "Content-Disposition")) {
            // Searching for the bare word covers both the name and the filename parameter.
            EXPECT_EQ(h.value.find("name"), std::string::npos) << h.value;
        }
    }
    EXPECT_EQ(built.bytes.find("logo.png"), std::string::npos);
}

TEST(MimeBuild, MediaTypeFallsBackToOctetStream) {
    struct Row {
        std::string given;
        std::string sent;
    };
    // Blanks around the type and parameters after a semicolon are cut off, so "text/csv;
    // charset=utf-8" is sent as text/csv. Anything that is not type/subtype in plain ASCII is
    // replaced as a whole, and a line break is not just cut away. A multipart type is well formed
    // but replaced too, since a reader would look for child parts in the file's data.
    const Row rows[] = {
        {"image/png", "image/png"},
        {"  application/pdf ", "application/pdf"},
        {"text/csv; charset=utf-8", "text/csv"},
        {"", "application/octet-stream"},
        {"pdf", "application/octet-stream"},
        {"image/", "application/octet-stream"},
        {"/png", "application/octet-stream"},
        {"image png/x", "application/octet-stream"},
        {"图片/png", "application/octet-stream"},
        {"image/png\r\nX-Injected: 1", "application/octet-stream"},
        {"Multipart/Mixed; boundary=x", "application/octet-stream"},
    };
    for (const Row& row : rows) {
        OutgoingMail mail = basic_mail();
        mail.attachments = {{"f.bin", row.given, "data", {}}};
        const auto built = build(mail);
        const auto parsed = parse_mime(built.bytes);
        // Child 0 is the text body and child 1 the file; the check must stop the test before the
        // index is used.
        ASSERT_EQ(parsed.body.children.size(), 2u) << row.given;
        EXPECT_EQ(parsed.body.children[1].type, row.sent) << row.given;
        EXPECT_EQ(lines_starting(built.bytes, "X-Injected"), 0) << row.given;
    }
}

TEST(MimeBuild, HeadersCarryAddressesIdsAndEncodedText) {
    OutgoingMail mail = basic_mail();
    // The first name is blank only if U+3000, the ideographic space, counts as a blank. The second
    // must lose its outer blanks and survive encoding.
    mail.to = {{" \t\u3000 ", "blank@corvane.test"}, {" 张三 ", "zhang@corvane.test"}};
    mail.cc = {{"Carol \"C\" Smith", "carol@corvane.test"}};
    mail.bcc = {{"Hidden", "hidden@corvane.test"}};
    mail.subject = "回复：季度报告 — résumé";
    mail.in_reply_to = "<parent@corvane.test>";
    // One entry may hold several ids; the header must list all three, separated by single spaces.
    mail.references = {"<root@corvane.test> <parent@corvane.test>", "<extra@corvane.test>"};
    mail.attachments = {{"报告 2025.pdf", "application/pdf", "x", {}}};
    const auto built = build(mail);

    EXPECT_EQ(built.envelope_from, "me@corvane.test");
    // Envelope order is To, Cc, Bcc. Hidden recipients appear here and nowhere in the message
    // bytes.
    EXPECT_EQ(built.envelope_to,
              (std::vector<std::string>{"blank@corvane.test", "zhang@corvane.test",
                                        "carol@corvane.test", "hidden@corvane.test"}));
    const auto parsed = parse_mime(built.bytes);
    EXPECT_EQ(header(parsed, "From"), "me@corvane.test");
    EXPECT_EQ(header(parsed, "Message-ID"), kMimeBuildId);
    EXPECT_EQ(header(parsed, "In-Reply-To"), "<parent@corvane.test>");
    EXPECT_EQ(header(parsed, "MIME-Version"), "1.0");
    EXPECT_EQ(header(parsed, "Bcc"), "(absent)");
    EXPECT_EQ(built.bytes.find("hidden@corvane.test"), std::string::npos);
    EXPECT_EQ(built.bytes.find("Hidden"), std::string::npos);
    // The blank display name is dropped: the bare address opens the To header.
    EXPECT_TRUE(header(parsed, "To").starts_with("blank@corvane.test,")) << header(parsed, "To");

    // Everything on the wire is 7-bit with CRLF line ends.
    EXPECT_TRUE(std::all_of(built.bytes.begin(), built.bytes.end(),
                            [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    for (std::size_t i = 0; i < built.bytes.size(); ++i) {
        if (built.bytes[i] == '\n') {
            // The test on i comes first so that an LF at the very start fails instead of reading
            // before the buffer.
            ASSERT_TRUE(i > 0 && built.bytes[i - 1] == '\r') << i;
        }
    }
    EXPECT_NE(built.bytes.find("filename*="), std::string::npos);  // RFC 2231 for the file name

    // Our own parser reads back what the builder encoded.
    const auto read = parse_message(built.bytes);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->subject, mail.subject);
    EXPECT_EQ(read->message_id, kMimeBuildId);
    EXPECT_EQ(read->references, "<root@corvane.test> <parent@corvane.test> <extra@corvane.test>");
    ASSERT_EQ(read->to.size(), 2u);
    EXPECT_EQ(read->to[0], (MailAddress{"", "blank@corvane.test"}));
    EXPECT_EQ(read->to[1], (MailAddress{"张三", "zhang@corvane.test"}));
    ASSERT_EQ(read->cc.size(), 1u);
    EXPECT_EQ(read->cc[0].name, "Carol \"C\" Smith");
    EXPECT_TRUE(read->bcc.empty());
    ASSERT_TRUE(read->date);
    EXPECT_EQ(*read->date, kDate);
    ASSERT_EQ(read->attachments.size(), 1u);
    EXPECT_EQ(read->attachments[0].filename, "报告 2025.pdf");
}

TEST(MimeBuild, OutsideTextCannotAddHeaderLines) {
    // Carries two complete header lines, one with a made-up name and one that would add a hidden
    // recipient.
    const std::string evil = "x\r\nX-Injected: 1\r\nBcc: evil@attacker.test";
    struct Row {
        std::string what;
        void (*apply)(OutgoingMail&, const std::string&);
    };
    const Row rows[] = {
        {"subject", [](OutgoingMail& m, const std::string& e) { m.subject = "Re: " + e; }},
        {"subject LF only",
         [](OutgoingMail& m, const std::string&) { m.subject = "a\nX-Injected: 1\n\nbody"; }},
        {"subject NUL",
         [](OutgoingMail& m, const std::string&) {
             // A length is needed to get past the NUL after "a". The 17 bytes also take in the
             // literal's own closing NUL, so the subject ends with one as well.
             m.subject = std::string("a\0\nX-Injected: 1", 17);
         }},
        {"to name", [](OutgoingMail& m, const std::string& e) { m.to[0].name = e; }},
        {"cc name",
         [](OutgoingMail& m, const std::string& e) {
             m.cc = {{e, "carol@corvane.test"}};
         }},
        {"in-reply-to",
         [](OutgoingMail& m, const std::string& e) { m.in_reply_to = "<p@corvane.test>" + e; }},
        {"references",
         [](OutgoingMail& m, const std::string& e) {
             m.references = {"<a@corvane.test> " + e, "<b@corvane.test>\nX-Injected: 1"};
         }},
        {"file name",
         [](OutgoingMail& m, const std::string& e) {
             m.attachments = {{"a.txt" + e, "text/plain", "x", {}}};
         }},
        {"content id",
         [](OutgoingMail& m, const std::string& e) {
             m.html = "<img src=\"cid:c1\">";
             m.attachments = {{"i.png", "image/png", "x", "c1" + e}};
         }},
        {"content type",
         [](OutgoingMail& m, const std::string& e) {
             m.attachments = {{"a.txt", "text/plain" + e, "x", {}}};
         }},
    };
    for (const Row& row : rows) {
        OutgoingMail mail = basic_mail();
        row.apply(mail, evil);
        auto built = build_outgoing_message(mail, kMimeBuildId, kDate);
        // Each of these mails must still build: such text is cleaned, whereas a bad address is
        // refused.
        ASSERT_TRUE(built) << row.what << ": " << built.error().full_text();
        EXPECT_EQ(lines_starting(built->bytes, "X-Injected"), 0) << row.what << "\n"
                                                                 << built->bytes;
        EXPECT_EQ(lines_starting(built->bytes, "Bcc"), 0) << row.what;
        const auto parsed = parse_mime(built->bytes);
        // Looks at the headers of the nested parts too, where the file name, content id and media
        // type end up.
        for (const auto& name : testing::all_header_names(parsed)) {
            EXPECT_FALSE(ascii_iequals(name, "X-Injected") || ascii_iequals(name, "Bcc"))
                << row.what << ": " << name;
        }
        EXPECT_EQ(
            std::count(built->envelope_to.begin(), built->envelope_to.end(), "evil@attacker.test"),
            0)
            << row.what;
        // The body must stay whole: the subject with an empty line in it could otherwise end the
        // header block early and push the real headers into the text.
        EXPECT_EQ(parsed.body.find("text/plain")->content, "Hi Bob\r\nsecond line\r\n") << row.what;
    }

    // Identifiers that are not "<...>" without blanks are dropped from In-Reply-To and References.
    OutgoingMail mail = basic_mail();
    mail.in_reply_to = "not an id";
    // Good ids keep their order while the one with a blank and the loose word between them
    // disappear. A header left with no id at all is omitted, as In-Reply-To shows.
    mail.references = {"<ok@corvane.test> <has blank@x> junk <ok2@corvane.test>"};
    const auto parsed = parse_mime(build(mail).bytes);
    EXPECT_EQ(header(parsed, "In-Reply-To"), "(absent)");
    EXPECT_EQ(header(parsed, "References"), "<ok@corvane.test> <ok2@corvane.test>");
}

TEST(MimeBuild, RefusesBadAddressesIdsAndMissingRecipients) {
    struct Row {
        std::string what;
        void (*apply)(OutgoingMail&);
        std::string id;
        std::string error;
    };
    // The expected text quotes the refused value. For addresses it keeps a line break as it is,
    // while the Message-ID row expects the break as a single space.
    const Row rows[] = {
        {"to without at",
         [](OutgoingMail& m) {
             m.to = {{"", "bob.corvane.test"}};
         },
         kMimeBuildId, "邮箱地址无效：bob.corvane.test"},
        {"from", [](OutgoingMail& m) { m.from = "me@"; }, kMimeBuildId, "邮箱地址无效：me@"},
        {"bcc with CRLF",
         [](OutgoingMail& m) {
             m.bcc = {{"", "x@corvane.test\r\nRCPT TO:<y@z>"}};
         },
         kMimeBuildId, "邮箱地址无效：x@corvane.test\r\nRCPT TO:<y@z>"},
        {"cc with blank",
         [](OutgoingMail& m) {
             // A leading blank is refused, not trimmed, unlike the blanks around a display name.
             m.cc = {{"", " carol@corvane.test"}};
         },
         kMimeBuildId, "邮箱地址无效： carol@corvane.test"},
        {"angle bracket",
         [](OutgoingMail& m) {
             // SMTP puts the address between angle brackets, so a ">" inside would close it early.
             m.to = {{"", "a>b@corvane.test"}};
         },
         kMimeBuildId, "邮箱地址无效：a>b@corvane.test"},
        {"no recipients", [](OutgoingMail& m) { m.to.clear(); }, kMimeBuildId, "邮件没有收件人"},
        {"id without brackets", [](OutgoingMail&) {}, "id@corvane.test",
         "Message-ID 无效：id@corvane.test"},
        {"id with blank", [](OutgoingMail&) {}, "<a b@corvane.test>",
         "Message-ID 无效：<a b@corvane.test>"},
        {"id with CRLF", [](OutgoingMail&) {}, "<a@corvane.test>\r\nX-Injected: 1",
         "Message-ID 无效：<a@corvane.test> X-Injected: 1"},
    };
    for (const Row& row : rows) {
        OutgoingMail mail = basic_mail();
        row.apply(mail);
        auto built = build_outgoing_message(mail, row.id, kDate);
        ASSERT_FALSE(built) << row.what;
        EXPECT_EQ(built.error().full_text(), row.error) << row.what;
    }
    // Non-ASCII names and domains and an address literal in square brackets are valid and must not
    // be caught by these checks.
    for (const char* good : {"a.b+tag@corvane.test", "用户@例子.中国", "x@[127.0.0.1]"}) {
        EXPECT_TRUE(to_smtp_mailbox({"", good})) << good;
    }
}

TEST(MimeBuild, EmptyTextAndLongLinesStaySendable) {
    OutgoingMail mail = basic_mail();
    // Three hard cases at once: a line far over the 998 characters that mail allows, a lone dot,
    // which ends the data in SMTP, and a last line without a line end.
    mail.text = std::string(3000, 'a') + "\n.\n" + "末尾";
    // Empty but set, so an HTML part must still be there, with no content.
    mail.html = "";
    const auto built = build(mail);
    std::size_t at = 0;
    while (at < built.bytes.size()) {
        const std::size_t end = built.bytes.find("\r\n", at);
        // Every line, the last one included, must end in CRLF. The test has to stop here, because
        // npos plus 2 wraps round to 1 and the scan would start over.
        ASSERT_NE(end, std::string::npos);
        EXPECT_LE(end - at, 998u);
        at = end + 2;
    }
    const auto parsed = parse_mime(built.bytes);
    // The long line comes back in one piece, so any splitting was done by the transfer encoding
    // and not in the text itself.
    EXPECT_EQ(parsed.body.find("text/plain")->content,
              std::string(3000, 'a') + "\r\n.\r\n" + "末尾");
    EXPECT_EQ(parsed.body.find("text/html")->content, "");
}

}  // namespace
}  // namespace corvane
