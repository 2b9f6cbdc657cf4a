// The pieces of a forward that need no peer: recipients, summary, exclusion ids, the size
// estimate and the quoted body.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "api/send/forward.h"
#include "api/send/forward_attachments.h"
#include "api/send/forward_body.h"
#include "base/utf8_cut.h"
#include "support/text_fixtures.h"

namespace corvane {
namespace {

using nlohmann::json;
using test_support::repeat_text;

std::vector<std::string> addresses(const std::vector<Recipient>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.address);
    return out;
}

TEST(ForwardRecipients, ReadsEveryFormAndKeepsRejectedTextsAsWritten) {
    struct Case {
        const char* name;
        json value;
        std::vector<std::string> addresses;
        std::vector<std::string> rejected;
    };
    // With "@" appended this makes 121 characters; the rejected text is cut to 100, so the
    // expected value has lost its "@".
    const std::string long_bad = repeat_text("X", 120);
    const Case cases[] = {
        {"separated text", " a@x.com,B@X.com；c@x.com", {"a@x.com", "b@x.com", "c@x.com"}, {}},
        {"blanks and full-width comma", "a@x.com\u3000b@x.com， c@x.com\t;d@x.com",
         {"a@x.com", "b@x.com", "c@x.com", "d@x.com"}, {}},
        {"array in a text", R"( ["A@x.com", {"name":"Bo","address":"b@x.com"}])", {"a@x.com", "b@x.com"}, {}},
        {"text that is not an array", "[oops, b@x.com", {"b@x.com"}, {"[oops"}},
        {"array of texts", json::array({" a@x.com ", "", "b@x.com"}), {"a@x.com", "b@x.com"}, {}},
        {"objects", json::array({{{"name", "  Bo  "}, {"address", " B@X.COM "}}, {{"name", "no address"}},
                                 5, nullptr, {{"address", 7}}}),
         {"b@x.com"}, {}},
        {"rejected as written", json::array({"Not An Address", long_bad + "@", "ok@x.com"}),
         {"ok@x.com"}, {"Not An Address", repeat_text("X", 100)}},
        {"other values", 5, {}, {}},
        {"null", nullptr, {}, {}},
        {"blank text", "   ", {}, {}},
    };
    for (const Case& c : cases) {
        ForwardRecipients got = parse_forward_recipients(c.value);
        EXPECT_EQ(addresses(got.recipients), c.addresses) << c.name;
        EXPECT_EQ(got.rejected, c.rejected) << c.name;
    }
    // The blank in front makes 121 characters. Trimming has to come before the cut, since cutting
    // first would leave 99 of the 100 expected characters.
    auto named = parse_forward_recipients(json::array({{{"name", " " + repeat_text("名", 120)}, {"address", "a@x.com"}}}));
    ASSERT_EQ(named.recipients.size(), 1u);
    EXPECT_EQ(named.recipients[0].name, repeat_text("名", 100));
    auto bob = parse_forward_recipients(json::array({{{"name", "  Bo Li "}, {"address", "  BO@X.com "}}}));
    EXPECT_EQ(bob.recipients[0].name, "Bo Li");
}

TEST(ForwardSummary, NamesToAndCcAndCountsBccAndAttachments) {
    const std::vector<Recipient> to = {{"A", "a@x.com"}, {"", "b@x.com"}};
    const std::vector<Recipient> cc = {{"C", "c@x.com"}};
    // Names are passed in, but the addresses alone are printed. Bcc arrives as a number, so the
    // text cannot reveal who was copied; the bracket appears only if one of the two counts is
    // above zero.
    EXPECT_EQ(forward_summary(to, cc, 0, 0), "转发给 a@x.com、b@x.com、c@x.com");
    EXPECT_EQ(forward_summary(to, {}, 1, 2), "转发给 a@x.com、b@x.com（密送 1 人，带 2 个附件）");
    EXPECT_EQ(forward_summary(to, {}, 3, 0), "转发给 a@x.com、b@x.com（密送 3 人）");
    EXPECT_EQ(forward_summary(to, cc, 0, 1), "转发给 a@x.com、b@x.com、c@x.com（带 1 个附件）");
}

TEST(ForwardExclusions, ReadsTheFourUuidFormsAndIgnoresTheRest) {
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string other = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    struct Case {
        const char* name;
        json value;
        std::set<std::string> ids;
    };
    // The accepted forms all end as lower-case hyphenated text, so ids can be compared as strings.
    // Cutting one character off leaves 35 and fits no form. An array inside the array and an
    // object are not searched, even though both hold a valid id.
    const Case cases[] = {
        {"hyphenated", json::array({id}), {id}},
        {"bare hex in upper case", json::array({"0F8FAD5BD9CB469FA16570867728950E"}), {id}},
        {"braces", json::array({"{" + id + "}"}), {id}},
        {"urn in upper case", json::array({"URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E"}), {id}},
        {"array in a text", " [\"" + id + "\", \"" + other + "\"] ", {id, other}},
        {"comma and blanks", id + ",  " + other + "\n", {id, other}},
        {"not uuids", json::array({"abc", id.substr(1), 5, json::array({id})}), {}},
        {"an object", json{{"id", id}}, {}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_exclude_attachment_ids(c.value), c.ids) << c.name;

    MultipartForm form;
    // The field may occur several times, each occurrence in a form of its own, and the results are
    // united. The junk entry adds nothing and does not spoil the others.
    form.fields = {{"excludeAttachmentIds", " " + id + " "},
                   {"content", other},
                   {"excludeAttachmentIds", "[\"" + other + "\"]"},
                   {"excludeAttachmentIds", "junk"}};
    EXPECT_EQ(parse_exclude_attachment_ids(form), (std::set<std::string>{id, other}));
}

TEST(ForwardSize, EstimatesTheEncodedMailAgainstTwentyFiveMegabytes) {
    // Three bytes become four characters, and each line of 76 gets a two-byte break. 19,156,674
    // bytes give 25,542,232 characters in 336,082 full lines, so 25,542,232 + 672,164 =
    // 26,214,396, four below 25 MiB (26,214,400). One byte more adds four characters and the break
    // of a new line: 26,214,402.
    EXPECT_EQ(encoded_size_estimate(19'156'674), 26'214'396u);
    EXPECT_EQ(encoded_size_estimate(19'156'675), 26'214'402u);
    EXPECT_EQ(encoded_size_estimate(0), 0u);
    EXPECT_EQ(encoded_size_estimate(57), 78u);  // one full line of 76 and its line break

    auto attachment = [](std::size_t bytes) {
        ForwardedAttachment a;
        a.data.assign(bytes, 'x');
        return a;
    };
    // The second argument is counted in raw bytes together with the attachments, and the sum is
    // estimated as one: 1,000 + 19,155,674 = 19,156,674, the largest total that still fits.
    EXPECT_FALSE(check_forward_size({attachment(1'000)}, 19'155'674));
    auto over = check_forward_size({attachment(1'000)}, 19'155'675);
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    // 19,156,675 bytes are about 18.27 MiB, printed as 18.3. The estimate is two bytes over the
    // limit and rounds to 25.0, the same figure as the limit.
    EXPECT_EQ(over->message,
              "附件合计 18.3MB，发出时编码后约 25.0MB，超过单封邮件 25MB 的上限，请去掉一些附件再发");

    // The signature's bytes join the same sum, 1,000 + 19,155,000 + 674, and one byte more tips
    // it. The message then differs, because leaving out the signature is another way to fit.
    EXPECT_FALSE(check_forward_size_with_signature({attachment(1'000)}, 19'155'000, 674));
    auto with_signature = check_forward_size_with_signature({attachment(1'000)}, 19'155'000, 675);
    ASSERT_TRUE(with_signature);
    EXPECT_EQ(with_signature->status, 413);
    EXPECT_EQ(with_signature->message,
              "加上签名图片后超过单封邮件 25MB 的上限，请去掉一些附件，或这封选择“本封不带”签名");
}

class ForwardBodyTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        // Copied into a string before setenv, which may invalidate the pointer that getenv
        // returned.
        if (zone != nullptr) saved_zone = zone;
        setenv("TZ", "Asia/Shanghai", 1);
        // The C library may keep using the old zone until tzset reads TZ again, hence the call
        // after each change.
        tzset();
    }
    void TearDown() override {
        if (saved_zone) setenv("TZ", saved_zone->c_str(), 1);
        else unsetenv("TZ");
        tzset();
    }

    // The name has outer blanks and angle brackets, which exercises trimming and escaping.
    // Shanghai is eight hours ahead of UTC, so 16:30 falls on the next day. The two blank lines in
    // the body must shrink to one in the quote.
    static ForwardSource source() {
        ForwardSource s;
        s.sender_name = " Bob <Boss> ";
        s.sender_address = "bob@x.com";
        s.subject = "Plan";
        s.received_at = "2026-03-02T16:30:00Z";  // Tuesday 00:30 in Shanghai
        s.body_text = "Line one\r\n\r\n\r\nLine two";
        return s;
    }

    std::optional<std::string> saved_zone;
};

TEST_F(ForwardBodyTest, QuotesTheSourceUnderItsHeaderBlock) {
    // Asked for at run time, so the expectations hold for whichever web address the environment
    // names.
    const std::string footer_text = text_footer();
    const std::string footer_html = html_footer();
    const std::vector<Recipient> to = {{"Ann", "ann@x.com"}, {"", "cat@x.com"}};
    const std::vector<Recipient> cc = {{"Dan", "dan@x.com"}};
    const std::string plain_quote =
        "---------- 转发的邮件 ----------\n发件人: Bob <Boss> <bob@x.com>\n时间: 2026年3月3日星期二 00:30\n"
        "主题: Plan\n收件人: Ann <ann@x.com>、cat@x.com\n抄送: Dan <dan@x.com>\n\nLine one\n\nLine two";
    const std::string html_quote =
        "<div style=\"color:#475569;font-size:13px;line-height:1.6\"><div>---------- 转发的邮件 ----------</div>"
        "<div><b>发件人:</b> Bob &lt;Boss&gt; &lt;bob@x.com&gt;</div><div><b>时间:</b> 2026年3月3日星期二 00:30</div>"
        "<div><b>主题:</b> Plan</div><div><b>收件人:</b> Ann &lt;ann@x.com&gt;、cat@x.com</div>"
        "<div><b>抄送:</b> Dan &lt;dan@x.com&gt;</div></div><br><div><div style=\"white-space:pre-wrap\">"
        "Line one\n\nLine two</div></div>";

    // body_text and body_html hold the user's words and the quote; send_text and send_html add
    // signature and footer between the two. Without words or signature the footer comes first,
    // with nothing blank before it.
    ForwardBody bare = build_forward_body("", "", source(), to, cc, nullptr, {});
    EXPECT_EQ(bare.body_text, plain_quote);
    EXPECT_EQ(bare.body_html, html_quote);
    EXPECT_EQ(bare.send_text, footer_text + "\n\n" + plain_quote);
    EXPECT_EQ(bare.send_html, footer_html + "<br>" + html_quote);

    SignatureBlock signature;
    signature.text = "Ann Lee";
    signature.html = "<p>Ann Lee</p>";
    ForwardBody worded = build_forward_body("See <below>\nthanks", "", source(), to, cc, &signature, {});
    EXPECT_EQ(worded.body_text, "See <below>\nthanks\n\n" + plain_quote);
    EXPECT_EQ(worded.body_html, "<div>See &lt;below&gt;<br>thanks</div><br>" + html_quote);
    EXPECT_EQ(worded.send_text, "See <below>\nthanks\n\nAnn Lee\n\n" + footer_text + "\n\n" + plain_quote);
    EXPECT_EQ(worded.send_html, "<div>See &lt;below&gt;<br>thanks</div><br><div><p>Ann Lee</p></div><br>" +
                                    footer_html + "<br>" + html_quote);

    // html given with content: the HTML parts come from html alone.
    ForwardBody both = build_forward_body("plain words", "<p onclick=\"x()\">rich</p>", source(), to, cc,
                                          nullptr, {});
    EXPECT_EQ(both.body_text, "plain words\n\n" + plain_quote);
    EXPECT_EQ(both.body_html.find("plain words"), std::string::npos);
    EXPECT_EQ(both.body_html.find("onclick"), std::string::npos);
    EXPECT_TRUE(both.body_html.starts_with("<div><p>rich</p></div><br>")) << both.body_html;
}

TEST_F(ForwardBodyTest, HeaderValuesAndSourceBodiesInTheirEdgeForms) {
    ForwardSource s = source();
    s.sender_name = "   ";
    s.subject = "";
    s.received_at = "yesterday at noon";
    s.body_text.reset();
    // The two empty lists are treated differently: To keeps its line with a dash, Cc loses its
    // line. A time that cannot be parsed is quoted as it came.
    ForwardBody body = build_forward_body("", "", s, {}, {}, nullptr, {});
    EXPECT_EQ(body.body_text,
              "---------- 转发的邮件 ----------\n发件人: bob@x.com\n时间: yesterday at noon\n主题: （无主题）\n"
              "收件人: \u2014\n\n（原邮件没有文本正文）");
    EXPECT_EQ(body.body_html.find("抄送"), std::string::npos);
    EXPECT_NE(body.body_html.find("<div style=\"white-space:pre-wrap\">（原邮件没有文本正文）</div>"),
              std::string::npos);

    // An HTML source that cleans to nothing falls back to the plain body.
    s = source();
    s.body_html = "<script>alert(1)</script>";
    body = build_forward_body("", "", s, {}, {}, nullptr, {});
    EXPECT_NE(body.body_html.find("<div style=\"white-space:pre-wrap\">Line one\n\nLine two</div>"),
              std::string::npos) << body.body_html;

    // A kept HTML source keeps the pictures that go along and nothing else.
    s.body_html = "<p>Hello there, readers of the plan</p><img src=\"cid:Logo@X\"><img src=\"cid:gone@x\">";
    body = build_forward_body("", "", s, {}, {}, nullptr, {"logo@x"});
    EXPECT_NE(body.body_html.find("Hello there"), std::string::npos) << body.body_html;
    EXPECT_NE(body.body_html.find("cid:"), std::string::npos) << body.body_html;
    EXPECT_EQ(body.body_html.find("gone@x"), std::string::npos) << body.body_html;
    EXPECT_EQ(body.body_html.find("white-space:pre-wrap"), std::string::npos) << body.body_html;

    // Every weekday character, Monday first, in the local zone.
    const char* expected[] = {"一", "二", "三", "四", "五", "六", "日"};
    // 1 March 2026 is a Sunday, and 16:00 UTC on that day is midnight on Monday the 2nd in
    // Shanghai. So day 0 expects the 2nd with 一, and day 6 the 8th with 日.
    for (int day = 0; day < 7; ++day) {
        const std::string at = fmt::format("2026-03-0{}T16:00:00Z", day + 1);  // the next local day
        EXPECT_EQ(forward_time_text(at), fmt::format("2026年3月{}日星期{} 00:00", day + 2, expected[day]))
            << at;
    }
    EXPECT_EQ(forward_time_text("2026-03-01 08:05:00+00:00"), "2026年3月1日星期日 16:05");
}

TEST(ForwardAttachmentsOut, DescribesOriginalsThenUploadsAndSendsSignatureImagesLast) {
    // The initialisers go by position and the two types differ: ForwardedAttachment has the
    // content id before the data, OutgoingAttachment after it.
    ForwardedAttachment logo{"id-1", "logo\r\n.png", "image/png", "logo@x", "PNG"};
    ForwardedAttachment pdf{"id-2", "plan.pdf", "application/pdf", std::nullopt, "%PDF"};
    OutgoingAttachment upload{"notes.txt", "text/plain", "hello", std::nullopt};
    OutgoingAttachment image{"signature-1.png", "image/png", "S", "signature-x@corvane"};

    auto described = forward_attachment_summary({logo, pdf}, {upload});
    ASSERT_EQ(described.size(), 3u);
    // The summary keeps the file name with its line break, while the outgoing attachment below has
    // it removed. Signature images are not passed to the summary, so they do not show up in it.
    EXPECT_EQ(described[0], (json{{"filename", "logo\r\n.png"}, {"contentType", "image/png"}, {"size", 3},
                                  {"source", "original"}, {"attachmentId", "id-1"}}));
    EXPECT_EQ(described[2], (json{{"filename", "notes.txt"}, {"contentType", "text/plain"}, {"size", 5},
                                  {"source", "upload"}}));
    EXPECT_EQ(inline_content_ids({logo, pdf}), (std::set<std::string>{"logo@x"}));

    auto out = forward_outgoing_attachments({logo, pdf}, {upload}, {image});
    ASSERT_EQ(out.size(), 4u);
    EXPECT_EQ(out[0].filename, "logo.png");
    EXPECT_EQ(out[0].content_id, "logo@x");
    EXPECT_EQ(out[1].filename, "plan.pdf");
    EXPECT_EQ(out[2].filename, "notes.txt");
    EXPECT_EQ(out[3].content_id, "signature-x@corvane");
}

}  // namespace
}  // namespace corvane
