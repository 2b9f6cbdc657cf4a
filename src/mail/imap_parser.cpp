#include "mail/imap_parser.h"

#include <algorithm>
#include <cstring>

#include "base/unicode.h"

namespace corvane::imap {

std::optional<std::uint32_t> ImapValue::as_number() const {
    if (kind != Kind::atom || text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (value > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

std::optional<std::uint64_t> announced_literal(std::string_view line) {
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.back() != '}') return std::nullopt;
    line.remove_suffix(1);
    if (!line.empty() && line.back() == '+') line.remove_suffix(1);
    std::size_t digits = 0;
    while (digits < line.size() && line[line.size() - 1 - digits] >= '0' &&
           line[line.size() - 1 - digits] <= '9') {
        ++digits;
    }
    if (digits == 0 || digits > 12 || digits == line.size() ||
        line[line.size() - 1 - digits] != '{') {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (char c : line.substr(line.size() - digits)) value = value * 10 + (c - '0');
    return value;
}

// ---- framing ----

// Appends what the source gives to the buffer (dropping what was handed out before). The bytes of
// a response are consumed only once the whole response is there, so a read that fails midway
// (a time-out) loses nothing and the next call starts again at the same place.
Result<void> ImapResponseReader::fill(std::size_t wanted) {
    char chunk[8192];
    const std::size_t want = std::min(wanted, sizeof chunk);
    auto got = read_(chunk, std::max<std::size_t>(want, 1));
    if (!got) return fail(got.error());
    if (*got == 0) return fail(std::string(kConnectionClosedText));
    buffered_.append(chunk, *got);
    return {};
}

Result<std::string> ImapResponseReader::read_response() {
    if (position_ > 0) {
        buffered_.erase(0, position_);
        position_ = 0;
    }
    std::size_t scan = 0;  // where the next line of this response starts
    for (;;) {
        std::size_t searched = scan;
        std::size_t line_end;
        for (;;) {
            const std::size_t lf = buffered_.find('\n', searched);
            if (lf != std::string::npos) {
                line_end = lf + 1;
                break;
            }
            searched = buffered_.size();
            if (buffered_.size() - scan >= limits_.max_line || buffered_.size() >= limits_.max_response) {
                return fail("服务器的回应太长");
            }
            if (auto ok = fill(sizeof(char[8192])); !ok) return fail(ok.error());
        }
        if (line_end - scan > limits_.max_line || line_end > limits_.max_response) {
            return fail("服务器的回应太长");
        }
        const auto literal =
            announced_literal(std::string_view(buffered_).substr(scan, line_end - scan));
        if (!literal) {
            position_ = line_end;
            return buffered_.substr(0, line_end);
        }
        if (*literal > limits_.max_literal || *literal > limits_.max_response - line_end) {
            return fail("服务器的回应太长");
        }
        const std::size_t need = line_end + static_cast<std::size_t>(*literal);
        if (buffered_.capacity() < need) buffered_.reserve(need + 8192);
        while (buffered_.size() < need) {
            if (auto ok = fill(need - buffered_.size()); !ok) return fail(ok.error());
        }
        scan = need;
    }
}

// ---- parsing ----

namespace {

// Atoms here are loose: flags (\Seen), list patterns and 8-bit bytes are accepted, so that
// only the characters that delimit other values end an atom.
bool is_atom_char(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7f) return false;
    return c != '(' && c != ')' && c != '{' && c != '"';
}

class Parser {
public:
    Parser(std::string_view raw, const ImapLimits& limits) : s_(raw), limits_(limits) {}

    Result<ImapResponse> response() {
        ImapResponse r;
        if (peek() == '+') {
            ++p_;
            r.kind = ResponseKind::continuation;
            r.tag = "+";
            if (peek() == ' ') ++p_;
            r.text = rest_of_line();
            return r;
        }
        auto tag = token_until_space();
        if (tag.empty()) return fail("回应缺少标签");
        if (!expect_space()) return fail("标签后面缺少空格");
        if (tag == "*") {
            r.kind = ResponseKind::untagged;
            r.tag = "*";
            return untagged(std::move(r));
        }
        r.kind = ResponseKind::tagged;
        r.tag = std::string(tag);
        r.status = ascii_upper(token_until_space());
        if (r.status != "OK" && r.status != "NO" && r.status != "BAD") {
            return fail("带标签的回应不是 OK、NO 或 BAD");
        }
        status_rest(r);
        return r;
    }

private:
    static std::string ascii_upper(std::string_view text) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        }
        return out;
    }

    char peek() const { return p_ < s_.size() ? s_[p_] : '\0'; }
    bool at_line_end() const {
        return p_ >= s_.size() || s_[p_] == '\n' || (s_[p_] == '\r' && p_ + 1 < s_.size() &&
                                                     s_[p_ + 1] == '\n') ||
               (s_[p_] == '\r' && p_ + 1 == s_.size());
    }
    bool expect_space() {
        if (peek() != ' ') return false;
        ++p_;
        return true;
    }
    void skip_spaces() {
        while (peek() == ' ') ++p_;
    }

    std::string_view token_until_space() {
        const std::size_t start = p_;
        while (p_ < s_.size() && s_[p_] != ' ' && s_[p_] != '\r' && s_[p_] != '\n') ++p_;
        return s_.substr(start, p_ - start);
    }

    std::string rest_of_line() {
        const std::size_t start = p_;
        while (!at_line_end()) ++p_;
        return std::string(s_.substr(start, p_ - start));
    }

    void status_rest(ImapResponse& r) {
        skip_spaces();
        if (peek() == '[') {
            ++p_;
            const std::size_t start = p_;
            int depth = 0;
            while (!at_line_end() && !(depth == 0 && peek() == ']')) {
                if (peek() == '(') ++depth;
                if (peek() == ')' && depth > 0) --depth;
                ++p_;
            }
            std::string_view code = s_.substr(start, p_ - start);
            if (peek() == ']') ++p_;
            const std::size_t blank = code.find(' ');
            r.code = ascii_upper(code.substr(0, blank));
            if (blank != std::string_view::npos) r.code_args = std::string(code.substr(blank + 1));
            skip_spaces();
        }
        r.text = rest_of_line();
    }

    Result<ImapResponse> untagged(ImapResponse r) {
        auto first = token_until_space();
        if (first.empty()) return fail("回应缺少内容");
        const bool numeric = std::all_of(first.begin(), first.end(),
                                         [](char c) { return c >= '0' && c <= '9'; });
        if (numeric) {
            ImapValue number{ImapValue::Kind::atom, std::string(first), {}};
            r.number = number.as_number();
            if (!r.number) return fail("回应里的数字太大");
            if (!expect_space()) return fail("数字后面缺少名称");
            r.name = ascii_upper(token_until_space());
            if (r.name.empty()) return fail("数字后面缺少名称");
        } else {
            r.name = ascii_upper(first);
            if (r.name == "OK" || r.name == "NO" || r.name == "BAD" || r.name == "BYE" ||
                r.name == "PREAUTH") {
                r.status = r.name;
                r.name.clear();
                status_rest(r);
                return r;
            }
        }
        auto values = value_list(0);
        if (!values) return fail(values.error());
        r.values = std::move(*values);
        return r;
    }

    // Values up to the end of the line; blanks between them (and stray ones at the end) skipped.
    Result<std::vector<ImapValue>> value_list(std::size_t depth) {
        std::vector<ImapValue> values;
        for (;;) {
            skip_spaces();
            if (at_line_end()) return values;
            auto v = value(depth);
            if (!v) return fail(v.error());
            values.push_back(std::move(*v));
        }
    }

    Result<ImapValue> value(std::size_t depth) {
        const char c = peek();
        if (c == '(') return list(depth + 1);
        if (c == '"') return quoted();
        if (c == '{') return literal();
        return atom();
    }

    Result<ImapValue> list(std::size_t depth) {
        if (depth > limits_.max_depth) return fail("列表嵌套太深");
        ++p_;  // '('
        ImapValue v{ImapValue::Kind::list, {}, {}};
        for (;;) {
            skip_spaces();
            if (peek() == ')') {
                ++p_;
                return v;
            }
            if (p_ >= s_.size() || at_line_end()) return fail("列表没有结束");
            auto item = value(depth);
            if (!item) return fail(item.error());
            v.items.push_back(std::move(*item));
        }
    }

    Result<ImapValue> quoted() {
        ++p_;  // '"'
        ImapValue v{ImapValue::Kind::string, {}, {}};
        while (p_ < s_.size()) {
            const char c = s_[p_++];
            if (c == '"') return v;
            if (c == '\r' || c == '\n') break;
            if (c == '\\') {
                if (p_ >= s_.size()) break;
                v.text += s_[p_++];
            } else {
                v.text += c;
            }
        }
        return fail("引号字符串没有结束");
    }

    Result<ImapValue> literal() {
        ++p_;  // '{'
        std::uint64_t size = 0;
        std::size_t digits = 0;
        while (peek() >= '0' && peek() <= '9' && digits < 13) {
            size = size * 10 + static_cast<std::uint64_t>(peek() - '0');
            ++p_;
            ++digits;
        }
        if (digits == 0) return fail("字面量长度无效");
        if (peek() == '+') ++p_;
        if (peek() != '}') return fail("字面量长度无效");
        ++p_;
        if (peek() == '\r') ++p_;
        if (peek() != '\n') return fail("字面量长度后面缺少换行");
        ++p_;
        if (size > limits_.max_literal || size > s_.size() - p_) return fail("字面量不完整");
        ImapValue v{ImapValue::Kind::string, std::string(s_.substr(p_, size)), {}};
        p_ += static_cast<std::size_t>(size);
        return v;
    }

    Result<ImapValue> atom() {
        const std::size_t start = p_;
        while (p_ < s_.size()) {
            const char c = s_[p_];
            if (c == '[') {
                // Section names carry blanks and lists inside their brackets: BODY[HEADER.FIELDS (A B)].
                const std::size_t close = s_.find(']', p_);
                const std::size_t line_end = s_.find('\n', p_);
                if (close == std::string_view::npos || close > line_end) {
                    return fail("方括号没有结束");
                }
                p_ = close + 1;
                continue;
            }
            if (!is_atom_char(c)) break;
            ++p_;
        }
        if (p_ == start) return fail(fmt::format("意外的字符 0x{:02x}", static_cast<unsigned char>(peek())));
        ImapValue v{ImapValue::Kind::atom, std::string(s_.substr(start, p_ - start)), {}};
        if (ascii_iequals(v.text, "NIL")) {
            v.kind = ImapValue::Kind::nil;
            v.text.clear();
        }
        return v;
    }

    std::string_view s_;
    const ImapLimits& limits_;
    std::size_t p_ = 0;
};

}  // namespace

Result<ImapResponse> parse_imap_response(std::string_view raw, const ImapLimits& limits) {
    if (raw.size() > limits.max_response) return fail("服务器的回应太长");
    return Parser(raw, limits).response();
}

}  // namespace corvane::imap
