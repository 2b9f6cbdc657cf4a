/*
 * Checks that a GMime stream laid over two string views reads like their concatenation, and that
 * substreams of it do the same. One helper drains a stream from its current position, and the test
 * compares the result with the same range of a plain string. It then asks for each range's bytes
 * in place, expecting them only when the range does not cross the seam.
 */
#include "mail/mime_streams.h"

#include <gmime/gmime.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace corvane {
namespace {

std::string view_text(GMimeStream* stream, std::size_t chunk) {
    std::string out;
    std::string buf(chunk, '\0');
    while (!g_mime_stream_eos(stream)) {
        const ssize_t n = g_mime_stream_read(stream, buf.data(), buf.size());
        // Zero or a negative count ends the loop; a negative one must not reach the cast to size_t
        // below.
        if (n <= 0) break;
        out.append(buf.data(), static_cast<std::size_t>(n));
    }
    return out;
}

// A stream of two pieces reads as their concatenation in any read size, and its substreams
// read their range of it wherever the range lies; the bytes of a range come in place only when
// the range lies in one piece.
TEST(MimeStreams, TwoPiecesReadAsOne) {
    g_mime_init();
    const std::string head = "Subject: s\nFrom: a@b.c\n";
    const std::string tail = "\nbody line one\nbody line two\n";
    const std::string whole = head + tail;
    // head is 23 bytes, so a read of 23 ends on the seam, 24 crosses it by one byte, and 4096
    // exceeds all 52.
    for (std::size_t chunk : {1u, 2u, 7u, 23u, 24u, 4096u}) {
        std::unique_ptr<GMimeStream, GObjectUnref> stream(new_view_stream(head, tail));
        EXPECT_EQ(view_text(stream.get(), chunk), whole) << chunk;
        EXPECT_EQ(g_mime_stream_length(stream.get()), static_cast<gint64>(whole.size()));
    }
    std::unique_ptr<GMimeStream, GObjectUnref> stream(new_view_stream(head, tail));
    for (gint64 start = 0; start <= static_cast<gint64>(whole.size()); ++start) {
        for (gint64 end = start; end <= static_cast<gint64>(whole.size()); ++end) {
            std::unique_ptr<GMimeStream, GObjectUnref> sub(
                g_mime_stream_substream(stream.get(), start, end));
            const std::string expected = whole.substr(static_cast<std::size_t>(start),
                                                      static_cast<std::size_t>(end - start));
            EXPECT_EQ(view_text(sub.get(), 5), expected) << start << " " << end;
            std::optional<std::string_view> bytes = view_stream_bytes(sub.get());
            // 20..23 lies in head and 23..30 in tail, while 22..24 spans both. An empty range
            // counts as one piece at any position, 23..23 included.
            const bool one_piece = end <= static_cast<gint64>(head.size()) ||
                                   start >= static_cast<gint64>(head.size());
            ASSERT_EQ(bytes.has_value(), one_piece) << start << " " << end;
            if (bytes) {
                EXPECT_EQ(*bytes, expected);
            }
        }
    }
    // Offset 20 is three bytes before the seam, so the first read of 3 stops exactly there.
    EXPECT_EQ(g_mime_stream_seek(stream.get(), 20, GMIME_STREAM_SEEK_SET), 20);
    EXPECT_EQ(view_text(stream.get(), 3), whole.substr(20));
    std::unique_ptr<GMimeStream, GObjectUnref> one(new_view_stream(whole));
    EXPECT_EQ(view_stream_bytes(one.get()), std::string_view(whole));
    // GMime's own memory stream is not a view stream, so it yields no bytes.
    std::unique_ptr<GMimeStream, GObjectUnref> memory(g_mime_stream_mem_new());
    EXPECT_FALSE(view_stream_bytes(memory.get()).has_value());
}

}  // namespace
}  // namespace corvane
