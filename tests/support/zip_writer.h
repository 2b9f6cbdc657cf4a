// Writes small zip archives in memory for the document tests: stored, deflated (zlib) or
// Zstandard (method 93, libzstd; no Debian tool writes it) entries, and the hostile forms a
// stranger could send: a wrong checksum, a size the directory lies about, a cut archive.
#pragma once

#include <zlib.h>
#include <zstd.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::test_support {

// Turns named texts into the bytes of a zip archive without touching the disk. make_zip packs each
// input by its method, appends a local header and the packed data to one string and a matching
// directory record to another, then joins the two and closes them with the end record. The wrong
// checksum and the false size change only what the headers say, never the packed data. make_docx
// puts its XML through the same path.
struct ZipInput {
    ZipInput(std::string n, std::string d, std::uint16_t m = 8, bool bad = false,
             std::optional<std::uint32_t> declared = std::nullopt)
        : name(std::move(n)), data(std::move(d)), method(m), bad_crc(bad), declared_size(declared) {}

    std::string name;
    std::string data;
    std::uint16_t method;  // 0 stored, 8 deflated, 93 Zstandard
    bool bad_crc;
    std::optional<std::uint32_t> declared_size;  // the size the directory claims
};

inline std::string zip_deflate_raw(std::string_view data) {
    z_stream z{};
    // Negative window bits give a raw deflate stream, without the zlib header and trailer, which
    // is the form zip entries hold.
    if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&z, data.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    // The output has deflateBound's worst-case size, so a single Z_FINISH call must reach the end
    // of the stream; any other result is an error.
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

inline std::string zip_zstd(std::string_view data) {
    std::string out(ZSTD_compressBound(data.size()), '\0');
    std::size_t n = ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3);
    // ZSTD_compress returns either a size or an error code in the same type, so this check has to
    // come before the resize.
    if (ZSTD_isError(n)) throw std::runtime_error("zstd");
    out.resize(n);
    return out;
}

inline std::string make_zip(const std::vector<ZipInput>& inputs) {
    // Low byte first, as zip stores numbers: the signature 0x04034b50 comes out as 50 4b 03 04,
    // which begins with "PK". Bits above the sixteenth are dropped.
    auto u16 = [](std::string& s, std::uint32_t v) {
        s += static_cast<char>(v & 0xFF);
        s += static_cast<char>((v >> 8) & 0xFF);
    };
    auto u32 = [&](std::string& s, std::uint32_t v) {
        u16(s, v & 0xFFFF);
        u16(s, v >> 16);
    };
    std::string body;
    std::string dir;
    for (const ZipInput& in : inputs) {
        // Any method other than 0 and 93 is deflated, while the headers still record the number
        // given.
        std::string packed = in.method == 0    ? in.data
                             : in.method == 93 ? zip_zstd(in.data)
                                               : zip_deflate_raw(in.data);
        std::uint32_t crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(in.data.data()), static_cast<uInt>(in.data.size())));
        // XOR with a nonzero constant can never give the right checksum back.
        if (in.bad_crc) crc ^= 0x5A5A5A5A;
        // Goes into the local header as well as the directory; the packed size beside it stays
        // true.
        std::uint32_t size = in.declared_size.value_or(static_cast<std::uint32_t>(in.data.size()));
        // Taken before the local header is appended, so it points at that header. After a first
        // stored entry named "a" holding "hi", the second starts at 30 + 1 + 2 = 33.
        auto offset = static_cast<std::uint32_t>(body.size());
        // Writes both header kinds, so their shared fields cannot differ; the directory form adds
        // its extra fields and the offset.
        auto header = [&](std::string& s, bool central) {
            u32(s, central ? 0x02014b50 : 0x04034b50);
            if (central) u16(s, 63);
            // The zip version a reader needs: 6.3 for Zstandard, 2.0 otherwise.
            u16(s, in.method == 93 ? 63 : 20);
            u16(s, 0);
            u16(s, in.method);
            u16(s, 0);
            u16(s, 0);
            u32(s, crc);
            u32(s, static_cast<std::uint32_t>(packed.size()));
            u32(s, size);
            u16(s, static_cast<std::uint32_t>(in.name.size()));
            u16(s, 0);
            if (central) {
                u16(s, 0);
                u16(s, 0);
                u16(s, 0);
                u32(s, 0);
                u32(s, offset);
            }
            s += in.name;
        };
        header(body, false);
        body += packed;
        header(dir, true);
    }
    std::string out = body + dir;
    u32(out, 0x06054b50);
    u16(out, 0);
    u16(out, 0);
    // Entries on this disk, then in total: equal, as there is one disk.
    u16(out, static_cast<std::uint32_t>(inputs.size()));
    u16(out, static_cast<std::uint32_t>(inputs.size()));
    u32(out, static_cast<std::uint32_t>(dir.size()));
    // The directory follows the body directly, so the body's length is its offset. With no inputs,
    // only the 22-byte end record remains.
    u32(out, static_cast<std::uint32_t>(body.size()));
    u16(out, 0);
    return out;
}

// A minimal Word document around the body XML of word/document.xml.
inline std::string make_docx(std::string_view body, std::uint16_t method = 8) {
    // The body goes in unescaped, so it must be well-formed XML; it can use the w: prefix declared
    // here.
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\">"
        "<w:body>" +
        std::string(body) + "</w:body></w:document>";
    return make_zip({{"[Content_Types].xml", "<Types/>", method}, {"word/document.xml", xml, method}});
}

}  // namespace corvane::test_support
