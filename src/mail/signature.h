// Mailbox signatures: cleaning the HTML a team admin writes, the "sig-image:" references by
// which it points at its stored images, its plain-text form, and the check of uploaded images.
//
// Stored signature HTML shows images only as src="sig-image:<uuid>"; every img tag is rebuilt
// from the stored image with its display size, so nothing typed or pasted reaches outgoing mail
// or the page unfiltered. Uploaded images are PNG or JPEG only, walked chunk by chunk (or segment
// by segment) with every length checked against the file before use; metadata chunks are
// dropped and pixels are never decoded.
//
// Pure functions of their input (apart from the random image ids); any thread may call them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "mail/stored_image.h"

namespace corvane {

inline constexpr std::size_t kMaxSignatureImages = 3;
inline constexpr std::size_t kMaxSignatureImageBytes = 204800;
inline constexpr std::size_t kMaxSignatureImagesTotalBytes = 614400;
inline constexpr std::uint32_t kMaxSignatureImageWidth = 480;
inline constexpr std::uint32_t kMaxSignatureImageHeight = 1200;
inline constexpr std::uint32_t kMaxSignatureDisplayWidth = 200;
inline constexpr std::size_t kMaxSignatureAltChars = 100;

// Cleans signature HTML: div, p, br, b, strong, i, em, a and img kept (script and style go with
// their content, other elements are unwrapped); lang and title everywhere, href and hreflang on
// a, src, alt, align, width and height on img; URLs only https, mailto, tel and sig-image; links
// get target="_blank" rel="noopener noreferrer"; then every img is rebuilt from `images` (or
// dropped when it names no stored image). Cleaning a cleaned text changes nothing.
std::string clean_signature_html(std::string_view html, const std::vector<StoredImage>& images);

// The value to keep for an attribute that passed the allow-lists, or nothing to drop it: an img
// src must be a valid image reference (written back lower-cased); an a href must start with
// "https://", "mailto:" or "tel:" (any case), and is kept trimmed.
std::optional<std::string> signature_attribute_filter(std::string_view element,
                                                      std::string_view attr,
                                                      std::string_view value);

// "sig-image:" (exactly) followed by a UUID in a standard textual form: the rest lower-cased as
// written. Nothing otherwise.
std::optional<std::string> parse_signature_image_ref(std::string_view text);

// The text between ` name="` and the next double quote in one tag's text, entities not decoded.
std::optional<std::string> html_attribute_value(std::string_view tag, std::string_view name);

// The images of `images`, in their order, that an img tag of `html` refers to.
std::vector<StoredImage> referenced_signature_images(std::string_view html,
                                                     const std::vector<StoredImage>& images);

// Every run from "<" to the next ">" dropped; a "<" without a later ">" drops the rest.
std::string strip_html_tags(std::string_view text);

// lt, gt, amp, quot, apos, nbsp (as a plain space) and decimal or hexadecimal references to
// Unicode scalar values decoded, names in any case; anything else stays as typed.
std::string decode_html_entities(std::string_view text);

// The plain-text form: links as "label (address)", line breaks for br and the ends of div and
// p, tags stripped, entities decoded, runs of empty lines cut to one, trimmed. Images alone give
// an empty text.
std::string signature_plain_text(std::string_view html);

struct SanitizedImage {
    std::string bytes;
    std::string content_type;  // "image/png" or "image/jpeg"
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// Checks and strips an uploaded image. Errors: "图片无法识别，只支持 PNG、JPG、GIF，请换一张再试"
// (not a usable PNG or JPEG), "图片尺寸太大（W×H），请重新选择图片",
// "压缩后单张图片仍超过 200KB，请换一张更简单的图片". Reads the input once; the output is at most
// its size.
Result<SanitizedImage> sanitize_signature_image(std::string_view bytes);

struct AddedSignatureImage {
    std::vector<StoredImage> images;  // the kept images followed by the new one
    StoredImage image;
};

// Adds `image` to the images of `current` that the editor still uses (`in_use` ids); the others
// are dropped. Errors: "签名最多 3 张图片，请先删掉一张", "签名图片合计不能超过 600KB，请先删掉一张或换一张更小的".
Result<AddedSignatureImage> add_signature_image(const std::vector<StoredImage>& current,
                                                const std::set<std::string>& in_use,
                                                const SanitizedImage& image);

}  // namespace corvane
