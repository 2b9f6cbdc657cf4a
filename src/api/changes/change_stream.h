// The reader of the gateway's change feed: a server-sent event stream cut into lines and events.
// Bytes arrive in pieces of any size (as the HTTP library hands them over); each complete event's
// data goes to the caller at once. One reader per stream, used by one thread.
//
// Lines end at a line feed; one carriage return before it, and one more before that, are
// dropped. A line that is not valid UTF-8 fails the read. An empty line ends an event: its data
// lines joined by "\n" are handed on, an event without data lines hands on nothing. Lines
// starting with ":" are comments. Other lines are "field:value" (one blank after the colon
// dropped; no colon: the whole line is the field, the value empty); "data" adds a data line,
// other fields ("event" among them: events are handed on whatever their name) are ignored.
// At the end of the stream a last line without its line feed is still read, and an event not
// closed by an empty line is dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace corvane {

// Receives one event's data; false stops the reading (the receiver is gone).
using ChangeEventSink = std::function<bool(std::string data)>;

// Why a read stopped early.
enum class ChangeStreamStop { none, receiver_gone, bad_line };

class ChangeStreamReader {
public:
    // A line, or an event's data, beyond this many bytes fails the read as a bad line: a peer
    // that never ends a line must not grow the client's memory for the whole life of a stream.
    static constexpr std::size_t kMaxPendingBytes = 8u << 20;

    explicit ChangeStreamReader(ChangeEventSink sink) : sink_(std::move(sink)) {}

    // Reads one piece of the stream. After a stop every later call stops at once the same way.
    ChangeStreamStop feed(std::string_view bytes);
    // The stream ended: reads a last unterminated line, drops an unclosed event.
    ChangeStreamStop finish();

    // The text of a stop for the log ("已退出", the bad line's reason); empty for none.
    std::string stop_reason() const;

private:
    // `checked`: the line is already known to be valid UTF-8.
    ChangeStreamStop line(std::string_view text, bool checked);

    ChangeEventSink sink_;
    std::string partial_;  // the start of a line whose line feed has not come yet
    std::string data_;  // the data lines so far, joined by "\n"
    bool has_data_ = false;
    ChangeStreamStop stopped_ = ChangeStreamStop::none;
    std::string bad_line_reason_;
};

}  // namespace corvane
