#include "mail/sanitize_html.h"

#include <algorithm>
#include <initializer_list>
#include <set>
#include <vector>

#include "base/base64.h"
#include "base/text_replace.h"
#include "mail/html_tree.h"
#include "base/unicode.h"

namespace corvane {

namespace {

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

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
std::string url_form(std::string_view value) {
    std::size_t b = 0;
    std::size_t e = value.size();
    while (b < e && static_cast<unsigned char>(value[b]) <= 0x20) ++b;
    while (e > b && static_cast<unsigned char>(value[e - 1]) <= 0x20) --e;
    std::string out;
    out.reserve(e - b);
    for (char c : value.substr(b, e - b)) {
        if (c != '\t' && c != '\n' && c != '\r') out += c;
    }
    return out;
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
    auto scheme = url_scheme(url_form(value));
    if (!scheme) return settings.relative_urls;
    return settings.allowed_scheme(*scheme);
}

void escape_text(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else
            out += c;
    }
}

void escape_attribute(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '\xC2' && i + 1 < text.size() && text[i + 1] == '\xA0') {
            out += "&nbsp;";
            ++i;
        } else
            out += c;
    }
}

// Style sheet text goes out raw; "</" is written "<\/" (the same in CSS) so that nothing in it
// can end the element early.
void append_style_text(std::string& out, std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
    }
}

// The "cid:" value filter of received mail and quoted replies: a "cid:" image becomes the data
// URL of its inline part (received) or stays a "cid:" reference when that part goes along with
// the reply (quoting); other URL attributes may not point at inline data.
std::optional<std::string> filter_mail_value(const InlineImageMap* inline_images,
                                             const std::set<std::string>* inline_parts,
                                             std::string_view element, std::string_view attr,
                                             std::string_view value) {
    std::string lower = ascii_lower(url_form(value));
    if (!(element == "img" && attr == "src")) {
        if (lower.starts_with("data:") || lower.starts_with("cid:")) return std::nullopt;
        return std::string(value);
    }
    if (lower.size() < 4) return std::string(value);
    if (!lower.starts_with("cid:")) return std::string(value);
    auto id = strip_angle_brackets(std::string_view(lower).substr(4));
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
    std::string text;  // the text of the result as a no-element clean-up would write it

    void open_tag(const std::string& name, const GumboElement& element) {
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
            std::string close;  // the end tag to write when the node is done, if kept
            bool style;         // inside a kept style element
        };
        std::vector<Frame> stack;
        stack.push_back(Frame{document, 0, {}, false});
        while (!stack.empty()) {
            Frame& top = stack.back();
            const GumboNode* node = top.node;
            const GumboVector& children = node->type == GUMBO_NODE_DOCUMENT
                                              ? node->v.document.children
                                              : node->v.element.children;
            if (top.next_child >= children.length) {
                html += top.close;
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
                    if (in_style) {
                        append_style_text(html, value);
                    } else {
                        escape_text(html, value);
                        escape_text(text, value);
                    }
                    break;
                }
                case GUMBO_NODE_ELEMENT:
                case GUMBO_NODE_TEMPLATE: {
                    const GumboElement& element = child->v.element;
                    std::string name = html_element_name(element);
                    if (settings.removed_with_content(name)) break;
                    bool kept = !in_style && element.tag_namespace == GUMBO_NAMESPACE_HTML &&
                                child->type == GUMBO_NODE_ELEMENT && settings.kept_element(name);
                    Frame frame{child, 0, {}, in_style};
                    if (kept) {
                        open_tag(name, element);
                        if (is_void_element(name)) break;
                        frame.close = "</" + name + ">";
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

std::string join_white_space(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    bool pending_blank = false;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t cp = utf8_next(text, pos);
        if (is_unicode_space(cp)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

std::size_t count_scalars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); ++count) utf8_next(text, pos);
    return count;
}

std::optional<std::string> clean_and_check(const HtmlCleanSettings& settings,
                                           std::string_view html) {
    auto tree = parse_html_document(html);
    if (!tree) return std::nullopt;
    Cleaner cleaner(settings);
    cleaner.clean(tree->document());

    std::string lower = ascii_lower(cleaner.html);
    if (lower.find("src=\"http") != std::string::npos ||
        lower.find("src=\"data:image/") != std::string::npos ||
        lower.find("src=\"cid:") != std::string::npos) {
        return std::move(cleaner.html);
    }
    std::string text = std::move(cleaner.text);
    replace_all(text, "&nbsp;", " ");
    replace_all(text, "&amp;", "&");
    if (count_scalars(join_white_space(text)) > 9) return std::move(cleaner.html);
    return std::nullopt;
}

}  // namespace

std::optional<std::string> clean_html(std::string_view html, const HtmlCleanSettings& settings) {
    auto tree = parse_html_document(html);
    if (!tree) return std::nullopt;
    Cleaner cleaner(settings);
    cleaner.clean(tree->document());
    return std::move(cleaner.html);
}

std::optional<std::string> sanitize_mail_html(std::string_view html,
                                              const InlineImageMap& inline_images) {
    const HtmlCleanSettings settings{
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
    };
    return clean_and_check(settings, html);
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

std::string normalize_plain_text(std::string_view input) {
    std::string text(input);
    // "&amp;" last, so that an entity escaped twice is decoded only once.
    for (auto [from, to] : {std::pair<std::string_view, std::string_view>{"&nbsp;", " "},
                            {"&#160;", " "},
                            {"&lt;", "<"},
                            {"&gt;", ">"},
                            {"&quot;", "\""},
                            {"&#39;", "'"},
                            {"&amp;", "&"}}) {
        replace_all(text, from, to);
    }
    replace_all(text, "\xC2\xA0", " ");
    for (std::string_view zero_width :
         {"\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D", "\xEF\xBB\xBF"}) {
        replace_all(text, zero_width, "");
    }
    replace_all(text, "\r\n", "\n");
    std::replace(text.begin(), text.end(), '\r', '\n');

    std::string out;
    bool previous_empty = false;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(pos, end - pos);
        std::string joined;
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            if (i > start) {
                if (!joined.empty()) joined += ' ';
                joined.append(line.substr(start, i - start));
            }
        }
        bool empty = joined.empty();
        if (!(empty && previous_empty)) {
            out += joined;
            out += '\n';
        }
        previous_empty = empty;
        pos = end + 1;
    }
    std::string valid = to_valid_utf8(out);
    return std::string(trim_unicode_space(valid));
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
