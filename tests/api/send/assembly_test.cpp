// The building blocks of an outgoing mail, one table row per case that can go wrong.

#include "api/send/assembly.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace corvane {
namespace {

std::vector<std::string> addresses_of(const std::vector<Recipient>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.address);
    return out;
}

TEST(OutgoingAddresses, ValidAddressCheck) {
    struct Row {
        const char* address;
        bool valid;
    };
    // The rows add up to one rule: exactly one @ with text before it, and a first dot after it
    // that has at least one character on each side. "ann@.example.com" fails on the left of that
    // dot, "ann@example." on its right. Blank characters are refused wherever they stand, the
    // Unicode ones included.
    const Row rows[] = {
        {"ann@example.com", true},
        {"ann@mail.example.com.", true},  // later dots are not examined
        {"a@b.c", true},
        {"ann@example", false},
        {"ann@.example.com", false},
        {"ann@example.", false},
        {"@example.com", false},
        {"ann@ex@ample.com", false},
        {"annexample.com", false},
        {"an n@example.com", false},
        {"ann@exa\tmple.com", false},
        {"ann\xC2\xA0@example.com", false},      // no-break space
        {"ann@example\xE3\x80\x80.com", false},  // ideographic space
        {"ann@example.com\xE2\x80\xA8", false},  // line separator
        {"", false},
    };
    for (const Row& row : rows) EXPECT_EQ(is_valid_address(row.address), row.valid) << row.address;
}

TEST(OutgoingAddresses, TypedCcAndBccText) {
    struct Row {
        const char* text;
        bool invalid;
        std::vector<std::string> parsed;
    };
    // Comma and semicolon separate in ASCII and full-width form, and a trailing separator adds no
    // entry. Lower-casing goes beyond ASCII, as À becomes à. Text that starts with a bracket,
    // after blanks or not, is not flagged even if it is no valid JSON.
    const Row rows[] = {
        {"", false, {}},
        {"A@Example.com; b@example.com，", false, {"a@example.com", "b@example.com"}},
        {" a@example.com ；b@example.com , ", false, {"a@example.com", "b@example.com"}},
        {"Name <a@b.c>", true, {}},
        {"a@b.c, nope", true, {"a@b.c"}},
        {"ÀNN@EXAMPLE.COM", false, {"ànn@example.com"}},
        // A list is never refused here; its bad entries are dropped.
        {R"( [{"name":" Bo ","address":" BO@Example.com "},"x@y.z",{"address":5},{"name":1,"address":"c@d.e"},{"address":"bad"}])",
         false,
         {"bo@example.com", "c@d.e"}},
        {"[not json", false, {}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(has_invalid_address(row.text), row.invalid) << row.text;
        EXPECT_EQ(addresses_of(parse_recipient_text(row.text)), row.parsed) << row.text;
    }
    auto listed = parse_recipient_text(R"([{"name":" Bo ","address":" BO@Example.com "},{"name":1,"address":"c@d.e"}])");
    ASSERT_EQ(listed.size(), 2u);
    EXPECT_EQ(listed[0].name, "Bo");
    EXPECT_EQ(listed[1].name, "");
    // A deeply nested value is not a list of recipients and does not crash the parser.
    std::string deep(100000, '[');
    EXPECT_TRUE(parse_recipient_text(deep).empty());
}

TEST(OutgoingAddresses, RecipientsFromJson) {
    EXPECT_TRUE(recipients_from_json(nlohmann::json::object({{"address", "a@b.c"}})).empty());
    EXPECT_TRUE(recipients_from_json("a@b.c").empty());
    auto one = recipient_from_json({{"name", " Ann "}, {"address", " ANN@X.ORG\t"}});
    ASSERT_TRUE(one);
    EXPECT_EQ(one->name, "Ann");
    EXPECT_EQ(one->address, "ann@x.org");
    EXPECT_FALSE(recipient_from_json({{"name", "Ann"}}));
    EXPECT_FALSE(recipient_from_json(nlohmann::json::array({"a@b.c"})));
    EXPECT_EQ(split_address_text("a, b").size(), 2u);
    EXPECT_EQ(split_address_text("a, b")[1]["address"], " b");
}

TEST(OutgoingAddresses, OneSeenSetAcrossTheLists) {
    SeenAddresses seen = own_address_set("me@x.org");
    auto to = seen.pass({{"", "a@x.org"}, {"", "me@x.org"}, {"", "a@x.org"}});
    auto cc = seen.pass({{"", "b@x.org"}, {"", "a@x.org"}});
    auto bcc = seen.pass({{"", "b@x.org"}, {"", "c@x.org"}});
    EXPECT_EQ(addresses_of(to), (std::vector<std::string>{"a@x.org"}));
    EXPECT_EQ(addresses_of(cc), (std::vector<std::string>{"b@x.org"}));
    EXPECT_EQ(addresses_of(bcc), (std::vector<std::string>{"c@x.org"}));
}

TEST(OutgoingSubjects, ReplyAndForward) {
    struct Row {
        const char* subject;
        const char* reply;
        const char* forward;
    };
    // A reply keeps the subject byte for byte, outer blanks and line breaks included, and merely
    // decides whether "Re: " goes in front. A forward turns each CR and LF into a blank and trims
    // the ends, so "Fwd\r\n: x\r\n" becomes "Fwd  : x". Its marker may carry digits in brackets
    // and either colon, but empty, non-numeric or unclosed brackets make it ordinary text that
    // gets "Fw: " in front.
    const Row rows[] = {
        {"Hello", "Re: Hello", "Fw: Hello"},
        {"RE: Hello", "RE: Hello", "Fw: RE: Hello"},
        {"re :Hello", "re :Hello", "Fw: re :Hello"},
        {"Report", "Re: Report", "Fw: Report"},
        {"回复: 报价", "回复: 报价", "Fw: 回复: 报价"},
        {"回复：报价", "Re: 回复：报价", "Fw: 回复：报价"},  // only the ASCII colon keeps a reply
        {"", "Re: ", "Fw: （无主题）"},
        {"  Hello ", "Re:   Hello ", "Fw: Hello"},
        {"FWD: x", "Re: FWD: x", "FWD: x"},
        {"Fw [2]: x", "Re: Fw [2]: x", "Fw [2]: x"},
        {"fw[12] ：x", "Re: fw[12] ：x", "fw[12] ：x"},
        {"转发：合同", "Re: 转发：合同", "转发：合同"},
        {"Fw [a]: x", "Re: Fw [a]: x", "Fw: Fw [a]: x"},
        {"Fw []: x", "Re: Fw []: x", "Fw: Fw []: x"},
        {"Fw [2: x", "Re: Fw [2: x", "Fw: Fw [2: x"},
        {"Fwd\r\n: x\r\n", "Re: Fwd\r\n: x\r\n", "Fwd  : x"},
        {"\r\n", "Re: \r\n", "Fw: （无主题）"},
        // Header-shaped text stays text in the subject.
        {"x\r\nBcc: e@example.com", "Re: x\r\nBcc: e@example.com", "Fw: x  Bcc: e@example.com"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(reply_subject(row.subject), row.reply) << row.subject;
        EXPECT_EQ(forward_subject(row.subject), row.forward) << row.subject;
    }
}

TEST(OutgoingThreading, StoredMessageIdAndNewMessageId) {
    auto crlf = reply_threading(std::string("<a@b.c>\r\n"));
    EXPECT_EQ(crlf.in_reply_to, "<a@b.c>");
    EXPECT_EQ(crlf.references, (std::vector<std::string>{"<a@b.c>"}));
    EXPECT_FALSE(reply_threading(std::nullopt).in_reply_to);
    EXPECT_TRUE(reply_threading(std::string("\r\n")).references.empty());

    ::unsetenv(kMessageIdHostSetting);
    struct Row {
        const char* sender;
        const char* host;
    };
    // The host is what follows the last @, lower-cased and with unsuitable characters dropped:
    // "ex_am ple!.org " loses the underscore, the blanks and the exclamation mark. If nothing is
    // left, the default host steps in.
    const Row rows[] = {
        {"ann@Mail.Example.COM", "mail.example.com"},
        {"ann@ex_am ple!.org ", "example.org"},
        {"a@b@c.org", "c.org"},
        {"no-at-sign", kDefaultMessageIdHost},
        {"ann@", kDefaultMessageIdHost},
        {"ann@例子.中国", "."},  // the dot is kept, so the host is not empty
    };
    for (const Row& row : rows) {
        const std::string id = make_message_id(row.sender);
        // An id is "<", 36 characters of UUID, "@", the host and ">", which makes 39 with an empty
        // host. The assertion stops the test before the fixed positions below are read from a
        // shorter text.
        ASSERT_GT(id.size(), 38u) << row.sender;
        EXPECT_EQ(id.front(), '<');
        EXPECT_EQ(id.substr(37), std::string("@") + row.host + ">") << row.sender;
        // The version digit is character 14 of the UUID, after eight digits, a hyphen, four digits
        // and a hyphen; the "<" in front moves it to 15.
        EXPECT_EQ(id[15], '4') << id;  // version 4
    }
    EXPECT_NE(make_message_id("a@b.c"), make_message_id("a@b.c"));
    ::setenv(kMessageIdHostSetting, " Desk!.Example ", 1);
    // The setting is cleaned like a sender's domain. The environment belongs to the whole process,
    // so the setting is removed again at the end, or later tests would see it.
    EXPECT_TRUE(make_message_id("x").ends_with("@desk.example>"));
    ::setenv(kMessageIdHostSetting, "!!!", 1);
    EXPECT_TRUE(make_message_id("x").ends_with(std::string("@") + kDefaultMessageIdHost + ">"));
    ::unsetenv(kMessageIdHostSetting);
}

TEST(OutgoingBodies, TextToHtmlAndFooters) {
    // LF alone becomes a break and CR passes through, so "\r\n" ends as "\r<br>".
    EXPECT_EQ(text_to_html("a < b & c\n\"d\" 'e' >\r\n"),
              "a &lt; b &amp; c<br>&quot;d&quot; &#39;e&#39; &gt;\r<br>");
    EXPECT_EQ(text_to_html("&lt;"), "&amp;lt;");

    ::unsetenv(kWebAddressSetting);
    const std::string div =
        "<div style=\"color:#94a3b8;font-size:12px\">Sent by <a href=\"https://corvane.app\" "
        "style=\"color:#94a3b8\">corvane.app</a></div>";
    struct Row {
        const char* in;
        std::string text;
        std::string html;
    };
    // The text form strips blanks at the end and keeps those in front; the HTML form strips both
    // ends, as "  <p>x</p>  " shows. A blank body leaves the footer alone, with no empty lines or
    // break before it.
    const Row rows[] = {
        {"Hi", "Hi\n\nSent by corvane.app", "Hi<br>" + div},
        {"Hi\n\n\n  ", "Hi\n\nSent by corvane.app", "Hi<br>" + div},
        {" \n\t\n", "Sent by corvane.app", div},
        {"", "Sent by corvane.app", div},
        {"  <p>x</p>  ", "  <p>x</p>\n\nSent by corvane.app", "<p>x</p><br>" + div},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(append_text_footer(row.in), row.text) << row.in;
        EXPECT_EQ(append_html_footer(row.in), row.html) << row.in;
    }
    ::setenv(kWebAddressSetting, "mail.example\"><b>", 1);
    // The address from the environment is escaped in both places it appears. Unescaped, its quote
    // would end the href attribute early and the rest would be read as markup.
    EXPECT_EQ(append_html_footer(""),
              "<div style=\"color:#94a3b8;font-size:12px\">Sent by <a "
              "href=\"https://mail.example&quot;&gt;&lt;b&gt;\" style=\"color:#94a3b8\">"
              "mail.example&quot;&gt;&lt;b&gt;</a></div>");
    ::unsetenv(kWebAddressSetting);
}

TEST(OutgoingBodies, ReplyBodyWithAndWithoutSignature) {
    ::unsetenv(kWebAddressSetting);
    const std::string div =
        "<div style=\"color:#94a3b8;font-size:12px\">Sent by <a href=\"https://corvane.app\" "
        "style=\"color:#94a3b8\">corvane.app</a></div>";
    const SignatureBlock signature{"<p>Ann</p><img src=\"cid:signature-x@corvane\">", "Ann", {}, 0};

    auto plain = assemble_reply_body("Thanks\n", "", nullptr);
    EXPECT_EQ(plain.text, "Thanks\n\nSent by corvane.app");
    EXPECT_FALSE(plain.html);

    auto html = assemble_reply_body("Thanks", "<p>Thanks</p>", nullptr);
    EXPECT_EQ(html.html, "<p>Thanks</p><br>" + div);

    // A signature forces an HTML part even for typed text. The text is trimmed at its end and
    // converted, so "a < b\nc  " becomes "a &lt; b<br>c", followed by the signature in its own div
    // and then the footer.
    auto signed_text = assemble_reply_body("a < b\nc  ", "", &signature);
    EXPECT_EQ(signed_text.text, "a < b\nc\n\nAnn\n\nSent by corvane.app");
    EXPECT_EQ(signed_text.html, "a &lt; b<br>c<br><div>" + signature.html + "</div><br>" + div);

    auto signed_html = assemble_reply_body("Thanks", "<p>Thanks</p>", &signature);
    EXPECT_EQ(signed_html.html, "<p>Thanks</p><br><div>" + signature.html + "</div><br>" + div);

    // Files only: the signature alone, still with an HTML part.
    auto files_only = assemble_reply_body("", "", &signature);
    EXPECT_EQ(files_only.text, "Ann\n\nSent by corvane.app");
    EXPECT_EQ(files_only.html, "<div>" + signature.html + "</div><br>" + div);
}

TEST(OutgoingUploads, LimitsAtTheirBoundaries) {
    auto files_of = [](std::vector<std::size_t> sizes) {
        std::vector<FormFile> files;
        for (std::size_t size : sizes) files.push_back(FormFile{"attachments", "f", "", std::string(size, 'x')});
        return files;
    };
    // The pointers lead into the given vector, so it must outlive them and must not grow in
    // between. The loop below therefore keeps the files in a named variable.
    auto pointers = [](const std::vector<FormFile>& files) {
        std::vector<const FormFile*> out;
        for (const auto& f : files) out.push_back(&f);
        return out;
    };
    struct Row {
        const char* what;
        std::vector<std::size_t> sizes;
        std::optional<std::string> refusal;
    };
    // 10 MiB is 10 × 1,048,576 = 10,485,760 bytes, and 25 MiB is 26,214,400, which 2 × 10,485,760
    // + 5,242,880 meets exactly; both limits are inclusive. The last row sums to 26,000,000, over
    // 25 million but under 26,214,400, so counting in decimal megabytes would refuse it.
    // Parentheses in the vectors give a count and a value; braces would list two sizes.
    const Row rows[] = {
        {"ten tiny files", std::vector<std::size_t>(10, 1), std::nullopt},
        {"eleven tiny files", std::vector<std::size_t>(11, 1), "单封邮件最多添加 10 个附件"},
        {"one file of exactly 10 MiB", {10'485'760}, std::nullopt},
        {"one byte over 10 MiB", {10'485'761}, "单个附件不能超过 10MB"},
        {"exactly 25 MiB in all", {10'485'760, 10'485'760, 5'242'880}, std::nullopt},
        {"one byte over 25 MiB", {10'485'760, 10'485'760, 5'242'881}, "附件总大小不能超过 25MB"},
        {"ten of 2,600,000 bytes", std::vector<std::size_t>(10, 2'600'000), std::nullopt},
    };
    for (const Row& row : rows) {
        auto files = files_of(row.sizes);
        EXPECT_EQ(check_upload_limits(pointers(files)), row.refusal) << row.what;
    }
}

TEST(OutgoingUploads, FileNamesAttachmentsAndSummaries) {
    struct Row {
        std::string name;
        std::string expected;
    };
    // A name that is empty once its line breaks are gone becomes "attachment". The limit counts
    // characters, not bytes: 255 times 文 is 765 bytes and passes.
    const Row rows[] = {
        {"report.pdf", "report.pdf"},
        {"a\r\nBcc: x@y.z.pdf", "aBcc: x@y.z.pdf"},
        {"", "attachment"},
        {"\r\n", "attachment"},
        {std::string(300, 'a'), std::string(255, 'a')},
        {[] { std::string s; for (int i = 0; i < 300; ++i) s += "文"; return s; }(),
         [] { std::string s; for (int i = 0; i < 255; ++i) s += "文"; return s; }()},
    };
    for (const Row& row : rows) EXPECT_EQ(outgoing_file_name(row.name), row.expected) << row.name;

    const FormFile typed{"attachments", "a.pdf", "application/pdf", "%PDF"};
    const FormFile untyped{"attachments", "", "", "xy"};
    auto attachments = to_outgoing_attachments({&typed, &untyped});
    ASSERT_EQ(attachments.size(), 2u);
    EXPECT_EQ(attachments[1].filename, "attachment");
    EXPECT_EQ(attachments[1].content_type, "application/octet-stream");
    EXPECT_FALSE(attachments[0].content_id);
    EXPECT_EQ(attachment_summaries(attachments)[0],
              (nlohmann::json{{"filename", "a.pdf"}, {"contentType", "application/pdf"}, {"size", 4}}));

    auto chained = chain_attachments(attachments, {OutgoingAttachment{"s.png", "image/png", "i", "s@c"}});
    ASSERT_EQ(chained.size(), 3u);
    EXPECT_EQ(chained[2].content_id, "s@c");

    MultipartForm form;
    // Of three files one is kept: the second has a name but no bytes, and the third belongs to
    // another field.
    form.files = {{"attachments", "a", "", "1"}, {"attachments", "empty", "", ""}, {"other", "b", "", "2"}};
    EXPECT_EQ(collect_form_files(form, "attachments").size(), 1u);
}

TEST(OutgoingText, ReplaceEitherChar) {
    struct Row {
        const char* text;
        const char* expected;
    };
    // Each match is replaced separately and runs are not merged, so ",,，" gives three blanks,
    // although the full-width comma takes three bytes in UTF-8.
    const Row rows[] = {
        {"", ""},
        {"a,b，c", "a b c"},
        {",,，", "   "},
        {"没有逗号", "没有逗号"},
        {"报价,单，", "报价 单 "},
        {"\xFF,x", "\xFF x"},  // bytes that are not UTF-8 stay as they are
    };
    for (const Row& row : rows) {
        EXPECT_EQ(replace_either_char(row.text, U',', U'\uFF0C', " "), row.expected) << row.text;
    }
    // The replacement contains a searched character. It must not be scanned again, or one hyphen
    // would keep producing more.
    EXPECT_EQ(replace_either_char("a-b_c", U'-', U'_', "--"), "a--b--c");
}

}  // namespace
}  // namespace corvane
