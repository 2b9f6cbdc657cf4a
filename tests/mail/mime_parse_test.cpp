/*
 * Runs the mail parser over stored messages, hand-written ones and generated ones, and compares
 * its results with references: values in tables, stored digests, GMime's own decoding and a
 * plainer algorithm written here. A test passes raw bytes to parse_message, directly or through
 * parse, and looks at the fields of the ParsedMessage. The raw attachment and inline image views
 * read the same bytes again, and part_index ties their entries to the parsed attachment list.
 * parse_digest folds a whole result into one hash, which serves both the comparison with stored
 * digests and the one between threads. The tests hand nothing to each other, so they can run in
 * any order.
 */
#include "mail/mime_parse.h"

#include <fmt/format.h>
#include <gmime/gmime.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/base64.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "mail/html_tree.h"
#include "mail/mail_id.h"
#include "support/build_paths.h"

namespace corvane {
namespace {

// The names in the digest list are relative to this directory, so moving or renaming a message
// below it changes its key there.
const std::filesystem::path kMimeParseFixtures =
    std::filesystem::path(test_support::source_dir()) / "tests" / "fixtures";

// Binary mode keeps line ends and 8-bit bytes as they are in the file, which sizes and digests
// depend on. A file that cannot be opened gives "".
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A CR goes before each LF without a look at what is already there: "a\n" becomes "a\r\n", and
// "a\r\n" would become "a\r\r\n". Pass text with bare LF line ends where plain CRLF is wanted.
std::string crlf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// A refused message is reported as a failure that does not stop the test, and an empty message is
// returned, so the caller can go on without touching an empty optional. Tests that expect a
// refusal call parse_message themselves.
ParsedMessage parse(std::string_view raw) {
    auto parsed = parse_message(raw);
    EXPECT_TRUE(parsed.has_value());
    return parsed.value_or(ParsedMessage{});
}

// The inline-image view lists exactly the image attachments with a Content-ID, with the same
// description and bytes as the full parse and the raw views.
void expect_inline_images_agree(std::string_view raw, const ParsedMessage& parsed,
                                const std::vector<std::string>& raws) {
    const std::vector<InlineImagePart> images = list_inline_images(raw);
    // k walks the image view while the loop walks all attachments. With a PDF, a PNG with an id
    // and a PNG without one, only the second moves k, and the view must hold exactly one entry.
    std::size_t k = 0;
    for (const ParsedAttachment& a : parsed.attachments) {
        if (!a.content_id || !a.content_type.starts_with("image/")) continue;
        // This must be fatal, since the next lines index images[k]. It leaves only this helper,
        // and the calling test goes on.
        ASSERT_LT(k, images.size());
        EXPECT_EQ(images[k].part.part_index, a.part_index);
        EXPECT_EQ(images[k].part.content_id, a.content_id);
        EXPECT_EQ(images[k].part.content_type, a.content_type);
        EXPECT_EQ(images[k].contents, raws[a.part_index]);
        ++k;
    }
    // Catches entries the view lists beyond the attachments that qualify, which the loop alone
    // would not notice.
    EXPECT_EQ(k, images.size());
}

// --- Every message of the outside corpus -------------------------------------------------------

TEST(MimeParseCorpus, EveryOutsideMessageParsesAndItsAttachmentsAreReadable) {
    std::size_t count = 0;
    std::size_t with_images = 0;
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(kMimeParseFixtures / "mail-mikel")) {
        if (entry.path().extension() != ".eml") continue;
        SCOPED_TRACE(entry.path().string());
        ++count;
        std::string raw = read_file(entry.path());
        auto parsed = parse_message(raw);
        ASSERT_TRUE(parsed.has_value());
        // The raw views agree with the parsed attachment list.
        std::vector<std::string> raws = list_raw_attachments(raw);
        ASSERT_EQ(raws.size(), parsed->attachments.size());
        // part_index is used as an index into the raw list, so both readings must number the parts
        // in the same way. The size compared is that of the decoded contents, since that is what
        // the raw view returns.
        for (const ParsedAttachment& a : parsed->attachments) {
            EXPECT_EQ(raws[a.part_index].size(), a.size);
            EXPECT_FALSE(a.filename.empty());
        }
        // The number of attachments is the first index out of range, and asking for it must give
        // no value.
        EXPECT_FALSE(raw_attachment_part(raw, static_cast<std::uint32_t>(raws.size())).has_value());
        // The preview is bounded at 200 characters, not bytes, and a character takes at most four
        // bytes in UTF-8, hence 800 bytes.
        EXPECT_LE(make_body_preview(parsed->text).size(), 200u * 4);
        expect_inline_images_agree(raw, *parsed, raws);
        if (!list_inline_images(raw).empty()) ++with_images;
    }
    // Without these two counts the test would pass on an empty corpus, or on one where the inline
    // image comparison never had an image to compare.
    EXPECT_GT(count, 90u);
    EXPECT_GT(with_images, 0u);
}

// Every field of a parse, in one text, so that a change to the parser that alters any result
// (a body, an address, an attachment's size) changes its digest.
std::string parse_digest(std::string_view raw) {
    std::optional<ParsedMessage> p = parse_message(raw);
    // A refusal gets a digest of its own, so a parser that begins to refuse a message, or to
    // accept one, changes the result too.
    if (!p) return sha256_hex("rejected");
    auto addresses = [](const std::vector<MailAddress>& list) { return mail_addresses_json(list); };
    // The sign keeps an absent field apart from an empty one: no value gives "-", an empty value
    // gives "+", and a value that is itself "-" gives "+-".
    auto opt = [](const std::optional<std::string>& v) { return v ? "+" + *v : std::string("-"); };
    // The order of the fields and the separators are part of the digest, so any change to this
    // format changes every stored digest even when the parser is the same. The date goes in as the
    // raw tick count of its clock, which ties the digest to the resolution of the time type as
    // well. The sender is written as a list of one, so that it goes through the same JSON writer
    // as the recipients.
    std::string text = fmt::format(
        "{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n{}\n", opt(p->message_id),
        opt(p->in_reply_to), opt(p->references), p->subject,
        p->sender ? addresses({*p->sender}) : "-", addresses(p->to), addresses(p->cc),
        addresses(p->bcc), addresses(p->reply_to),
        p->date ? std::to_string(p->date->time_since_epoch().count()) : "-",
        p->date_offset_minutes ? std::to_string(*p->date_offset_minutes) : "-", opt(p->html),
        p->text);
    // Attachments enter with their description and size but without their bytes, so a change of
    // contents that keeps the size does not show here. The tests that compare raw attachments
    // cover the contents.
    for (const ParsedAttachment& a : p->attachments) {
        text += fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}\n", a.part_index, a.filename,
                            a.content_type, opt(a.content_id), a.is_inline, a.size,
                            a.has_own_filename, a.has_content_type, opt(a.disposition));
    }
    return sha256_hex(text);
}

// HTML-only messages whose bodies reach the bounds of the HTML reading: nesting past the depth
// bound, formatting elements re-opened, tables, raw text and foreign content, and tags left open.
std::vector<std::pair<std::string, std::string>> html_edge_messages() {
    auto message = [](const std::string& html) {
        return "From: a@example.com\r\nSubject: s\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" +
               html;
    };
    auto repeat = [](std::string_view piece, int n) {
        std::string out;
        for (int i = 0; i < n; ++i) out += piece;
        return out;
    };
    // The first string of each pair becomes part of a key in the digest list, so renaming a case
    // means changing the list too. The repeat counts decide how deep the tree gets: 700 open divs
    // go well past the 500 levels that HtmlTextFollowsTheBrowsersTree shows to be left as they
    // are.
    return {
        {"deep divs", message(repeat("<div>x", 700) + "end")},
        {"deep tables", message(repeat("<table><tr><td>cell", 300) + "end")},
        {"open formatting", message(repeat("<b><i><font color=red>t", 400) + "<p>after</p>")},
        {"list items", message("<ul>" + repeat("<li>item<dd>d<dt>t", 300) + "</ul>")},
        {"closing tags", message(repeat("<div><p>a</div></p><h1>h<h2>i</h1>", 200))},
        {"raw text", message("<title>t<b></title><style>p{}</style><textarea><i>x</textarea>" +
                             repeat("<span>", 600) + "<script>if(a<b){}</script>tail")},
        {"foreign", message("<svg>" + repeat("<g>", 600) + "<foreignObject><p>in</p>" +
                            repeat("<rect/>", 50) + "</svg><math><mi>x</mi></math>")},
        {"forms and selects", message(repeat("<form><select><option>a<optgroup>b</select>", 200) +
                                      repeat("</form>", 200))},
        {"anchors", message(repeat("<a href='x'>l<a>m", 300) + "<pre> keep\n  spaces</pre>")},
        {"comments and cdata", message(repeat("<!-- <div> --><![CDATA[<p>]]><?x?><div>", 600))},
    };
}

// Messages whose top-level header carries the fields of the way a mail travelled (Received,
// signatures, list and client fields) in the places where a change to how the header is read
// would show: first and last in the block, folded, beside a broken line or an mbox line, in a
// block without its empty line, with 8-bit and encoded text, with names that only look like
// theirs, and the same fields inside body parts and an attached message, whose contents count.
std::vector<std::pair<std::string, std::string>> header_edge_messages() {
    // One field folded over three lines by leading tabs. A reader that skips the field has to skip
    // its continuation lines with it, or they would attach themselves to the field before.
    const std::string received =
        "Received: from mx.example.net (mx.example.net [192.0.2.1])\n"
        "\tby mail.example.com with ESMTPS id 4Ab;\n"
        "\tMon, 1 Jan 2024 10:00:00 +0000\n";
    const std::string trace = received + received +
                              "DKIM-Signature: v=1; a=rsa-sha256; d=example.net;\n"
                              "  b=AbCdEf0123456789==\n"
                              "ARC-Seal: i=1; cv=none\n"
                              "Authentication-Results: mx.example.com; spf=pass\n"
                              "X-Mailer: Sample 1.0\n"
                              "Return-Path: <bounce@example.net>\n"
                              "Delivered-To: me@example.com\n"
                              "List-Unsubscribe: <mailto:u@example.net>\n";
    // These are fields the parser reports, with both kinds of encoded word (B in the sender's
    // name, Q in the subject) and a comment after the date's zone, so damage done by a
    // neighbouring trace field shows in the result.
    const std::string fields =
        "From: =?utf-8?B?5byg5LiJ?= <a@example.net>\n"
        "To: me@example.com, Other <o@example.com>\n"
        "Subject: =?utf-8?Q?caf=C3=A9?= news\n"
        "Date: Mon, 1 Jan 2024 10:00:00 +0100 (CET)\n"
        "Message-ID: <m1@example.net>\n";
    // The block is split right after its first line feed, so that "trace between" can put the
    // trace fields after From and before To without breaking either line.
    const std::string from_line = fields.substr(0, fields.find('\n') + 1);
    const std::string after_from = fields.substr(from_line.size());
    const std::string body = "Hello there,\nsecond line.\n";
    // The cases use bare LF line ends, and the digest test parses each of them a second time with
    // CRLF. As with the HTML cases, the names are part of the digest keys.
    return {
        {"trace first", trace + fields + "\n" + body},
        {"trace last", fields + trace + "\n" + body},
        {"trace between", from_line + trace + after_from + "\n" + body},
        {"trace only", trace + "\n" + body},
        {"upper and lower case", "RECEIVED: from a\n\tby b\nx-mailer: m\nLIST-ID: <l.example.net>\n" +
                                     fields + "\n" + body},
        {"broken line after trace", received + "this line is no field\n" + fields + "\n" + body},
        {"broken line before trace", fields + "this line is no field\n" + trace + "\n" + body},
        {"mbox line then trace", "From bounce@example.net Mon Jan  1 10:00:00 2024\n" + trace +
                                     fields + "\n" + body},
        {"no empty line", trace + fields + "Just text where the header should have ended.\n" +
                              body},
        {"continuation first", "\tfolded without a field\n" + trace + fields + "\n" + body},
        {"look-alike names", "Receivedx: kept\nX: one letter\nReceived : spaced colon\n"
                             "Received\n" + fields + "\n" + body},
        {"8-bit trace", "X-Note: \xd5\xc5\xc8\xfd \xb2\xe2\xca\xd4\n"
                        "Received: from \xe4\xb8\xad (x)\n" + fields +
                            "Content-Type: text/plain; charset=gbk\n\n\xc4\xe3\xba\xc3\n"},
        {"8-bit first line", "Subject: \xf0\xd2\xc9\xd7\xc5\xd4\n" + from_line +
                                 "Content-Type: text/plain; charset=koi8-r\n\n\xf0\xd2\xc9\n"},
        {"trace around content type", fields + "Received: from a\nMIME-Version: 1.0\n"
                                      "X-A: 1\nContent-Type: text/html;\n"
                                      "X-B: 2\n charset=utf-8\n\n<p>Hi <b>you</b></p>\n"},
        {"trace in parts and attached message",
         fields + received +
             "MIME-Version: 1.0\n"
             "Content-Type: multipart/mixed; boundary=\"b1\"\n\n"
             "--b1\nX-Part: p\nReceived: from part\nContent-Type: text/plain\n\npart text\n"
             "--b1\nContent-Type: message/rfc822\n\n" + trace + fields + "\ninner body\n"
             "--b1--\n"},
        {"duplicate fields after trace", "Subject: first\n" + received +
                                             "Subject: second\nFrom: a@example.net\n" +
                                             received + "From: b@example.net\n\n" + body},
    };
}

// Every message of both corpora and the HTML and header edge cases parses to what it parsed to
// when the digests were taken; a parser change must leave every result as it was (see the
// file's first failure for the message that differs).
TEST(MimeParseCorpus, EveryMessageParsesAsBefore) {
    std::map<std::string, std::string> expected;
    {
        // The list holds a name and a digest separated by white space, so a name must not contain
        // any. If the file cannot be read, expected stays empty and every message fails.
        std::ifstream in(kMimeParseFixtures / "mail-parse-digests.txt");
        std::string name;
        std::string digest;
        while (in >> name >> digest) expected[name] = digest;
    }
    std::map<std::string, std::string> actual;
    for (const char* dir : {"mail-mikel", "mail"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(kMimeParseFixtures / dir)) {
            if (entry.path().extension() != ".eml") continue;
            // generic_string writes "/" as the separator on every platform, so the keys match the
            // list wherever the test runs.
            std::string name =
                std::filesystem::relative(entry.path(), kMimeParseFixtures).generic_string();
            actual[name] = parse_digest(read_file(entry.path()));
        }
    }
    for (const auto& [name, raw] : html_edge_messages()) {
        std::string key = "html:" + name;
        // Blanks would split a key when the list is read, so "deep divs" becomes "html:deep_divs",
        // and its CRLF copy "html:deep_divs:crlf".
        for (char& c : key) c = c == ' ' ? '_' : c;
        actual[key] = parse_digest(raw);
        actual[key + ":crlf"] = parse_digest(crlf(raw));
    }
    for (const auto& [name, raw] : header_edge_messages()) {
        std::string key = "header:" + name;
        for (char& c : key) c = c == ' ' ? '_' : c;
        actual[key] = parse_digest(raw);
        actual[key + ":crlf"] = parse_digest(crlf(raw));
    }
    EXPECT_GT(actual.size(), 100u);
    for (const auto& [name, digest] : actual) {
        // The message printed on failure has the form of a line in the digest list. Looking up a
        // name that is not listed adds an empty entry to expected, which then differs from any
        // digest.
        EXPECT_EQ(expected[name], digest) << name << " " << digest;
    }
    // Since the loop has added every name it did not find, the sizes can differ only through
    // listed names that no message produced. With a and b listed and a and c parsed, c fails in
    // the loop, expected grows to three entries, and three against two fails here on account of b.
    EXPECT_EQ(expected.size(), actual.size());
}

// Threads parsing at the same time (with the GMime options they share) get what one
// thread alone gets, for every message of both corpora, mixed so that each thread goes from one
// kind of message to the next in another order.
TEST(MimeParseCorpus, ParsesOnSeveralThreadsAsOnOne) {
    std::vector<std::string> messages;
    for (const char* dir : {"mail-mikel", "mail"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(kMimeParseFixtures / dir)) {
            if (entry.path().extension() == ".eml") messages.push_back(read_file(entry.path()));
        }
    }
    for (const auto& [name, raw] : header_edge_messages()) messages.push_back(raw);
    // The reference is made on this thread before any other starts. It also means that the first
    // parse in this test, with whatever it sets up once, is over by the time the threads run.
    std::vector<std::string> alone;
    for (const std::string& raw : messages) alone.push_back(parse_digest(raw));

    constexpr std::size_t kThreads = 4;
    // Every slot exists before the threads start, and each thread writes only to its own row. No
    // vector grows and no string is shared between threads, so no lock is needed.
    std::vector<std::vector<std::string>> seen(kThreads, std::vector<std::string>(messages.size()));
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run.
        // Everything else is captured by reference and outlives the threads, which are joined
        // below.
        threads.emplace_back([&, t] {
            for (std::size_t round = 0; round < 3; ++round) {
                for (std::size_t k = 0; k < messages.size(); ++k) {
                    // A rotation per thread and round, backwards on every other thread.
                    std::size_t n = (k + t * 37 + round * 11) % messages.size();
                    // With 100 messages, thread 1 starts round 0 at (0 + 37) % 100 = 37, mirrored
                    // to 62, and then takes 61, 60 and so on. Rotation and mirroring both hit
                    // every index exactly once, so a round fills the whole row, and the next round
                    // writes over it.
                    if (t % 2 == 1) n = messages.size() - 1 - n;
                    seen[t][n] = parse_digest(messages[n]);
                }
            }
        });
    }
    // All threads must be joined before seen is read, or the comparison would race with their
    // writes.
    for (std::thread& thread : threads) thread.join();
    for (std::size_t t = 0; t < kThreads; ++t) {
        for (std::size_t n = 0; n < messages.size(); ++n) {
            EXPECT_EQ(seen[t][n], alone[n]) << "thread " << t << ", message " << n;
        }
    }
}

// A header whose only 8-bit byte sits at any place in its line is read in the charset the message
// names (KOI8-R here, where that byte is "П"), not by the guesses for unlabelled text.
TEST(MimeParseCorpus, OneEightBitByteAnywhereInTheHeaderNamesItsCharset) {
    // "Subject: " takes nine bytes, so the 8-bit byte falls on offsets 9 to 25 of its line. Those
    // 17 places in a row cover each position within a block of 8 or 16 bytes, which matters to a
    // scan that reads several bytes at once.
    for (std::size_t at = 0; at < 17; ++at) {
        SCOPED_TRACE(at);
        // The charset is named after the Subject line, so the parser cannot decode the subject
        // correctly from the lines it has read up to that point.
        const std::string raw = "From: a@example.net\nSubject: " + std::string(at, 'x') +
                                "\xf0\nContent-Type: text/plain; charset=koi8-r\n\nbody\n";
        EXPECT_EQ(parse(raw).subject, std::string(at, 'x') + "П");
    }
}

// --- Real-world message shapes ----------------------------------------------------------------

struct AttachmentRow {
    std::string filename;
    std::string content_type;
    std::optional<std::string> content_id;
    bool is_inline;
    // The number of bytes after the transfer encoding is undone.
    std::uint64_t size;
};

// The expected reading of one file in tests/fixtures/mail. The parsed fields and identity follow
// different rules: sender and to hold decoded names and lower-cased addresses, while identity
// keeps the To and From text as the header has it, with its encoded words, its capitals and even
// entries that are no address.
struct ShapeRow {
    const char* file;
    std::optional<std::string> message_id;
    std::optional<std::string> in_reply_to;
    std::optional<std::string> references;
    std::string subject;
    std::optional<MailAddress> sender;
    std::vector<MailAddress> to;
    std::optional<std::string> date;  // RFC 3339 seconds
    std::string preview;
    bool has_html;
    std::vector<AttachmentRow> attachments;
    std::string identity;  // what the stable mail id hashes: Message-ID part, To, From
};

// The hash is made with OpenSSL directly and not with the sha256_hex used for the digests, so the
// expected ids do not rest on that helper. Each byte gives two lower-case digits, 0x0a becoming
// "0a", for 64 characters in all.
std::string mime_parse_sha256_hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    std::string hex;
    for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
    return hex;
}

// GoogleTest finds this by the argument's type and prints the file name for a parameter, where it
// would otherwise dump the bytes of the struct.
void PrintTo(const ShapeRow& row, std::ostream* os) { *os << row.file; }

class MimeParseShapes : public ::testing::TestWithParam<ShapeRow> {};

TEST_P(MimeParseShapes, ParsesFieldsBodiesAndAttachments) {
    const ShapeRow& row = GetParam();
    std::string raw = read_file(kMimeParseFixtures / "mail" / row.file);
    ASSERT_FALSE(raw.empty());
    ParsedMessage m = parse(raw);
    EXPECT_EQ(m.message_id, row.message_id);
    EXPECT_EQ(m.in_reply_to, row.in_reply_to);
    EXPECT_EQ(m.references, row.references);
    EXPECT_EQ(m.subject, row.subject);
    EXPECT_EQ(m.sender, row.sender);
    EXPECT_EQ(m.to, row.to);
    // The date is compared as text in UTC with whole seconds, and an absent date stays absent
    // instead of becoming some default time.
    EXPECT_EQ(m.date ? std::optional(format_rfc3339_seconds(*m.date)) : std::nullopt, row.date);
    EXPECT_EQ(make_body_preview(m.text), row.preview);
    EXPECT_EQ(m.html.has_value(), row.has_html);
    ASSERT_EQ(m.attachments.size(), row.attachments.size());
    for (std::size_t i = 0; i < row.attachments.size(); ++i) {
        SCOPED_TRACE(i);
        const ParsedAttachment& got = m.attachments[i];
        const AttachmentRow& want = row.attachments[i];
        // The attachments are numbered from 0 without gaps in the order of the list, which is what
        // lets the raw views use the same number as an index.
        EXPECT_EQ(got.part_index, i);
        EXPECT_EQ(got.filename, want.filename);
        EXPECT_EQ(got.content_type, want.content_type);
        EXPECT_EQ(got.content_id, want.content_id);
        EXPECT_EQ(got.is_inline, want.is_inline);
        EXPECT_EQ(got.size, want.size);
    }
    const std::string time = "2024-01-01T00:00:00Z";
    // This spells out the recipe of the id: a fixed prefix with a version, the identity, a line
    // feed and the time, hashed with SHA-256. Any change to one of these pieces in derive_mail_id
    // gives the same mail another id, and these rows then fail.
    EXPECT_EQ(derive_mail_id(raw, time),
              mime_parse_sha256_hex("corvane:v2:id:" + row.identity + "\n" + time));
}

// An empty pair of braces means that the field is absent, which differs from an empty string: the
// last row has no date at all but an empty subject. In broken_mime.eml the recipient without an
// "@" is left out of the parsed list and still stands in the identity. In eightbit_headers.eml the
// identity holds the undecoded bytes of the From field.
INSTANTIATE_TEST_SUITE_P(
    Fixtures, MimeParseShapes,
    ::testing::Values(
        ShapeRow{"alternative_gbk.eml",
                 "<20240301.abc@mail.example.cn>",
                 {},
                 {},
                 "季度报告：请审阅",
                 MailAddress{"张三", "zhang.san@example.cn"},
                 {{"李四", "lisi@example.com"}, {"", "wangwu@example.com"}},
                 "2024-03-01T02:20:30Z",
                 "您好， 请审阅附件中的季度报告。 谢谢！",
                 true,
                 {},
                 "20240301.abc@mail.example.cn\n=?UTF-8?B?5p2O5Zub?= <lisi@example.com>, "
                 "wangwu@example.com\n=?GBK?B?1cXI/Q==?= <Zhang.San@Example.CN>"},
        ShapeRow{"related_inline_big5.eml",
                 "<rel-77@news.example.tw>",
                 {},
                 {},
                 "本週新聞",
                 MailAddress{"News", "news@example.tw"},
                 {{"", "reader@example.com"}},
                 "2024-03-05T08:00:00Z",
                 "Hello readers",
                 true,
                 {{"logo.png", "image/png", "logo.123@example.tw", true, 768}},
                 "rel-77@news.example.tw\nreader@example.com\nNews <News@Example.TW>"},
        ShapeRow{
            "rfc2231_names.eml",
            "<names-1@example.org>",
            {},
            {},
            "Files for you ✓",
            MailAddress{"Sender, Example", "sender@example.org"},
            {{"", "receiver@example.org"}},
            "2024-03-06T17:00:00Z",
            "Three files attached.",
            false,
            {{"报告 2024.docx",
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
              {},
              false,
              102},
             {"attachment-2.pdf", "application/pdf", {}, false, 13},
             {"dot.gif", "image/gif", {}, false, 14}},
            "names-1@example.org\nreceiver@example.org\n\"Sender, Example\" <sender@example.org>"},
        ShapeRow{"attached_message.eml",
                 "<fwd-9@example.net>",
                 "<orig-1@example.net>",
                 "<orig-0@example.net> <orig-1@example.net>",
                 "Fwd: original",
                 MailAddress{"Forwarder", "fwd@example.net"},
                 {{"", "you@example.net"}},
                 "2024-03-07T08:15:00Z",
                 "See the attached message.",
                 false,
                 {{"original.eml", "message/rfc822", {}, false, 120}},
                 "fwd-9@example.net\nyou@example.net\nForwarder <fwd@example.net>"},
        ShapeRow{"broken_mime.eml",
                 "<broken-1@example.com>",
                 {},
                 {},
                 "Broken structure",
                 MailAddress{"", "broken@example.com"},
                 {{"Someone", "someone@example.com"}},
                 "2024-03-08T23:59:59Z",
                 "Body before a truncated part.",
                 false,
                 {{"data.bin", "application/octet-stream", {}, false, 6}},
                 "broken-1@example.com\nnot-an-address, Someone "
                 "<SOMEONE@EXAMPLE.COM>\nbroken@example.com"},
        ShapeRow{
            "eightbit_headers.eml",
            "<8bit-1@example.cn>",
            {},
            {},
            "会议通知",
            MailAddress{"王经理", "manager@example.cn"},
            {{"", "staff@example.cn"}},
            "2024-03-08T17:02:03Z",
            "明天上午十点开会。",
            false,
            {},
            "8bit-1@example.cn\nstaff@example.cn\n\xcd\xf5\xbe\xad\xc0\xed <manager@example.cn>"},
        ShapeRow{"missing_date_html_only.eml",
                 "<Odd.Id@Example.com>",
                 {},
                 {},
                 "",
                 MailAddress{"Mailer", "mailer@example.com"},
                 {{"", "user@example.com"}},
                 {},
                 "Welcome First line second line one two",
                 true,
                 {},
                 "<odd.id@example.com\nuser@example.com\nMailer <mailer@example.com>"}),
    [](const ::testing::TestParamInfo<ShapeRow>& info) {
        // GoogleTest allows only letters, digits and underscores in these names, so the name is
        // cut at its first dot: "alternative_gbk.eml" gives "alternative_gbk". The names must also
        // be unique, so two files may not share the part before the dot.
        std::string name = info.param.file;
        name = name.substr(0, name.find('.'));
        return name;
    });

TEST(MimeParse, HtmlOnlyMessageRendersItsHtmlAsText) {
    ParsedMessage m = parse(read_file(kMimeParseFixtures / "mail" / "missing_date_html_only.eml"));
    // The text body keeps the no-break space of the HTML. The preview of the same file, listed in
    // the table above, shows an ordinary blank there, because the preview collapses every kind of
    // white space.
    EXPECT_EQ(m.text, "Welcome\n\nFirst\u00a0line\nsecond line\n\none\ntwo");
    ASSERT_TRUE(m.html.has_value());
    EXPECT_NE(m.html->find("<h1>Welcome</h1>"), std::string::npos);
}

// HTML-only bodies where a browser's reading differs from libxml2's, the text as a browser's tree
// gives it: bogus comments, stray paragraph ends, text in tables and after the document, control
// characters, a <meta> charset, and nesting deep but inside the bound.
TEST(MimeParse, HtmlTextFollowsTheBrowsersTree) {
    // Each step opens a div and a span, so deep(250) is nested 500 levels deep, with its text in
    // the innermost element.
    const auto deep = [](int n) {
        std::string html;
        for (int i = 0; i < n; ++i) html += "<div><span>";
        return html + "deep";
    };
    // Some results only make sense with the HTML standard's rules for building the tree. Text
    // placed directly in a table is moved in front of it, so "out" comes before "in"; a stray
    // "</p>" makes an empty paragraph, and a stray "</br>" counts as a line break. The row with
    // control characters gives its length explicitly, because a string made from the bare pointer
    // would end at the NUL before "d".
    const struct {
        std::string html;
        std::string text;
    } rows[] = {
        {"a<![if !supportLists]>b<![endif]>c<!-- <![x]> -->d<!x", "abcd"},
        {"<!DOCTYPE html><p>one</p>", "one"},
        {"<div>a</p>b</div>", "a\n\nb"},
        {"<div>a</br>b</div>", "a\nb"},
        {"<table><tr><td>in</td></tr>out</table>", "out\n\nin"},
        {"<table><colgroup>col<tr><td>in</td></tr></table>", "col\n\nin"},
        {"<table>\n <tr> <td>a</td> <td>b</td></tr>\n</table>", "a b"},
        {"<body>a</body></html>\n tail", "a tail"},
        {"<html>\n<body>\n<p>a</p>\n</body>\n</html>\n", "a"},
        {std::string("a\xC2\x86" "b\x01" "c\0d\xEF\xBF\xBE", 12), "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "cd\xEF\xBF\xBD"},
        {std::string("<pre>a\rb\r\nc</pre>"), "a\nb\nc"},
        {"<meta charset=iso-8859-1><p>caf\xC3\xA9</p>", "caf\xC3\xA9"},
        {"<script>if (a<!x>b) {}</script><style>p{}</style>x<title>t</title>", "x"},
        {deep(250), "deep"},
        {"<p title='" + std::string(1u << 20, 'v') + "'>" + std::string(3u << 20, 'x'),
         std::string(3u << 20, 'x')},
    };
    // The deep row is read by libxml2 itself: the depth bound leaves it as it is.
    EXPECT_EQ(limit_html_depth(deep(250)), deep(250));
    for (const auto& row : rows) {
        const std::string raw =
            "From: a@example.com\r\nContent-Type: text/html; charset=utf-8\r\n\r\n" + row.html;
        std::optional<ParsedMessage> m = parse_message(raw);
        ASSERT_TRUE(m.has_value()) << row.html;
        EXPECT_EQ(m->text, row.text) << row.html;
    }
}

// libxml2 is handed the body without the attributes of its plain start tags, which the text never
// depends on: the text is the same with the attributes and without them, in the places where
// taking them out could go wrong (quotes holding ">" or "<", raw text, comments, "/>" after an
// unquoted value, "-" before a tag's end, tags left open, attributes on a second form and on a
// stray "</p>" trigger) and after the first tag that is not plain.
TEST(MimeParse, HtmlTextIsTheSameWithoutAttributes) {
    // The two columns are not always free of attributes on the right. In the last two rows the
    // middle tag is not a plain one and keeps its attribute in both, and the tag after it shows
    // that the text still comes out the same from there on.
    const struct {
        std::string with;
        std::string without;
    } rows[] = {
        {"<p title=\"a > b\">one</p><p class='x \"y\"' id=z>two</p>", "<p>one</p><p>two</p>"},
        {"<script type=\"text/javascript\">if (a</b) {x='<p class=q>'}</script><p data-x=1>after",
         "<script>if (a</b) {x='<p class=q>'}</script><p>after"},
        {"<STYLE media=all>p{}</style ><div id=d>x</div>", "<STYLE>p{}</style ><div>x</div>"},
        {"<!-- <p class=\"c\">hidden</p> --><div a=1/>x</div>y", "<!-- <p>hidden</p> --><div>x</div>y"},
        {"<img alt=\"<b>\"><b x=1>bold</b>", "<img><b>bold</b>"},
        {"<a href=x-->y</a><i c=d>z</i>", "<a>y</a><i>z</i>"},
        {"<table border=1><tr><td nowrap>c1<td align=\"right\">c2</table>",
         "<table><tr><td>c1<td>c2</table>"},
        {"<form action=a><form action=b>f</form>", "<form><form>f</form>"},
        {"<div class=a>a</p>b</div>", "<div>a</p>b</div>"},
        {"<br clear=all/>t<br />u<hr size=1 noshade>", "<br>t<br/>u<hr>"},
        {"<p a=1>a<p b=\"x\"c=2>b<p d=3>c", "<p>a<p b=\"x\"c=2>b<p>c"},
        {"<p a=1>a<p b=\"\x0c\">b<p d=3>c", "<p>a<p b=\"\x0c\">b<p>c"},
    };
    for (const auto& row : rows) {
        const std::string head = "From: a@example.com\r\nContent-Type: text/html; charset=utf-8\r\n\r\n";
        std::optional<ParsedMessage> with = parse_message(head + row.with);
        std::optional<ParsedMessage> without = parse_message(head + row.without);
        ASSERT_TRUE(with.has_value() && without.has_value()) << row.with;
        EXPECT_EQ(with->text, without->text) << row.with;
        // The line above compares one parse with another and not with a fixed text, so two empty
        // results would count as equal. This check rules that out.
        EXPECT_FALSE(with->text.empty()) << row.with;
    }
}

TEST(MimeParse, RawAttachmentViewsDecodeTheParts) {
    std::string raw = read_file(kMimeParseFixtures / "mail" / "rfc2231_names.eml");
    std::vector<std::string> parts = list_raw_attachments(raw);
    ASSERT_EQ(parts.size(), 3u);
    EXPECT_EQ(parts[1], "%PDF-1.4 tiny");
    // The view of a single part uses the same numbering as the list, so index 1 is the PDF in
    // both.
    EXPECT_EQ(raw_attachment_part(raw, 1), "%PDF-1.4 tiny");
    // A .docx file is a ZIP archive, which begins with "PK", so this shows that the base64 or
    // other transfer encoding has been undone.
    EXPECT_EQ(raw_attachment_part(raw, 0)->substr(0, 2), "PK");
    EXPECT_FALSE(raw_attachment_part(raw, 3).has_value());
    EXPECT_FALSE(raw_attachment_part("", 0).has_value());
    EXPECT_TRUE(list_raw_attachments("").empty());
    EXPECT_TRUE(list_inline_images("").empty());
    for (const char* file : {"related_image_and_pdf.eml", "related_inline_big5.eml"}) {
        SCOPED_TRACE(file);
        const std::string message = read_file(kMimeParseFixtures / "mail" / file);
        expect_inline_images_agree(message, parse(message), list_raw_attachments(message));
        // The comparison above is also satisfied when neither side has an image, so each of the
        // two files must really give one.
        EXPECT_FALSE(list_inline_images(message).empty());
    }
}

// --- Header fields ----------------------------------------------------------------------------

TEST(MimeParse, IdentifierNormalisation) {
    // A message id comes back in one pair of angle brackets: "plain@id" gains them, and
    // "<<abc@x>>" loses the extra pair. In-Reply-To gives only its first id and skips a comment
    // before it, while References is kept as a whole. A field with nothing in it counts as absent,
    // but "<>" is kept as it is.
    struct Row {
        const char* headers;
        std::optional<std::string> message_id, in_reply_to, references;
    } rows[] = {
        {"Message-ID:  <<abc@x>>  \n", "<abc@x>", {}, {}},
        {"Message-ID: <>\n", "<>", {}, {}},
        {"Message-ID: plain@id\n", "<plain@id>", {}, {}},
        {"References: <a@x> <b@x>\n", {}, {}, "<a@x> <b@x>"},
        {"References: \n", {}, {}, {}},
        {"In-Reply-To: (comment) <first@x> <second@x>\n", {}, "<first@x>", {}},
        {"In-Reply-To:\n", {}, {}, {}},
        {"Subject: no ids\n", {}, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.headers);
        ParsedMessage m = parse(crlf(std::string("From: a@b.c\n") + row.headers + "\nbody\n"));
        EXPECT_EQ(m.message_id, row.message_id);
        EXPECT_EQ(m.in_reply_to, row.in_reply_to);
        EXPECT_EQ(m.references, row.references);
    }
}

TEST(MimeParse, AddressesAreTrimmedLowerCasedAndNeedAnAtSign) {
    // The To line puts several rules side by side. Blanks inside the quoted name are trimmed,
    // "ghost" has no "@" and is dropped, the empty group adds nobody, and lower-casing goes beyond
    // ASCII, so "É" becomes "é". The group in Cc gives its members as ordinary recipients, and its
    // own name is lost.
    ParsedMessage m =
        parse(crlf("From: bareword\n"
                   "To:  \"  Ann  \"  <Ann.Lee@Example.COM> , ghost, undisclosed-recipients:;, "
                   "ÉMILE@Exemple.FR\n"
                   "Cc: Group: one@x.org, Two <TWO@x.org>;\n"
                   "Bcc: hidden@x.org\n"
                   "Reply-To: <reply@x.org>\n"
                   "\nbody\n"));
    // A sender that is a bare local name keeps it as its address text; recipients need an "@".
    EXPECT_EQ(m.sender, (MailAddress{"", "bareword"}));
    EXPECT_EQ(m.to,
              (std::vector<MailAddress>{{"Ann", "ann.lee@example.com"}, {"", "émile@exemple.fr"}}));
    EXPECT_EQ(m.cc, (std::vector<MailAddress>{{"", "one@x.org"}, {"Two", "two@x.org"}}));
    EXPECT_EQ(m.bcc, (std::vector<MailAddress>{{"", "hidden@x.org"}}));
    EXPECT_EQ(m.reply_to, (std::vector<MailAddress>{{"", "reply@x.org"}}));
    EXPECT_EQ(
        mail_addresses_json(m.to),
        R"([{"name":"Ann","address":"ann.lee@example.com"},{"name":"","address":"émile@exemple.fr"}])");
    EXPECT_EQ(mail_addresses_json({}), "[]");

    // The bare name is kept only when nothing better follows. Here "nobody" is passed over for the
    // first entry with an "@", and the third entry is not looked at for the sender.
    ParsedMessage first = parse(crlf("From: nobody, Real One <One@X.org>, two@x.org\n\nb\n"));
    EXPECT_EQ(first.sender, (MailAddress{"Real One", "one@x.org"}));
}

// Plain ASCII lists are written without the JSON library; every list must still read back as
// the library writes it, whichever way it went.
TEST(MimeParse, AddressListJsonIsTheLibrarysText) {
    // The lists mix names that need no escaping with quotes, backslashes, control characters, a
    // NUL, DEL and text beyond ASCII, and one list has a plain entry beside one that is not. The
    // explicit length keeps the bytes of the name with the NUL.
    const std::vector<std::vector<MailAddress>> lists = {
        {{"Ann Lee", "ann@example.com"}},
        {{"", "a@x.org"}, {"Bob", "bob@x.org"}, {"C. (Dept) <c>", "c@x.org"}},
        {{"Say \"hi\"", "q@x.org"}},
        {{"back\\slash", "b@x.org"}},
        {{"tab\there", "t@x.org"}, {"line\nbreak", "n@x.org"}, {std::string("nul\0x", 5), "z@x"}},
        {{"\x1f unit", "u@x.org"}, {"del\x7f", "d@x.org"}},
        {{"张三", "zhang@example.cn"}, {"", "émile@exemple.fr"}},
        {{"ok", "ok@x.org"}, {"Zoë", "zoe@x.org"}},
    };
    for (const auto& list : lists) {
        // The ordered variant is needed because the library's default object sorts its keys, which
        // would write "address" before "name" and differ from the text expected here.
        nlohmann::ordered_json expected = nlohmann::ordered_json::array();
        for (const MailAddress& a : list) {
            nlohmann::ordered_json item;
            item["name"] = a.name;
            item["address"] = a.address;
            expected.push_back(std::move(item));
        }
        EXPECT_EQ(mail_addresses_json(list), expected.dump()) << expected.dump();
    }
}

TEST(MimeParse, SubjectAndDate) {
    // Between two adjacent encoded words the blank is dropped, so the one in "测试 ok" comes from
    // the "_" in the second word. The zone -0230 lies behind UTC, so 23:30 plus 2:30 gives 02:00
    // on the next day. A date that cannot be read or held leaves the field absent, and the message
    // is still accepted.
    struct Row {
        const char* headers;
        std::string subject;
        std::optional<std::string> date;
    } rows[] = {
        {"Subject:   spaced out \t\n", "spaced out", {}},
        {"Subject: =?UTF-8?B?5rWL6K+V?= =?UTF-8?Q?_ok?=\n", "测试 ok", {}},
        {"Date: Mon, 4 Mar 2024 23:30:00 -0230\n", "", "2024-03-05T02:00:00Z"},
        {"Date: not a date\n", "", {}},
        {"Date: Fri, 31 Dec 9999 23:59:59 +0000\n", "", {}},  // beyond the time type
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.headers);
        ParsedMessage m = parse(crlf(std::string("From: a@b.c\n") + row.headers + "\nbody\n"));
        EXPECT_EQ(m.subject, row.subject);
        EXPECT_EQ(m.date ? std::optional(format_rfc3339_seconds(*m.date)) : std::nullopt, row.date);
    }
}

// --- Bodies -----------------------------------------------------------------------------------

TEST(MimeParse, PlainTextOnlyMessageHasNoHtml) {
    ParsedMessage m =
        parse(crlf("From: a@b.c\nContent-Type: text/plain; charset=utf-8\n\nhello\nworld\n"));
    EXPECT_EQ(m.text, "hello\r\nworld\r\n");  // as the part has it
    EXPECT_FALSE(m.html.has_value());
    EXPECT_TRUE(m.attachments.empty());
}

TEST(MimeParse, MixedTextAndHtmlPartsRenderTheFirstPartBothWays) {
    // Outside an alternative, both bodies start from the first part: the text part is also
    // rendered as HTML for the HTML body, because a real text/html part exists further on.
    ParsedMessage m =
        parse(crlf("From: a@b.c\nContent-Type: multipart/mixed; boundary=b\n\n"
                   "--b\nContent-Type: text/plain\n\n1 < 2 & 3\n"
                   "--b\nContent-Type: text/html\n\n<p>second</p>\n"
                   "--b--\n"));
    // There is no line end after the text, unlike in the single-part message above: in a
    // multipart, the line break before a boundary line belongs to the boundary.
    EXPECT_EQ(m.text, "1 < 2 & 3");
    ASSERT_TRUE(m.html.has_value());
    // The comparison is exact, so the "<p>second</p>" part is not in the HTML body, although it is
    // the reason why there is one.
    EXPECT_EQ(*m.html, "1 &lt; 2 &amp; 3");
}

TEST(MimeParse, UnlabelledEightBitBodyUsesTheFallbackEncodings) {
    // The message has no Content-Type, so nothing names a charset, and the bytes are not valid
    // UTF-8. The parser has to arrive at the encoding by itself.
    std::string gbk = "\xC4\xE3\xBA\xC3";  // 你好 in GBK
    ParsedMessage m = parse("From: a@b.c\r\n\r\n" + gbk + "\r\n");
    EXPECT_EQ(m.text, "你好\r\n");
}

// MIME allows at most 76 characters on a base64 line. The body with every byte value has 255
// bytes, which makes 340 characters: four full lines and one of 36. Empty input gives no line at
// all.
std::string wrapped(std::string_view text) {
    std::string out;
    for (std::size_t k = 0; k < text.size(); k += 76) {
        out.append(text.substr(k, 76));
        out += "\r\n";
    }
    return out;
}

// Every byte but letters and digits as "=XX", in lines of at most 76 with soft breaks.
std::string quoted_printable(std::string_view bytes) {
    std::string out;
    std::size_t line = 0;
    for (char ch : bytes) {
        // The character functions need a value that fits an unsigned char. A plain char above 0x7F
        // may be negative, and passing that to isalnum is undefined.
        const auto c = static_cast<unsigned char>(ch);
        std::string piece = std::isalnum(c) ? std::string(1, ch) : fmt::format("={:02X}", c);
        // The limit is 75 because the "=" of the soft break takes the last of the 76 columns.
        // Twenty-five escaped bytes fill a line with 75 characters, and the 26th would make 78, so
        // it starts the next line. A piece is added whole, so "=XX" is never split.
        if (line + piece.size() > 75) {
            out += "=\r\n";
            line = 0;
        }
        out += piece;
        line += piece.size();
    }
    return out;
}

// Latin-1 bodies read as GMime's converter reads them: every byte value, a NUL (the converted
// text ended there), each spelling of the label, in both transfer encodings that carry 8 bits.
TEST(MimeParse, LatinOneBodiesReadAsTheConverterReadsThem) {
    g_mime_init();  // the converter below may run before any parse
    std::string every;
    // The run starts at 1 because the converted text ends at a NUL, which would hide everything
    // behind it. The second body tests the NUL by itself.
    for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
    const std::vector<std::string> bodies = {every, std::string("caf\xE9\0after", 10),
                                             "plain ascii only", "", "\xFF"};
    for (const char* label :
         {"iso-8859-1", "ISO-8859-1", "iso8859-1", "iso_8859-1", "latin1", "LATIN1"}) {
        for (const std::string& body : bodies) {
            for (bool qp : {false, true}) {
                // The line break after a quoted-printable body is part of the body.
                const std::string decoded = qp ? body + "\r\n" : body;
                // The reference comes from GMime's own converter, opened with the label exactly as
                // the message spells it, so a spelling that the converter knows must be known to
                // the parser too.
                iconv_t cd = g_mime_iconv_open("UTF-8", label);
                ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1)) << label;
                char* converted = g_mime_iconv_strndup(cd, decoded.data(), decoded.size());
                g_mime_iconv_close(cd);
                ASSERT_NE(converted, nullptr);
                // The string is built from a plain pointer and therefore ends at the first NUL.
                // This gives the body with a NUL its expected text, "café" without "after". The
                // buffer came from GLib, so it has to be released with g_free once it is copied.
                const std::string expected = converted;
                g_free(converted);
                const std::string encoded = qp ? quoted_printable(body) : wrapped(base64_encode(body));
                ParsedMessage m = parse(std::string("From: a@b.c\r\nContent-Type: text/plain; "
                                                    "charset=") +
                                        label + "\r\nContent-Transfer-Encoding: " +
                                        (qp ? "quoted-printable" : "base64") + "\r\n\r\n" +
                                        encoded + "\r\n");
                EXPECT_EQ(m.text, expected) << label << (qp ? " qp " : " base64 ") << body.size();
            }
        }
    }
}

// --- Attachments ------------------------------------------------------------------------------

TEST(MimeParse, InlineFlagFollowsContentIdAndDisposition) {
    // An image is inline when it has a usable Content-ID and is not marked as an attachment. An id
    // of nothing but blanks counts as none, and an explicit "attachment" wins over a good id.
    struct Row {
        const char* part_headers;
        bool is_inline;
    } rows[] = {
        {"Content-Type: image/png\nContent-ID: <img1@x>\n", true},
        {"Content-Type: image/png\nContent-ID: <img1@x>\nContent-Disposition: attachment\n", false},
        // Marked inline but with nothing the HTML can point at: a file the person must see.
        {"Content-Type: image/png\nContent-Disposition: INLINE\n", false},
        {"Content-Type: image/png\n", false},
        {"Content-Type: application/pdf\nContent-ID: <   >\nContent-Disposition: inline\n", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.part_headers);
        // The HTML part comes first and becomes the body, so the part under test is the only
        // attachment and sits at index 0.
        ParsedMessage m =
            parse(crlf(std::string("From: a@b.c\nContent-Type: multipart/related; boundary=b\n\n"
                                   "--b\nContent-Type: text/html\n\n<p>x</p>\n--b\n") +
                       row.part_headers + "\nAAAA\n--b--\n"));
        ASSERT_EQ(m.attachments.size(), 1u);
        EXPECT_EQ(m.attachments[0].is_inline, row.is_inline);
    }
}

TEST(MimeParse, AttachmentNamesTypesAndSizes) {
    ParsedMessage m =
        parse(crlf("From: a@b.c\nContent-Type: multipart/mixed; boundary=b\n\n"
                   "--b\nContent-Type: text/plain\n\nbody\n"
                   "--b\nContent-Type: application/octet-stream; name=\"from-type.bin\"\n"
                   "Content-Disposition: attachment; filename=\"  spaced name.txt  \"\n\nx\n"
                   "--b\nContent-Type: application/pdf\nContent-Disposition: attachment\n"
                   "Content-Transfer-Encoding: base64\n\nAAECAwQFBgcICQ==\n"
                   "--b\nContent-Type: image/PNG; name=\"  \"\nContent-ID: <Pic@X>\n\nraw\n"
                   "--b\nContent-Disposition: attachment\nContent-Transfer-Encoding: "
                   "quoted-printable\n\na=3Db=\n"
                   "--b--\n"));
    ASSERT_EQ(m.attachments.size(), 4u);
    // The filename of the disposition wins over the name in Content-Type, "from-type.bin" here,
    // and the blanks around it are trimmed.
    EXPECT_EQ(m.attachments[0].filename, "spaced name.txt");
    EXPECT_EQ(m.attachments[0].size, 1u);  // "x" and its line end belongs to the boundary
    // A part without a usable name gets one made from its place in the list, counted from 1, and
    // its subtype: index 1 with application/pdf gives "attachment-2.pdf". A name of blanks only,
    // as on the image, counts as no name.
    EXPECT_EQ(m.attachments[1].filename, "attachment-2.pdf");
    // The 16 characters are four groups of three bytes, which makes 12, less two for the padding.
    EXPECT_EQ(m.attachments[1].size, 10u);  // decoded, not the 16 base64 characters
    EXPECT_EQ(m.attachments[2].filename, "attachment-3.png");
    EXPECT_EQ(m.attachments[2].content_type, "image/png");
    // The id is given without its angle brackets and in lower case, so whatever is matched against
    // it must have the same form.
    EXPECT_EQ(m.attachments[2].content_id, "pic@x");
    // The part has no Content-Type and, being marked as an attachment, is taken for
    // application/octet-stream, whose subtype then serves as the extension.
    EXPECT_EQ(m.attachments[3].filename, "attachment-4.octet-stream");
    EXPECT_EQ(m.attachments[3].content_type, "application/octet-stream");
    EXPECT_EQ(m.attachments[3].size, 3u);  // "a=b", the soft line break removed
}

// GMime's own reading of every leaf part's contents, through its data wrapper, part by part in
// the order of the tree.
void gmime_decoded_leaves(GMimeObject* object, std::vector<std::string>& out) {
    // A multipart has no contents of its own, so only its children are added, depth first. Their
    // order has to be that of the parser's list, because the test pairs the two by index.
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* multipart = GMIME_MULTIPART(object);
        for (int k = 0; k < g_mime_multipart_get_count(multipart); ++k)
            gmime_decoded_leaves(g_mime_multipart_get_part(multipart, k), out);
        return;
    }
    // An attached message is neither a multipart nor a part in GMime's types, so it would be
    // skipped without an entry. The generated messages contain none.
    if (!GMIME_IS_PART(object)) return;
    GMimeStream* sink = g_mime_stream_mem_new();
    // Writing the wrapper to a stream undoes the transfer encoding. A part without contents still
    // adds an empty string below, which keeps the later indexes in step.
    if (GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object)))
        g_mime_data_wrapper_write_to_stream(content, sink);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(sink));
    // The byte array belongs to the memory stream and goes away with it, so the bytes are copied
    // before the stream is released.
    out.emplace_back(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(sink);
}

// Attachment sizes are counted from the encoded bytes, and the contents decoded in one step, for
// base64 and quoted-printable; both must be what GMime's decoding filters give, for well-formed
// and broken encodings alike: junk and line ends between the characters, "=" in the middle and
// at the end, soft breaks in LF and CRLF, "=" before non-hex bytes and at the very end, and
// contents longer than the blocks GMime reads them in.
TEST(MimeParse, DecodedSizesAndContentsAreWhatGMimeDecodes) {
    // GMime is called directly further down, so it has to be initialised here and not left to the
    // first parse.
    g_mime_init();
    // The fixed seed gives the same contents on each run, so a failing round can be repeated.
    // Another standard library may draw other values, since the distributions are not specified
    // exactly.
    std::mt19937 random(20261230);
    const std::string base64_chars =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const std::string junk = "=\r\n \t-*.!\x80\xff";
    // "=" stands in the list twice, which makes escapes and soft breaks more frequent, and the hex
    // digits in both cases let some of the escapes be valid ones.
    const std::string qp_chars = "abcXYZ09=\r\n \tAFaf\x80=";
    auto pick = [&](const std::string& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        // Rounds 0 to 199 grow in steps of three, from 0 to 597 characters, so that short inputs
        // are covered closely. The later ones run from 22400 to 32003 characters, long enough to
        // spread over several blocks.
        const std::size_t length = round < 200 ? round * 3 : 3000 + round * 97;
        std::string b64;
        std::string qp;
        for (std::size_t i = 0; i < length; ++i) {
            // Mostly the alphabet, now and then anything else; an "=" rarely, so that most
            // contents run on past the first quartets.
            const int roll = std::uniform_int_distribution<int>(0, 999)(random);
            // Out of 1000 draws, about 2 give "=", 58 give junk and 940 a character of the
            // alphabet. The junk list contains "=" too, so a few more come from there.
            b64 += roll < 2 ? '=' : roll < 60 ? pick(junk) : pick(base64_chars);
            qp += pick(qp_chars);
        }
        // The tails end an encoding in the middle of something: with missing, short or surplus
        // padding for base64, and with an unfinished escape or soft break for quoted-printable.
        for (const std::string& tail : {std::string(), std::string("="), std::string("=="),
                                        std::string("=A"), std::string("=\r")}) {
            std::string raw =
                "From: a@b.c\nContent-Type: multipart/mixed; boundary=b\n\n"
                "--b\nContent-Type: text/plain\n\nbody\n"
                "--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: base64\n\n" +
                b64 + tail +
                "\n--b\nContent-Type: application/octet-stream\n"
                "Content-Transfer-Encoding: quoted-printable\n\n" +
                qp + tail +
                "\n--b\nContent-Type: application/octet-stream\nContent-Transfer-Encoding: 8bit\n\n" +
                qp + "\n--b--\n";
            // Each message is read with LF and with CRLF line ends. The added CR also lands inside
            // the contents, so the expected bytes are worked out again for each form.
            for (const std::string& message : {raw, crlf(raw)}) {
                std::vector<std::string> expected;
                GMimeStream* stream =
                    g_mime_stream_mem_new_with_buffer(message.data(), message.size());
                GMimeParser* parser = g_mime_parser_new_with_stream(stream);
                GMimeMessage* gm = g_mime_parser_construct_message(parser, nullptr);
                ASSERT_NE(gm, nullptr);
                // The leaves are copied out before the message is released, since the part
                // returned here still belongs to the message.
                gmime_decoded_leaves(g_mime_message_get_mime_part(gm), expected);
                g_object_unref(gm);
                g_object_unref(parser);
                g_object_unref(stream);
                ASSERT_EQ(expected.size(), 4u);
                ParsedMessage parsed = parse(message);
                const std::vector<std::string> contents = list_raw_attachments(message);
                ASSERT_EQ(parsed.attachments.size(), 3u);
                ASSERT_EQ(contents.size(), 3u);
                for (std::size_t k = 0; k < 3; ++k) {
                    // The first leaf is the text body, which is no attachment, so attachment k is
                    // leaf k + 1. The third attachment is marked 8bit and shows that bytes that
                    // look encoded are left alone when the part does not say they are.
                    EXPECT_EQ(contents[k], expected[k + 1]) << k;
                    EXPECT_EQ(parsed.attachments[k].size, expected[k + 1].size()) << k;
                }
            }
        }
    }
}

TEST(MimeParse, DateZoneOwnNamesAndDispositions) {
    // The offset is signed minutes: +0800 is 8 * 60 = 480, and -0230 is -(2 * 60 + 30) = -150,
    // with the sign covering the minutes as well. A zone of +0000 gives 0, which is kept apart
    // from a message without a date.
    struct Row {
        const char* date;
        std::optional<int> offset;
    } dates[] = {
        {"Date: Wed, 1 May 2024 09:30:00 +0800\n", 480},
        {"Date: Wed, 1 May 2024 09:30:00 +0000\n", 0},
        {"Date: Mon, 4 Mar 2024 23:30:00 -0230\n", -150},
        {"", std::nullopt},
    };
    for (const Row& row : dates) {
        SCOPED_TRACE(row.date);
        ParsedMessage m = parse(crlf(std::string("From: a@b.c\n") + row.date + "\nbody\n"));
        EXPECT_EQ(m.date_offset_minutes, row.offset);
    }

    ParsedMessage m =
        parse(crlf("From: a@b.c\nContent-Type: multipart/mixed; boundary=b\n\n"
                   "--b\nContent-Type: text/plain\n\nbody\n"
                   "--b\nContent-Type: text/plain; name=n.txt\nContent-Disposition: INLINE\n\nx\n"
                   "--b\nContent-Type: image/png\nContent-Disposition: inline\n\nx\n"
                   "--b\nContent-Disposition: attachment; filename=f.bin\n\nx\n"
                   "--b\nContent-Type: application/pdf\n\nx\n"
                   "--b--\n"));
    // Everything after the body text is listed here: a text part marked inline but with a name, an
    // inline image, a part without a type, and a PDF without any disposition.
    ASSERT_EQ(m.attachments.size(), 4u);
    EXPECT_TRUE(m.attachments[0].has_own_filename);
    EXPECT_EQ(m.attachments[0].disposition, "inline");
    EXPECT_FALSE(m.attachments[1].has_own_filename);
    EXPECT_EQ(m.attachments[1].disposition, "inline");
    EXPECT_TRUE(m.attachments[1].has_content_type);
    EXPECT_TRUE(m.attachments[2].has_own_filename);
    EXPECT_EQ(m.attachments[2].disposition, "attachment");
    // This tells whether the part itself named a type. It is false here although content_type
    // would still be filled with a default, as the test above shows for a similar part.
    EXPECT_FALSE(m.attachments[2].has_content_type);
    EXPECT_FALSE(m.attachments[3].has_own_filename);
    EXPECT_EQ(m.attachments[3].disposition, std::nullopt);
}

TEST(MimeParse, BodyPreview) {
    std::string long_text;
    for (int i = 0; i < 30; ++i) long_text += "word5678\n\n";  // 300 characters
    std::string preview = make_body_preview(long_text);
    // A run of white space becomes one blank, so each word takes nine characters. Twenty-two words
    // with their blanks make 198, and the preview ends with "wo", the first two letters of the
    // next word.
    EXPECT_EQ(preview.size(), 200u);
    EXPECT_EQ(preview.substr(0, 18), "word5678 word5678 ");
    EXPECT_EQ(preview.find('\n'), std::string::npos);
    EXPECT_NE(preview.back(), ' ');
    // The ideographic space and the no-break space count as white space too, and blanks at both
    // ends are dropped.
    EXPECT_EQ(make_body_preview(" \u3000 a\u00a0\tb \n"), "a b");
    std::string cjk;
    for (int i = 0; i < 250; ++i) cjk += "字";
    // The bound counts characters: 200 of them at three bytes each make 600 bytes.
    EXPECT_EQ(make_body_preview(cjk).size(), 200u * 3);
    EXPECT_EQ(make_body_preview(""), "");
}

// The preview as it was made character by character through the decoder and the character
// database, against which the ASCII shortcut is held.
std::string preview_by_characters(std::string_view text) {
    std::string out;
    std::size_t count = 0;
    std::size_t pos = 0;
    bool pending_blank = false;
    while (pos < text.size() && count < 200) {
        char32_t cp = utf8_next(text, pos);
        if (is_unicode_space(cp)) {
            // A blank is only remembered here and written when another character follows, so a run
            // gives one blank and a run at the end gives none. While out is empty nothing is
            // remembered, which drops leading blanks.
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) {
            out += ' ';
            // The blank counts towards the 200. After 199 letters it becomes the 200th character,
            // the loop stops, and the trimming below leaves 199. After 198 letters there is still
            // room for the blank and one more character.
            if (++count == 200) break;
        }
        pending_blank = false;
        utf8_append(out, cp);
        ++count;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

TEST(MimeParse, BodyPreviewReadsAsciiAsTheCharacterDatabaseDoes) {
    std::string every_ascii;
    for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
    std::vector<std::string> texts = {every_ascii, every_ascii + every_ascii + every_ascii,
                                      "\x1c\x1d\x1e\x1f" "a\x0b\x0c\r" "b\x85" "c\xc2\x85" "d",
                                      "a\xff\xfe b\xe3\x80\x80\x80" "c", "\xe5\xad\x97 x \xe5\xad\x97"};
    // A blank, ASCII or not, on each side of the 200th character.
    for (std::string_view blank : {" ", "\t\n", "\xe3\x80\x80", "\xc2\xa0"}) {
        for (std::size_t before : {198u, 199u, 200u, 201u}) {
            texts.push_back(std::string(before, 'w') + std::string(blank) + "tail");
            // The same lengths with one three-byte character in the middle: for 199 that is 99
            // letters, the character and 99 more. Bytes and characters then differ, so a shortcut
            // that counts bytes as characters gives a different preview.
            texts.push_back(std::string(before / 2, 'w') + "\xe5\xad\x97" +
                            std::string(before - before / 2 - 1, 'v') + std::string(blank) + "end");
        }
    }
    for (const std::string& text : texts) {
        EXPECT_EQ(make_body_preview(text), preview_by_characters(text)) << text.size();
    }
}

// --- Bounds -----------------------------------------------------------------------------------

TEST(MimeParseBounds, RejectsMessagesOverTheSizeBound) {
    // The body alone fills the bound, so the header lines take the message over it. The raw view
    // must keep to the same bound and return nothing.
    std::string raw = "From: a@b.c\r\n\r\n" + std::string(kMaxMessageBytes, 'a');
    EXPECT_FALSE(parse_message(raw).has_value());
    EXPECT_TRUE(list_raw_attachments(raw).empty());
}

TEST(MimeParseBounds, CutsBeforeTooManyHeaderFieldsOrBoundaries) {
    std::string many_fields = "Subject: kept\n";
    for (std::size_t i = 0; i < kMaxHeaderFields + 50; ++i) many_fields += "X-A: b\n";
    many_fields += "\nbody\n";
    std::size_t cut = bounded_message_length(many_fields);
    EXPECT_LT(cut, many_fields.size());
    // The cut falls at the end of a line, after exactly kMaxHeaderFields of them. The Subject line
    // is the first of these, so it survives the cut.
    EXPECT_EQ(std::count(many_fields.begin(),
                         many_fields.begin() + static_cast<std::ptrdiff_t>(cut), '\n'),
              static_cast<std::ptrdiff_t>(kMaxHeaderFields));
    EXPECT_EQ(parse(many_fields).subject, "kept");

    std::string many_parts = "Content-Type: multipart/mixed; boundary=b\n\n";
    for (std::size_t i = 0; i < kMaxBoundaryLines + 10; ++i) many_parts += "--b\n\n";
    EXPECT_LT(bounded_message_length(many_parts), many_parts.size());

    // The value alone is as long as the bound, so the name in front takes the field over it. The
    // cut goes before the field that is too long, and as it is the first one, nothing remains.
    std::string long_field = "Subject: " + std::string(kMaxHeaderFieldBytes, 'x') + "\n\nbody\n";
    EXPECT_EQ(bounded_message_length(long_field), 0u);

    std::string folded = "To: a@b.c\n";
    // Each continuation line has nine bytes, so an eighth of the bound in lines adds up to more
    // than the bound, although each line is short. The length is thus taken over the whole folded
    // field.
    for (std::size_t i = 0; i < kMaxHeaderFieldBytes / 8; ++i) folded += " x@b.cc,\n";
    EXPECT_EQ(bounded_message_length(folded), 0u);

    std::string ordinary = read_file(kMimeParseFixtures / "mail" / "alternative_gbk.eml");
    // A message within all the bounds is not cut: the length returned is its full size.
    EXPECT_EQ(bounded_message_length(ordinary), ordinary.size());
}

TEST(MimeParseBounds, HostileStructuresParseWithoutCrashing) {
    std::string deep_messages;
    // Every level consists of one header field and an empty line, and opens another message. Only
    // the return of a result is checked here, not what the text holds.
    for (int i = 0; i < 50000; ++i) deep_messages += "Content-Type: message/rfc822\n\n";
    deep_messages += "Subject: inner\n\nbody\n";
    EXPECT_TRUE(parse_message(deep_messages).has_value());

    std::string deep_multiparts = "From: a@b.c\n";
    // Each level has its own boundary and none is closed, so the leaf lies 5000 multiparts deep.
    // The parse succeeds all the same, and the leaf's text is simply left out.
    for (int i = 0; i < 5000; ++i) {
        deep_multiparts += "Content-Type: multipart/mixed; boundary=b" + std::to_string(i) +
                           "\n\n--b" + std::to_string(i) + "\n";
    }
    deep_multiparts += "Content-Type: text/plain\n\nleaf\n";
    auto parsed = parse_message(deep_multiparts);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_TRUE(parsed->text.empty());  // deeper than the structure bound

    std::string wide = "From: a@b.c\nContent-Type: multipart/mixed; boundary=b\n\n";
    for (std::size_t i = 0; i < kMaxParts + 100; ++i)
        wide += "--b\nContent-Type: application/x-y\n\nz\n";
    wide += "--b--\n";
    parsed = parse_message(wide);
    ASSERT_TRUE(parsed.has_value());
    // The surplus parts are dropped without refusing the message. The count is exactly the bound,
    // so the enclosing multipart does not use up one of the places.
    EXPECT_EQ(parsed->attachments.size(), kMaxParts);
}

}  // namespace
}  // namespace corvane
