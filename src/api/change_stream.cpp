/*
 * Cuts an event stream that arrives in arbitrary pieces into lines and hands the data of each
 * completed event to the sink. `feed` keeps an unfinished line in `partial_` for the next call,
 * `line` gathers fields until a blank line ends the event, and `finish` is called once the stream
 * has ended. The first stop is kept in `stopped_`, and later calls just return it.
 */
#include "api/change_stream.h"

#include <cstring>

#include "base/unicode.h"

namespace corvane {

ChangeStreamStop ChangeStreamReader::feed(std::string_view bytes) {
    if (stopped_ != ChangeStreamStop::none) return stopped_;
    while (!bytes.empty()) {
        const void* hit = std::memchr(bytes.data(), '\n', bytes.size());
        if (hit == nullptr) {
            if (partial_.size() + bytes.size() > kMaxPendingBytes) {
                bad_line_reason_ = "事件流的一行太长";
                return stopped_ = ChangeStreamStop::bad_line;
            }
            partial_.append(bytes);
            return stopped_;
        }
        const std::size_t end = static_cast<const char*>(hit) - bytes.data();
        ChangeStreamStop stop;
        if (partial_.empty()) {
            // The common case: the whole line lies in this piece and is read in place.
            stop = line(bytes.substr(0, end));
        } else {
            partial_.append(bytes.substr(0, end));
            // Moved out and cleared first, so the next line starts from an empty buffer whatever
            // `line` returns.
            std::string whole = std::move(partial_);
            partial_.clear();
            stop = line(whole);
        }
        if (stop != ChangeStreamStop::none) return stopped_ = stop;
        bytes.remove_prefix(end + 1);
    }
    return stopped_;
}

ChangeStreamStop ChangeStreamReader::finish() {
    if (stopped_ != ChangeStreamStop::none) return stopped_;
    if (!partial_.empty()) {
        std::string last = std::move(partial_);
        partial_.clear();
        if (auto stop = line(last); stop != ChangeStreamStop::none) return stopped_ = stop;
    }
    // An event not closed by a blank line is dropped, not delivered.
    data_.clear();
    has_data_ = false;
    event_name_.clear();
    return stopped_;
}

std::string ChangeStreamReader::stop_reason() const {
    switch (stopped_) {
        case ChangeStreamStop::none: return {};
        case ChangeStreamStop::receiver_gone: return "已退出";
        case ChangeStreamStop::bad_line: return bad_line_reason_;
    }
    return {};
}

ChangeStreamStop ChangeStreamReader::line(std::string_view text) {
    // Removes the "\r" of a "\r\n" ending, and one more if present.
    for (int i = 0; i < 2 && !text.empty() && text.back() == '\r'; ++i) text.remove_suffix(1);
    // Checked on whole lines, because a piece may end in the middle of a character.
    if (!is_valid_utf8(text)) {
        bad_line_reason_ = "事件流里有一行不是 UTF-8";
        return ChangeStreamStop::bad_line;
    }
    if (text.empty()) {
        ChangeStreamStop stop = ChangeStreamStop::none;
        // The flag decides, not the length: a lone "data:" line still delivers an empty text.
        if (has_data_ && !sink_(std::move(data_))) stop = ChangeStreamStop::receiver_gone;
        data_.clear();
        has_data_ = false;
        event_name_.clear();
        return stop;
    }
    if (text.front() == ':') return ChangeStreamStop::none;
    std::string_view field = text;
    std::string_view value;
    if (const auto colon = text.find(':'); colon != std::string_view::npos) {
        field = text.substr(0, colon);
        value = text.substr(colon + 1);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    }
    if (field == "data") {
        if (data_.size() + value.size() + 1 > kMaxPendingBytes) {
            bad_line_reason_ = "事件流的一条事件太长";
            return ChangeStreamStop::bad_line;
        }
        // "data: a" followed by "data: b" gives "a\nb", with no line break at the end.
        if (has_data_) data_ += '\n';
        data_.append(value);
        has_data_ = true;
    } else if (field == "event") {
        event_name_.assign(value);
    }
    return ChangeStreamStop::none;
}

}  // namespace corvane
