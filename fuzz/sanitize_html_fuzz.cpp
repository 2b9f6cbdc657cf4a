// Feeds arbitrary bytes as received HTML to the sanitiser in its four modes, and as a signature
// to the signature cleaner. Beyond "no crash, no hang", it checks that the cleaned HTML, parsed
// again as a browser would, holds only allowed elements, no event handler and no script URL, that
// a received mail's style sheets name no resource outside the image scheme and inline data (no
// @import, no @font-face), that the text-only form holds no markup at all, and that the depth
// scan really bounds the tree.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "mail/html_tree.h"
#include "mail/sanitize_html.h"
#include "mail/signature.h"
#include "base/unicode.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

const GumboVector* children_of(const GumboNode* node) {
    if (node->type == GUMBO_NODE_DOCUMENT) return &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE)
        return &node->v.element.children;
    return nullptr;
}

// The deepest element of the tree and, for a cleaned document, that nothing in it can run.
std::size_t check_tree(const corvane::HtmlTree& tree, bool cleaned) {
    std::size_t deepest = 0;
    std::vector<std::pair<const GumboNode*, std::size_t>> stack{{tree.document(), 0}};
    while (!stack.empty()) {
        auto [node, depth] = stack.back();
        stack.pop_back();
        if (depth > deepest) deepest = depth;
        if (cleaned && node->type == GUMBO_NODE_ELEMENT) {
            std::string name = corvane::html_element_name(node->v.element);
            require(name != "script" && name != "iframe" && name != "object" && name != "embed" &&
                    name != "form" && name != "base" && name != "meta" && name != "link");
            const GumboVector& attrs = node->v.element.attributes;
            for (unsigned i = 0; i < attrs.length; ++i) {
                const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
                std::string attr_name = attr->name;
                require(!(attr_name.size() > 2 && attr_name[0] == 'o' && attr_name[1] == 'n'));
                std::string value = corvane::ascii_lower(attr->value);
                std::string compact;
                for (char c : value) {
                    if (static_cast<unsigned char>(c) > 0x20) compact += c;
                }
                if (attr_name == "href" || attr_name == "src" || attr_name == "cite") {
                    require(compact.rfind("javascript:", 0) != 0 &&
                            compact.rfind("vbscript:", 0) != 0);
                }
            }
        }
        if (const GumboVector* children = children_of(node)) {
            for (unsigned i = 0; i < children->length; ++i) {
                stack.push_back({static_cast<const GumboNode*>(children->data[i]), depth + 1});
            }
        }
    }
    return deepest;
}

// Style text as the received mode writes it names resources only as url("corvane-img:...") or
// url("data:..."): outside strings and comments (which a browser does not read as rules) there is
// no other url(, no @import and no @font-face, in any case. The cleaner writes every name escape
// a browser could read as a letter as that letter, so none can spell them either.
bool is_name_byte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// Whether `bare` has `word` where it starts a name (not inside a longer one) and, for an
// at-keyword, ends it.
bool has_word(const std::string& bare, std::string_view word, bool whole) {
    for (std::size_t at = bare.find(word); at != std::string::npos; at = bare.find(word, at + 1)) {
        if (at > 0 && is_name_byte(bare[at - 1]) && word.front() != '@') continue;
        if (whole && at + word.size() < bare.size() && is_name_byte(bare[at + word.size()])) continue;
        return true;
    }
    return false;
}

bool style_requests_nothing_else(std::string_view css) {
    // The text lower-cased with every string written "" and every comment a blank; a string
    // right after a url( must be an image scheme or data URL.
    std::string bare;
    for (std::size_t i = 0; i < css.size();) {
        const char c = css[i];
        if (c == '\\') {
            bare.append(css.substr(i, 2));
            i += 2;
            continue;
        }
        if (c == '"' || c == '\'') {
            std::size_t end = i + 1;
            while (end < css.size() && css[end] != c && css[end] != '\n' && css[end] != '\r' &&
                   css[end] != '\f') {
                end += css[end] == '\\' ? 2 : 1;
            }
            end = std::min(end, css.size());
            if (bare.ends_with("url(") && (bare.size() == 4 || !is_name_byte(bare[bare.size() - 5]))) {
                const std::string value = corvane::ascii_lower(css.substr(i + 1, end - i - 1));
                if (!value.starts_with("corvane-img://localhost/?u=") && !value.starts_with("data:"))
                    return false;
            }
            bare += "\"\"";
            i = end + 1;
            continue;
        }
        if (c == '/' && i + 1 < css.size() && css[i + 1] == '*') {
            const std::size_t end = css.find("*/", i + 2);
            i = end == std::string_view::npos ? css.size() : end + 2;
            bare += ' ';
            continue;
        }
        bare += c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        ++i;
    }
    for (std::size_t at = bare.find("url("); at != std::string::npos; at = bare.find("url(", at + 1)) {
        if (at > 0 && is_name_byte(bare[at - 1])) continue;
        if (bare.compare(at + 4, 2, "\"\"") != 0) return false;
    }
    return !has_word(bare, "@import", true) && !has_word(bare, "@font-face", true);
}

// Every style element's text and style attribute of a cleaned received mail.
void check_received_styles(const GumboNode* node) {
    if (node->type == GUMBO_NODE_ELEMENT) {
        const GumboVector& attrs = node->v.element.attributes;
        for (unsigned i = 0; i < attrs.length; ++i) {
            const auto* attr = static_cast<const GumboAttribute*>(attrs.data[i]);
            if (std::string_view(attr->name) == "style") require(style_requests_nothing_else(attr->value));
        }
        if (node->v.element.tag == GUMBO_TAG_STYLE) {
            const GumboVector& children = node->v.element.children;
            for (unsigned i = 0; i < children.length; ++i) {
                const auto* child = static_cast<const GumboNode*>(children.data[i]);
                if (child->type == GUMBO_NODE_TEXT) require(style_requests_nothing_else(child->v.text.text));
            }
        }
    }
    if (const GumboVector* children = children_of(node)) {
        for (unsigned i = 0; i < children->length; ++i)
            check_received_styles(static_cast<const GumboNode*>(children->data[i]));
    }
}

// Every element below body is one the outgoing mode keeps.
bool only_outgoing_elements(const corvane::HtmlTree& tree) {
    static const std::vector<std::string> kept{"html", "head", "body", "p",  "br",  "div",
                                               "span", "strong", "b",  "em", "i",   "u",
                                               "s",    "ul",     "ol", "li", "blockquote", "a"};
    std::vector<const GumboNode*> stack{tree.document()};
    while (!stack.empty()) {
        const GumboNode* node = stack.back();
        stack.pop_back();
        if (node->type == GUMBO_NODE_ELEMENT) {
            std::string name = corvane::html_element_name(node->v.element);
            if (std::find(kept.begin(), kept.end(), name) == kept.end()) return false;
        }
        if (const GumboVector* children = children_of(node)) {
            for (unsigned i = 0; i < children->length; ++i)
                stack.push_back(static_cast<const GumboNode*>(children->data[i]));
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view html(reinterpret_cast<const char*>(data), size);

    if (auto tree = parse_html_document(html))
        require(check_tree(*tree, false) <= 3 * kMaxHtmlDepth + 8);

    const std::map<std::string, std::string> images{{"a@b", "data:image/png;base64,AAAA"}};
    for (const auto& cleaned :
         {sanitize_mail_html(html, images), sanitize_html_for_send(html, images)}) {
        if (!cleaned) continue;
        require(is_valid_utf8(*cleaned));
        auto again = parse_html_document(*cleaned);
        require(again.has_value());
        check_tree(*again, true);
    }
    if (auto shown = sanitize_mail_html(html, images)) check_received_styles(parse_html_document(*shown)->document());
    require(style_requests_nothing_else(clean_mail_css(html, images)));

    // What the user wrote, cleaned for sending: nothing but the short list of elements.
    const std::string outgoing = sanitize_outgoing_html(html);
    require(is_valid_utf8(outgoing));
    if (auto again = parse_html_document(outgoing)) {
        check_tree(*again, true);
        require(only_outgoing_elements(*again));
    }

    const std::string text = sanitize_html_text_only(html);
    require(is_valid_utf8(text));
    require(text.find('<') == std::string::npos && text.find('>') == std::string::npos);

    // A signature: only its own elements survive, every img is a rebuilt reference, and
    // cleaning again changes nothing.
    const std::vector<StoredImage> stored{
        {"0f8fad5b-d9cb-469f-a165-70867728950e", "image/png", "AA==", 480, 160, 1}};
    std::string signature = clean_signature_html(html, stored);
    require(is_valid_utf8(signature));
    require(clean_signature_html(signature, stored) == signature);
    auto again = parse_html_document(signature);
    require(again.has_value());
    check_tree(*again, true);
    (void)signature_plain_text(signature);
    (void)signature_plain_text(html);
    return 0;
}
