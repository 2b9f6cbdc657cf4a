// Update packages made in a test: tar entries written by hand (so that a test can also make the
// entries a sound tool never writes: links, "..", lying sizes) and compressed with libzstd.
#pragma once

#include <zstd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include <algorithm>

namespace corvane::test_support {

struct TarItem {
    TarItem(std::string name_, std::string body_ = "", char type_ = '0', unsigned mode_ = 0644,
            std::string link_ = "", std::uint64_t size_override_ = UINT64_MAX)
        : name(std::move(name_)), body(std::move(body_)), type(type_), mode(mode_), link(std::move(link_)),
          size_override(size_override_) {}
    std::string name;
    std::string body;
    char type = '0';  // '0' file, '5' folder, '2' symlink, '3' device, 'L' GNU long name …
    unsigned mode = 0644;
    std::string link;  // the link target for '1' / '2'
    // The size written in the header when it should lie about the body.
    std::uint64_t size_override = UINT64_MAX;
};

inline std::string tar_header(const TarItem& item) {
    std::string header(512, '\0');
    auto put = [&](std::size_t at, std::size_t width, std::string_view text) {
        std::memcpy(header.data() + at, text.data(), std::min(width, text.size()));
    };
    auto octal = [&](std::size_t at, std::size_t width, std::uint64_t value) {
        char digits[32];
        std::snprintf(digits, sizeof digits, "%0*llo", static_cast<int>(width - 1),
                      static_cast<unsigned long long>(value));
        put(at, width - 1, digits);
    };
    if (item.name.size() > 100) {
        const std::size_t slash = item.name.rfind('/', 155);
        put(345, 155, item.name.substr(0, slash));
        put(0, 100, item.name.substr(slash + 1));
    } else {
        put(0, 100, item.name);
    }
    octal(100, 8, item.mode);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, item.size_override != UINT64_MAX ? item.size_override : item.body.size());
    octal(136, 12, 1700000000);
    header[156] = item.type;
    put(157, 100, item.link);
    put(257, 6, std::string_view("ustar\0", 6));
    put(263, 2, "00");
    std::memset(header.data() + 148, ' ', 8);
    unsigned sum = 0;
    for (unsigned char c : header) sum += c;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%06o", sum);
    std::memcpy(header.data() + 148, digits, 7);
    return header;
}

// The tar stream of `items`, with the two zero blocks at its end unless `unterminated`.
inline std::string tar_stream(const std::vector<TarItem>& items, bool unterminated = false) {
    std::string out;
    for (const TarItem& item : items) {
        out += tar_header(item);
        out += item.body;
        out.append((512 - item.body.size() % 512) % 512, '\0');
    }
    if (!unterminated) out.append(1024, '\0');
    return out;
}

inline std::string zstd_compress(std::string_view bytes, int level = 3) {
    std::string out(ZSTD_compressBound(bytes.size()), '\0');
    const std::size_t n = ZSTD_compress(out.data(), out.size(), bytes.data(), bytes.size(), level);
    if (ZSTD_isError(n)) throw std::runtime_error(ZSTD_getErrorName(n));
    out.resize(n);
    return out;
}

// A shell script standing in for `corvane`: answers `--print-version` with `printed` (and exits
// with `status`).
inline std::string version_script(std::string_view printed, int status = 0) {
    return "#!/bin/sh\n[ \"$1\" = --print-version ] && { echo '" + std::string(printed) + "'; exit " +
           std::to_string(status) + "; }\nexit 0\n";
}

// A package a release would hold: `corvane` answering `version`, `corvane-extract` and the icon.
inline std::vector<TarItem> release_items(std::string_view version) {
    return {{"corvane", version_script(version), '0', 0755},
            {"corvane-extract", "#!/bin/sh\nexit 0\n", '0', 0755},
            {"com.corvane.Corvane.svg", "<svg/>", '0', 0644}};
}

}  // namespace corvane::test_support
