/*
 * Pins the exact output of the mail HTML cleaner in its modes: showing received mail, quoting it
 * in a reply, plain text only, and outgoing mail. Most tests are tables of input and expected
 * output run through two small helpers, so one row states one rule. The stricter parts are the
 * style sheet cleaner, which reroutes or removes what a sheet would fetch, and the depth scan that
 * runs before gumbo builds its tree. The remaining tests cover the content ids that join
 * attachments to image sources, and the clean-up of plain text bodies.
 */
#include "mail/sanitize_html.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "base/sha256.h"
#include "mail/html_tree.h"

namespace corvane {
namespace {

// Long enough text that the content check keeps the result.
const std::string kText = "enough words here";

// Turns the "no content" result into "<nothing>", so that it cannot be mistaken for an empty
// string in a comparison.
std::string received(std::string_view html, const InlineImageMap& images = {}) {
    return sanitize_mail_html(html, images).value_or("<nothing>");
}

// The keys of `parts` are the content ids that stay usable in the reply; a cid image outside them
// loses its source.
std::string quoting(std::string_view html, const std::map<std::string, std::string>& parts = {}) {
    return sanitize_html_for_send(html, parts).value_or("<nothing>");
}

TEST(SanitizeHtml, KeepsEveryAllowedElement) {
    for (const char* name :
         {"a",          "abbr",   "acronym", "article", "aside",  "b",          "bdi",    "bdo",
          "blockquote", "center", "cite",    "code",    "data",   "dd",         "del",    "details",
          "dfn",        "div",    "dl",      "dt",      "em",     "figcaption", "figure", "font",
          "footer",     "h1",     "h2",      "h3",      "h4",     "h5",         "h6",     "header",
          "hgroup",     "i",      "ins",     "kbd",     "li",     "map",        "mark",   "nav",
          "ol",         "p",      "pre",     "q",       "rp",     "rt",         "rtc",    "ruby",
          "s",          "samp",   "small",   "span",    "strike", "strong",     "sub",    "summary",
          "sup",        "time",   "tt",      "u",       "ul",     "var"}) {
        SCOPED_TRACE(name);
        std::string html = fmt::format("<{0}>{1}</{0}>", name, kText);
        // Every kept link gains target and rel, even one without attributes. The std::string makes
        // this a comparison of text, since name is a char pointer.
        std::string want =
            name == std::string("a")
                ? fmt::format("<a target=\"_blank\" rel=\"noopener noreferrer\">{}</a>", kText)
                : html;
        EXPECT_EQ(received(html), want);
        EXPECT_EQ(quoting(html), want);
    }
}

// Expected strings follow the tree the HTML parser builds, not the source text, so elements can
// appear, move or close where the input did not say so.
TEST(SanitizeHtml, TablesVoidElementsAndUnknownElements) {
    EXPECT_EQ(
        received("<table><caption>c</caption><colgroup><col span=\"2\"></colgroup>"
                 "<thead><tr><th scope=\"col\">h</th></tr></thead><tbody><tr><td colspan=\"2\">" +
                 kText + "</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table>"),
        "<table><caption>c</caption><colgroup><col span=\"2\"></colgroup><thead><tr>"
        "<th scope=\"col\">h</th></tr></thead><tbody><tr><td colspan=\"2\">" +
            kText + "</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table>");
    // hr cannot stand inside p, so the parser closes the paragraph before it. The later </p> then
    // has nothing to close and makes an empty paragraph.
    EXPECT_EQ(received("<p>" + kText + "<br><wbr><hr></p>"),
              "<p>" + kText + "<br><wbr></p><hr><p></p>");
    // Both elements stay but lose name and href, which are not allowed on them.
    EXPECT_EQ(received("<map name=\"m\"><area href=\"https://x.org/\"></map>" + kText),
              "<map><area></map>" + kText);
    // Not allowed: the element goes, its content stays.
    EXPECT_EQ(received("<form action=\"https://evil\"><custom-tag><button>" + kText +
                       "</button></custom-tag></form>"),
              kText);
    // An a inside svg belongs to the SVG namespace, so it is unwrapped although an HTML a would be
    // kept.
    EXPECT_EQ(received("<svg><a href=\"https://x.org/\"><text>" + kText + "</text></a></svg>"),
              kText);
    // The parser treats the content of textarea as text. It has to be escaped on output, or
    // unwrapping the element would turn it into a live b tag.
    EXPECT_EQ(received("<textarea><b>not markup</b></textarea>" + kText),
              "&lt;b&gt;not markup&lt;/b&gt;" + kText);
}

// These are the exceptions to unwrapping: their text goes with them, since it was never meant to
// be read in the body. A script inside svg is treated the same way.
TEST(SanitizeHtml, RemovesScriptTitleAndCommentsWithTheirContent) {
    EXPECT_EQ(received("<head><title>Secret title</title></head><script>alert(1)</script>"
                       "<!-- hidden comment --><p>" +
                       kText + "</p><svg><script>x</script></svg>"),
              "<p>" + kText + "</p>");
}

TEST(SanitizeHtml, StyleElementOnlyInReceivedMode) {
    std::string html = "<style>p > b { color: red }</style><p>" + kText + "</p>";
    // The ">" stays as it is: a style element holds raw text, so writing "&gt;" there would break
    // the selector.
    EXPECT_EQ(received(html), "<style>p > b { color: red }</style><p>" + kText + "</p>");
    EXPECT_EQ(quoting(html), "<p>" + kText + "</p>");
    // Nothing inside a style sheet can end the element early.
    EXPECT_EQ(
        received("<style>a{}\\3c/style><img src=x onerror=alert(1)></style><p>" + kText + "</p>"),
        "<style>a{}\\3c/style><img src=x onerror=alert(1)></style><p>" + kText + "</p>");
    // A style element in SVG holds markup, not a style sheet: it is not kept.
    EXPECT_EQ(
        received("<svg><style>&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;</style></svg>" +
                 kText),
        "&lt;/style&gt;&lt;img src=x onerror=alert(1)&gt;" + kText);
}

TEST(SanitizeHtml, AttributesPerElement) {
    // `in` is an opening tag alone and `out` the opening tag expected for it. Dropped in these
    // rows are event handlers, data- attributes, and attributes that belong to other elements,
    // such as start on a span or type on ol.
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"<p lang=\"en\" title=\"t\" style=\"color:red\" align=\"left\" valign=\"top\" width=\"1\" "
         "height=\"2\" bgcolor=\"#fff\" dir=\"ltr\" onclick=\"x()\" data-x=\"1\">",
         "<p lang=\"en\" title=\"t\" style=\"color:red\" align=\"left\" valign=\"top\" width=\"1\" "
         "height=\"2\" bgcolor=\"#fff\" dir=\"ltr\">"},
        {"<p class=\"c\" id=\"i\">", "<p class=\"c\" id=\"i\">"},
        {"<a href=\"https://x.org/\" hreflang=\"en\" name=\"n\" target=\"_self\" rel=\"opener\">",
         "<a href=\"https://x.org/\" hreflang=\"en\" name=\"n\" target=\"_blank\" rel=\"noopener "
         "noreferrer\">"},
        {"<bdo dir=\"rtl\">", "<bdo dir=\"rtl\">"},
        {"<blockquote cite=\"https://x.org/\">", "<blockquote cite=\"https://x.org/\">"},
        {"<q cite=\"https://x.org/\">", "<q cite=\"https://x.org/\">"},
        {"<del cite=\"https://x.org/\" datetime=\"2024\">",
         "<del cite=\"https://x.org/\" datetime=\"2024\">"},
        {"<ins cite=\"https://x.org/\" datetime=\"2024\">",
         "<ins cite=\"https://x.org/\" datetime=\"2024\">"},
        {"<font color=\"red\" face=\"Arial\" size=\"3\">",
         "<font color=\"red\" face=\"Arial\" size=\"3\">"},
        {"<ol start=\"3\" type=\"a\">", "<ol start=\"3\">"},
        {"<span hreflang=\"en\" start=\"1\">", "<span>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        std::string got = received(row.in + kText);
        // Only the opening tag is compared, as the text and closing tag follow it. Because `out`
        // ends in ">", an extra attribute still fails the row.
        EXPECT_EQ(got.substr(0, row.out.size()), row.out);
    }
    // class and id survive only in received mode, where the mail's own style sheet is kept and can
    // refer to them.
    EXPECT_EQ(quoting("<p class=\"c\" id=\"i\">" + kText), "<p>" + kText + "</p>");
    // The parser adds the tbody. Of the attributes, frame on table, scope on td and abbr on th are
    // dropped, while scope stays on th.
    EXPECT_EQ(
        received("<table align=\"c\" char=\".\" charoff=\"1\" summary=\"s\" border=\"1\" "
                 "cellpadding=\"2\" "
                 "cellspacing=\"3\" role=\"presentation\" frame=\"box\"><tr align=\"l\" char=\".\" "
                 "charoff=\"1\">"
                 "<td align=\"l\" char=\".\" charoff=\"1\" colspan=\"2\" headers=\"h\" "
                 "rowspan=\"3\" scope=\"x\">" +
                 kText + "</td><th scope=\"row\" abbr=\"a\">h</th></tr></table>"),
        "<table align=\"c\" char=\".\" charoff=\"1\" summary=\"s\" border=\"1\" cellpadding=\"2\" "
        "cellspacing=\"3\" role=\"presentation\"><tbody><tr align=\"l\" char=\".\" charoff=\"1\">"
        "<td align=\"l\" char=\".\" charoff=\"1\" colspan=\"2\" headers=\"h\" rowspan=\"3\">" +
            kText + "</td><th scope=\"row\">h</th></tr></tbody></table>");
    // srcset and onerror go in both modes; srcset would name a second address that the src
    // handling does not cover.
    const std::string image =
        "<img align=\"left\" alt=\"a\" height=\"1\" src=\"https://x.org/i.png\" width=\"2\" "
        "srcset=\"https://x.org/2.png 2x\" onerror=\"x()\">";
    // The whole address is percent-encoded into the u parameter, so its own ":" and "/" cannot be
    // read as part of the outer address.
    EXPECT_EQ(received(image),
              "<img align=\"left\" alt=\"a\" height=\"1\" "
              "src=\"corvane-img://localhost/?u=https%3A%2F%2Fx.org%2Fi.png\" width=\"2\">");
    EXPECT_EQ(quoting(image),
              "<img align=\"left\" alt=\"a\" height=\"1\" src=\"https://x.org/i.png\" width=\"2\">");
    EXPECT_EQ(received("<hr align=\"c\" size=\"2\" width=\"50%\" noshade>" + kText),
              "<hr align=\"c\" size=\"2\" width=\"50%\">" + kText);
    // Values are always written in double quotes, so a double quote that was harmless between
    // single quotes must become &quot; or it would end the value.
    EXPECT_EQ(received("<p title='a \"q\" &amp; b'>" + kText + "</p>"),
              "<p title=\"a &quot;q&quot; &amp; b\">" + kText + "</p>");
}

TEST(SanitizeHtml, UrlSchemes) {
    // `kept` tells whether the attribute survives; the element and its text stay either way. A
    // relative address is dropped as well, because a mail has no base address to resolve it
    // against. The row with a tab matters because browsers remove tabs from an address before
    // reading its scheme.
    struct Row {
        const char* href;
        bool kept;
    } rows[] = {
        {"https://x.org/a?b=c", true},
        {"HTTP://x.org/", true},
        {"mailto:someone@x.org", true},
        {"javascript:alert(1)", false},
        {" JaVaScRiPt:alert(1)", false},
        {"java\tscript:alert(1)", false},
        {"vbscript:msgbox", false},
        {"file:///etc/passwd", false},
        {"/relative/path", false},
        {"page.html", false},
        {"#fragment", false},
        {"//x.org/protocol-relative", false},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.href);
        std::string got = received(fmt::format("<a href=\"{}\">{}</a>", row.href, kText));
        EXPECT_EQ(got.find("href=") != std::string::npos, row.kept) << got;
        // cite follows the same rule as href.
        got = received(fmt::format("<blockquote cite=\"{}\">{}</blockquote>", row.href, kText));
        EXPECT_EQ(got.find("cite=") != std::string::npos, row.kept) << got;
    }
}

TEST(SanitizeHtml, ValueFilter) {
    // Keys are bare, lower-case content ids, the form a cid source is brought to before the
    // lookup.
    InlineImageMap images{{"logo@x", "data:image/png;base64,AAAA"}};
    // Each row gives the expected start in both modes. "cid:<LOGO@X>" loses its brackets and case
    // and becomes logo@x: received mode writes the data URL from the map, quoting mode writes
    // "cid:logo@x". An id that is not in the map leaves an img without src. In the HTTPS row
    // received mode trims the address and encodes the blank as "+", while quoting mode leaves it
    // as written.
    struct Row {
        std::string in;
        std::string received_out;
        std::string quoting_out;
    } rows[] = {
        // Links and other attributes lose data: and cid: values.
        {"<a href=\"data:text/html,x\">", "<a target", "<a target"},
        {"<a href=\"CID:logo@x\">", "<a target", "<a target"},
        {"<p title=\"cid:x\">", "<p>", "<p>"},
        {"<p style=\"data:x\">", "<p>", "<p>"},
        // Image sources.
        {"<img src=\"cid:<LOGO@X>\">", "<img src=\"data:image/png;base64,AAAA\">",
         "<img src=\"cid:logo@x\">"},
        {"<img src=\"CID:logo@x\">", "<img src=\"data:image/png;base64,AAAA\">",
         "<img src=\"cid:logo@x\">"},
        {"<img src=\"cid:missing@x\">", "<img>", "<img>"},
        {"<img src=\"cid:<>\">", "<img>", "<img>"},
        {"<img src=\"data:image/gif;base64,R0lG\">", "<img src=\"data:image/gif;base64,R0lG\">",
         "<img src=\"data:image/gif;base64,R0lG\">"},
        // Shown pictures come through the program's image scheme; a quoted reply keeps the address.
        {"<img src=\"http://remote.example/pic.png\">",
         "<img src=\"corvane-img://localhost/?u=http%3A%2F%2Fremote.example%2Fpic.png\">",
         "<img src=\"http://remote.example/pic.png\">"},
        {"<img src=\" HTTPS://remote.example/a b.png\">",
         "<img src=\"corvane-img://localhost/?u=HTTPS%3A%2F%2Fremote.example%2Fa+b.png\">",
         "<img src=\" HTTPS://remote.example/a b.png\">"},
        {"<img src=\"javascript:alert(1)\">", "<img>", "<img>"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        std::string got = received(row.in + kText, images);
        EXPECT_EQ(got.substr(0, row.received_out.size()), row.received_out) << got;
        // Quoting mode looks at the key alone; the value must not turn up in the output.
        got = quoting(row.in + kText, {{"logo@x", "ignored value"}});
        EXPECT_EQ(got.substr(0, row.quoting_out.size()), row.quoting_out) << got;
    }
}

// Opening a mail may fetch nothing but its pictures through the image scheme: every resource a
// style sheet names is routed there, made the inline picture, or removed, however it is spelt.
TEST(SanitizeHtml, StyleSheetsOfReceivedMailRequestNothingOfTheirOwn) {
    const InlineImageMap images{{"logo@x", "data:image/png;base64,AAAA"}};
    const std::string routed_a = "url(\"corvane-img://localhost/?u=http%3A%2F%2Ft.example%2Fa.png\")";
    // In the escaped rows \72 is "r", \75 is "u", \52 is "R" and \61 is "a", so a plain search for
    // "url(" would miss them. A refused address becomes none where url() stood, but the string
    // "data:," where image-set had a string.
    struct Row {
        std::string css;
        // A removed @import leaves a blank when it stood between two name parts: "u@import x;rl("
        // becomes "u rl(", since joining the halves would create a new url(. For cut-off input, an
        // open url( is completed but the rule is left open, and an open @font-face is removed to
        // the end.
        std::string cleaned;
    } rows[] = {
        {"p{background:url(http://t.example/a.png)}", "p{background:" + routed_a + "}"},
        {"p{background:URL( 'https://t.example/a b.png' ) no-repeat}",
         "p{background:url(\"corvane-img://localhost/?u=https%3A%2F%2Ft.example%2Fa+b.png\") no-repeat}"},
        {"p{background:url(\"http://t.example/a.png\")}", "p{background:" + routed_a + "}"},
        // Escapes and comments are read as a browser reads them.
        {"p{background:u\\72l(http://t.example/a.png)}", "p{background:" + routed_a + "}"},
        {"p{background:\\75 \\52 l(http://t.example/a.png)}", "p{background:" + routed_a + "}"},
        {"p{background:url(http://t.example/\\61.png)}", "p{background:" + routed_a + "}"},
        {"@import url(http://t.example/s.css);p{color:red}", "p{color:red}"},
        {"@IMPORT \"http://t.example/s.css\" screen;p{}", "p{}"},
        {"@\\69mport url(http://t.example/s.css);p{}", "p{}"},
        {"@import/**/url(http://t.example/s.css);p{}", "p{}"},
        {"@media print{@import url(http://t.example/s.css)}p{}", "@media print{}p{}"},
        {"@font-face{font-family:x;src:url(http://t.example/f.woff) format(\"woff\")}p{font-family:x}",
         "p{font-family:x}"},
        {"p{background-image:image-set(\"http://t.example/a.png\" 1x, url(//t.example/b.png) 2x)}",
         "p{background-image:image-set(\"corvane-img://localhost/?u=http%3A%2F%2Ft.example%2Fa.png\" 1x, "
         "none 2x)}"},
        {"p{background:-webkit-image-set('ftp://t.example/a.png' 1x)}",
         "p{background:-webkit-image-set(\"data:,\" 1x)}"},
        {"p{background:url(cid:<LOGO@X>)}", "p{background:url(\"data:image/png;base64,AAAA\")}"},
        {"p{background:url(cid:other@x)}", "p{background:none}"},
        {"p{background:url(data:image/gif;base64,R0lG)}",
         "p{background:url(\"data:image/gif;base64,R0lG\")}"},
        {"p{behavior:url(file:///etc/x.htc);cursor:url(x.cur),auto;filter:url(#f)}",
         "p{behavior:none;cursor:none,auto;filter:none}"},
        {"p{background:src(\"http://t.example/a.png\")}", "p{background:" + routed_a + "}"},
        // Text that only looks like a request stays as it is.
        {"p:after{content:\"url(http://t.example/a.png) @import\"}p{color:#fff}",
         "p:after{content:\"url(http://t.example/a.png) @import\"}p{color:#fff}"},
        {"td{font:12px/1.5 Arial;margin:0 auto}", "td{font:12px/1.5 Arial;margin:0 auto}"},
        // An escaped quote starts no string, so what follows it is read as rules.
        {"p{a:\\\";background:url(http://t.example/a.png)}p{b:\"}",
         "p{a:\\\";background:" + routed_a + "}p{b:\"}"},
        {"@import \\\";x;p{background:url(http://t.example/a.png)}\"", "x;p{background:" + routed_a + "}\""},
        {"p{background:u@import x;rl(http://t.example/a.png)}", "p{background:u rl(http://t.example/a.png)}"},
        // Cut-off input ends where it was cut.
        {"p{background:url(http://t.example/a.png", "p{background:" + routed_a},
        {"@font-face{src:url(http://t.example/f.woff)", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.css);
        // Calls the CSS cleaner directly, so these rows show its output before any escaping for
        // HTML.
        EXPECT_EQ(clean_mail_css(row.css, images), row.cleaned);
    }

    // Style elements and style attributes of received mail get the same cleaning; quoted replies
    // drop style elements and keep what a sender wrote in attributes.
    EXPECT_EQ(received("<style>@import url(http://t.example/s.css);p{background:url(http://t.example/a.png)}"
                       "</style><p style=\"background-image:url('http://t.example/a.png')\">" +
                       kText + "</p>"),
              "<style>p{background:" + routed_a +
                  "}</style><p style=\"background-image:url(&quot;corvane-img://localhost/?u=http%3A%2F%2Ft."
                  "example%2Fa.png&quot;)\">" + kText + "</p>");
    // Compare the received case above: here the address in the style attribute is left unchanged.
    EXPECT_EQ(quoting("<p style=\"background:url(http://t.example/a.png)\">" + kText + "</p>"),
              "<p style=\"background:url(http://t.example/a.png)\">" + kText + "</p>");
}

TEST(SanitizeHtml, ContentCheck) {
    // `kept` is false when nothing visible remains, which the functions report as nullopt. Any
    // character that is not a space counts as content, so one emoji is enough, while no-break and
    // ideographic spaces are not. Script and style text does not count, and an image counts only
    // while it still has a source: the data:text/plain one loses its src.
    struct Row {
        std::string html;
        bool kept;
    } rows[] = {
        {"<p>&nbsp;</p>", false},
        {"<p>\u00a0\u00a0</p>", false},
        {"<p>\u200a\u3000 \t</p>\n <br>", false},   // Unicode spaces only
        // Short replies sent as HTML only have no text body to fall back to.
        {"<p>OK</p>", true},
        {"收到", true},
        {"<div><b>1</b></div>", true},
        {"<p>&lt;&lt;</p>", true},
        {"<p>\U0001F44D</p>", true},           // one emoji
        {"<p>a &amp; b</p>", true},
        {"<p>12345</p><p>67890</p>", true},
        {"<p>   spaced     out  </p>", true},
        {"<style>body { margin: 0 auto; }</style>", false},
        {"<script>long script text here</script>", false},
        {"<img src=\"https://remote.example/x.png\">", true},
        {"<img src=\"data:image/png;base64,AAAA\">", true},
        {"<img src=\"data:text/plain,AAAA\">", false},
        {"<IMG SRC=\"HTTPS://remote.example/x.png\">", true},
        {"", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.html);
        // Both modes must agree on these rows; they part only over cid images, checked below.
        EXPECT_EQ(sanitize_mail_html(row.html, {}).has_value(), row.kept);
        EXPECT_EQ(sanitize_html_for_send(row.html, {}).has_value(), row.kept);
    }
    // A cid image counts as content in quoting mode when it stays.
    EXPECT_TRUE(sanitize_html_for_send("<img src=\"cid:a@b\">", {{"a@b", ""}}).has_value());
    // Without an entry in the map the img loses its source, so nothing is left to show.
    EXPECT_FALSE(sanitize_mail_html("<img src=\"cid:a@b\">", {}).has_value());
}

TEST(SanitizeHtml, DeepOrHugeDocumentsStayBounded) {
    std::string deep;
    // 20000 unclosed divs would nest 20000 deep; the text inside must still come out.
    for (int i = 0; i < 20000; ++i) deep += "<div>";
    deep += kText;
    auto cleaned = sanitize_mail_html(deep, {});
    ASSERT_TRUE(cleaned.has_value());
    EXPECT_NE(cleaned->find(kText), std::string::npos);

    std::string formatting;
    // The b elements are never closed, so each nests in the one before. Their ids differ because
    // the HTML parser limits how many identical formatting elements it remembers, and equal ones
    // would be a milder case.
    for (int i = 0; i < 5000; ++i) formatting += "<b id=" + std::to_string(i) + "><p>x</p>";
    EXPECT_TRUE(sanitize_mail_html(formatting, {}).has_value());

    // Input is cut at the limit, so the extra 100 bytes vanish. "a" needs no escaping, which makes
    // the output exactly as long as the cut input.
    std::string big(kMaxHtmlInputBytes + 100, 'a');
    cleaned = sanitize_mail_html(big, {});
    ASSERT_TRUE(cleaned.has_value());
    EXPECT_EQ(cleaned->size(), kMaxHtmlInputBytes);
}

// Every kind of node the walk writes, many times over: nested layout tables, kept and dropped
// attributes (quotes, "&" and no-break spaces in values), URL schemes, inline and remote images,
// a style sheet with "</" in it, pre with its leading line feed, script and title, comments,
// unknown elements, "<", ">", "&" and no-break spaces in text, English and Chinese.
std::string large_newsletter() {
    // This part is a plain literal, outside fmt::format, where the braces of the CSS would be read
    // as placeholders.
    std::string html =
        "<!DOCTYPE html><html><head><title>Digest</title><style>td{font-family:Arial}"
        "a:after{content:\"</a>\"}</style></head><body bgcolor=\"#fff\" onload=\"x()\">"
        "<table width=\"600\" align=\"center\" role=\"presentation\">";
    for (int i = 0; i < 400; ++i) {
        // The picture source rotates with i % 3: of 400 items 134 use the inline logo, 133 a
        // remote picture and 133 a data URL. The crossed b and i tags make the parser rearrange
        // the tree.
        html += fmt::format(
            "<tr><td style=\"padding:12px;font-family:&quot;Noto&quot;\" class=\"c{0}\" "
            "data-x=\"{0}\"><h2 id=\"h{0}\">Item {0} &amp; 第 {0} 条</h2><p>Prices &lt; {0} "
            "&gt; 0,\u00a0a&nbsp;b \"quoted\" 'single' 本周要闻</p><!-- c{0} -->"
            "<a href=\"https://news.example.com/item/{0}?a=1&amp;b=2\" onclick=\"t()\">Read "
            "more</a> <a href=\"javascript:alert({0})\">bad</a> <a href=\"cid:x\">cid</a>"
            "<img src=\"{1}\" width=\"560\" alt=\"a &amp; b\u00a0c\"><pre>\n\nline {0}</pre>"
            "<font color=\"red\" face=\"x\">f</font><custom-tag>unknown {0}</custom-tag>"
            "<script>var s = '</td>';</script><b><i>bold</b>italic</i></td></tr>",
            i,
            i % 3 == 0   ? "cid:<Logo@Example.net>"
            : i % 3 == 1 ? "https://news.example.com/img/x.png"
                         : "data:image/gif;base64,R0lGOD");
    }
    return html + "</table></body></html>";
}

// The digests pin every byte of each mode's output on a document of a few hundred kilobytes, so a
// change in how the walk writes (runs copied whole, the content check on the text nodes, the
// arena's reuse of memory) cannot alter what a large mail shows. The second round parses in the
// blocks the first one left.
// Received mode's digest belongs to its cleaner version: kept cleaned bodies are answered while the
// version stands, so a change that moves the digest raises `kReceivedHtmlCleanerVersion` too, and
// both numbers here, or a mail opened before it would go on showing the old cleaner's output.
TEST(SanitizeHtml, LargeDocumentOutputIsPinned) {
    EXPECT_EQ(kReceivedHtmlCleanerVersion, 1);
    const std::string html = large_newsletter();
    const InlineImageMap images{{"logo@example.net", "data:image/png;base64,iVBORw0KGgo="}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        auto shown = sanitize_mail_html(html, images);
        ASSERT_TRUE(shown.has_value());
        // 133 remote pictures, each 37 bytes longer as an image scheme address.
        EXPECT_EQ(shown->size(), 237259u + 133 * 37);
        EXPECT_EQ(sha256_hex(*shown), "b367d6c8bc4fea52d09786b149150fb3eceefaa72d7d7092a04bba6ef7548abf");
        // Takes the same map but uses only its keys, so the logo stays a cid reference here.
        auto quoted = sanitize_html_for_send(html, images);
        ASSERT_TRUE(quoted.has_value());
        EXPECT_EQ(sha256_hex(*quoted), "b7122da780ed2adfef56a4b55b2c05606940bfe82345e22f709caab32869dc12");
        EXPECT_EQ(sha256_hex(sanitize_html_text_only(html)),
                  "a1f75d4228ddc31d94a35519cff54c49e248961e8d7e2f85d22e16b9b387cd91");
        EXPECT_EQ(sha256_hex(sanitize_outgoing_html(html)),
                  "ec8b398536881365cf3b507b945c820df75a74d4c5d77a367638759237481ae8");
    }
}

TEST(SanitizeHtml, InvalidUtf8IsReplaced) {
    // Each invalid byte becomes one U+FFFD, so two bytes give two marks, and the text around them
    // is untouched.
    EXPECT_EQ(received("<p>ok \xff\xfe text here</p>"), "<p>ok \uFFFD\uFFFD text here</p>");
}

// --- The depth scan ---------------------------------------------------------------------------

// The greatest element depth of gumbo's tree for `html` after the depth scan.
std::size_t tree_depth(std::string_view html) {
    auto tree = parse_html_document(html);
    // A document that could not be parsed counts as depth 0.
    if (!tree) return 0;
    std::size_t best = 0;
    // An explicit stack instead of recursion, so a very deep tree cannot exhaust the call stack of
    // the test itself. The document is depth 0, html 1 and body 2; text nodes count as a level
    // too.
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{tree->document(), 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        best = std::max(best, depth);
        // `v` is a union whose valid member depends on the node type. Only documents, elements and
        // templates have a child list; for text or comments the read would interpret other data as
        // a vector.
        const GumboVector* children =
            node->type == GUMBO_NODE_DOCUMENT ? &node->v.document.children
            : (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
                ? &node->v.element.children
                : nullptr;
        if (children == nullptr) continue;
        for (unsigned i = 0; i < children->length; ++i) {
            stack.push_back({static_cast<const GumboNode*>(children->data[i]), depth + 1});
        }
    }
    return best;
}

TEST(HtmlDepthScan, LeavesOrdinaryMailAloneAndCapsHostileNesting) {
    // Full of omitted end tags, which the parser closes by itself: a new td ends the last cell, a
    // new p the last paragraph. A scan that counted them as still open would see the depth grow
    // over 500 repeats and alter harmless mail.
    std::string ordinary;
    for (int i = 0; i < 500; ++i) {
        ordinary +=
            "<table><tr><td><p><font face=Arial><b>cell<td>next<tr><td><li>x<li>y</table>"
            "<div><span>t</span><p>unclosed<p>again</div><ul><li>a<li>b</ul>";
    }
    EXPECT_EQ(limit_html_depth(ordinary), ordinary);

    // Each unit leaves something open although it may look closed. The </div> in an attribute, a
    // comment or a textarea is only text, and the one inside an open table does not close the div
    // outside it. </h2> closes an open h1, and link is not a void element within svg. A scan that
    // lowered its count for every end tag would miss the growth.
    const std::string hostile[] = {
        "<div>",
        "<b>",
        "<i><b>",
        "<div><table></div>",
        "<span><div></span>",
        "<form><div></form>",
        "<b id=1><p>x</p>",
        "<div><textarea></div></textarea>",
        "<a title=\"</div>\"><div>",
        "<svg><link>",
        "<table><td><table><td>",
        "<div><!-- </div> -->",
        "<h2><span><h1></h2>",
    };
    for (const std::string& unit : hostile) {
        SCOPED_TRACE(unit);
        std::string html;
        for (int i = 0; i < 2000; ++i) html += unit;  // unbounded, each unit nests at least once
        // The tree may exceed the cap itself, since the parser adds elements that no tag names:
        // "<table><td>" becomes table, tbody, tr and td.
        EXPECT_LE(tree_depth(html), 3 * kMaxHtmlDepth);
    }
}

// --- Plain text and identifiers ---------------------------------------------------------------

TEST(NormalizePlainText, Rows) {
    // CRLF, a lone CR and LF each count as one line break, and any run of blank lines shrinks to
    // one: three breaks between a and b become two. Lines are trimmed and inner runs of blanks
    // become one space, but an ideographic space stays.
    struct Row {
        std::string in;
        std::string out;
    } rows[] = {
        {"a\r\n\r\n\r\nb", "a\n\nb"},
        {"a\r\rb", "a\n\nb"},
        {"a\n \t \nb", "a\n\nb"},
        {"  lead  and   inner\t\ttabs  ", "lead and inner tabs"},
        {"x\u200by\u200cz\u200d\ufeff!", "xyz!"},
        {"a&nbsp;b&#160;c\u00a0d", "a b c d"},
        {"&lt;tag&gt; &quot;q&quot; &#39;s&#39;", "<tag> \"q\" 's'"},
        {"&amp;lt; stays once", "&lt; stays once"},
        {"p1\n\n\n\n\np2\n\n\np3\n\n", "p1\n\np2\n\np3"},
        {"", ""},
        // A carriage return just before something replaced, or with a removed character
        // between it and its line feed; blanks at either end of a line.
        {"a\r&lt;b\r\u00a0c", "a\n<b\nc"},
        {"a\r\u200b\nb\r", "a\nb"},
        {"one \t\r\n\t two  \n \t\n\n three", "one\ntwo\n\nthree"},
        {"中文\u3000 行\r\n", "中文\u3000 行"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.in);
        EXPECT_EQ(normalize_plain_text(row.in), row.out);
    }
}

TEST(StripAngleBrackets, Rows) {
    // Outer blanks and repeated brackets go, and the rest is lower-cased so that ids compare equal
    // whatever their spelling.
    EXPECT_EQ(strip_angle_brackets("  <<Part.1@Example.COM>>  "), "part.1@example.com");
    // Lower-casing covers letters beyond ASCII, and blanks inside the brackets are trimmed too.
    EXPECT_EQ(strip_angle_brackets("< ÄBC >"), "äbc");
    // Nothing left means no id at all, rather than an empty string that other blank ids would
    // match.
    EXPECT_EQ(strip_angle_brackets("<>"), std::nullopt);
    EXPECT_EQ(strip_angle_brackets("   "), std::nullopt);
}

TEST(ImageDataUrl, OnlyImagesWithContentId) {
    ParsedAttachment png{0, "a.png", "image/png", "<Logo@X>", true, 3};
    // The length is given explicitly because the content is binary; the bytes 01 02 03 are AQID in
    // base64.
    auto entry = image_data_url(png, std::string("\x01\x02\x03", 3));
    ASSERT_TRUE(entry.has_value());
    // The key has the same normal form that a cid source is looked up by; with "<Logo@X>" as the
    // key the picture would never be found.
    EXPECT_EQ(entry->first, "logo@x");
    EXPECT_EQ(entry->second, "data:image/png;base64,AQID");

    ParsedAttachment pdf{1, "a.pdf", "application/pdf", "doc@x", false, 1};
    EXPECT_FALSE(image_data_url(pdf, "x").has_value());
    ParsedAttachment no_id{2, "b.png", "image/png", std::nullopt, true, 1};
    EXPECT_FALSE(image_data_url(no_id, "x").has_value());
    // "<>" is present but normalizes to nothing, so it counts as having no id.
    ParsedAttachment blank_id{3, "c.png", "image/png", "<>", true, 1};
    EXPECT_FALSE(image_data_url(blank_id, "x").has_value());
    // Empty content still gives an entry, with nothing after the comma.
    EXPECT_EQ(image_data_url(png, "")->second, "data:image/png;base64,");
}

// Unlike received mode, this one keeps the text of title and puts nothing between blocks, so a
// title and a paragraph run together as "title1 &lt; 2". The result is still HTML text: "&", "<"
// and no-break spaces remain written as entities.
TEST(SanitizeHtml, TextOnlyModeKeepsNoTagAndEscapesTheText) {
    struct Row {
        const char* html;
        const char* text;
    } rows[] = {
        {"<p>A &amp; B</p>", "A &amp; B"},
        {"<div><b>bold</b> <a href=\"http://x\">link</a><img src=\"cid:x\"></div>", "bold link"},
        {"<script>alert(1)</script><style>p{}</style>kept", "kept"},
        {"<title>title</title><p>1 &lt; 2</p>", "title1 &lt; 2"},
        {"x&nbsp;y", "x&nbsp;y"},
        {"", ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.html);
        EXPECT_EQ(sanitize_html_text_only(row.html), row.text);
    }
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

TEST(SanitizeHtml, OutgoingModeKeepsOnlyWhatTheUserMayWrite) {
    // The end of every a tag in this mode, added even when the href was refused; a target written
    // by the user is replaced.
    const std::string a_end = " target=\"_blank\" rel=\"noopener noreferrer\">";
    struct Row {
        const char* what;
        std::string in;
        std::string out;
    };
    // The rules differ from received mode in several ways: images, tables and headings are not
    // kept, nor are style, class and id, while a relative link such as "/path" is. In the row with
    // every kept element, the div closes the open p, so the final </p> produces an empty
    // paragraph.
    const Row rows[] = {
        {"one word is kept", "Hi", "Hi"},
        {"empty stays empty", "", ""},
        {"an image goes entirely", "<p>a<img src=\"https://x.org/i.png\" alt=\"pic\">b</p>", "<p>ab</p>"},
        {"a table becomes its text", "<table><tr><td>1</td><td>2</td></tr></table>", "12"},
        {"style attribute and element", "<p style=\"color:red\" class=\"c\" id=\"i\">x</p><style>p{}</style>",
         "<p>x</p>"},
        {"script with its content", "<div>a<script>alert(1)</script>b</div>", "<div>ab</div>"},
        {"comments", "a<!-- secret -->b", "ab"},
        {"javascript link keeps target and rel", "<a href=\"javascript:alert(1)\" target=\"x\">x</a>",
         "<a" + a_end + "x</a>"},
        {"data link", "<a href=\"data:text/html,x\">x</a>", "<a" + a_end + "x</a>"},
        {"https link with hreflang and title",
         "<a href=\"https://x.org/?a=1&amp;b=2\" hreflang=\"en\" title=\"t\" onclick=\"f()\">x</a>",
         "<a href=\"https://x.org/?a=1&amp;b=2\" hreflang=\"en\" title=\"t\"" + a_end + "x</a>"},
        {"mailto and relative links", "<a href=\"mailto:a@b.c\">m</a><a href=\"/path\">r</a>",
         "<a href=\"mailto:a@b.c\"" + a_end + "m</a><a href=\"/path\"" + a_end + "r</a>"},
        {"https cite kept", "<blockquote cite=\"https://x.org/q\">q</blockquote>",
         "<blockquote cite=\"https://x.org/q\">q</blockquote>"},
        {"other cite dropped", "<blockquote cite=\"javascript:x\">q</blockquote>", "<blockquote>q</blockquote>"},
        {"ol start, lang everywhere", "<ol start=\"3\" lang=\"zh\" type=\"a\"><li lang=\"en\">x</li></ol>",
         "<ol start=\"3\" lang=\"zh\"><li lang=\"en\">x</li></ol>"},
        {"start only on ol", "<ul start=\"3\"><li>x</li></ul>", "<ul><li>x</li></ul>"},
        {"every kept element",
         "<p><br><div><span><strong><b><em><i><u><s>x</s></u></i></em></b></strong></span></div></p>",
         "<p><br></p><div><span><strong><b><em><i><u><s>x</s></u></i></em></b></strong></span></div><p></p>"},
        {"other elements unwrapped", "<h1>T</h1><font color=\"red\">f</font><iframe src=\"x\"></iframe>",
         "Tf"},
        {"text escaped", "a &lt;b&gt; &amp; c", "a &lt;b&gt; &amp; c"},
    };
    // This mode returns a plain string with no content check, so "" stays "" instead of becoming
    // "nothing".
    for (const Row& row : rows) EXPECT_EQ(sanitize_outgoing_html(row.in), row.out) << row.what;
}

}  // namespace
}  // namespace corvane
