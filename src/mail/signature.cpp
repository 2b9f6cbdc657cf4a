/*
 * Cleans mailbox signatures, derives their plain text and checks the images they show.
 * clean_signature_html runs a text through clean_html with the settings here, then rebuilds img
 * tags from the stored images their ids name, repeating until the text settles.
 * signature_plain_text works on the tags as text and reads addresses only from double quotes. An
 * upload goes through sanitize_signature_image, which picks the PNG or JPEG walker, and
 * add_signature_image then turns the result into a stored image with a new id.
 */
#include "mail/signature.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>

#include "base/base64.h"
#include "base/text_replace.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"
#include "mail/html_tree.h"
#include "mail/sanitize_html.h"

namespace corvane {

namespace {

constexpr std::string_view kImageRef = "sig-image:";
constexpr std::string_view kUnrecognised = "图片无法识别，只支持 PNG、JPG、GIF，请换一张再试";

const HtmlCleanSettings& signature_settings() {
    static const HtmlCleanSettings settings{
        .kept_element =
            [](std::string_view n) {
                return one_of(n, {"div", "p", "br", "b", "strong", "i", "em", "a", "img"});
            },
        .removed_with_content = [](std::string_view n) { return n == "script" || n == "style"; },
        .allowed_attribute =
            [](std::string_view element, std::string_view attr) {
                if (attr == "lang" || attr == "title") return true;
                if (element == "a") return attr == "href" || attr == "hreflang";
                if (element == "img") {
                    return one_of(attr, {"src", "alt", "align", "width", "height"});
                }
                return false;
            },
        .allowed_scheme =
            [](std::string_view scheme) {
                // One list serves href and src alike, so signature_attribute_filter narrows it per
                // element: an https address passes here but is refused as an img src, and
                // sig-image passes here but is refused as a link.
                return one_of(scheme, {"https", "mailto", "tel", "sig-image"});
            },
        .filter_value = signature_attribute_filter,
    };
    return settings;
}

// Calls `on_tag(tag_text)` for each "<img" ... ">" tag and `on_text(text)` for what lies between
// them. A "<img" without a later ">" is a tag running to the end.
template <class OnText, class OnTag>
void walk_img_tags(std::string_view html, OnText on_text, OnTag on_tag) {
    // For `a<img x>b` the calls are text "a", tag `<img x>`, text "b". The pieces joined in call
    // order give back the whole input, and a text piece may be empty, as between two adjacent
    // tags.
    std::size_t pos = 0;
    while (pos < html.size()) {
        std::size_t start = html.find("<img", pos);
        if (start == std::string_view::npos) break;
        on_text(html.substr(pos, start - pos));
        std::size_t end = html.find('>', start);
        if (end == std::string_view::npos) {
            on_tag(html.substr(start));
            return;
        }
        on_tag(html.substr(start, end + 1 - start));
        pos = end + 1;
    }
    on_text(html.substr(pos));
}

std::optional<std::string> tag_image_id(std::string_view tag) {
    auto src = html_attribute_value(tag, "src");
    if (!src) return std::nullopt;
    return parse_signature_image_ref(*src);
}

// round(a / b) for positive b, halves away from zero.
std::uint64_t rounded_ratio(std::uint64_t a, std::uint64_t b) { return (2 * a + b) / (2 * b); }

// Shows an image at half its pixel width, at most kMaxSignatureDisplayWidth, with the height in
// proportion. For 480×100, half is 240, cut to 200, and the height is (2·200·100 + 480) / 960,
// rounded down to 42. Width and height typed in the tag are not used.
void append_image_tag(std::string& out, const std::string& id, std::string_view tag,
                      const StoredImage& image) {
    // A stored zero counts as 1, because w is the divisor of the height below.
    std::uint64_t w = image.width == 0 ? 1 : image.width;
    std::uint64_t h = image.height == 0 ? 1 : image.height;
    std::uint64_t display_width = std::clamp<std::uint64_t>(rounded_ratio(w, 2), 1,
                                                            kMaxSignatureDisplayWidth);
    std::uint64_t display_height = std::max<std::uint64_t>(rounded_ratio(display_width * h, w), 1);
    std::string alt = first_chars(html_attribute_value(tag, "alt").value_or(""),
                                  kMaxSignatureAltChars);
    out += fmt::format(R"(<img src="{}{}" alt="{}" width="{}" height="{}">)", kImageRef, id, alt,
                       display_width, display_height);
}

std::string escape_plain(std::string_view text) {
    std::string out(text);
    // The ampersand goes first; done last, it would turn the "&lt;" just written for "<" into
    // "&amp;lt;".
    replace_all(out, "&", "&amp;");
    replace_all(out, "<", "&lt;");
    replace_all(out, ">", "&gt;");
    return out;
}

// Expects the name already lower-cased by decode_html_entities, which is why only 'x' and 'a' to
// 'f' are matched. "#x41" gives 4·16 + 1 = 65, the letter A.
std::optional<char32_t> numeric_reference(std::string_view name) {
    // name starts with "#"
    name.remove_prefix(1);
    int base = 10;
    if (!name.empty() && name.front() == 'x') {
        base = 16;
        name.remove_prefix(1);
    }
    if (!name.empty() && name.front() == '+') name.remove_prefix(1);
    if (name.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : name) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return std::nullopt;
        value = value * static_cast<std::uint64_t>(base) + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and the 64-bit product cannot wrap, however many digits follow.
        if (value > 0xFFFFFFFFu) return std::nullopt;
    }
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return std::nullopt;
    return static_cast<char32_t>(value);
}

// Highest byte first: 00 00 01 E0 gives 480. The caller must have checked that four bytes exist at
// `at`. The step through unsigned char keeps a byte of 0x80 or more from being sign-extended.
std::uint32_t be32(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])); };
    return b(0) << 24 | b(1) << 16 | b(2) << 8 | b(3);
}

std::uint32_t be16(std::string_view bytes, std::size_t at) {
    auto b = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + k])); };
    return b(0) << 8 | b(1);
}

bool kept_png_chunk(std::string_view type) {
    return one_of(type, {"IHDR", "PLTE", "IDAT", "IEND", "tRNS", "gAMA", "cHRM", "sRGB", "iCCP",
                         "sBIT", "pHYs", "bKGD"});
}

// Copies the kept chunks in file order, each whole with its length, type and checksum, so no
// checksum has to be computed anew. Bytes after IEND are left out, and data that ends before an
// IEND is refused.
std::optional<SanitizedImage> strip_png(std::string_view data) {
    constexpr std::string_view kSignature = "\x89PNG\r\n\x1a\n";
    SanitizedImage image{std::string(kSignature), "image/png", 0, 0};
    std::uint64_t pos = kSignature.size();
    bool first = true;
    while (true) {
        // Length and type; every later offset is checked against the size in 64-bit arithmetic.
        if (pos + 8 > data.size()) return std::nullopt;
        std::uint64_t length = be32(data, pos);
        std::string_view type = data.substr(pos + 4, 4);
        // The 12 are four bytes each for length, type and checksum, which the length field does
        // not count: an IHDR of length 13 at 8 ends at 33. length is below 2^32, so the 64-bit sum
        // cannot wrap.
        std::uint64_t end = pos + 12 + length;
        if (end > data.size()) return std::nullopt;
        if (first) {
            // Width and height are the first eight bytes of IHDR data, so a shorter chunk cannot
            // hold them. The chunk starts at 8 and its data at 16, hence the offsets 16 and 20.
            if (type != "IHDR" || length < 8) return std::nullopt;
            image.width = be32(data, 16);
            image.height = be32(data, 20);
            first = false;
        }
        if (kept_png_chunk(type)) image.bytes.append(data.substr(pos, end - pos));
        if (type == "IEND") break;
        pos = end;
    }
    if (image.width == 0 || image.height == 0) return std::nullopt;
    return image;
}

// The start-of-frame markers. C4, C8 and CC lie in the same range but start no frame: Huffman
// tables, a reserved code and arithmetic-coding conditioning.
bool is_frame_marker(unsigned char m) {
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
           (m >= 0xCD && m <= 0xCF);
}

// Application segments and comments. APP0 (E0) and APP14 (EE) are kept because decoders read the
// JFIF header and the Adobe colour transform from them.
bool dropped_jpeg_segment(unsigned char m) {
    return (m >= 0xE1 && m <= 0xED) || m == 0xEF || m == 0xFE;
}

// Expects the two start bytes to be checked by the caller. Walks the segments up to the start of
// scan and copies from there to the end as it stands, since scan data is not cut into segments
// with lengths; a file without a scan is refused.
std::optional<SanitizedImage> strip_jpeg(std::string_view data) {
    SanitizedImage image{std::string("\xFF\xD8", 2), "image/jpeg", 0, 0};
    auto byte = [&](std::uint64_t k) { return static_cast<unsigned char>(data[k]); };
    std::uint64_t pos = 2;
    while (true) {
        // Only the marker is needed here: the start of scan carries no length, and fill bytes
        // dropped on the way must not make the cleaned image fail a second cleaning.
        if (pos + 2 > data.size() || byte(pos) != 0xFF) return std::nullopt;
        while (pos + 1 < data.size() && byte(pos + 1) == 0xFF) ++pos;  // fill bytes
        if (pos + 1 >= data.size()) return std::nullopt;
        unsigned char marker = byte(pos + 1);
        if (marker == 0xD9) return std::nullopt;  // end of image before any scan
        if (marker == 0xDA) {
            image.bytes.append(data.substr(pos));
            break;
        }
        if (pos + 4 > data.size()) return std::nullopt;
        std::uint64_t length = be16(data, pos + 2);
        // The length counts its own two bytes but not the two of the marker, so 16 at pos 2 ends
        // at 20; below 2 it contradicts itself.
        std::uint64_t end = pos + 2 + length;
        if (length < 2 || end > data.size()) return std::nullopt;
        // After the length come one byte of precision, two of height and two of width. A length of
        // at least 7 puts the last of them, pos + 8, inside the segment; a shorter frame sets no
        // size.
        if (is_frame_marker(marker) && length > 6) {
            image.height = be16(data, pos + 5);
            image.width = be16(data, pos + 7);
        }
        if (!dropped_jpeg_segment(marker)) image.bytes.append(data.substr(pos, end - pos));
        pos = end;
    }
    if (image.width == 0 || image.height == 0) return std::nullopt;
    return image;
}

}  // namespace

// The prefix must match in lower case, while the UUID may come in either case and is returned
// lower-cased, the form in which callers look it up among the stored ids.
std::optional<std::string> parse_signature_image_ref(std::string_view text) {
    if (text.size() < kImageRef.size() || !text.starts_with(kImageRef)) return std::nullopt;
    std::string rest = ascii_lower(text.substr(kImageRef.size()));
    if (!parse_uuid(rest)) return std::nullopt;
    return rest;
}

std::optional<std::string> signature_attribute_filter(std::string_view element,
                                                      std::string_view attr,
                                                      std::string_view value) {
    std::string_view trimmed = trim_unicode_space(value);
    if (element == "img" && attr == "src") {
        auto id = parse_signature_image_ref(trimmed);
        if (!id) return std::nullopt;
        return std::string(kImageRef) + *id;
    }
    if (element == "a" && attr == "href") {
        std::string lower = ascii_lower(trimmed);
        if (lower.starts_with("https://") || lower.starts_with("mailto:") ||
            lower.starts_with("tel:")) {
            // Only the comparison uses the lower-cased copy; the address keeps its case because a
            // path can depend on it.
            return std::string(trimmed);
        }
        return std::nullopt;
    }
    return std::string(value);
}

// The space in the pattern keeps "src" from matching inside "data-src". Names are compared by
// case, the value must be in double quotes, and the first match wins.
std::optional<std::string> html_attribute_value(std::string_view tag, std::string_view name) {
    std::string pattern = " " + std::string(name) + "=\"";
    std::size_t at = tag.find(pattern);
    if (at == std::string_view::npos) return std::nullopt;
    std::size_t start = at + pattern.size();
    std::size_t end = tag.find('"', start);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(tag.substr(start, end - start));
}

namespace {

std::string clean_signature_once(std::string_view html, const std::vector<StoredImage>& images) {
    auto cleaned = clean_html(html, signature_settings());
    if (!cleaned) return {};
    std::map<std::string, const StoredImage*> by_id;
    // The pointers refer into `images` and last only for this call; of two images with the same id
    // the later wins.
    for (const StoredImage& image : images) by_id[image.id] = &image;
    std::string out;
    out.reserve(cleaned->size());
    walk_img_tags(
        *cleaned, [&](std::string_view text) { out.append(text); },
        [&](std::string_view tag) {
            auto id = tag_image_id(tag);
            if (!id) return;
            auto found = by_id.find(*id);
            if (found == by_id.end()) return;
            append_image_tag(out, *id, tag, *found->second);
        });
    // A parser drops white space ahead of the first content, so the signature keeps none there:
    // cleaning a cleaned signature again must give the same text.
    out.erase(0, std::min(out.find_first_not_of(" \t\n\f\r"), out.size()));
    return out;
}

}  // namespace

// A serialised tree does not always parse back to itself (nested links, misplaced blocks), so the
// cleaning repeats until its text stops changing: a stored signature cleaned again stays as it is.
std::string clean_signature_html(std::string_view html, const std::vector<StoredImage>& images) {
    std::string out = clean_signature_once(html, images);
    // At most five cleanings in all, so a text that keeps changing cannot hold the loop; the
    // result of the last pass is returned then.
    for (int pass = 0; pass < 4; ++pass) {
        std::string again = clean_signature_once(out, images);
        if (again == out) break;
        out = std::move(again);
    }
    return out;
}

std::vector<StoredImage> referenced_signature_images(std::string_view html,
                                                     const std::vector<StoredImage>& images) {
    std::set<std::string> ids;
    walk_img_tags(
        html, [](std::string_view) {},
        [&](std::string_view tag) {
            // A set, so an image shown twice is returned once.
            if (auto id = tag_image_id(tag)) ids.insert(std::move(*id));
        });
    std::vector<StoredImage> used;
    for (const StoredImage& image : images) {
        if (ids.count(image.id) != 0) used.push_back(image);
    }
    return used;
}

std::string strip_html_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t open = text.find('<', pos);
        if (open == std::string_view::npos) break;
        out.append(text.substr(pos, open - pos));
        std::size_t close = text.find('>', open);
        if (close == std::string_view::npos) return out;
        pos = close + 1;
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

std::string decode_html_entities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) break;
        out.append(text.substr(pos, amp - pos));
        pos = amp + 1;  // by default the "&" stays and scanning goes on after it
        std::size_t semi = text.find(';', amp + 1);
        if (semi == std::string_view::npos || semi - amp - 1 > 10) {
            out += '&';
            continue;
        }
        std::string name = ascii_lower(text.substr(amp + 1, semi - amp - 1));
        std::optional<char32_t> decoded;
        if (name == "lt") decoded = U'<';
        else if (name == "gt") decoded = U'>';
        else if (name == "amp") decoded = U'&';
        else if (name == "quot") decoded = U'"';
        else if (name == "apos") decoded = U'\'';
        else if (name == "nbsp") decoded = U' ';
        else if (name.starts_with("#")) decoded = numeric_reference(name);
        if (!decoded) {
            out += '&';
            continue;
        }
        utf8_append(out, *decoded);
        // Moves past the semicolon, so decoded output is not scanned again: "&amp;lt;" becomes
        // "&lt;" and not "<".
        pos = semi + 1;
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

// Links go first, while their addresses are still in the tags that step 3 strips. A link to
// tel:123 labelled Call gives "Call (123)"; a label that already contains the address stands
// alone, and an empty label gives just the address.
std::string signature_plain_text(std::string_view html) {
    // 1. Links become their label and address.
    std::string text;
    std::size_t pos = 0;
    while (true) {
        std::size_t open = html.find("<a ", pos);
        if (open == std::string_view::npos) break;
        std::size_t tag_end = html.find('>', open);
        std::size_t close = html.find("</a>", open);
        // An unclosed link ends this step; the text from there on is appended after the loop and
        // passes through the later steps.
        if (tag_end == std::string_view::npos || close == std::string_view::npos) break;
        text.append(html.substr(pos, open - pos));
        std::string href = decode_html_entities(
            html_attribute_value(html.substr(open, tag_end + 1 - open), "href").value_or(""));
        std::string label;
        // False when the "</a>" found lies inside the opening tag, in an attribute value; the
        // label then stays empty and the substr length does not wrap.
        if (tag_end < close) {
            std::string inner = strip_html_tags(html.substr(tag_end + 1, close - tag_end - 1));
            label = decode_html_entities(trim_unicode_space(inner));
        }
        std::string_view shown = href;
        if (shown.starts_with("mailto:")) shown.remove_prefix(7);
        else if (shown.starts_with("tel:")) shown.remove_prefix(4);
        std::string link;
        if (label.empty()) link = shown;
        else if (label.find(shown) != std::string::npos) link = label;
        else link = label + " (" + std::string(shown) + ")";
        // Label and address are decoded by now, but step 3 strips tags and decodes over the whole
        // text; escaping brings a literal "<" through that unchanged.
        text += escape_plain(link);
        pos = close + 4;
    }
    text.append(html.substr(std::min(pos, html.size())));

    // 2. Line breaks.
    for (std::string_view br : {"<br>", "<br/>", "<br />", "</div>", "</p>"}) {
        replace_all(text, br, "\n");
    }
    // 3. Tags and entities.
    text = decode_html_entities(strip_html_tags(text));
    // A numeric reference or a typed character leaves a no-break space as these two bytes; the
    // named nbsp is already a plain space.
    replace_all(text, "\xC2\xA0", " ");

    // 4. Lines, runs of empty ones cut to one.
    std::string out;
    bool previous_empty = false;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string_view line = std::string_view(text).substr(start, end - start);
        bool empty = line.empty();
        if (!(empty && previous_empty)) {
            out.append(line);
            out += '\n';
        }
        previous_empty = empty;
        start = end + 1;
    }
    // 5. Trimmed.
    return std::string(trim_unicode_space(out));
}

// The leading bytes choose the walker, and the limits apply to its result: file size counts after
// stripping, so dropped metadata does not weigh against it.
Result<SanitizedImage> sanitize_signature_image(std::string_view bytes) {
    std::optional<SanitizedImage> image;
    if (bytes.size() > 32 && bytes.starts_with("\x89PNG\r\n\x1a\n")) {
        image = strip_png(bytes);
    } else if (bytes.size() >= 4 && bytes.starts_with("\xFF\xD8")) {
        image = strip_jpeg(bytes);
    }
    if (!image) return fail(std::string(kUnrecognised));
    if (image->width > kMaxSignatureImageWidth || image->height > kMaxSignatureImageHeight) {
        return fail(fmt::format("图片尺寸太大（{}×{}），请重新选择图片", image->width,
                                image->height));
    }
    if (image->bytes.size() > kMaxSignatureImageBytes) {
        return fail(fmt::format("压缩后单张图片仍超过 {}KB，请换一张更简单的图片",
                                kMaxSignatureImageBytes / 1024));
    }
    return std::move(*image);
}

Result<AddedSignatureImage> add_signature_image(const std::vector<StoredImage>& current,
                                                const std::set<std::string>& in_use,
                                                const SanitizedImage& image) {
    AddedSignatureImage added;
    std::uint64_t total = image.bytes.size();
    for (const StoredImage& kept : current) {
        // An image no longer in use is dropped before counting, so it takes up neither a place nor
        // bytes.
        if (in_use.count(kept.id) == 0) continue;
        added.images.push_back(kept);
        // Sizes come from stored rows; a huge one must not wrap the sum below the limit.
        total = kept.size > UINT64_MAX - total ? UINT64_MAX : total + kept.size;
    }
    // The new image is not in the list yet, so two kept images leave room and three do not.
    if (added.images.size() >= kMaxSignatureImages) {
        return fail(fmt::format("签名最多 {} 张图片，请先删掉一张", kMaxSignatureImages));
    }
    if (total > kMaxSignatureImagesTotalBytes) {
        return fail(fmt::format("签名图片合计不能超过 {}KB，请先删掉一张或换一张更小的",
                                kMaxSignatureImagesTotalBytes / 1024));
    }
    // size counts the raw bytes, not the longer base64 text, in line with the sum above.
    added.image = StoredImage{new_uuid_v4(), image.content_type, base64_encode(image.bytes),
                              image.width, image.height, image.bytes.size()};
    added.images.push_back(added.image);
    return added;
}

}  // namespace corvane
