/*
 * Covers the signature code from markup to image files. Cleaning rebuilds HTML from allow-lists
 * and the stored images, and the plain-text tests turn such HTML into lines with readable links.
 * The image tests make real PNG and JPEG files with gdk-pixbuf, splice extra chunks or segments
 * into them, and check that sanitizing removes these without touching a pixel. The last test adds
 * a sanitized image to the stored ones under the count and size limits.
 */
#include "mail/signature.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "base/base64.h"

namespace corvane {
namespace {

constexpr const char* kSignatureId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Cleaning puts these two attributes on every link in the rows below, even one that lost its href,
// and they replace a target or rel the input had.
constexpr const char* kLink = R"( target="_blank" rel="noopener noreferrer")";

StoredImage stored(std::string id, std::uint32_t width, std::uint32_t height) {
    // AA== is one zero byte, which matches the size of 1. The tests that use this helper look at
    // ids, dimensions and sizes, not at the picture.
    return StoredImage{std::move(id), "image/png", "AA==", width, height, 1};
}

TEST(SignatureCleaning, AllowListsAndImageRebuild) {
    const std::vector<StoredImage> images = {stored(kSignatureId, 480, 160),
                                             stored("11111111-2222-4333-8444-555555555555", 3, 1),
                                             stored("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee", 0, 0)};
    // Longer than the 100 characters an alt text may keep, so the row that uses it shows the cut.
    std::string alt150(150, 'x');
    struct Row {
        std::string html;
        std::string want;
    };
    // Width and height come from the stored image, not from the tag: width="999" on the 480x160
    // image becomes 200, and 160 * 200 / 480 = 66.7 gives height 67. The 0x0 image still gets 1x1.
    // A tag that is not allowed, such as u or span, loses its markup but keeps its text, while
    // script and style lose their content too. An image that is not in the stored list vanishes
    // whole.
    const Row rows[] = {
        {R"(<p>Hello<script>alert(1)</script><span style="color:red" class="c">World</span></p>)",
         "<p>HelloWorld</p>"},
        {R"(<div lang="en" title="t" style="x" onclick="y">a<style>p{}</style><u>b</u><!-- c --></div>)",
         R"(<div lang="en" title="t">ab</div>)"},
        {R"(<a href="http://example.org/">plain</a>)", std::string("<a") + kLink + ">plain</a>"},
        {R"(<a href="  HTTPS://EXAMPLE.ORG/Path  " hreflang="en">Up</a>)",
         std::string(R"(<a href="HTTPS://EXAMPLE.ORG/Path" hreflang="en")") + kLink + ">Up</a>"},
        {R"x(<a href="javascript:alert(1)" target="_self" rel="opener">j</a><a href="ftp://x.org/">f</a>)x",
         std::string("<a") + kLink + ">j</a><a" + kLink + ">f</a>"},
        {R"(<a href="mailto:me@example.org">m</a><a href="tel:+4930123">t</a>)",
         std::string(R"(<a href="mailto:me@example.org")") + kLink +
             R"(>m</a><a href="tel:+4930123")" + kLink + ">t</a>"},
        {R"(<a href="sig-image:0f8fad5b-d9cb-469f-a165-70867728950e">s</a>)",
         std::string("<a") + kLink + ">s</a>"},
        {R"(<img src="sig-image:0F8FAD5B-D9CB-469F-A165-70867728950E" alt="Logo" width="999" align="left" title="t" style="x">)",
         std::string(R"(<img src="sig-image:)") + kSignatureId +
             R"(" alt="Logo" width="200" height="67">)"},
        {R"(<img src="sig-image:11111111-2222-4333-8444-555555555555">)",
         R"(<img src="sig-image:11111111-2222-4333-8444-555555555555" alt="" width="2" height="1">)"},
        {R"(<img src="sig-image:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee" alt=")" + alt150 + R"(">)",
         R"(<img src="sig-image:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee" alt=")" +
             std::string(100, 'x') + R"(" width="1" height="1">)"},
        {R"(<p>a<img src="data:image/png;base64,AA==">b<img src="https://x.org/i.png">c<img src="sig-image:99999999-2222-4333-8444-555555555555">d<img>e</p>)",
         "<p>abcde</p>"},
        // An alt holding ">" stays inside its one tag and leaves no text behind.
        {std::string(R"(<img src="sig-image:)") + kSignatureId + R"(" alt="a>b<c">)",
         std::string(R"(<img src="sig-image:)") + kSignatureId +
             R"(" alt="a&gt;b&lt;c" width="200" height="67">)"},
        {"<p>1 &lt; 2 &amp; 3\xC2\xA0x</p>", "<p>1 &lt; 2 &amp; 3&nbsp;x</p>"},
        {"<b>b</b><strong>s</strong><i>i</i><em>e</em>x<br/>y",
         "<b>b</b><strong>s</strong><i>i</i><em>e</em>x<br>y"},
    };
    for (const Row& row : rows) {
        std::string once = clean_signature_html(row.html, images);
        EXPECT_EQ(once, row.want) << row.html;
        // Cleaning its own output must change nothing, or a signature would drift each time it is
        // cleaned again. That covers escapes too: &amp;amp; must not grow from &amp;.
        EXPECT_EQ(clean_signature_html(once, images), once) << row.html;
    }
}

TEST(SignatureCleaning, ReferencesAndAttributeValues) {
    EXPECT_EQ(parse_signature_image_ref(std::string("sig-image:") + kSignatureId), kSignatureId);
    // The id is lower-cased but keeps its form: no hyphens are added here, and the braces or
    // urn:uuid: below stay.
    EXPECT_EQ(parse_signature_image_ref("sig-image:0F8FAD5BD9CB469FA16570867728950E"),
              "0f8fad5bd9cb469fa16570867728950e");
    EXPECT_EQ(parse_signature_image_ref(std::string("sig-image:{") + kSignatureId + "}"),
              std::string("{") + kSignatureId + "}");
    EXPECT_EQ(parse_signature_image_ref(std::string("sig-image:urn:uuid:") + kSignatureId),
              std::string("urn:uuid:") + kSignatureId);
    // The prefix is matched exactly, in lower case and from the first character, and one digit too
    // many spoils the id.
    for (std::string bad : {std::string("SIG-IMAGE:") + kSignatureId, std::string("sig-image:"),
                            std::string("sig-image:") + kSignatureId + "0",
                            std::string(" sig-image:") + kSignatureId}) {
        EXPECT_FALSE(parse_signature_image_ref(bad)) << bad;
    }
    // The value comes back as written, with its entities still encoded.
    EXPECT_EQ(html_attribute_value(R"(<img src="a" alt="b&amp;c">)", "alt"), "b&amp;c");
    // Without the closing quote there is no value, and on the next line xsrc must not pass for
    // src.
    EXPECT_FALSE(html_attribute_value(R"(<img src="a)", "src"));
    EXPECT_FALSE(html_attribute_value(R"(<img xsrc="a">)", "src"));

    const std::vector<StoredImage> images = {stored("b", 1, 1), stored(kSignatureId, 1, 1),
                                             stored("c", 1, 1)};
    // Only stored images the HTML refers to come back; src="x" is no sig-image reference and is
    // passed over.
    auto used = referenced_signature_images(
        std::string(R"(<p><img src="sig-image:)") + kSignatureId + R"("><img src="x"></p>)",
        images);
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used[0].id, kSignatureId);
}

TEST(SignaturePlainText, LinesLinksTagsAndEntities) {
    struct Row {
        const char* html;
        const char* want;
    };
    // A link's address follows its text in brackets unless it would repeat it: the mailto address
    // equals the text and appears once, and an empty link leaves the address alone. Empty
    // paragraphs collapse to one blank line. Entities are decoded after tags are removed, so
    // &lt;b&gt; ends as a visible <b> and is not stripped.
    const Row rows[] = {
        {"<p>A &amp; B</p><p></p><p></p><p>C</p>", "A & B\n\nC"},
        {R"(<a href="mailto:me@example.org" target="_blank">me@example.org</a>)", "me@example.org"},
        {R"(<a href="https://example.org/">Home</a>)", "Home (https://example.org/)"},
        {R"(<a href="tel:+4930123">Call</a>)", "Call (+4930123)"},
        {R"(<a href="https://a.org/?x=1&amp;y=2"></a>)", "https://a.org/?x=1&y=2"},
        {R"(<a href="x">&lt;b&gt;</a>)", "<b> (x)"},
        {"<div>one<br>two<br/>three<br />four</div>\xC2\xA0", "one\ntwo\nthree\nfour"},
        {R"(<img src="sig-image:0f8fad5b-d9cb-469f-a165-70867728950e" alt="" width="1" height="1">)", ""},
        {"<a href=\"x\">unclosed", "unclosed"},
    };
    for (const Row& row : rows) EXPECT_EQ(signature_plain_text(row.html), row.want) << row.html;

    // What cannot be decoded stays as typed: an unknown name, or D800, a surrogate and so no
    // character. Names and the x may be in either case, and a plus sign before the digits is
    // accepted.
    EXPECT_EQ(decode_html_entities("&bogus; &#xD800; a & b &NBSP;|&#65;&#x42;&#+67;&#X44;"),
              "&bogus; &#xD800; a & b  |ABCD");
    // 4294967296 is 2^32 and would wrap to 0 in 32 bits; 1114112 is 0x110000, one past the last
    // code point. Both stay as text, and so does a reference without digits.
    EXPECT_EQ(decode_html_entities("&abcdefghijk;&lt;&#4294967296;&#1114112;&#;"),
              "&abcdefghijk;<&#4294967296;&#1114112;&#;");
    // A lone > is text, but a < that is never closed takes the rest with it.
    EXPECT_EQ(strip_html_tags("a<b>c</b>d>e<f"), "acd>e");
}

// --- images ----------------------------------------------------------------------------------

struct PixbufFree {
    // Pixbufs are reference-counted GObjects, so the owner drops its reference instead of calling
    // delete.
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, PixbufFree>;

enum class Fill { pattern, solid, noise };

Pixbuf make_pixbuf(int width, int height, Fill fill = Fill::pattern) {
    Pixbuf pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
    int stride = gdk_pixbuf_get_rowstride(pixbuf.get());
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
    // A fixed seed makes the noise the same on every run, so the size of the encoded file does not
    // vary between runs.
    std::uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Rows may be padded, so a row starts at y * stride, not y * width * 3.
            guchar* p = pixels + y * stride + x * 3;
            for (int c = 0; c < 3; ++c) {
                seed = seed * 1664525u + 1013904223u;
                switch (fill) {
                    // The cast keeps the low byte: at x = 1, y = 1 the channels are 90, 180 and
                    // 270 - 256 = 14.
                    case Fill::pattern: p[c] = static_cast<guchar>((x * 37 + y * 53) * (c + 1)); break;
                    case Fill::solid: p[c] = static_cast<guchar>(10 * (c + 1)); break;
                    // The top byte is used because the low bits of such a generator repeat after
                    // few steps.
                    case Fill::noise: p[c] = static_cast<guchar>(seed >> 24); break;
                }
            }
        }
    }
    return pixbuf;
}

std::string encode(const Pixbuf& pixbuf, const char* type) {
    gchar* buffer = nullptr;
    gsize size = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_buffer(pixbuf.get(), &buffer, &size, type, &error, nullptr)) {
        // The text is copied before g_error_free releases it.
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error(message);
    }
    std::string bytes(buffer, size);
    g_free(buffer);
    return bytes;
}

// Decodes with gdk-pixbuf, an independent reader: the pixel rows, or "" when it refuses.
std::string decoded_pixels(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()),
                                      bytes.size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    std::string out;
    if (ok) {
        // The loader owns this pixbuf, so it is not unreferenced here, and its rows must be copied
        // before the loader goes.
        GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        int stride = gdk_pixbuf_get_rowstride(pixbuf);
        // Width times channels leaves out the row padding, whose bytes mean nothing and could make
        // equal pictures differ.
        int row = gdk_pixbuf_get_width(pixbuf) * gdk_pixbuf_get_n_channels(pixbuf);
        const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        for (int y = 0; y < gdk_pixbuf_get_height(pixbuf); ++y) {
            out.append(reinterpret_cast<const char*>(pixels + y * stride), row);
        }
    }
    g_object_unref(loader);
    return out;
}

std::string be32(std::uint32_t v) {
    // Most significant byte first, the order PNG uses for lengths, checksums and dimensions.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
            static_cast<char>(v)};
}

std::string png_chunk(std::string_view type, std::string_view data) {
    std::string body = std::string(type) + std::string(data);
    // The checksum covers type and data but not the length, while the length counts the data
    // alone.
    auto crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size());
    return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

// Chunks inserted right after IHDR (which ends at offset 33).
std::string with_png_chunks(const std::string& png, const std::string& chunks) {
    // 8 signature bytes, then 4 of length, 4 of type, 13 of data and 4 of CRC make 33.
    return png.substr(0, 33) + chunks + png.substr(33);
}

std::string jpeg_segment(unsigned char marker, std::string_view data) {
    // A segment's length includes its own two bytes but not the marker: "iptc" gives 6.
    std::size_t length = data.size() + 2;
    return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                       static_cast<char>(length & 0xFF)} +
           std::string(data);
}

const std::string kUnrecognised = "图片无法识别，只支持 PNG、JPG、GIF，请换一张再试";

// Folds success and error into one string, so a table needs a single column for both.
std::string outcome(const Result<SanitizedImage>& r) { return r ? "ok" : r.error().message; }

TEST(SignatureImages, PngChunksAreStrippedAndPixelsKept) {
    std::string png = encode(make_pixbuf(7, 5), "png");
    // The explicit 14 is needed because the text holds a NUL, at which a plain literal would end.
    std::string tagged = with_png_chunks(
        png, png_chunk("tEXt", std::string("Comment\0secret", 14)) + png_chunk("eXIf", "MM\0*") +
                 png_chunk("acTL", std::string(8, '\0')) + png_chunk("tIME", std::string(7, '\1')));
    auto clean = sanitize_signature_image(tagged + "trailing bytes");
    ASSERT_TRUE(clean) << clean.error().message;
    // Equality with the untouched file shows that the four chunks and the bytes after IEND are
    // gone and that the rest was copied, not encoded anew.
    EXPECT_EQ(clean->bytes, png);
    EXPECT_EQ(clean->content_type, "image/png");
    EXPECT_EQ(clean->width, 7u);
    EXPECT_EQ(clean->height, 5u);
    EXPECT_EQ(decoded_pixels(clean->bytes), decoded_pixels(png));
    // decoded_pixels gives "" for a refused file, so without this check two refusals would compare
    // as equal.
    EXPECT_NE(decoded_pixels(png), "");
}

TEST(SignatureImages, JpegMetadataSegmentsAreStrippedAndPixelsKept) {
    std::string jpeg = encode(make_pixbuf(9, 6), "jpeg");
    // The first two bytes are the start-of-image marker, which has to stay in front of the added
    // segments.
    std::string tagged = jpeg.substr(0, 2) + jpeg_segment(0xE1, std::string("Exif\0\0MM\0*", 10)) +
                         jpeg_segment(0xFE, "a comment") + jpeg_segment(0xED, "iptc") +
                         jpeg.substr(2);
    auto plain = sanitize_signature_image(jpeg);
    auto clean = sanitize_signature_image(tagged);
    ASSERT_TRUE(plain && clean);
    // Compared with the cleaned plain file, not with jpeg itself, since cleaning may also drop
    // segments the encoder wrote.
    EXPECT_EQ(clean->bytes, plain->bytes);
    EXPECT_EQ(clean->bytes.find("Exif"), std::string::npos);
    EXPECT_EQ(clean->bytes.find("a comment"), std::string::npos);
    EXPECT_EQ(clean->content_type, "image/jpeg");
    EXPECT_EQ(clean->width, 9u);
    EXPECT_EQ(clean->height, 6u);
    EXPECT_EQ(decoded_pixels(clean->bytes), decoded_pixels(jpeg));
    EXPECT_NE(decoded_pixels(jpeg), "");
}

// Fill bytes before the start of scan are dropped; what is left must still be accepted as it is.
TEST(SignatureImages, ACleanedJpegWithDroppedFillBytesIsCleanedAgainUnchanged) {
    const std::string with_fill("\xFF\xD8\xFF\xD8\x00\x05\x00\xFF\xFF\xFF\xCE\x00\x07\x00\x00\xD1"
                                "\x00\xD8\xFF\xFF\xDA\x07",
                                22);
    auto clean = sanitize_signature_image(with_fill);
    ASSERT_TRUE(clean) << clean.error().message;
    // One byte fewer: of the two FF before the DA marker, one is fill and goes.
    EXPECT_EQ(clean->bytes.size(), 21u);
    auto again = sanitize_signature_image(clean->bytes);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(again->bytes, clean->bytes);
}

TEST(SignatureImages, RefusedFiles) {
    std::string png = encode(make_pixbuf(7, 5), "png");
    // The chunk claims far more data than the file holds. Added to an offset in 32 bits, that
    // length would wrap round and seem to fit.
    std::string huge_length = with_png_chunks(png, be32(0xFFFFFFFF) + "tEXt");
    std::string zero_width = png;
    // Offset 16 follows the signature, the chunk length and the type; IHDR begins with the width.
    zero_width.replace(16, 4, be32(0));
    std::string jpeg = encode(make_pixbuf(9, 6), "jpeg");
    struct Row {
        const char* name;
        std::string bytes;
        std::string outcome;
    };
    // The limits are inclusive: 480x1200 passes, one pixel more either way does not. The 12 bytes
    // cut off are a whole IEND chunk, and 32 bytes stop one short of the end of IHDR. Noise hardly
    // compresses, so 480 * 1200 * 3 = 1728000 raw bytes stay over 200 KB although the dimensions
    // are allowed.
    const Row rows[] = {
        {"481x100", encode(make_pixbuf(481, 100, Fill::solid), "png"),
         "图片尺寸太大（481×100），请重新选择图片"},
        {"480x1200", encode(make_pixbuf(480, 1200, Fill::solid), "png"), "ok"},
        {"480x1201", encode(make_pixbuf(480, 1201, Fill::solid), "png"),
         "图片尺寸太大（480×1201），请重新选择图片"},
        {"cut before IEND", png.substr(0, png.size() - 12), kUnrecognised},
        {"chunk length 0xFFFFFFFF", huge_length, kUnrecognised},
        {"zero width", zero_width, kUnrecognised},
        {"GIF", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00", 13) + std::string(40, '\0'), kUnrecognised},
        {"empty", "", kUnrecognised},
        {"PNG signature only", png.substr(0, 32), kUnrecognised},
        {"JPEG end before scan", std::string("\xFF\xD8\xFF\xD9", 4), kUnrecognised},
        {"JPEG segment past the end", jpeg.substr(0, 2) + std::string("\xFF\xE0\xFF\xFF", 4), kUnrecognised},
        {"JPEG without frame", std::string("\xFF\xD8", 2) + jpeg_segment(0xDA, "scan"), kUnrecognised},
        {"JPEG cut", jpeg.substr(0, 20), kUnrecognised},
        {"noisy PNG over 200 KB", encode(make_pixbuf(480, 1200, Fill::noise), "png"),
         "压缩后单张图片仍超过 200KB，请换一张更简单的图片"},
    };
    for (const Row& row : rows) {
        // The name is printed on failure because the bytes are binary.
        EXPECT_EQ(outcome(sanitize_signature_image(row.bytes)), row.outcome) << row.name;
    }
}

TEST(SignatureImages, AddingKeepsOnlyImagesInUseWithinTheLimits) {
    SanitizedImage image{std::string(1000, 'p'), "image/png", 10, 20};
    const std::vector<StoredImage> three = {stored("a", 1, 1), stored("b", 1, 1), stored("c", 1, 1)};
    // All three stored images are in use, so there is no room for a fourth.
    auto full = add_signature_image(three, {"a", "b", "c"}, image);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().message, "签名最多 3 张图片，请先删掉一张");

    // b is stored but unused and makes room; "gone" is not stored and counts for nothing. The kept
    // ones stay in order and the new one goes last.
    auto added = add_signature_image(three, {"a", "c", "gone"}, image);
    ASSERT_TRUE(added);
    ASSERT_EQ(added->images.size(), 3u);
    EXPECT_EQ(added->images[0].id, "a");
    EXPECT_EQ(added->images[1].id, "c");
    EXPECT_EQ(added->images[2].id, added->image.id);
    EXPECT_EQ(added->image.id.size(), 36u);
    // In a hyphenated UUID the version digit is at index 14, after 8 + 1 + 4 + 1 characters; 4
    // marks a random one.
    EXPECT_EQ(added->image.id[14], '4');
    EXPECT_EQ(added->image.data, base64_encode(image.bytes));
    // The raw size is recorded; the base64 text is 1336 characters long.
    EXPECT_EQ(added->image.size, 1000u);
    EXPECT_EQ(added->image.width, 10u);
    EXPECT_EQ(added->image.height, 20u);

    std::vector<StoredImage> big = {stored("a", 1, 1)};
    // 600 KB is 614400 bytes, so the 1000 new ones end one byte over; further down, exactly 614400
    // is allowed.
    big[0].size = 614400 - 999;
    auto over = add_signature_image(big, {"a"}, image);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "签名图片合计不能超过 600KB，请先删掉一张或换一张更小的");
    big[0].size = 614400 - 1000;
    EXPECT_TRUE(add_signature_image(big, {"a"}, image));
    // A plain 64-bit sum would wrap to 999 and look small enough, so the limit check must not
    // overflow.
    big[0].size = UINT64_MAX;
    EXPECT_FALSE(add_signature_image(big, {"a"}, image));
}

}  // namespace
}  // namespace corvane
