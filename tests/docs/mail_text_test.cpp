/*
 * Feeds whole mails, written in place or read from fixtures, to extract_mail_text and compares the
 * rendered text. The expected layout is a heading, subject, sender, an optional time and an
 * optional list of attachment names, then the body, then one section per opened attachment. Most
 * checks go through mail_text, which also expects the Text kind; the last test calls the extractor
 * directly because it expects another kind. The depth argument decides whether attachments are
 * opened or just listed.
 */
#include "docs/mail_text.h"

#include <gtest/gtest.h>

#include "support/extraction_print.h"

#include "base/read_file.h"
#include "base/utf8_cut.h"

namespace corvane::docs {
namespace {

std::string mail_fixture(const std::string& name) { return read_test_fixture(name); }

// EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void. A wrong
// kind is reported here and the caller still goes on to compare the text. Depth 0 stands for the
// outermost mail, where attachments are opened.
std::string mail_text(std::string_view bytes, std::uint32_t depth = 0) {
    auto outcome = extract_mail_text(bytes, depth);
    EXPECT_EQ(outcome.kind, ExtractionKind::Text);
    return outcome.text;
}

TEST(MailText, HeaderLinesAndBody) {
    struct Row {
        const char* what;
        std::string mail;
        std::string text;
    };
    // The subject and sender labels stay even when the header is absent, while the time and
    // attachment lines vanish. Times keep the sender's own offset instead of being converted, so
    // 23:05:09 -0330 stays 23:05:09-03:30, and a zero offset becomes Z. The line break at the end
    // of the body is dropped. In the HTML row the contents of script and style go along with their
    // tags.
    const Row rows[] = {
        {"no date, no attachments",
         "Subject: Q3\r\nFrom: Alice <alice@example.com>\r\n\r\nthe numbers\r\n",
         "[转发的邮件]\n主题：Q3\n发件人：Alice <alice@example.com>\n正文：\nthe numbers"},
        {"a date east of UTC",
         "Subject: x\nFrom: bob@example.com\nDate: Wed, 1 May 2024 09:30:00 +0800\n\nb\n",
         "[转发的邮件]\n主题：x\n发件人：bob@example.com\n时间：2024-05-01T09:30:00+08:00\n正文：\nb"},
        {"a date at UTC", "Subject: x\nDate: Wed, 1 May 2024 09:30:00 +0000\n\nb\n",
         "[转发的邮件]\n主题：x\n发件人：\n时间：2024-05-01T09:30:00Z\n正文：\nb"},
        {"a date west of UTC", "Date: Tue, 30 Apr 2024 23:05:09 -0330\n\nb\n",
         "[转发的邮件]\n主题：\n发件人：\n时间：2024-04-30T23:05:09-03:30\n正文：\nb"},
        {"a bare local name is read as the address", "From: Alice\nSubject: s\n\nb\n",
         "[转发的邮件]\n主题：s\n发件人：alice\n正文：\nb"},
        {"a blank text body falls back to the HTML, whose escapes stay",
         "Subject: h\nContent-Type: multipart/alternative; boundary=b\n\n--b\nContent-Type: text/plain\n\n   \n"
         "--b\nContent-Type: text/html\n\n<p>A &amp; B</p><script>x()</script><style>p{}</style>\n--b--\n",
         "[转发的邮件]\n主题：h\n发件人：\n正文：\nA &amp; B"},
        {"no body at all", "Subject: e\n\n", "[转发的邮件]\n主题：e\n发件人：\n正文：\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(mail_text(row.mail), row.text);
    }
}

// The limit applies to opening, not to listing: all seven names appear in the attachment line, but
// f6.txt and inner.eml get no section of their own. Each section starts after a blank line.
TEST(MailText, SevenAttachmentsListedFiveOpened) {
    const std::string text = mail_text(fixture("seven_attachments.eml"));
    const std::string want =
        "[转发的邮件]\n主题：Seven\n发件人：Alice <alice@example.com>\n"
        "时间：2024-05-01T09:30:00+08:00\n"
        "附件：f1.txt、f2.txt、f3.txt、f4.txt、f5.txt、f6.txt、inner.eml\n正文：\nsee the files\n"
        "\n【转发邮件里的附件：f1.txt】\ntext of file 1\n"
        "\n【转发邮件里的附件：f2.txt】\ntext of file 2\n"
        "\n【转发邮件里的附件：f3.txt】\ntext of file 3\n"
        "\n【转发邮件里的附件：f4.txt】\ntext of file 4\n"
        "\n【转发邮件里的附件：f5.txt】\ntext of file 5";
    EXPECT_EQ(text, want);
}

// The two boundaries differ, so that --i-- ends the inner multipart without closing the outer one.
// From depth 0 inner.eml is opened and rendered one level down, where deep.txt is merely named;
// its words "never opened" must not show up.
TEST(MailText, ANestedMailIsRenderedButNotOpenedFurther) {
    const std::string mail =
        "Subject: outer\nContent-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nouter body\n"
        "--o\nContent-Type: message/rfc822\nContent-Disposition: attachment; filename=inner.eml\n\n"
        "Subject: inner\nFrom: Bob <bob@example.com>\nContent-Type: multipart/mixed; boundary=i\n\n"
        "--i\nContent-Type: text/plain\n\ninner body\n"
        "--i\nContent-Type: text/plain\nContent-Disposition: attachment; filename=deep.txt\n\nnever opened\n"
        "--i--\n--o--\n";
    EXPECT_EQ(mail_text(mail),
              "[转发的邮件]\n主题：outer\n发件人：\n附件：inner.eml\n正文：\nouter body\n"
              "\n【转发邮件里的附件：inner.eml】\n[转发的邮件]\n主题：inner\n发件人：Bob <bob@example.com>\n"
              "附件：deep.txt\n正文：\ninner body");
    // At depth 1 nothing is opened at all.
    EXPECT_EQ(mail_text(mail, 1), "[转发的邮件]\n主题：outer\n发件人：\n附件：inner.eml\n正文：\nouter body");
}

TEST(MailText, AttachmentTextIsCutTo8000Characters) {
    std::string long_text;
    // The character takes three bytes in UTF-8, so the attachment is 30,000 bytes and the expected
    // cut 24,000. A limit counted in bytes would keep just 2,666 characters and fail here.
    for (int i = 0; i < 10'000; ++i) long_text += "文";
    const std::string mail =
        "Subject: long\nContent-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nbody\n"
        "--o\nContent-Type: text/plain; charset=utf-8\nContent-Disposition: attachment; filename=long.txt\n"
        "Content-Transfer-Encoding: 8bit\n\n" +
        long_text + "\n--o--\n";
    const std::string text = mail_text(mail);
    const std::string marker = "【转发邮件里的附件：long.txt】\n";
    auto at = text.find(marker);
    // Must stop the test: npos plus the marker's size would wrap round to a small offset, and the
    // comparison below would then look at the wrong part of the text.
    ASSERT_NE(at, std::string::npos);
    // Compares up to the end of the text, so a note or ellipsis added after the cut would fail
    // too.
    EXPECT_EQ(text.substr(at + marker.size()), first_chars(long_text, 8000));
}

TEST(MailText, UnnamedPartsAndOtherFixtures) {
    // The inline picture without a name of its own is part of the body.
    const std::string inline_image =
        "Subject: pic\nContent-Type: multipart/mixed; boundary=o\n\n--o\nContent-Type: text/plain\n\nhi\n"
        "--o\nContent-Type: image/png\nContent-Disposition: inline\n\npng\n"
        "--o\nContent-Type: application/octet-stream\n\nraw\n--o--\n";
    // The octet-stream part has no name either, but it counts as an attachment and is listed under
    // a placeholder name. No section follows the body for it.
    EXPECT_EQ(mail_text(inline_image), "[转发的邮件]\n主题：pic\n发件人：\n附件：未命名附件\n正文：\nhi");

    const std::string forwarded = mail_text(mail_fixture("mail/attached_message.eml"));
    EXPECT_TRUE(forwarded.starts_with(
        "[转发的邮件]\n主题：Fwd: original\n发件人：Forwarder <fwd@example.net>\n"
        "时间：2024-03-07T09:15:00+01:00\n附件：original.eml\n正文：\nSee the attached message."))
        << forwarded;
    // The attached message is rendered with the same heading and labels as the outer one, inside
    // its section.
    EXPECT_NE(forwarded.find("【转发邮件里的附件：original.eml】\n[转发的邮件]\n主题：original"),
              std::string::npos);

    const std::string mikel =
        mail_text(mail_fixture("mail-mikel/attachment_emails/attachment_message_rfc822_inline_image.eml"));
    EXPECT_TRUE(mikel.starts_with("[转发的邮件]\n主题：test\n发件人：test@example.com\n"
                                  "时间：2020-04-21T15:40:22+02:00\n"))
        << mikel;
}

TEST(MailText, BytesThatAreNoMessage) {
    // Empty input is Unsupported rather than a Text with blank fields, unlike a mail that has a
    // header and no body.
    EXPECT_EQ(extract_mail_text("", 0).kind, ExtractionKind::Unsupported);
}

}  // namespace
}  // namespace corvane::docs
