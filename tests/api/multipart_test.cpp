/*
 * Checks that a raw multipart/form-data body is split into text fields and files, and that content
 * outside the accepted syntax or bounds ends in one uniform 400. The helpers build a request and
 * glue parts together around a fixed boundary; the tests hand the result to the parser and inspect
 * either the form or the error. A valid body is a run of parts followed by the closing delimiter,
 * and the malformed ones leave out or bend a piece of that. The last test starts from a parsed
 * form and looks up files and fields by name.
 */
#include "api/multipart.h"

#include <gtest/gtest.h>

#include <string>

namespace corvane {
namespace {

// A nullopt content type gives a request with none at all, which is a separate case from an empty
// string; the refusal test tries both.
ApiRequest post(std::optional<std::string> content_type, std::string body) {
    ApiRequest request;
    request.method = "POST";
    request.content_type = std::move(content_type);
    request.body = std::move(body);
    return request;
}

// The helpers below write the delimiter out literally instead of taking it from this string, so a
// change of boundary has to be made in both places.
constexpr const char* kType = "multipart/form-data; boundary=XyZ";

// One part with CRLF line ends: its header lines, a blank line, the content.
std::string multipart_part(const std::string& headers, const std::string& content) {
    // The headers argument must bring the CRLF of each of its lines; the CRLF added after it is
    // the blank line. The CRLF after the content belongs to the delimiter that follows, so a part
    // is complete only once another part or kMultipartClose is appended.
    return "--XyZ\r\n" + headers + "\r\n" + content + "\r\n";
}
std::string multipart_text_part(const std::string& name, const std::string& content) {
    return multipart_part("Content-Disposition: form-data; name=\"" + name + "\"\r\n", content);
}
const std::string kMultipartClose = "--XyZ--\r\n";

// Every refusal must look the same to the client: status 400, one message, no code and no request
// id. The first check is an ASSERT because error() may not be read on a result that holds a value;
// it leaves this helper only, and the calling test goes on.
void expect_malformed(const tl::expected<MultipartForm, ApiError>& result, const std::string& why) {
    ASSERT_FALSE(result.has_value()) << why;
    EXPECT_EQ(result.error().status, 400) << why;
    EXPECT_EQ(result.error().message, "请求格式不对") << why;
    EXPECT_FALSE(result.error().code.has_value());
    EXPECT_FALSE(result.error().request_id.has_value());
}

// Only the media type decides here, compared without regard to case and from the very first
// character, so a leading blank fails. A missing boundary still counts as multipart; the refusal
// comes later, when the body is read.
TEST(Multipart, RecognisesFormDataInAnyCase) {
    const struct {
        std::optional<std::string> type;
        bool multipart;
    } rows[] = {
        {"Multipart/Form-Data; boundary=abc", true},
        {"multipart/form-data", true},
        {"MULTIPART/FORM-DATA;boundary=x", true},
        {"multipart/mixed; boundary=abc", false},
        {"multipart/form", false},
        {" multipart/form-data", false},
        {"application/json", false},
        {std::nullopt, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(is_multipart_request(post(row.type, "")), row.multipart)
            << row.type.value_or("(none)");
}

// Fields and files land in two separate lists, each in body order, and repeated names are kept:
// both "to" parts survive as two entries. A part with no Content-Disposition becomes a text field
// with an empty name. A filename parameter makes a part a file even when its value is empty.
TEST(Multipart, SplitsFieldsAndFilesInBodyOrder) {
    // The explicit length keeps the bytes after the embedded NUL, where a plain literal would
    // stop. The boundary text occurs twice in the middle of a line and must stay data. The value
    // ends in its own CRLF, which must survive because only the last line break before a delimiter
    // is taken off.
    const std::string binary("\x89PNG\r\n\x1a\n\0--XyZ x--XyZ\r\n-", 23);
    const std::string body =
        "preamble to ignore\r\n" + multipart_text_part("to", "a@example.com") +
        multipart_part(
            "Content-Disposition: form-data; name=\"files\"; filename=\"报告 2024.pdf\"\r\n"
            "Content-Type: application/pdf\r\n",
            "%PDF-1.7") +
        multipart_text_part("to", "b@example.com") +
        multipart_part(
            "content-disposition: form-data; name=\"image\"; filename=\"a.png\"\r\n"
            "content-type: image/png; name=x\r\n",
            binary) +
        multipart_part("Content-Disposition: form-data; name=\"empty\"; filename=\"\"\r\n", "") +
        multipart_part("X-Other: 1\r\n", "no disposition") + multipart_text_part("blank", "") +
        kMultipartClose + "epilogue to ignore";
    const auto form = read_multipart_body(post(kType, body));
    // The streamed error() is evaluated only when the assertion fails, which is the only time the
    // result holds an error.
    ASSERT_TRUE(form.has_value()) << form.error().message;

    using Fields = std::vector<std::pair<std::string, std::string>>;
    // Comparing whole vectors checks count, order and content together, so a file that leaked into
    // the fields would fail here too.
    EXPECT_EQ(form->fields, (Fields{{"to", "a@example.com"},
                                    {"to", "b@example.com"},
                                    {"", "no disposition"},
                                    {"blank", ""}}));
    ASSERT_EQ(form->files.size(), 3u);
    EXPECT_EQ(form->files[0].name, "files");
    EXPECT_EQ(form->files[0].file_name, "报告 2024.pdf");
    EXPECT_EQ(form->files[0].content_type, "application/pdf");
    EXPECT_EQ(form->files[0].bytes, "%PDF-1.7");
    // The part's content type is kept with its parameters, and the lower-case header names of this
    // part are recognised as well.
    EXPECT_EQ(form->files[1].content_type, "image/png; name=x");
    EXPECT_EQ(form->files[1].bytes, binary);
    EXPECT_EQ(form->files[2].name, "empty");
    EXPECT_EQ(form->files[2].file_name, "");
    // A file part that states no type gets this default.
    EXPECT_EQ(form->files[2].content_type, "application/octet-stream");
    EXPECT_EQ(form->files[2].bytes, "");
}

// Text parts come out as UTF-8 whatever they were sent in. The charset name is matched in any
// case, quoted or not, and a byte order mark wins over it: FF FE makes the fourth row UTF-16
// although it declares gbk. An unknown charset or an unreadable media type falls back to UTF-8,
// and a byte that is invalid there becomes U+FFFD instead of failing the form.
TEST(Multipart, TextPartsAreDecodedByTheirCharset) {
    const struct {
        const char* content_type;  // of the part; nullptr for none
        std::string bytes;
        const char* text;
    } rows[] = {
        {"text/plain; charset=gbk", "\xC4\xE3\xBA\xC3", "你好"},
        {"text/plain; charset=\"GBK\"", "\xC4\xE3\xBA\xC3", "你好"},
        {"text/plain; charset=no-such-thing", "中文", "中文"},
        {"text/plain; charset=gbk", std::string("\xFF\xFEh\0i\0", 6), "hi"},
        {"text/plain; charset=latin1", "caf\xE9", "café"},
        {nullptr, "\xE4\xB8\xAD\xFF", "中\uFFFD"},
        {"not a media type", "\xE4\xB8\xAD", "中"},
    };
    for (const auto& row : rows) {
        std::string headers = "Content-Disposition: form-data; name=\"t\"\r\n";
        // A null content type leaves the header out altogether, which is not the same case as a
        // header that cannot be parsed.
        if (row.content_type) headers += std::string("Content-Type: ") + row.content_type + "\r\n";
        const auto form =
            read_multipart_body(post(kType, multipart_part(headers, row.bytes) + kMultipartClose));
        ASSERT_TRUE(form.has_value()) << row.text;
        ASSERT_EQ(form->fields.size(), 1u);
        EXPECT_EQ(form->fields[0].second, row.text);
    }
}

TEST(Multipart, AcceptsLineFeedsPaddingAndQuotedBoundaries) {
    // Bare line feeds and blanks after a boundary.
    const auto lf = read_multipart_body(
        post(kType,
             "--XyZ  \t\nContent-Disposition: form-data; name=a\n\n1\n--XyZ\n"
             "Content-Disposition: form-data; name=b; filename=C:\\dir\\x;y.txt\n\n2\n--XyZ--"));
    // The next body is the same except that the second part's name and filename are quoted, so the
    // quotes alone turn this refusal into a success.
    ASSERT_FALSE(lf.has_value());  // an unquoted filename cannot hold ";"

    const auto unix_lines = read_multipart_body(post(
        kType,
        "--XyZ  \t\nContent-Disposition: form-data; name=a\n\n1\n--XyZ\n"
        "Content-Disposition: form-data; name=\"b\"; filename=\"C:\\dir\\x;y.txt\"\n\n2\n--XyZ--"));
    ASSERT_TRUE(unix_lines.has_value());
    // at() throws on an empty list, so a missing field fails the test instead of reading out of
    // range.
    EXPECT_EQ(unix_lines->fields.at(0), (std::pair<std::string, std::string>{"a", "1"}));
    EXPECT_EQ(unix_lines->files.at(0).file_name, "C:\\dir\\x;y.txt");  // backslashes are data
    EXPECT_EQ(unix_lines->files.at(0).bytes, "2");

    // Quotes allow a blank and a colon inside the boundary, and boundary need not be the first
    // parameter. The body also ends right after the closing dashes, with no line break.
    const auto quoted = read_multipart_body(
        post("multipart/form-data; charset=utf-8; boundary=\"a b:c\"",
             "--a b:c\r\nContent-Disposition: form-data; name=\"q\"\r\n\r\nv\r\n--a b:c--"));
    ASSERT_TRUE(quoted.has_value());
    EXPECT_EQ(quoted->fields.at(0).second, "v");

    // The header block may end right at the next delimiter: an empty part.
    const auto tight = read_multipart_body(
        post(kType, "--XyZ\r\nContent-Disposition: form-data; name=\"e\"\r\n\r\n--XyZ--"));
    ASSERT_TRUE(tight.has_value());
    // The part is still reported, as a field with an empty value, and not dropped.
    EXPECT_EQ(tight->fields.at(0).second, "");
}

// A form with no parts is a valid, empty result as long as the closing delimiter is there. A body
// of zero bytes has no such delimiter and is refused in the malformed cases below.
TEST(Multipart, OnlyTheClosingBoundaryGivesEmptyLists) {
    for (const std::string body : {"--XyZ--", "--XyZ--\r\n", "preamble\r\n--XyZ--\r\nepilogue"}) {
        const auto form = read_multipart_body(post(kType, body));
        ASSERT_TRUE(form.has_value()) << body;
        EXPECT_TRUE(form->fields.empty());
        EXPECT_TRUE(form->files.empty());
    }
}

// A boundary must have 1 to 70 characters, must not end in a blank and may not hold a semicolon
// even when quoted. Rows that do name XyZ fail on the media type alone, which needs a type, a
// slash and a subtype without blanks.
TEST(Multipart, RefusesContentTypesWithoutAUsableBoundary) {
    const std::optional<std::string> rows[] = {
        std::nullopt,
        "multipart/form-data",
        "multipart/form-data; boundary=",
        "multipart/form-data; boundary=\"\"",
        "multipart/form-data; boundary=\"unterminated",
        "multipart/form-data; boundary",
        "multipart/form-data; boundary=" + std::string(71, 'a'),
        "multipart/form-data; boundary=\"ends with space \"",
        "multipart/form-data; boundary=\"semi;colon\"",
        "multipart; boundary=XyZ",
        "/form-data; boundary=XyZ",
        "multipart/form data; boundary=XyZ",
        "",
    };
    // This body is well formed for XyZ, so each refusal has to come from the content type.
    const std::string body = multipart_text_part("a", "1") + kMultipartClose;
    for (const auto& type : rows)
        expect_malformed(read_multipart_body(post(type, body)), type.value_or("(none)"));

    // The longest boundary there may be is fine.
    const std::string longest(70, 'b');
    const auto form = read_multipart_body(
        post("multipart/form-data; boundary=" + longest, "--" + longest + "--"));
    EXPECT_TRUE(form.has_value());
}

// A part counts only once a delimiter closes it, so a cut-off upload is refused as a whole and
// never yields half a file. A line that starts with the boundary must go on with padding and a
// line break, or with the closing dashes: "--XyZZ" at the start of a line is an error, while
// boundary text in mid-line is plain data.
TEST(Multipart, RefusesMalformedBodies) {
    const std::string good_headers = "Content-Disposition: form-data; name=\"a\"\r\n";
    const struct {
        const char* why;
        std::string body;
    } rows[] = {
        {"empty body", ""},
        {"no boundary at all", "just text"},
        {"other boundary", "--Other\r\n\r\nx\r\n--Other--"},
        {"ends inside the content", "--XyZ\r\n" + good_headers + "\r\nhalf a fi"},
        {"ends inside a file part",
         "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nbytes"},
        {"ends inside the headers", "--XyZ\r\nContent-Disposition: form-da"},
        {"ends before any headers", "--XyZ\r\n"},
        {"ends after a delimiter", multipart_text_part("a", "1") + "--XyZ"},
        {"junk after the boundary", "--XyZjunk\r\n" + good_headers + "\r\n1\r\n--XyZ--"},
        {"longer boundary in content",
         multipart_text_part("a", "1\r\n--XyZZ\r\n") + kMultipartClose},
        {"header without colon",
         multipart_part("Content-Disposition form-data\r\n", "1") + kMultipartClose},
        {"folded header", multipart_part(good_headers + " continued\r\n", "1") + kMultipartClose},
        {"bad header name",
         multipart_part("Content Disposition: form-data\r\n", "1") + kMultipartClose},
        {"parameter without value",
         multipart_part("Content-Disposition: form-data; name\r\n", "1") + kMultipartClose},
        {"unterminated quote",
         multipart_part("Content-Disposition: form-data; name=\"a\r\n", "1") + kMultipartClose},
        {"no disposition type",
         multipart_part("Content-Disposition: ; name=a\r\n", "1") + kMultipartClose},
    };
    for (const auto& row : rows)
        expect_malformed(read_multipart_body(post(kType, row.body)), row.why);
}

// Each bound is tried from both sides: the exact limit is accepted and one more is refused. The
// sizes are computed from the constants, so the test follows when a bound changes.
TEST(Multipart, RefusesBodiesPastTheBounds) {
    std::string parts;
    // The closing delimiter is left off so that the same string can serve at the limit and with
    // one more part appended.
    for (std::size_t i = 0; i < kMultipartMaxParts; ++i) parts += multipart_text_part("p", "v");
    const auto at_limit = read_multipart_body(post(kType, parts + kMultipartClose));
    ASSERT_TRUE(at_limit.has_value());
    EXPECT_EQ(at_limit->fields.size(), kMultipartMaxParts);
    expect_malformed(
        read_multipart_body(post(kType, parts + multipart_text_part("p", "v") + kMultipartClose)),
        "one part too many");

    const std::string disposition = "Content-Disposition: form-data; name=\"a\"\r\n";
    // The block counts its blank line: exactly at the bound is fine, one byte more is not.
    const std::size_t fixed = disposition.size() + std::string("X-Pad: \r\n\r\n").size();
    const std::string big_header =
        "X-Pad: " + std::string(kMultipartMaxHeaderBytes - fixed, 'x') + "\r\n";
    // Guards the arithmetic: the 2 is the blank line's CRLF, which multipart_part adds. With the
    // 42-byte disposition line, fixed is 42 + 11 = 53.
    ASSERT_EQ(disposition.size() + big_header.size() + 2, kMultipartMaxHeaderBytes);
    EXPECT_TRUE(read_multipart_body(
        post(kType, multipart_part(disposition + big_header, "1") + kMultipartClose)));
    // The extra "X" turns the name into "XX-Pad", still a valid header, so length is the only
    // thing that can be refused.
    expect_malformed(
        read_multipart_body(
            post(kType, multipart_part(disposition + "X" + big_header, "1") + kMultipartClose)),
        "header block too long");

    std::string many_headers = disposition;
    // Starts at 1 because the disposition line is already the first header. The repeated X-H lines
    // also show that duplicate header names are allowed.
    for (std::size_t i = 1; i < kMultipartMaxHeadersPerPart; ++i) many_headers += "X-H: 1\r\n";
    EXPECT_TRUE(
        read_multipart_body(post(kType, multipart_part(many_headers, "1") + kMultipartClose)));
    expect_malformed(
        read_multipart_body(
            post(kType, multipart_part(many_headers + "X-H: 1\r\n", "1") + kMultipartClose)),
        "too many headers");

    const std::string file_head =
        "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"big\"\r\n\r\n";
    const std::string tail = "\r\n" + kMultipartClose;
    std::string huge = file_head;
    // The body bound covers delimiters and headers too, so the file gets what is left after the
    // head and the 11-byte tail.
    huge.append(kMultipartMaxBodyBytes - file_head.size() - tail.size(), 'z');
    huge += tail;
    const auto at_body_limit = read_multipart_body(post(kType, huge));
    ASSERT_TRUE(at_body_limit.has_value());
    EXPECT_EQ(at_body_limit->files.at(0).bytes.size(),
              kMultipartMaxBodyBytes - file_head.size() - tail.size());
    // One more content byte puts the body exactly one over the bound without touching its
    // structure.
    huge.insert(file_head.size(), "z");
    expect_malformed(read_multipart_body(post(kType, std::move(huge))), "body too large");
}

// Field names are compared exactly, so "Image" is not "image", and files without bytes are
// skipped: of three "image" parts two remain, in body order. The text lookup returns the first of
// several values and does not see file parts, hence no result for "image".
TEST(Multipart, CollectsNonEmptyFilesOfOneFieldAndTheFirstTextField) {
    auto file = [](const std::string& name, const std::string& data) {
        return multipart_part(
            "Content-Disposition: form-data; name=\"" + name + "\"; filename=\"f\"\r\n", data);
    };
    auto form = read_multipart_body(
        post(kType, multipart_text_part("keep", "[1]") + file("image", "") + file("Image", "x") +
                        file("image", "a") + multipart_text_part("keep", "[2]") +
                        file("image", "b") + kMultipartClose));
    ASSERT_TRUE(form);
    auto files = collect_form_files(*form, "image");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0]->bytes, "a");
    EXPECT_EQ(files[1]->bytes, "b");
    EXPECT_TRUE(collect_form_files(*form, "other").empty());
    EXPECT_EQ(first_form_field(*form, "keep"), "[1]");
    EXPECT_FALSE(first_form_field(*form, "image"));
}

}  // namespace
}  // namespace corvane
