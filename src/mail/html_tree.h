// Bounded HTML parsing for mail bodies: the one place that hands outside HTML to gumbo.
//
// gumbo builds the tree a browser would, but left alone it is not safe on hostile input: its
// scope checks cost time in proportion to the depth of open elements (quadratic over a document
// of nested tags), its clean-up recurses once per level, and the re-opening of formatting
// elements can create many nodes per input byte. So before parsing, a scan of the input drops
// start tags that could push the tree deeper than `kMaxHtmlDepth` (an estimate that errs on the
// deep side, so well-formed mail is never touched), the input is cut to `kMaxHtmlInputBytes`,
// and every node lives in an arena with a byte budget; a parse that exceeds it fails.
//
// Pure functions of their input; any thread may call them at the same time.
#pragma once

#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// Open elements (as estimated) beyond which further start tags are dropped.
inline constexpr std::size_t kMaxHtmlDepth = 512;
// Bytes of HTML parsed; the rest of a longer document is ignored.
inline constexpr std::size_t kMaxHtmlInputBytes = 8u << 20;

struct HtmlArena;

// One parsed document. Owns its nodes; the tree is read-only and dies with the object.
class HtmlTree {
public:
    HtmlTree(HtmlTree&&) noexcept;
    HtmlTree& operator=(HtmlTree&&) noexcept;
    ~HtmlTree();

    // The document node (children: doctype-less html element, comments).
    const GumboNode* document() const;

private:
    friend std::optional<HtmlTree> parse_html_document(std::string_view html);
    HtmlTree(std::unique_ptr<HtmlArena> arena, GumboOutput* output);

    std::unique_ptr<HtmlArena> arena_;
    GumboOutput* output_ = nullptr;
};

// Parses `html` (invalid UTF-8 is replaced first) as a whole document with the bounds above.
// Nothing only when the node budget ran out.
std::optional<HtmlTree> parse_html_document(std::string_view html);

// The input with the start tags dropped that the depth bound removes (each replaced by a blank),
// cut to `kMaxHtmlInputBytes` at a character boundary. Exposed for tests.
std::string limit_html_depth(std::string_view html);

// The lower-case name of an element: gumbo's name for known tags, the source's name otherwise.
std::string html_element_name(const GumboElement& element);

// Whether an element or attribute name is one of `names`.
inline bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace corvane
