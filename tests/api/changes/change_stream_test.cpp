/*
 * Feeds server-sent event text to a ChangeStreamReader and checks which data reaches its callback
 * and why it stops. read_stream() does this for a whole stream: it feeds pieces until the reader
 * stops, and calls finish() only if it didn't. The table runs each stream in several piece sizes,
 * because a network read can end anywhere and the outcome must not depend on it. The remaining
 * tests cover a receiver that has gone and a line or event that never ends.
 */
#include "api/changes/change_stream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

struct Read {
    std::vector<std::string> events;
    ChangeStreamStop stop = ChangeStreamStop::none;
};

// The stream fed in pieces of `piece` bytes (0: all at once), then ended.
Read read_stream(std::string_view stream, std::size_t piece = 0) {
    Read out;
    ChangeStreamReader reader([&](std::string data) {
        out.events.push_back(std::move(data));
        return true;
    });
    // At least 1, so an empty stream can't produce a step of zero.
    const std::size_t step = piece == 0 ? std::max<std::size_t>(stream.size(), 1) : piece;
    // substr shortens the last piece by itself: 7 bytes in pieces of 3 are fed as 3, 3 and 1.
    for (std::size_t at = 0; at < stream.size() && out.stop == ChangeStreamStop::none; at += step)
        out.stop = reader.feed(stream.substr(at, step));
    if (out.stop == ChangeStreamStop::none) out.stop = reader.finish();
    return out;
}

using Events = std::vector<std::string>;

TEST(ChangeStream, LinesFieldsAndEvents) {
    struct Case {
        const char* what;
        std::string stream;
        Events events;
        ChangeStreamStop stop = ChangeStreamStop::none;
    };
    // In the bad_line rows the event before the bad line is still delivered and nothing after it
    // is.
    const Case cases[] = {
        {"one event", "data: {\"entity\":\"works\"}\n\n", {"{\"entity\":\"works\"}"}},
        {"a blank after the colon is dropped, only one", "data:a\n\ndata: a\n\ndata:  a\n\n",
         {"a", "a", " a"}},
        {"a bare field name is an empty data line", "data\n\n", {""}},
        {"two data lines joined by a line feed", "data: a\ndata: b\n\n", {"a\nb"}},
        {"CRLF and a second CR dropped", "data: a\r\n\r\ndata: b\r\r\n\r\n", {"a", "b"}},
        {"a third CR stays", "data: a\r\r\r\n\n", {"a\r"}},
        {"a bare CR ends no line", "data: a\rdata: b\n\n", {"a\rdata: b"}},
        {"comments and other fields are ignored", ": hello\nid: 7\nretry: 10\ndata: x\n\n", {"x"}},
        {"events are forwarded whatever their name", "event: ping\ndata: p\n\n", {"p"}},
        {"an event name alone sends nothing", "event: ping\n\n", {}},
        {"data lines without an empty line send nothing", "data: a\ndata: b\n", {}},
        {"an unterminated last line still closes nothing", "data: a\n\ndata: b", {"a"}},
        {"an empty line after a last unterminated data line", "data: a\n\n\n\n", {"a"}},
        {"a colon in the value stays", "data: a:b\n\n", {"a:b"}},
        {"a field with a colon first is a comment", ":data: a\n\n", {}},
        {"invalid UTF-8 is a read failure", "data: a\n\ndata: \xff\n\ndata: c\n\n", {"a"},
         ChangeStreamStop::bad_line},
        {"a sequence cut short by a line feed is a read failure",
         "data: a\n\ndata: \xe6\x96\ndata: \xb0\n\n", {"a"}, ChangeStreamStop::bad_line},
        {"non-ASCII text passes", "data: 新工作\n\n", {"新工作"}},
    };
    for (const Case& c : cases) {
        // Single bytes split CRLF pairs and the three-byte characters of 新工作, so a character that
        // is merely incomplete so far must not count as invalid.
        for (std::size_t piece : {0, 1, 2, 3, 7}) {
            const Read got = read_stream(c.stream, piece);
            EXPECT_EQ(got.events, c.events) << c.what << " in pieces of " << piece;
            EXPECT_EQ(got.stop, c.stop) << c.what << " in pieces of " << piece;
        }
    }
}

TEST(ChangeStream, StopsWhenTheReceiverIsGoneAndStaysStopped) {
    int taken = 0;
    // True for the first event, false for the second. The third is already in the same piece but
    // must not be delivered, so taken stays at 2.
    ChangeStreamReader reader([&](std::string) { return ++taken < 2; });
    EXPECT_EQ(reader.feed("data: 1\n\ndata: 2\n\ndata: 3\n\n"), ChangeStreamStop::receiver_gone);
    EXPECT_EQ(taken, 2);
    EXPECT_EQ(reader.stop_reason(), "已退出");
    EXPECT_EQ(reader.feed("data: 4\n\n"), ChangeStreamStop::receiver_gone);
    EXPECT_EQ(reader.finish(), ChangeStreamStop::receiver_gone);
    EXPECT_EQ(taken, 2);
}

TEST(ChangeStream, AnEndlessLineIsRefusedBeforeItExhaustsMemory) {
    ChangeStreamReader reader([](std::string) { return true; });
    const std::string chunk(8192, 'a');
    ChangeStreamStop stop = ChangeStreamStop::none;
    std::size_t fed = 0;
    // The bound lets the input pass the limit and then ends the loop, so a reader that never
    // refuses fails the test and doesn't hang it.
    while (stop == ChangeStreamStop::none && fed <= ChangeStreamReader::kMaxPendingBytes + chunk.size()) {
        stop = reader.feed(chunk);
        fed += chunk.size();
    }
    EXPECT_EQ(stop, ChangeStreamStop::bad_line);
    EXPECT_FALSE(reader.stop_reason().empty());

    // Many short data lines of one event count together.
    ChangeStreamReader many([](std::string) { return true; });
    // Each line is complete, 1007 bytes long, but no empty line closes the event, so its data
    // keeps growing, up to about 10 MB in this loop.
    const std::string line = "data: " + std::string(1000, 'b') + "\n";
    stop = ChangeStreamStop::none;
    for (std::size_t i = 0; i < 10'000 && stop == ChangeStreamStop::none; ++i) stop = many.feed(line);
    EXPECT_EQ(stop, ChangeStreamStop::bad_line);
}

}  // namespace
}  // namespace corvane
