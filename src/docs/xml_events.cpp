/*
 * Splits an XML string into events on request, without building a tree. next returns text,
 * references and the end of the document itself and passes whatever starts with < to markup. pos_
 * moves past an event only once it is accepted, and open_ holds the names of the elements still
 * open, so that end tags can be matched. Attributes stay one raw string; xml_attribute and
 * xml_attribute_local search it and decode just the value they return.
 */
#include "docs/xml_events.h"

#include <charconv>

#include "base/unicode.h"

namespace corvane::docs {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Names end at blanks and markup characters; anything else (non-ASCII included) may stand in one.
bool is_name_char(char c) {
    return !is_space(c) && c != '<' && c != '>' && c != '/' && c != '=' && c != '"' &&
           c != '\'' && c != '&' && c != '?' && c != '!';
}

// The position after the first `close` at or after `from`, or npos.
std::size_t after(std::string_view doc, std::size_t from, std::string_view close) {
    std::size_t hit = doc.find(close, from);
    return hit == std::string_view::npos ? hit : hit + close.size();
}

}  // namespace

Error XmlReader::error_at(std::size_t at, std::string_view what) const {
    return make_error(fmt::format("XML 第 {} 字节处{}", at, what));
}

Result<XmlEvent> XmlReader::next() {
    // The end is an error while elements are open; otherwise it yields a default event, and does
    // so again on further calls.
    if (pos_ >= doc_.size()) {
        if (!open_.empty()) {
            return fail(error_at(pos_, fmt::format("：元素 <{}> 没有结束",
                                                   to_valid_utf8(open_.back().substr(0, 100)))));
        }
        return XmlEvent{};
    }
    const char c = doc_[pos_];
    if (c == '<') return markup();
    if (c == '&') {
        std::size_t start = pos_;
        std::size_t semi = doc_.find(';', pos_ + 1);
        // The limit leaves at most 39 bytes for the name, so a stray & cannot pair with a ; far
        // on.
        if (semi == std::string_view::npos || semi - start > 40)
            return fail(error_at(start, "：实体引用没有以 ; 结束"));
        std::string_view name = doc_.substr(start + 1, semi - start - 1);
        if (name.empty()) return fail(error_at(start, "：实体引用是空的"));
        for (char n : name)
            if (!is_name_char(n) && n != '#') return fail(error_at(start, "：实体引用无效"));
        pos_ = semi + 1;
        XmlEvent e;
        e.kind = XmlEventKind::Reference;
        e.name = name;
        return e;
    }
    // Text ends at a reference too, so callers must join the pieces. Text of blanks only is
    // returned like any other.
    std::size_t end = doc_.find_first_of("<&", pos_);
    if (end == std::string_view::npos) end = doc_.size();
    XmlEvent e;
    e.kind = XmlEventKind::Text;
    e.text = doc_.substr(pos_, end - pos_);
    pos_ = end;
    return e;
}

Result<XmlEvent> XmlReader::markup() {
    const std::size_t start = pos_;
    std::string_view rest = doc_.substr(start);
    XmlEvent e;
    if (rest.starts_with("<?")) {
        std::size_t end = after(doc_, start + 2, "?>");
        if (end == std::string_view::npos) return fail(error_at(start, "：处理指令没有结束"));
        // The 4 bytes taken off are the two delimiters: a declaration with nothing but its name is
        // 7 bytes long and leaves a body of 3.
        std::string_view body = doc_.substr(start + 2, end - start - 4);
        // The blank test keeps xml-stylesheet a processing instruction.
        e.kind = body.starts_with("xml") && (body.size() == 3 || is_space(body[3]))
                     ? XmlEventKind::Declaration
                     : XmlEventKind::ProcessingInstruction;
        e.text = body;
        pos_ = end;
        return e;
    }
    if (rest.starts_with("<!--")) {
        // The search starts past the opening four bytes, so their dashes cannot also serve as the
        // end.
        std::size_t end = after(doc_, start + 4, "-->");
        if (end == std::string_view::npos) return fail(error_at(start, "：注释没有结束"));
        e.kind = XmlEventKind::Comment;
        e.text = doc_.substr(start + 4, end - start - 7);
        pos_ = end;
        return e;
    }
    if (rest.starts_with("<![CDATA[")) {
        std::size_t end = after(doc_, start + 9, "]]>");
        if (end == std::string_view::npos) return fail(error_at(start, "：CDATA 没有结束"));
        e.kind = XmlEventKind::CData;
        // CDATA content is handed over raw; an & in it is no reference.
        e.text = doc_.substr(start + 9, end - start - 12);
        pos_ = end;
        return e;
    }
    if (rest.starts_with("<!")) {
        // A document type, internal subset included: skipped, its entities never expanded.
        std::size_t i = start + 2;
        // A > ends the declaration only outside quotes and square brackets, since the internal
        // subset holds declarations with their own >.
        int brackets = 0;
        char quote = 0;
        for (; i < doc_.size(); ++i) {
            char ch = doc_[i];
            if (quote) {
                if (ch == quote) quote = 0;
            } else if (ch == '"' || ch == '\'') {
                quote = ch;
            } else if (ch == '[') {
                ++brackets;
            } else if (ch == ']') {
                --brackets;
            } else if (ch == '>' && brackets <= 0) {
                break;
            }
        }
        if (i >= doc_.size()) return fail(error_at(start, "：文档类型声明没有结束"));
        e.kind = XmlEventKind::DocType;
        e.text = doc_.substr(start + 2, i - start - 2);
        pos_ = i + 1;
        return e;
    }
    if (rest.starts_with("</")) {
        std::size_t i = start + 2;
        while (i < doc_.size() && is_name_char(doc_[i])) ++i;
        std::string_view name = doc_.substr(start + 2, i - start - 2);
        while (i < doc_.size() && is_space(doc_[i])) ++i;
        if (name.empty() || i >= doc_.size() || doc_[i] != '>')
            return fail(error_at(start, "：结束标签无效"));
        // Names are compared with their prefix, and an end tag must close the innermost open
        // element.
        if (open_.empty() || open_.back() != name) {
            return fail(error_at(
                start, fmt::format("：结束标签 </{}> 与开始标签 <{}> 不匹配",
                                   to_valid_utf8(name.substr(0, 100)),
                                   open_.empty() ? std::string() : to_valid_utf8(open_.back().substr(0, 100)))));
        }
        open_.pop_back();
        e.kind = XmlEventKind::EndElement;
        e.name = name;
        pos_ = i + 1;
        return e;
    }

    std::size_t i = start + 1;
    while (i < doc_.size() && is_name_char(doc_[i])) ++i;
    std::string_view name = doc_.substr(start + 1, i - start - 1);
    if (name.empty()) return fail(error_at(start, "：标签无效"));
    const std::size_t attrs_start = i;
    // Quotes are tracked because a > may stand inside an attribute value, where it does not end
    // the tag.
    char quote = 0;
    for (; i < doc_.size(); ++i) {
        char ch = doc_[i];
        if (quote) {
            if (ch == quote) quote = 0;
        } else if (ch == '"' || ch == '\'') {
            quote = ch;
        } else if (ch == '<') {
            return fail(error_at(i, "：标签里出现 <"));
        } else if (ch == '>') {
            break;
        }
    }
    if (i >= doc_.size()) return fail(error_at(start, "：标签没有结束"));
    // The slash must lie after the name, so there is at least one byte to take off the attributes
    // below.
    bool empty = i > attrs_start && doc_[i - 1] == '/';
    std::string_view attrs = doc_.substr(attrs_start, i - attrs_start - (empty ? 1 : 0));
    // A name is followed by a blank, the closing slash or the end; anything else, such as a quote,
    // makes the tag invalid.
    if (!attrs.empty() && !is_space(attrs.front())) return fail(error_at(start, "：标签无效"));
    e.name = name;
    e.attributes = attrs;
    if (empty) {
        e.kind = XmlEventKind::EmptyElement;
    } else {
        // Tested before the push, so open_ never exceeds the limit; empty elements do not enter
        // it.
        if (open_.size() >= kMaxXmlDepth)
            return fail(error_at(start, fmt::format("：元素嵌套超过 {} 层上限", kMaxXmlDepth)));
        open_.push_back(name);
        e.kind = XmlEventKind::StartElement;
    }
    pos_ = i + 1;
    return e;
}

std::string_view xml_local_name(std::string_view qualified_name) {
    std::size_t colon = qualified_name.find(':');
    return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

// Knows the five predefined names and character numbers. Other names, entities declared by a
// document type included, give nothing.
std::optional<std::string> xml_reference_text(std::string_view name) {
    if (name == "quot") return "\"";
    if (name == "apos") return "'";
    if (name == "amp") return "&";
    if (name == "lt") return "<";
    if (name == "gt") return ">";
    if (name.size() < 2 || name[0] != '#') return std::nullopt;
    std::string_view digits = name.substr(1);
    int base = 10;
    // #x41 is read in base 16 as 65 and comes out as the letter A; an x with no digits is refused
    // below.
    if (digits[0] == 'x') {
        digits.remove_prefix(1);
        base = 16;
    }
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // Overflow or a trailing character, as in #12a, rejects the whole reference.
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    // XML's Char production: no NUL or other C0 controls but TAB, LF, CR; no surrogates, no
    // U+FFFE/U+FFFF, nothing past U+10FFFF.
    bool valid = value == 0x9 || value == 0xA || value == 0xD || (value >= 0x20 && value <= 0xD7FF) ||
                 (value >= 0xE000 && value <= 0xFFFD) || (value >= 0x10000 && value <= 0x10FFFF);
    if (!valid) return std::nullopt;
    std::string out;
    utf8_append(out, static_cast<char32_t>(value));
    return out;
}

// Decodes in one pass, so the output of one reference is never taken as the start of another. A
// reference that does not decode is left out.
std::string xml_unescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text.substr(pos));
            break;
        }
        out.append(text.substr(pos, amp - pos));
        std::size_t semi = text.find(';', amp + 1);
        // The output ends at an & that has no ; within 40 bytes.
        if (semi == std::string_view::npos || semi - amp > 40) break;
        if (auto t = xml_reference_text(text.substr(amp + 1, semi - amp - 1))) out += *t;
        pos = semi + 1;
    }
    return out;
}

namespace {

// Walks the list pair by pair and returns the first match decoded. Malformed input ends the search
// with nothing, though a match before that point has already been returned.
template <class Match>
std::optional<std::string> find_attribute(std::string_view attrs, Match matches) {
    std::size_t i = 0;
    while (i < attrs.size()) {
        while (i < attrs.size() && is_space(attrs[i])) ++i;
        std::size_t name_start = i;
        while (i < attrs.size() && attrs[i] != '=' && !is_space(attrs[i])) ++i;
        std::string_view name = attrs.substr(name_start, i - name_start);
        while (i < attrs.size() && is_space(attrs[i])) ++i;
        if (i >= attrs.size() || attrs[i] != '=') return std::nullopt;
        ++i;
        while (i < attrs.size() && is_space(attrs[i])) ++i;
        if (i >= attrs.size() || (attrs[i] != '"' && attrs[i] != '\'')) return std::nullopt;
        char quote = attrs[i++];
        // The value ends at the kind of quote that opened it; the other kind may stand inside.
        std::size_t close = attrs.find(quote, i);
        if (close == std::string_view::npos) return std::nullopt;
        if (matches(name)) return xml_unescape(attrs.substr(i, close - i));
        i = close + 1;
    }
    return std::nullopt;
}

}  // namespace

// Compares the full name, prefix included: id does not find r:id.
std::optional<std::string> xml_attribute(std::string_view attributes, std::string_view name) {
    return find_attribute(attributes, [&](std::string_view n) { return n == name; });
}

// Finds r:id for id, whatever the prefix; if several names share the local part, the first in the
// list wins.
std::optional<std::string> xml_attribute_local(std::string_view attributes,
                                               std::string_view local_name) {
    return find_attribute(attributes,
                          [&](std::string_view n) { return xml_local_name(n) == local_name; });
}

}  // namespace corvane::docs
