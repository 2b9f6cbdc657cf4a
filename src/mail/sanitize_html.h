// Cleaning received mail HTML before the page shows it or a reply quotes it, cleaning what the
// user wrote before it is sent, and the plain-text clean-up of received text bodies.
//
// The sanitiser keeps only allow-listed elements and attributes (everything else is unwrapped,
// script and title go with their contents), keeps URLs only with the schemes http, https, mailto,
// data and cid, forces target="_blank" rel="noopener noreferrer" on links, drops comments, and
// resolves "cid:" image references: in received mode to the data URL of the inline image, in
// quoting mode to "cid:<id>" when that part travels with the reply.
//
// A received mail may make no request of its own: opening it would tell the sender when and
// where it was read, and a request could reach services on this computer or its network. So in
// received mode every remote picture (img src, and every url(), image-set() or similar resource
// of style elements and style attributes) is pointed at the program's image scheme
// (`mail_image_url`), whose fetch refuses local addresses; @import rules, @font-face rules and
// resources of any other scheme are removed. The page still shows the result in a frame without
// scripts or same-origin rights whose content security policy allows nothing else.
//
// Input is bounded as `parse_html_document` bounds it (depth, bytes, node budget); a document
// beyond the node budget yields nothing, like one without meaningful content.
// No state is kept between calls; any thread may call these at the same time.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mail/mime_parse.h"

namespace corvane {

// What one cleaning keeps. Each kind of HTML the program cleans (received mail, quoted replies,
// signatures) is one such record handed to the same walk and serialiser.
struct HtmlCleanSettings {
    // Kept elements (lower-case names); others are unwrapped, their content kept.
    std::function<bool(std::string_view)> kept_element;
    // Elements dropped together with their content.
    std::function<bool(std::string_view element)> removed_with_content;
    std::function<bool(std::string_view element, std::string_view attr)> allowed_attribute;
    // For URL attributes (a/area href, img src, cite): the lower-cased scheme; an attribute
    // whose value has no scheme or another one is dropped.
    std::function<bool(std::string_view scheme)> allowed_scheme;
    // The value to write for an attribute that passed the checks above, or nothing to drop it.
    std::function<std::optional<std::string>(std::string_view element, std::string_view attr,
                                             std::string_view value)>
        filter_value;
    // The text written for a kept style element, when set; otherwise its text as it stands.
    std::function<std::string(std::string_view css)> filter_style = nullptr;
    // URL attributes without a scheme (relative ones) are kept rather than dropped.
    bool relative_urls = false;
};

// One cleaning walk: comments dropped, a elements forced to target="_blank"
// rel="noopener noreferrer", attributes written as name="value" with "&", "\"", "<", ">" and the
// no-break space escaped, text with "&", "<", ">" and the no-break space escaped, void elements
// without a closing slash, kept style elements' text raw (with "</" written "<\/"). Nothing only
// when the document exceeds the parser's node budget.
std::optional<std::string> clean_html(std::string_view html, const HtmlCleanSettings& settings);

// Normalised Content-ID (`strip_angle_brackets` form) to "data:<type>;base64,<bytes>".
using InlineImageMap = std::map<std::string, std::string>;

// "corvane-img://localhost/?u=" and the source address form-urlencoded.
std::string mail_image_url(std::string_view source);

// A received mail's style sheet text (a style element's or a style attribute's) with every
// resource routed or removed as described above: remote url()s and image-set() strings become
// image scheme URLs, "cid:" ones the inline image's data URL, "data:image/" ones stay, every other
// url() becomes "none", every other image-set() string "data:,"; comments, @import and @font-face
// rules go. Escapes in names are read as CSS reads them (so "\75 rl(" is a url() too).
std::string clean_mail_css(std::string_view css, const InlineImageMap& inline_images);

// The version of what received mode writes. Cleaned bodies are kept under it
// (`mail/cleaned_body_cache.h`) and one kept by another version is cleaned again, so raise it
// with every change that alters the output for some input: the allow-lists, the URL and style
// rules, the serialiser, the parser's bounds or the HTML5 parser itself. The cleaner's test pins
// the output of a set of documents to this number.
inline constexpr int kReceivedHtmlCleanerVersion = 1;

// Received mode. Nothing when the cleaned HTML shows neither a picture nor any text but white
// space (the caller then shows the text body).
std::optional<std::string> sanitize_mail_html(std::string_view html,
                                              const InlineImageMap& inline_images);

// The same with the inline images asked for once the HTML is parsed (most of the time of a large
// body), so that the caller can make them meanwhile: `inline_images` is called at most once, on
// this thread, and not at all when the document is beyond the node budget.
std::optional<std::string> sanitize_mail_html_awaiting_images(
    std::string_view html, const std::function<InlineImageMap()>& inline_images);

// Quoting mode: only the keys of `inline_parts` are used (the inline parts that go along).
std::optional<std::string> sanitize_html_for_send(
    std::string_view html, const std::map<std::string, std::string>& inline_parts);

// Outgoing mode, for HTML the user wrote: p, br, div, span, strong, b, em, i, u, s, ul, ol, li,
// blockquote and a are kept (others unwrapped; script and style dropped with their content);
// only href and hreflang on a, cite on blockquote, start on ol, and lang and title anywhere;
// http, https and mailto URLs or relative ones. Unlike the modes above it always gives the
// cleaned fragment, however little it holds (empty only beyond the node budget).
std::string sanitize_outgoing_html(std::string_view html);

// No-tag mode: every element removed with its tags (script and style with their contents too),
// the text kept and written as HTML text, so "&" comes out as "&amp;". Empty when the document
// is beyond the node budget.
std::string sanitize_html_text_only(std::string_view html);

// Entities decoded once, no-break spaces made blanks, zero-width characters removed, line ends
// unified, every line trimmed with inner runs collapsed, at most one empty line in a row, the
// whole trimmed.
std::string normalize_plain_text(std::string_view text);

// Trimmed, "<" removed at the start and ">" at the end, trimmed again, lower-cased; nothing when
// empty.
std::optional<std::string> strip_angle_brackets(std::string_view id);

// The inline image map entry of one attachment part with its decoded contents: nothing unless
// the part has a Content-ID and an image/* type.
std::optional<std::pair<std::string, std::string>> image_data_url(const ParsedAttachment& part,
                                                                  std::string_view contents);

}  // namespace corvane
