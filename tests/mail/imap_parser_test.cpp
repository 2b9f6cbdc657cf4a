/*
 * Feeds IMAP server text to parse_imap_response and ImapResponseReader and checks what they accept
 * and what they refuse. The parser tests hand over one whole response at a time and look at the
 * fields of the result, mostly through parse_ok. The reader tests put a callback in place of the
 * network, so the reader has to join pieces, count literal bytes and stop at its limits. What
 * read_response returns is a complete response with its line endings, the same form the parser
 * takes.
 */
#include "mail/imap_parser.h"

#include <gtest/gtest.h>

namespace corvane::imap {
namespace {

// A refused input is recorded as a non-fatal failure, and the default response returned in its
// place lets the caller's remaining checks run instead of reading an empty result.
ImapResponse parse_ok(std::string_view raw) {
    auto parsed = parse_imap_response(raw);
    EXPECT_TRUE(parsed.has_value()) << raw << ": " << (parsed ? "" : parsed.error().message);
    return parsed ? *parsed : ImapResponse{};
}

TEST(ImapParser, StatusResponsesKeepCodeAndText) {
    auto tagged = parse_ok("a7 no [AUTHENTICATIONFAILED] Authentication failed.\r\n");
    EXPECT_EQ(tagged.kind, ResponseKind::tagged);
    EXPECT_EQ(tagged.tag, "a7");
    EXPECT_EQ(tagged.status, "NO");
    EXPECT_EQ(tagged.code, "AUTHENTICATIONFAILED");
    EXPECT_EQ(tagged.text, "Authentication failed.");

    auto code = parse_ok("* OK [UIDVALIDITY 1700000001] UIDs valid\r\n");
    EXPECT_EQ(code.kind, ResponseKind::untagged);
    EXPECT_EQ(code.status, "OK");
    EXPECT_EQ(code.code, "UIDVALIDITY");
    EXPECT_EQ(code.code_args, "1700000001");

    auto flags = parse_ok("* OK [PERMANENTFLAGS (\\Seen \\*)] Limited\r\n");
    EXPECT_EQ(flags.code, "PERMANENTFLAGS");
    EXPECT_EQ(flags.code_args, "(\\Seen \\*)");

    auto cont = parse_ok("+ idling\r\n");
    EXPECT_EQ(cont.kind, ResponseKind::continuation);
    EXPECT_EQ(cont.text, "idling");
    EXPECT_EQ(parse_ok("+\r\n").kind, ResponseKind::continuation);

    EXPECT_EQ(parse_ok("* BYE shutting down\n").status, "BYE");  // bare LF accepted
}

TEST(ImapParser, FetchWithLiteralQuotedAndNil) {
    // The literal's {12} counts the bytes after its line break: hello, CR, LF and there make 5 + 2
    // + 5. The CRLF inside it is data, so ENVELOPE still belongs to the same list.
    const std::string raw =
        "* 12 FETCH (UID 40 FLAGS (\\Seen $Junk) INTERNALDATE \"17-Jul-1996 02:44:25 -0700\" "
        "BODY[] {12}\r\nhello\r\nthere ENVELOPE NIL)\r\n";
    auto r = parse_ok(raw);
    EXPECT_EQ(r.number, 12u);
    EXPECT_EQ(r.name, "FETCH");
    ASSERT_EQ(r.values.size(), 1u);
    const auto& items = r.values[0].items;
    ASSERT_EQ(items.size(), 10u);
    EXPECT_EQ(items[1].as_number(), 40u);
    EXPECT_EQ(items[3].items[0].text, "\\Seen");
    EXPECT_EQ(items[5].kind, ImapValue::Kind::string);
    EXPECT_EQ(items[5].text, "17-Jul-1996 02:44:25 -0700");
    EXPECT_EQ(items[6].text, "BODY[]");
    EXPECT_EQ(items[7].text, "hello\r\nthere");
    EXPECT_EQ(items[9].kind, ImapValue::Kind::nil);
}

TEST(ImapParser, DataResponses) {
    auto search = parse_ok("* SEARCH 3 1 2\r\n");
    EXPECT_EQ(search.name, "SEARCH");
    ASSERT_EQ(search.values.size(), 3u);
    EXPECT_EQ(search.values[0].as_number(), 3u);
    EXPECT_TRUE(parse_ok("* SEARCH\r\n").values.empty());

    auto list = parse_ok("* LIST (\\HasNoChildren \\Trash) \"/\" \"Deleted \\\"Items\\\"\"\r\n");
    EXPECT_EQ(list.name, "LIST");
    ASSERT_EQ(list.values.size(), 3u);
    EXPECT_EQ(list.values[0].items[1].text, "\\Trash");
    EXPECT_EQ(list.values[2].text, "Deleted \"Items\"");

    auto caps = parse_ok("* CAPABILITY IMAP4rev1 IDLE \r\n");  // trailing blank tolerated
    EXPECT_EQ(caps.values.size(), 2u);
    // The blanks and parentheses inside the brackets are part of the item name, so the list has
    // the name at 0 and the empty {0} literal at 1.
    auto section = parse_ok("* 1 FETCH (BODY[HEADER.FIELDS (FROM TO)] {0}\r\n)\r\n");
    EXPECT_EQ(section.values[0].items[0].text, "BODY[HEADER.FIELDS (FROM TO)]");
    EXPECT_EQ(section.values[0].items[1].text, "");
}

TEST(ImapParser, RefusesMalformedInput) {
    // Among the rows, {10} promises ten bytes where only eight follow, 99999999999 does not fit in
    // 32 bits, and the brackets, quotes and parentheses left open never find their end.
    const char* rows[] = {
        "",
        "\r\n",
        "a1 MAYBE fine\r\n",
        "* 99999999999 EXISTS\r\n",
        "* 5\r\n",
        "* LIST (\\Noselect \"/\" x\r\n",
        "* LIST \"unterminated\r\n",
        "* 1 FETCH (BODY[] {10}\r\nshort)\r\n",
        "* 1 FETCH (BODY[ {3}\r\n",
        "* X )\r\n",
        "* X {abc}\r\n",
    };
    for (const char* raw : rows) EXPECT_FALSE(parse_imap_response(raw).has_value()) << raw;

    std::string deep = "* X ";
    for (int i = 0; i < 100; ++i) deep += "(";
    EXPECT_FALSE(parse_imap_response(deep + "\r\n").has_value());
}

struct MemorySource {
    std::string data;
    std::size_t position = 0;
    std::size_t step = 3;  // hands out a few bytes at a time, to cross buffer edges
    Result<std::size_t> operator()(char* buffer, std::size_t size) {
        // Once position reaches the end this is 0, which the reader takes as a closed connection.
        const std::size_t n = std::min({size, step, data.size() - position});
        std::copy_n(data.data() + position, n, buffer);
        position += n;
        return n;
    }
};

TEST(ImapResponseReader, FramesLiteralsAndStopsAtLimits) {
    auto source = std::make_shared<MemorySource>();
    source->data = "* 1 FETCH (BODY[] {5}\r\nab\r\nc UID 7)\r\na1 OK done\r\n";
    // The lambda shares the source by pointer, so the read position survives copies of the
    // callback.
    ImapResponseReader reader([source](char* b, std::size_t n) { return (*source)(b, n); });
    auto first = reader.read_response();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "* 1 FETCH (BODY[] {5}\r\nab\r\nc UID 7)\r\n");
    auto second = reader.read_response();
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, "a1 OK done\r\n");
    auto end = reader.read_response();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error().message, kConnectionClosedText);

    ImapLimits small;
    small.max_line = 32;
    small.max_literal = 8;
    // The second input's first line has 23 bytes and fits in 32, so its refusal comes from the
    // literal: 9 bytes against a limit of 8.
    const char* too_long[] = {"* OK this line is longer than thirty-two bytes\r\n",
                              "* 1 FETCH (BODY[] {9}\r\n123456789)\r\n",
                              "* 1 FETCH (BODY[] {99999999999}\r\n"};
    for (const char* data : too_long) {
        auto s = std::make_shared<MemorySource>(MemorySource{data, 0, 64});
        ImapResponseReader limited([s](char* b, std::size_t n) { return (*s)(b, n); }, small);
        auto r = limited.read_response();
        ASSERT_FALSE(r) << data;
        EXPECT_EQ(r.error().message, "服务器的回应太长") << data;
    }
}

TEST(ImapResponseReader, FailedReadMidResponseLosesNothing) {
    const std::string data = "* 1 FETCH (BODY[] {6}\r\nab\r\ncd)\r\n";
    std::size_t position = 0;
    int calls = 0;
    ImapResponseReader reader([&](char* buffer, std::size_t size) -> Result<std::size_t> {
        // The first two calls hand over at most 9 bytes each, so at most 18 of the 32 are with the
        // reader when the third fails. The failing call leaves position alone.
        if (++calls == 3) return fail("读取超时");  // a time-out inside the literal
        const std::size_t n = std::min<std::size_t>({size, 9, data.size() - position});
        std::copy_n(data.data() + position, n, buffer);
        position += n;
        return n;
    });
    auto first = reader.read_response();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "读取超时");
    // The source never repeats bytes, so the full text can only come back if the reader kept what
    // it had before the error.
    auto again = reader.read_response();
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(*again, data);
}

}  // namespace
}  // namespace corvane::imap
