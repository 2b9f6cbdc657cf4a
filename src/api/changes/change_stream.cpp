#include "api/changes/change_stream.h"

#include <cstring>

#include "base/unicode.h"

namespace corvane {

ChangeStreamStop ChangeStreamReader::feed(std::string_view bytes) {
    if (stopped_ != ChangeStreamStop::none) return stopped_;
    // The piece's whole lines are checked for UTF-8 in one run: a line feed never lies inside a
    // sequence, so a valid run makes each of its lines valid.
    // Short lines checked one by one cost more in calls than in bytes. When the run fails, each
    // line is checked on its own, so the lines before the bad one are still read.
    std::size_t valid = 0;  // bytes at the front of `bytes` that are whole lines found valid
    bool run_checked = false;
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
            if (!run_checked) {
                run_checked = true;
                if (is_valid_utf8(bytes)) {
                    valid = bytes.size();
                } else {
                    // Perhaps only a sequence cut at the end of the piece.
                    const auto* last =
                        static_cast<const char*>(memrchr(bytes.data(), '\n', bytes.size()));
                    const std::size_t run = static_cast<std::size_t>(last - bytes.data()) + 1;
                    if (is_valid_utf8(bytes.substr(0, run))) valid = run;
                }
            }
            stop = line(bytes.substr(0, end), end < valid);
        } else {
            // Begun in an earlier piece: checked whole, as a sequence may span the two pieces.
            partial_.append(bytes.substr(0, end));
            std::string whole = std::move(partial_);
            partial_.clear();
            stop = line(whole, false);
        }
        if (stop != ChangeStreamStop::none) return stopped_ = stop;
        bytes.remove_prefix(end + 1);
        valid = valid > end ? valid - (end + 1) : 0;
    }
    return stopped_;
}

ChangeStreamStop ChangeStreamReader::finish() {
    if (stopped_ != ChangeStreamStop::none) return stopped_;
    if (!partial_.empty()) {
        std::string last = std::move(partial_);
        partial_.clear();
        if (auto stop = line(last, false); stop != ChangeStreamStop::none) return stopped_ = stop;
    }
    data_.clear();
    has_data_ = false;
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

ChangeStreamStop ChangeStreamReader::line(std::string_view text, bool checked) {
    for (int i = 0; i < 2 && !text.empty() && text.back() == '\r'; ++i) text.remove_suffix(1);
    if (!checked && !is_valid_utf8(text)) {
        bad_line_reason_ = "事件流里有一行不是 UTF-8";
        return ChangeStreamStop::bad_line;
    }
    if (text.empty()) {
        ChangeStreamStop stop = ChangeStreamStop::none;
        if (has_data_ && !sink_(std::move(data_))) stop = ChangeStreamStop::receiver_gone;
        data_.clear();
        has_data_ = false;
        return stop;
    }
    // Only the field "data" matters ("data:" and its value, or the bare field with an empty one):
    // comments and other fields are passed over without looking for their colon.
    std::string_view value;
    if (text.starts_with("data:")) {
        value = text.substr(5);
        if (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    } else if (text != "data") {
        return ChangeStreamStop::none;
    }
    if (data_.size() + value.size() + 1 > kMaxPendingBytes) {
        bad_line_reason_ = "事件流的一条事件太长";
        return ChangeStreamStop::bad_line;
    }
    if (!has_data_) {
        data_ = std::string(value);  // a buffer of its own: the last one went with its event
        has_data_ = true;
    } else {
        data_ += '\n';
        data_.append(value);
    }
    return ChangeStreamStop::none;
}

}  // namespace corvane
