#include "mail/sanitize_html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <set>
#include <vector>

#include "base/base64.h"
#include "base/text_replace.h"
#include "base/url.h"
#include "mail/html_tree.h"
#include "base/unicode.h"

namespace corvane {

namespace {

// The elements received mail and quoted replies keep (received mail also keeps style).
bool is_mail_element(std::string_view n) {
    return one_of(n, {"a",    "abbr",   "acronym",    "area",   "article", "aside",      "b",
                      "bdi",  "bdo",    "blockquote", "br",     "caption", "center",     "cite",
                      "code", "col",    "colgroup",   "data",   "dd",      "del",        "details",
                      "dfn",  "div",    "dl",         "dt",     "em",      "figcaption", "figure",
                      "font", "footer", "h1",         "h2",     "h3",      "h4",         "h5",
                      "h6",   "header", "hgroup",     "hr",     "i",       "img",        "ins",
                      "kbd",  "li",     "map",        "mark",   "nav",     "ol",         "p",
                      "pre",  "q",      "rp",         "rt",     "rtc",     "ruby",       "s",
                      "samp", "small",  "span",       "strike", "strong",  "sub",        "summary",
                      "sup",  "table",  "tbody",      "td",     "tfoot",   "th",         "thead",
                      "time", "tr",     "tt",         "u",      "ul",      "var",        "wbr"});
}

bool is_void_element(std::string_view n) {
    return one_of(n, {"area", "br", "col", "hr", "img", "wbr"});
}

// The attributes quoted replies keep; received mail also keeps class and id.
bool is_mail_attribute(std::string_view element, std::string_view attr) {
    if (one_of(attr, {"lang", "title", "style", "align", "valign", "width", "height", "bgcolor",
                      "dir"})) {
        return true;
    }
    if (element == "a") return one_of(attr, {"href", "hreflang", "name"});
    if (element == "bdo") return attr == "dir";
    if (element == "blockquote" || element == "q") return attr == "cite";
    if (element == "col" || element == "colgroup") {
        return one_of(attr, {"align", "char", "charoff", "span"});
    }
    if (element == "del" || element == "ins") return attr == "cite" || attr == "datetime";
    if (element == "font") return one_of(attr, {"color", "face", "size"});
    if (element == "hr") return one_of(attr, {"align", "size", "width"});
    if (element == "img") return one_of(attr, {"align", "alt", "height", "src", "width"});
    if (element == "ol") return attr == "start";
    if (element == "table") {
        return one_of(attr, {"align", "char", "charoff", "summary", "border", "cellpadding",
                             "cellspacing", "role"});
    }
    if (one_of(element, {"tbody", "tfoot", "thead", "tr"})) {
        return one_of(attr, {"align", "char", "charoff"});
    }
    if (element == "td") {
        return one_of(attr, {"align", "char", "charoff", "colspan", "headers", "rowspan"});
    }
    if (element == "th") {
        return one_of(attr, {"align", "char", "charoff", "colspan", "headers", "rowspan", "scope"});
    }
    return false;
}

bool is_url_attribute(std::string_view element, std::string_view attr) {
    return (attr == "href" && (element == "a" || element == "area")) ||
           (attr == "src" && element == "img") ||
           (attr == "cite" && one_of(element, {"blockquote", "del", "ins", "q"}));
}

// The value as a URL parser reads it: C0 controls and blanks trimmed, tabs and line breaks gone.
// A view into `value` when nothing inside had to go (nearly every value), else into `scratch`:
// every attribute is read this way, and a copy of each was a good part of cleaning a newsletter.
std::string_view url_form(std::string_view value, std::string& scratch) {
    std::size_t b = 0;
    std::size_t e = value.size();
    while (b < e && static_cast<unsigned char>(value[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(value[e - 1]) <= 0x20) --e;
    const std::string_view trimmed = value.substr(b, e - b);
    // A loop of its own: find_first_of looks for each byte in the set with a call of its own.
    if (std::none_of(trimmed.begin(), trimmed.end(),
                     [](char c) { return c == '\t' || c == '\n' || c == '\r'; }))
        return trimmed;
    scratch.clear();
    scratch.reserve(trimmed.size());
    for (char c : trimmed) {
        if (c != '\t' && c != '\n' && c != '\r') scratch += c;
    }
    return scratch;
}

std::string url_form(std::string_view value) {
    std::string scratch;
    return std::string(url_form(value, scratch));
}

// Whether `text` begins with `lower_word` (lower-case ASCII), ASCII letters in any case.
bool starts_with_lowered(std::string_view text, std::string_view lower_word) {
    return text.size() >= lower_word.size() && ascii_iequals(text.substr(0, lower_word.size()), lower_word);
}

// The lower-cased scheme of an absolute URL; nothing for a relative one.
std::optional<std::string> url_scheme(std::string_view url) {
    if (url.empty() || !((url[0] >= 'a' && url[0] <= 'z') || (url[0] >= 'A' && url[0] <= 'Z'))) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < url.size(); ++i) {
        char c = url[i];
        if (c == ':') return ascii_lower(url.substr(0, i));
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '-' || c == '.';
        if (!ok) return std::nullopt;
    }
    return std::nullopt;
}

bool is_mail_scheme(std::string_view scheme) {
    return one_of(scheme, {"http", "https", "mailto", "data", "cid"});
}

bool allowed_scheme(const HtmlCleanSettings& settings, std::string_view value) {
    std::string scratch;
    auto scheme = url_scheme(url_form(value, scratch));
    if (!scheme) return settings.relative_urls;
    return settings.allowed_scheme(*scheme);
}

// Writes `text` with "&", "<", ">", the no-break space and (in attribute values) "\"" as
// entities. Runs without any of them are copied whole: bodies are mostly such runs, and a copy per
// character was a good part of cleaning a large newsletter.
void sanitize_html_escape_html(std::string& out, std::string_view text, bool attribute) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            case '"':
                if (attribute) entity = "&quot;";
                break;
            case '\xC2':
                if (i + 1 < text.size() && text[i + 1] == '\xA0') entity = "&nbsp;";
                break;
            default: break;
        }
        if (entity.empty()) continue;
        out.append(text, run, i - run);
        out += entity;
        if (entity == "&nbsp;") ++i;
        run = i + 1;
    }
    out.append(text, run, std::string_view::npos);
}

void escape_text(std::string& out, std::string_view text) {
    sanitize_html_escape_html(out, text, false);
}

void escape_attribute(std::string& out, std::string_view text) {
    sanitize_html_escape_html(out, text, true);
}

// Style sheet text goes out raw; "</" is written "<\/" (the same in CSS) so that nothing in it
// can end the element early.
void append_style_text(std::string& out, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t at = text.find("</"); at != std::string_view::npos; at = text.find("</", run)) {
        out.append(text, run, at + 1 - run);
        out += '\\';
        run = at + 1;
    }
    out.append(text, run, std::string_view::npos);
}

// --- Style sheets of received mail

bool is_css_name_char(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c >= 0x80;
}

bool is_hex_digit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool is_css_newline(char c) { return c == '\n' || c == '\r' || c == '\f'; }

// The character of the CSS escape at `at` (a backslash) and the escape's length; length 0 when
// the backslash starts no escape (a line break or the end follows it).
std::pair<char32_t, std::size_t> css_escape(std::string_view css, std::size_t at) {
    std::size_t i = at + 1;
    if (i >= css.size() || is_css_newline(css[i])) return {0, 0};
    if (!is_hex_digit(css[i])) {
        const char32_t cp = utf8_next(css, i);
        return {cp, i - at};
    }
    char32_t cp = 0;
    for (std::size_t n = 0; n < 6 && i < css.size() && is_hex_digit(css[i]); ++n, ++i) {
        const char c = css[i];
        cp = cp * 16 + static_cast<char32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    if (i + 1 < css.size() && css[i] == '\r' && css[i + 1] == '\n') {
        i += 2;
    } else if (i < css.size() && (css[i] == ' ' || css[i] == '\t' || is_css_newline(css[i]))) {
        ++i;
    }
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    return {cp, i - at};
}

// One past the end of the string token that starts at `at` (its quote): after the closing quote,
// or where a line break or the end of the text cuts it.
std::size_t css_string_end(std::string_view css, std::size_t at) {
    const char quote = css[at];
    std::size_t i = at + 1;
    while (i < css.size()) {
        const char c = css[i];
        if (c == '\\') {
            i += 2;
            continue;
        }
        if (c == quote) return i + 1;
        if (is_css_newline(c)) return i;
        ++i;
    }
    return css.size();
}

// The value of a string token (quotes included), its escapes decoded.
std::string css_string_value(std::string_view token) {
    std::size_t end = token.size();
    if (end >= 2 && token.back() == token.front()) --end;
    std::string value;
    for (std::size_t i = 1; i < end;) {
        if (token[i] != '\\') {
            value += token[i++];
            continue;
        }
        auto [cp, length] = css_escape(token.substr(0, end), i);
        if (length == 0) {  // an escaped line break continues the string
            i += 2;
            continue;
        }
        utf8_append(value, cp);
        i += length;
    }
    return value;
}

// `text` as a CSS string in double quotes.
std::string css_quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '\n' || c == '\r' || c == '\f') {
            out += "\\a ";
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// The style text with its comments gone and the escapes that stand for name characters written
// as those characters, so that "u\72l(" or "@\69mport" are seen for what a browser reads.
std::string css_plain_names(std::string_view css) {
    std::string out;
    out.reserve(css.size());
    for (std::size_t i = 0; i < css.size();) {
        const char c = css[i];
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
            out += ' ';
        } else if (c == '"' || c == '\'') {
            const std::size_t end = css_string_end(css, i);
            out.append(css, i, end - i);
            i = end;
        } else if (c == '\\') {
            auto [cp, length] = css_escape(css, i);
            if (length > 0 && cp < 0x80 && is_css_name_char(cp)) {
                out += static_cast<char>(cp);
            } else {
                out.append(css, i, std::max<std::size_t>(length, 1));
            }
            i += std::max<std::size_t>(length, 1);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Where a picture named by a received mail may come from: remote ones through the image scheme,
// inline ones as their data URL, data images as they are; nothing for any other source.
std::optional<std::string> received_image_source(std::string_view value,
                                                  const InlineImageMap& inline_images) {
    const std::string url = url_form(value);
    const std::string lower = ascii_lower(url);
    if (lower.starts_with("http://") || lower.starts_with("https://")) return mail_image_url(url);
    if (lower.starts_with("data:image/")) return url;
    if (!lower.starts_with("cid:")) return std::nullopt;
    auto id = strip_angle_brackets(std::string_view(lower).substr(4));
    if (!id) return std::nullopt;
    auto found = inline_images.find(*id);
    if (found == inline_images.end()) return std::nullopt;
    return found->second;
}

// The functions whose string arguments name pictures without url().
bool is_image_function(std::string_view lower_name) {
    return one_of(lower_name, {"image-set", "-webkit-image-set", "image", "-webkit-image",
                               "cross-fade", "-webkit-cross-fade"});
}

struct CssCleaner {
    const InlineImageMap& inline_images;
    std::string_view css;
    std::size_t i = 0;
    std::string out = {};
    // Per open parenthesis: whether its strings name pictures.
    std::vector<bool> image_arguments = {};

    // Past the end of the statement at `i`: its ";" (taken) or the "}" of the enclosing block
    // (left), strings and brackets skipped; with `block`, past a "{...}" block when that comes
    // first.
    void skip_statement(bool block) {
        int depth = 0;
        while (i < css.size()) {
            const char c = css[i];
            if (c == '\\') {
                i += 2;
                continue;
            }
            if (c == '"' || c == '\'') {
                i = css_string_end(css, i);
                continue;
            }
            if (c == '(' || c == '[' || (c == '{' && block)) {
                ++depth;
            } else if (c == ')' || c == ']') {
                if (depth > 0) --depth;
            } else if (c == '{') {
                // An @import with a block is broken; the block goes with it.
                ++depth;
                block = true;
            } else if (c == '}') {
                if (depth == 0) return;
                if (--depth == 0 && block) {
                    ++i;
                    return;
                }
            } else if (c == ';' && depth == 0) {
                ++i;
                return;
            }
            ++i;
        }
    }

    // At "(" after url or src: the argument up to the closing ")", written as a routed url() or
    // "none".
    void url_function() {
        ++i;
        while (i < css.size() && (css[i] == ' ' || css[i] == '\t' || is_css_newline(css[i]))) ++i;
        std::string value;
        if (i < css.size() && (css[i] == '"' || css[i] == '\'')) {
            const std::size_t end = css_string_end(css, i);
            value = css_string_value(css.substr(i, end - i));
            i = end;
            // Whatever follows the string inside the parentheses (modifiers) goes with it.
            int depth = 0;
            while (i < css.size()) {
                const char c = css[i];
                if (c == '\\') {
                    i += 2;
                    continue;
                }
                if (c == '"' || c == '\'') {
                    i = css_string_end(css, i);
                    continue;
                }
                ++i;
                if (c == '(') ++depth;
                if (c == ')' && depth-- == 0) break;
            }
        } else {
            while (i < css.size() && css[i] != ')') {
                if (css[i] == '\\') {
                    auto [cp, length] = css_escape(css, i);
                    if (length > 0) {
                        utf8_append(value, cp);
                        i += length;
                        continue;
                    }
                }
                value += css[i++];
            }
            if (i < css.size()) ++i;
        }
        auto routed = received_image_source(value, inline_images);
        out += routed ? "url(" + css_quoted(*routed) + ")" : std::string("none");
    }

    void at_rule() {
        std::size_t end = i + 1;
        while (end < css.size() && is_css_name_char(static_cast<unsigned char>(css[end]))) ++end;
        const std::string name = ascii_lower(css.substr(i + 1, end - i - 1));
        if (name == "import" || name == "font-face") {
            i = end;
            skip_statement(name == "font-face");
            // The names on either side of the removed rule must not join into one ("u" and "rl(").
            if (!out.empty() && is_css_name_char(static_cast<unsigned char>(out.back()))) out += ' ';
            return;
        }
        out.append(css, i, end - i);
        i = end;
    }

    void name() {
        std::size_t end = i;
        while (end < css.size() && is_css_name_char(static_cast<unsigned char>(css[end]))) ++end;
        const std::string_view word = css.substr(i, end - i);
        i = end;
        if (i >= css.size() || css[i] != '(') {
            out += word;
            return;
        }
        const std::string lower = ascii_lower(word);
        if (lower == "url" || lower == "src") {
            url_function();
            return;
        }
        out += word;
        out += '(';
        ++i;
        image_arguments.push_back(is_image_function(lower));
    }

    void run() {
        while (i < css.size()) {
            const char c = css[i];
            if (c == '"' || c == '\'') {
                const std::size_t end = css_string_end(css, i);
                if (!image_arguments.empty() && image_arguments.back()) {
                    auto routed =
                        received_image_source(css_string_value(css.substr(i, end - i)), inline_images);
                    out += css_quoted(routed ? *routed : "data:,");
                } else {
                    out.append(css, i, end - i);
                }
                i = end;
            } else if (c == '\\') {
                // An escape a browser reads as one character of a name, quotes included: it
                // neither starts a string nor ends one.
                const std::size_t length = std::max<std::size_t>(css_escape(css, i).second, 1);
                out.append(css, i, length);
                i += length;
            } else if (c == '@') {
                at_rule();
            } else if (is_css_name_char(static_cast<unsigned char>(c))) {
                name();
            } else {
                if (c == '(') image_arguments.push_back(false);
                if (c == ')' && !image_arguments.empty()) image_arguments.pop_back();
                out += c;
                ++i;
            }
        }
    }
};

// The "cid:" value filter of received mail and quoted replies: a "cid:" image becomes the data
// URL of its inline part (received) or stays a "cid:" reference when that part goes along with
// the reply (quoting); other URL attributes may not point at inline data.
std::optional<std::string> filter_mail_value(const InlineImageMap* inline_images,
                                             const std::set<std::string>* inline_parts,
                                             std::string_view element, std::string_view attr,
                                             std::string_view value) {
    std::string scratch;
    const std::string_view url = url_form(value, scratch);
    if (!(element == "img" && attr == "src")) {
        if (starts_with_lowered(url, "data:") || starts_with_lowered(url, "cid:")) return std::nullopt;
        if (attr == "style" && inline_images != nullptr) return clean_mail_css(value, *inline_images);
        return std::string(value);
    }
    if (inline_images != nullptr &&
        (starts_with_lowered(url, "http://") || starts_with_lowered(url, "https://")))
        return mail_image_url(url);
    if (url.size() < 4) return std::string(value);
    if (!starts_with_lowered(url, "cid:")) return std::string(value);
    auto id = strip_angle_brackets(ascii_lower(url.substr(4)));
    if (!id) return std::nullopt;
    if (inline_images != nullptr) {
        auto found = inline_images->find(*id);
        if (found == inline_images->end()) return std::nullopt;
        return found->second;
    }
    if (inline_parts->count(*id) == 0) return std::nullopt;
    return "cid:" + *id;
}

struct Cleaner {
    explicit Cleaner(const HtmlCleanSettings& s) : settings(s) {}

    const HtmlCleanSettings& settings;
    std::string html;
    // The text nodes of the result outside style elements, in order (they point into the tree).
    // Only a result without a picture needs them, to see whether it holds enough text.
    std::vector<std::string_view> texts;

    // What the settings say of each known tag, asked once per cleaning instead of at every
    // element (the element lists are compared name by name).
    enum Rule : std::uint8_t { kAsked = 1, kRemoved = 2, kKept = 4, kVoid = 8 };
    std::array<std::uint8_t, GUMBO_TAG_LAST + 1> rules{};
    std::string unknown_name;  // the name of the unknown element last looked at

    // The element's lower-case name (`html_element_name`): gumbo's own for a known tag, else
    // `unknown_name`, valid until the next unknown element.
    std::string_view name_of(const GumboElement& element) {
        if (element.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(element.tag);
        unknown_name = html_element_name(element);
        return unknown_name;
    }

    std::uint8_t rule_of(const GumboElement& element, std::string_view name) {
        auto ask = [&] {
            return static_cast<std::uint8_t>(kAsked | (settings.removed_with_content(name) ? kRemoved : 0) |
                                             (settings.kept_element(name) ? kKept : 0) |
                                             (is_void_element(name) ? kVoid : 0));
        };
        if (element.tag == GUMBO_TAG_UNKNOWN || element.tag >= GUMBO_TAG_LAST) return ask();
        std::uint8_t& rule = rules[element.tag];
        if (rule == 0) rule = ask();
        return rule;
    }

    void open_tag(std::string_view name, const GumboElement& element) {
        html += '<';
        html += name;
        const GumboVector& attrs = element.attributes;
        for (unsigned k = 0; k < attrs.length; ++k) {
            const auto* attr = static_cast<const GumboAttribute*>(attrs.data[k]);
            if (attr->attr_namespace != GUMBO_ATTR_NAMESPACE_NONE) continue;
            std::string_view attr_name = attr->name;
            if (!settings.allowed_attribute(name, attr_name)) continue;
            if (is_url_attribute(name, attr_name) && !allowed_scheme(settings, attr->value)) {
                continue;
            }
            auto value = settings.filter_value(name, attr_name, attr->value);
            if (!value) continue;
            html += ' ';
            html += attr_name;
            html += "=\"";
            escape_attribute(html, *value);
            html += '"';
        }
        if (name == "a") html += " target=\"_blank\" rel=\"noopener noreferrer\"";
        html += '>';
    }

    void clean(const GumboNode* document) {
        struct Frame {
            const GumboNode* node;
            unsigned next_child;
            bool kept;   // its end tag is written when the node is done
            bool style;  // inside a kept style element
        };
        std::vector<Frame> stack;
        stack.push_back(Frame{document, 0, false, false});
        while (!stack.empty()) {
            Frame& top = stack.back();
            const GumboNode* node = top.node;
            const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT
                                              ? node->v.document.children
                                              : node->v.element.children;
            if (top.next_child >= children.length) {
                if (top.kept) {
                    html += "</";
                    html += name_of(node->v.element);
                    html += '>';
                }
                stack.pop_back();
                continue;
            }
            const auto* child = static_cast<const GumboNode*>(children.data[top.next_child++]);
            bool in_style = top.style;
            switch (child->type) {
                case GUMBO_NODE_TEXT:
                case GUMBO_NODE_CDATA:
                case GUMBO_NODE_WHITESPACE: {
                    std::string_view value = child->v.text.text;
                    if (in_style && settings.filter_style) {
                        append_style_text(html, settings.filter_style(value));
                    } else if (in_style) {
                        append_style_text(html, value);
                    } else {
                        escape_text(html, value);
                        texts.push_back(value);
                    }
                    break;
                }
                case GUMBO_NODE_ELEMENT:
                case GUMBO_NODE_TEMPLATE: {
                    const GumboElement& element = child->v.element;
                    const std::string_view name = name_of(element);
                    const std::uint8_t rule = rule_of(element, name);
                    if ((rule & kRemoved) != 0) break;
                    bool kept = !in_style && element.tag_namespace == GUMBO_NAMESPACE_HTML &&
                                child->type == GUMBO_NODE_ELEMENT && (rule & kKept) != 0;
                    Frame frame{child, 0, false, in_style};
                    if (kept) {
                        open_tag(name, element);
                        if ((rule & kVoid) != 0) break;
                        frame.kept = true;
                        if (name == "style") frame.style = true;
                        // A parser drops one line feed right after <pre>; keep the text's own.
                        if (name == "pre" && element.children.length > 0) {
                            const auto* first =
                                static_cast<const GumboNode*>(element.children.data[0]);
                            if ((first->type == GUMBO_NODE_TEXT ||
                                 first->type == GUMBO_NODE_WHITESPACE) &&
                                first->v.text.text[0] == '\n') {
                                html += '\n';
                            }
                        }
                    }
                    stack.push_back(std::move(frame));
                    break;
                }
                case GUMBO_NODE_COMMENT:
                case GUMBO_NODE_DOCUMENT:
                    break;
            }
        }
    }
};

// Whether the text of the result, written as HTML text and read back with only "&nbsp;" and
// "&amp;" decoded, then with white space runs joined into one blank and trimmed, holds more than
// `limit` Unicode scalars. Counted on the text nodes as they are, without writing that text: "<"
// and ">" stay "&lt;" and "&gt;" (four each), "&" is one, a no-break space is a blank. Stops at
// the first scalar past the limit.
bool text_longer_than(const std::vector<std::string_view>& texts, std::size_t limit) {
    std::size_t count = 0;
    bool pending_blank = false;
    for (std::string_view text : texts) {
        for (std::size_t pos = 0; pos < text.size();) {
            char32_t cp = utf8_next(text, pos);
            if (cp == 0xA0 || is_unicode_space(cp)) {
                pending_blank = count > 0;
                continue;
            }
            if (pending_blank) ++count;
            pending_blank = false;
            count += (cp == '<' || cp == '>') ? 4 : 1;
            if (count > limit) return true;
        }
    }
    return false;
}

// Whether the cleaned HTML has `src="` (in any case) followed by "http", "data:image/", "cid:" or
// the image scheme anywhere, attribute or not: the result then shows a picture.
bool shows_picture(std::string_view html) {
    auto starts_lowered = [&html](std::size_t at, std::string_view word) {
        if (html.size() - at < word.size()) return false;
        for (std::size_t k = 0; k < word.size(); ++k) {
            char c = html[at + k];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != word[k]) return false;
        }
        return true;
    };
    for (std::size_t quote = html.find('"', 4); quote != std::string_view::npos;
         quote = html.find('"', quote + 1)) {
        if (!starts_lowered(quote - 4, "src=")) continue;
        if (starts_lowered(quote + 1, "http") || starts_lowered(quote + 1, "data:image/") ||
            starts_lowered(quote + 1, "cid:") || starts_lowered(quote + 1, "corvane-img:")) {
            return true;
        }
    }
    return false;
}

std::optional<std::string> check_cleaned(const HtmlCleanSettings& settings, const HtmlTree& tree,
                                         std::size_t input_bytes) {
    Cleaner cleaner(settings);
    // The result is about as long as the input; growing to it by doubling copied it many times.
    cleaner.html.reserve(input_bytes + input_bytes / 8);
    cleaner.clean(tree.document());

    if (shows_picture(cleaner.html)) return std::move(cleaner.html);
    // Any visible character is worth showing: a mail sent as HTML only ("OK", "收到") has no
    // text body to fall back to, so a length floor left such a reply blank.
    if (text_longer_than(cleaner.texts, 0)) return std::move(cleaner.html);
    return std::nullopt;
}

std::optional<std::string> clean_and_check(const HtmlCleanSettings& settings,
                                           std::string_view html) {
    auto tree = parse_html_document(html);
    if (!tree) return std::nullopt;
    return check_cleaned(settings, *tree, html.size());
}

HtmlCleanSettings received_settings(const InlineImageMap& inline_images) {
    return HtmlCleanSettings{
        .kept_element = [](std::string_view n) { return n == "style" || is_mail_element(n); },
        .removed_with_content = [](std::string_view n) { return n == "script" || n == "title"; },
        .allowed_attribute =
            [](std::string_view element, std::string_view attr) {
                return attr == "class" || attr == "id" || is_mail_attribute(element, attr);
            },
        .allowed_scheme = is_mail_scheme,
        .filter_value =
            [&inline_images](std::string_view element, std::string_view attr,
                             std::string_view value) {
                return filter_mail_value(&inline_images, nullptr, element, attr, value);
            },
        .filter_style = [&inline_images](std::string_view css) { return clean_mail_css(css, inline_images); },
    };
}

}  // namespace

std::optional<std::string> clean_html(std::string_view html, const HtmlCleanSettings& settings) {
    auto tree = parse_html_document(html);
    if (!tree) return std::nullopt;
    Cleaner cleaner(settings);
    cleaner.clean(tree->document());
    return std::move(cleaner.html);
}

std::string mail_image_url(std::string_view source) {
    return "corvane-img://localhost/?u=" + form_urlencode(source);
}

std::string clean_mail_css(std::string_view css, const InlineImageMap& inline_images) {
    // Without a comment, an escape, an at-rule or a function there is nothing to route or remove,
    // and the cleaner would copy every byte as it is: most style attributes are such lists of
    // plain properties ("padding:12px;color:#333").
    if (std::none_of(css.begin(), css.end(),
                     [](char c) { return c == '/' || c == '\\' || c == '(' || c == '@'; }))
        return std::string(css);
    const std::string plain = css_plain_names(css);
    CssCleaner cleaner{inline_images, plain};
    cleaner.out.reserve(plain.size());
    cleaner.run();
    return std::move(cleaner.out);
}

std::optional<std::string> sanitize_mail_html(std::string_view html,
                                              const InlineImageMap& inline_images) {
    return clean_and_check(received_settings(inline_images), html);
}

std::optional<std::string> sanitize_mail_html_awaiting_images(
    std::string_view html, const std::function<InlineImageMap()>& inline_images) {
    auto tree = parse_html_document(html);
    if (!tree) return std::nullopt;
    const InlineImageMap images = inline_images();
    return check_cleaned(received_settings(images), *tree, html.size());
}

std::optional<std::string> sanitize_html_for_send(
    std::string_view html, const std::map<std::string, std::string>& inline_parts) {
    std::set<std::string> keys;
    for (const auto& [key, value] : inline_parts) keys.insert(key);
    const HtmlCleanSettings settings{
        .kept_element = is_mail_element,
        .removed_with_content =
            [](std::string_view n) { return n == "script" || n == "title" || n == "style"; },
        .allowed_attribute = is_mail_attribute,
        .allowed_scheme = is_mail_scheme,
        .filter_value =
            [&keys](std::string_view element, std::string_view attr, std::string_view value) {
                return filter_mail_value(nullptr, &keys, element, attr, value);
            },
    };
    return clean_and_check(settings, html);
}

std::string sanitize_outgoing_html(std::string_view html) {
    const HtmlCleanSettings settings{
        .kept_element =
            [](std::string_view n) {
                return one_of(n, {"p", "br", "div", "span", "strong", "b", "em", "i", "u", "s",
                                  "ul", "ol", "li", "blockquote", "a"});
            },
        .removed_with_content = [](std::string_view n) { return n == "script" || n == "style"; },
        .allowed_attribute =
            [](std::string_view element, std::string_view attr) {
                if (attr == "lang" || attr == "title") return true;
                if (element == "a") return attr == "href" || attr == "hreflang";
                if (element == "blockquote") return attr == "cite";
                if (element == "ol") return attr == "start";
                return false;
            },
        .allowed_scheme =
            [](std::string_view scheme) {
                return scheme == "http" || scheme == "https" || scheme == "mailto";
            },
        .filter_value = [](std::string_view, std::string_view,
                           std::string_view value) -> std::optional<std::string> {
            return std::string(value);
        },
        .relative_urls = true,
    };
    return clean_html(html, settings).value_or(std::string());
}

std::string sanitize_html_text_only(std::string_view html) {
    // Nothing is kept, so no attribute is ever looked at; title text stays as text.
    const HtmlCleanSettings settings{
        .kept_element = [](std::string_view) { return false; },
        .removed_with_content = [](std::string_view n) { return n == "script" || n == "style"; },
        .allowed_attribute = [](std::string_view, std::string_view) { return false; },
        .allowed_scheme = [](std::string_view) { return false; },
        .filter_value = [](std::string_view, std::string_view,
                           std::string_view) -> std::optional<std::string> { return std::nullopt; },
    };
    return clean_html(html, settings).value_or(std::string());
}

namespace {

// The entities plain-text clean-up decodes, "&amp;" among them: decoded in one left-to-right
// pass, an entity escaped twice ("&amp;lt;") is decoded once.
constexpr std::pair<std::string_view, char> kPlainTextEntities[] = {
    {"&nbsp;", ' '}, {"&#160;", ' '}, {"&lt;", '<'},  {"&gt;", '>'},
    {"&quot;", '"'}, {"&#39;", '\''}, {"&amp;", '&'},
};

bool is_zero_width(std::string_view text, std::size_t at) {
    std::string_view rest = text.substr(at);
    return rest.starts_with("\xE2\x80\x8B") || rest.starts_with("\xE2\x80\x8C") ||
           rest.starts_with("\xE2\x80\x8D") || rest.starts_with("\xEF\xBB\xBF");
}

// The clean-up one replacement at a time, each over the whole text. Kept for input that is not
// valid UTF-8: there a removed zero-width character can join the bytes around it into a new
// one, which the later replacements then see.
std::string normalize_invalid_plain_text(std::string_view input) {
    std::string text(input);
    for (auto [from, to] : kPlainTextEntities) replace_all(text, from, std::string_view(&to, 1));
    replace_all(text, "\xC2\xA0", " ");
    for (std::string_view zero_width :
         {"\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xEF\xBB\xBF"}) {
        replace_all(text, zero_width, "");
    }
    replace_all(text, "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');
    return text;
}

// The same for valid UTF-8 in one pass: every entity, no-break space and zero-width character is
// a whole character there, so the replacements cannot make new ones and need not run one by one
// (each pass copied the whole text, which was most of the time on a large body).
std::string normalize_valid_plain_text(std::string_view input) {
    std::string text;
    text.reserve(input.size());
    bool pending_cr = false;
    auto put = [&](char c) {
        if (pending_cr) {
            pending_cr = false;
            text += '\n';
            if (c == '\n') return;
        }
        if (c == '\r') {
            pending_cr = true;
        } else {
            text += c;
        }
    };
    // The bytes that may begin something to replace; the text between them is copied in runs
    // (a character at a time, this pass was a good part of opening a long mail).
    auto special = [](char c) {
        return c == '&' || c == '\r' || c == '\xC2' || c == '\xE2' || c == '\xEF';
    };
    for (std::size_t i = 0; i < input.size();) {
        const char c = input[i];
        if (!special(c)) {
            std::size_t end = i + 1;
            while (end < input.size() && !special(input[end])) ++end;
            put(c);
            text.append(input, i + 1, end - i - 1);
            i = end;
            continue;
        }
        if (c == '&') {
            std::string_view rest = input.substr(i);
            bool decoded = false;
            for (auto [entity, to] : kPlainTextEntities) {
                if (rest.starts_with(entity)) {
                    put(to);
                    i += entity.size();
                    decoded = true;
                    break;
                }
            }
            if (decoded) continue;
        } else if (c == '\xC2' && i + 1 < input.size() && input[i + 1] == '\xA0') {
            put(' ');
            i += 2;
            continue;
        } else if ((c == '\xE2' || c == '\xEF') && is_zero_width(input, i)) {
            i += 3;
            continue;
        }
        put(c);
        ++i;
    }
    if (pending_cr) text += '\n';
    return text;
}

}  // namespace

std::string normalize_plain_text(std::string_view input) {
    const bool valid = is_valid_utf8(input);
    const std::string text =
        valid ? normalize_valid_plain_text(input) : normalize_invalid_plain_text(input);

    // Every line trimmed with its inner runs of blanks and tabs joined into one blank, at most
    // one empty line in a row. Each line gives at most its own bytes and a line feed, so the
    // result fits in the text's size plus one and is written through a pointer (appending word
    // by word cost more than the rest of the clean-up together).
    std::string out(text.size() + 1, '\0');
    char* written = out.data();
    bool previous_empty = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        char* const line_start = written;
        bool blank_owed = false;
        for (std::size_t i = pos; i < end; ++i) {
            const char c = text[i];
            if (c == ' ' || c == '\t') {
                blank_owed = written != line_start;
                continue;
            }
            if (blank_owed) *written++ = ' ';
            blank_owed = false;
            *written++ = c;
        }
        const bool empty = written == line_start;
        if (!(empty && previous_empty)) *written++ = '\n';
        previous_empty = empty;
        pos = end + 1;
    }
    out.resize(static_cast<std::size_t>(written - out.data()));
    // Valid input stays valid: only whole characters and ASCII were replaced or removed.
    if (!valid) out = to_valid_utf8(out);
    std::string_view trimmed = trim_unicode_space(out);
    const std::size_t begin = static_cast<std::size_t>(trimmed.data() - out.data());
    out.resize(begin + trimmed.size());
    out.erase(0, begin);
    return out;
}

std::optional<std::string> strip_angle_brackets(std::string_view id) {
    std::string valid = to_valid_utf8(id);
    std::string_view s = trim_unicode_space(valid);
    while (!s.empty() && s.front() == '<') s.remove_prefix(1);
    while (!s.empty() && s.back() == '>') s.remove_suffix(1);
    s = trim_unicode_space(s);
    if (s.empty()) return std::nullopt;
    return unicode_lower(s);
}

std::optional<std::pair<std::string, std::string>> image_data_url(const ParsedAttachment& part,
                                                                  std::string_view contents) {
    if (!part.content_id) return std::nullopt;
    auto key = strip_angle_brackets(*part.content_id);
    if (!key) return std::nullopt;
    if (!part.content_type.starts_with("image/")) return std::nullopt;
    return std::pair{std::move(*key), "data:" + part.content_type + ";base64," + base64_encode(contents)};
}

}  // namespace corvane
