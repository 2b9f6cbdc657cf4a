// The demo mailbox of scripts/run shows its mails' inline pictures: every "cid:" picture of its
// HTML mails becomes a data URL through the mail's own inline parts, and what it carries is a
// whole image (a broken PNG shows as a broken picture however well the rest works).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/emails/source.h"
#include "base/base64.h"
#include "mail/mime_parse.h"
#include "mail/sanitize_html.h"
#include "support/build_paths.h"

namespace corvane {
namespace {

std::string demo_pictures_read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::uint32_t demo_pictures_be32(std::string_view bytes, std::size_t at) {
    return std::uint32_t(std::uint8_t(bytes[at])) << 24 | std::uint32_t(std::uint8_t(bytes[at + 1])) << 16 |
           std::uint32_t(std::uint8_t(bytes[at + 2])) << 8 | std::uint32_t(std::uint8_t(bytes[at + 3]));
}

// Why `png` is not a whole PNG (signature, chunks with their CRCs, IHDR first, pixel data that
// inflates, IEND last), or "" when it is one.
std::string png_fault(std::string_view png) {
    if (!png.starts_with("\x89PNG\r\n\x1a\n")) return "no PNG signature";
    std::size_t at = 8;
    std::string idat;
    bool first = true;
    for (;;) {
        if (at + 12 > png.size()) return "cut short";
        const std::uint32_t length = demo_pictures_be32(png, at);
        if (at + 12 + length > png.size()) return "a chunk runs past the end";
        const std::string_view type = png.substr(at + 4, 4);
        const auto* data = reinterpret_cast<const Bytef*>(png.data() + at + 4);
        if (crc32(0, data, length + 4) != demo_pictures_be32(png, at + 8 + length))
            return "a chunk's CRC is wrong";
        if (first && type != "IHDR") return "IHDR is not first";
        first = false;
        if (type == "IDAT") idat.append(png.substr(at + 8, length));
        at += 12 + length;
        if (type == "IEND") break;
    }
    std::string pixels(1 << 20, '\0');
    uLongf size = pixels.size();
    if (uncompress(reinterpret_cast<Bytef*>(pixels.data()), &size,
                   reinterpret_cast<const Bytef*>(idat.data()), idat.size()) != Z_OK) {
        return "the pixel data does not inflate";
    }
    return "";
}

TEST(DemoMailbox, EveryInlinePictureIsFoundAndWhole) {
    const auto folder = std::filesystem::path(test_support::source_dir()) / "tests" / "fixtures" / "demo";
    std::size_t pictures = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().extension() != ".eml") continue;
        const std::string raw = demo_pictures_read_file(entry.path());
        const auto parsed = parse_message(raw);
        ASSERT_TRUE(parsed) << entry.path();
        if (!parsed->html) continue;
        const auto cleaned = sanitize_mail_html(*parsed->html, inline_image_data_urls(raw));
        ASSERT_TRUE(cleaned) << entry.path();
        const std::string_view html = *cleaned;
        EXPECT_EQ(html.find("cid:"), std::string::npos) << entry.path();
        for (std::size_t at = html.find("src=\"data:image/png;base64,"); at != std::string::npos;
             at = html.find("src=\"data:image/png;base64,", at + 1)) {
            const std::size_t start = at + std::string_view("src=\"data:image/png;base64,").size();
            const auto png = base64_decode(html.substr(start, html.find('"', start) - start));
            ASSERT_TRUE(png) << entry.path();
            EXPECT_EQ(png_fault(*png), "") << entry.path();
            ++pictures;
        }
    }
    EXPECT_GE(pictures, 1u) << "the demo shows an inline picture";
}

}  // namespace
}  // namespace corvane
