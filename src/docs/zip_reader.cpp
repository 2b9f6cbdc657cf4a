/*
 * Turns the bytes of a zip archive into a list of entries and, on request, into the checked
 * contents of one entry. `ZipArchive::open` finds the end record from the back, follows it to the
 * central directory and copies each record into a `ZipEntry`, without looking at entry data.
 * `ZipArchive::read` applies the bounds to that record before it allocates, finds the data through
 * the local header and picks the decompressor by method. The integer readers do no bounds checks,
 * so callers test the length first. `inflated_` carries over between reads and makes the total
 * bound hold for the whole object.
 */
#include "docs/zip_reader.h"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <memory>

#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane::docs {
namespace {

// Signatures as `u32` reads them: the low two bytes, 0x50 and 0x4b, come first in the archive and
// spell "PK".
constexpr std::uint32_t kEndOfDirectory = 0x06054b50;
constexpr std::uint32_t kZip64EndOfDirectory = 0x06064b50;
constexpr std::uint32_t kZip64Locator = 0x07064b50;
constexpr std::uint32_t kDirectoryHeader = 0x02014b50;
constexpr std::uint32_t kLocalHeader = 0x04034b50;
// The fixed part of the end record, without its comment.
constexpr std::size_t kEndOfDirectorySize = 22;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kZstandard = 93;

// Little-endian; the caller must make sure that `at + 1` lies inside `b`. The casts to unsigned
// char keep a byte such as 0xFF from widening to -1 where char is signed, which would set all the
// upper bits. Bytes 50 4B give 0x4B50.
std::uint16_t u16(std::string_view b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) |
                                      static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t u32(std::string_view b, std::size_t at) {
    // Each half is widened before the shift, because a 16-bit value promotes to int and 0x8000 or
    // more shifted left by 16 does not fit a signed 32-bit int.
    return static_cast<std::uint32_t>(u16(b, at)) | static_cast<std::uint32_t>(u16(b, at + 2)) << 16;
}
std::uint64_t u64(std::string_view b, std::size_t at) {
    return static_cast<std::uint64_t>(u32(b, at)) | static_cast<std::uint64_t>(u32(b, at + 4)) << 32;
}

// Entry names come from the archive; keep them readable and short inside messages.
std::string shown_name(std::string_view name) {
    std::string text = to_valid_utf8(name);
    return first_chars(text, 100);
}

// The zip64 extended-information field replaces each 32-bit value that is all ones, in order.
bool apply_zip64_extra(std::string_view extra, ZipEntry& entry, bool size_max, bool compressed_max,
                       bool offset_max) {
    // The extra area is a chain of fields: a 2-byte id, a 2-byte length, then that many bytes. A
    // field that runs past the area fails the entry even when no value needs replacing.
    std::size_t pos = 0;
    while (pos + 4 <= extra.size()) {
        std::uint16_t id = u16(extra, pos);
        std::uint16_t length = u16(extra, pos + 2);
        if (pos + 4 + length > extra.size()) return false;
        // The field holds only the flagged values, so the place of each depends on those before
        // it. With size and offset flagged but not the compressed size, size is read from bytes 0
        // to 7 and the offset from bytes 8 to 15.
        if (id == 0x0001) {
            std::string_view field = extra.substr(pos + 4, length);
            std::size_t at = 0;
            auto take = [&](std::uint64_t& value) {
                if (at + 8 > field.size()) return false;
                value = u64(field, at);
                at += 8;
                return true;
            };
            if (size_max && !take(entry.size)) return false;
            if (compressed_max && !take(entry.compressed_size)) return false;
            if (offset_max && !take(entry.local_header_offset)) return false;
            return true;
        }
        pos += 4 + length;
    }
    // No zip64 field was found. That is fine when no value was all ones; otherwise a real size or
    // offset is unknown.
    return !(size_max || compressed_max || offset_max);
}

struct ZstdFree {
    void operator()(ZSTD_DCtx* c) const { ZSTD_freeDCtx(c); }
};

// Inflates into exactly `out.size()` bytes; false when the data ends early, is damaged, or would
// give more.
bool inflate_raw(std::string_view in, std::string& out) {
    z_stream z{};
    // Negative window bits select raw deflate data, without the zlib header and trailing checksum.
    // That is why `read` checks the CRC-32 itself.
    if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return false;
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    int status = Z_OK;
    char spare = 0;  // one byte past the declared size shows an entry that lies about its size
    while (status == Z_OK) {
        // zlib counts in uInt, so input and output are offered in pieces of at most 1 GiB.
        std::size_t in_chunk = std::min<std::size_t>(in.size() - in_pos, 1u << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data() + in_pos));
        z.avail_in = static_cast<uInt>(in_chunk);
        // A full output does not prove that the stream has ended, so the loop goes on with the
        // spare byte until zlib reports the end or writes into it. An entry of declared size 0
        // uses the spare byte from the first call.
        bool into_spare = out_pos == out.size();
        std::size_t out_chunk = into_spare ? 1 : std::min<std::size_t>(out.size() - out_pos, 1u << 30);
        z.next_out = reinterpret_cast<Bytef*>(into_spare ? &spare : out.data() + out_pos);
        z.avail_out = static_cast<uInt>(out_chunk);
        status = inflate(&z, Z_NO_FLUSH);
        // zlib leaves the unused room in `avail_in` and `avail_out`, so the differences are what
        // it consumed and wrote.
        in_pos += in_chunk - z.avail_in;
        std::size_t produced = out_chunk - z.avail_out;
        if (into_spare && produced > 0) {
            inflateEnd(&z);
            return false;
        }
        out_pos += produced;
        if (status == Z_BUF_ERROR && in_chunk - z.avail_in == 0 && produced == 0) break;
        // All input is consumed and nothing came out while bytes are still owed: the data was cut
        // short.
        if (status == Z_OK && in_pos == in.size() && produced == 0 && !into_spare) break;
    }
    inflateEnd(&z);
    return status == Z_STREAM_END && out_pos == out.size();
}

bool zstd_decompress(std::string_view in, std::string& out) {
    std::unique_ptr<ZSTD_DCtx, ZstdFree> ctx(ZSTD_createDCtx());
    if (!ctx) return false;
    // A frame may ask for a window of up to 2 GiB; our entries are at most 128 MiB.
    ZSTD_DCtx_setParameter(ctx.get(), ZSTD_d_windowLogMax, 27);
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    for (;;) {
        // ZSTD_decompressStream returns 0 once a frame is fully decoded and flushed, and the next
        // call starts on the following frame. Several frames in a row therefore fill one output.
        const std::size_t before = input.pos;
        std::size_t ret = ZSTD_decompressStream(ctx.get(), &output, &input);
        if (ZSTD_isError(ret)) return false;
        // A full output with input left, or with `ret` other than 0, may still be a good entry,
        // for example when only the end of the frame remains to be read. The second loop decides.
        if (output.pos == output.size) {
            if (ret == 0 && input.pos == input.size) return true;  // the last frame ended here
            break;
        }
        // Still short of the declared size: more input must come, and make progress.
        if (input.pos == input.size || (input.pos == before && ret != 0 && output.pos == 0))
            return false;
    }
    // Full: whatever the remaining frames hold beyond this means the entry is larger than its
    // directory record says. One byte of room shows it.
    char spare = 0;
    // Accepts frames that end without giving another byte, and stops at the first byte that does
    // come out.
    for (;;) {
        const std::size_t before = input.pos;
        ZSTD_outBuffer extra{&spare, 1, 0};
        std::size_t ret = ZSTD_decompressStream(ctx.get(), &extra, &input);
        if (ZSTD_isError(ret) || extra.pos > 0) return false;
        if (ret == 0 && input.pos == input.size) return true;
        if (input.pos == before) return false;  // a frame cut short
    }
}

}  // namespace

Result<ZipArchive> ZipArchive::open(std::string_view bytes, std::uint64_t total_limit) {
    if (bytes.size() > kMaxZipArchiveBytes)
        return fail(fmt::format("zip 文件超过 {} MiB 上限", kMaxZipArchiveBytes >> 20));
    // The minimum length also keeps the subtractions of `kEndOfDirectorySize` below from wrapping
    // around.
    if (bytes.size() < kEndOfDirectorySize || !bytes.starts_with("PK")) return fail("不是 zip 文件");

    // The end record sits in the last 22 bytes plus a comment of at most 65,535 bytes.
    std::size_t end = std::string_view::npos;
    std::size_t lowest = bytes.size() > kEndOfDirectorySize + 0xFFFF
                             ? bytes.size() - kEndOfDirectorySize - 0xFFFF
                             : 0;
    // Scans backwards, so the signature nearest the end wins. The decrement happens inside the
    // test: the first position tried is size - 22 and the last is `lowest`. For a 22-byte archive
    // `at` starts at 1 and only position 0 is tried.
    for (std::size_t at = bytes.size() - kEndOfDirectorySize + 1; at-- > lowest;) {
        if (u32(bytes, at) == kEndOfDirectory) {
            end = at;
            break;
        }
    }
    if (end == std::string_view::npos) return fail("不是 zip 文件（没有目录）");

    std::uint64_t count = u16(bytes, end + 10);
    std::uint64_t dir_size = u32(bytes, end + 12);
    std::uint64_t dir_offset = u32(bytes, end + 16);
    // A zip64 archive has a 20-byte locator directly before the end record. Its bytes 8 to 15 give
    // the offset of a larger record, whose 64-bit values replace all three read above.
    if (end >= 20 && u32(bytes, end - 20) == kZip64Locator) {
        std::uint64_t record = u64(bytes, end - 20 + 8);
        // Compared by subtraction because `record + 56` could overflow with a 64-bit value taken
        // from the archive. The 56 bytes cover the reads below, which end at `r + 56`.
        if (record > bytes.size() || bytes.size() - record < 56 ||
            u32(bytes, static_cast<std::size_t>(record)) != kZip64EndOfDirectory) {
            return fail("zip 目录已损坏");
        }
        auto r = static_cast<std::size_t>(record);
        count = u64(bytes, r + 32);
        dir_size = u64(bytes, r + 40);
        dir_offset = u64(bytes, r + 48);
    }
    // Must come before the reserve below, which would otherwise allocate for whatever count the
    // archive claims.
    if (count > kMaxZipEntries)
        return fail(fmt::format("zip 条目超过 {} 个的上限", kMaxZipEntries));
    if (dir_offset > bytes.size() || dir_size > bytes.size() - dir_offset)
        return fail("zip 目录已损坏");

    ZipArchive archive;
    archive.bytes_ = bytes;
    archive.total_limit_ = total_limit;
    archive.entries_.reserve(static_cast<std::size_t>(count));
    std::string_view dir = bytes.substr(static_cast<std::size_t>(dir_offset),
                                        static_cast<std::size_t>(dir_size));
    std::size_t pos = 0;
    // Each record has 46 fixed bytes, then name, extra area and comment. A name of 10 bytes, an
    // extra area of 4 and no comment put the next record 60 bytes further on.
    for (std::uint64_t i = 0; i < count; ++i) {
        if (pos + 46 > dir.size() || u32(dir, pos) != kDirectoryHeader)
            return fail("zip 目录已损坏");
        ZipEntry entry;
        entry.flags = u16(dir, pos + 8);
        entry.method = u16(dir, pos + 10);
        entry.crc32 = u32(dir, pos + 16);
        std::uint32_t compressed = u32(dir, pos + 20);
        std::uint32_t size = u32(dir, pos + 24);
        std::size_t name_length = u16(dir, pos + 28);
        std::size_t extra_length = u16(dir, pos + 30);
        std::size_t comment_length = u16(dir, pos + 32);
        std::uint32_t offset = u32(dir, pos + 42);
        std::size_t record = 46 + name_length + extra_length + comment_length;
        if (pos + record > dir.size()) return fail("zip 目录已损坏");
        entry.name = std::string(dir.substr(pos + 46, name_length));
        entry.compressed_size = compressed;
        entry.size = size;
        entry.local_header_offset = offset;
        // The 32-bit values are already in `entry`; this overwrites those that were 0xFFFFFFFF
        // with their 64-bit ones.
        if (!apply_zip64_extra(dir.substr(pos + 46 + name_length, extra_length), entry,
                               size == 0xFFFFFFFF, compressed == 0xFFFFFFFF,
                               offset == 0xFFFFFFFF)) {
            return fail("zip 目录已损坏");
        }
        archive.entries_.push_back(std::move(entry));
        pos += record;
    }
    return archive;
}

// Compares raw bytes in directory order, so the first of several entries with the same name is
// returned. The pointer refers into `entries_`.
const ZipEntry* ZipArchive::find(std::string_view name) const {
    for (const ZipEntry& e : entries_)
        if (e.name == name) return &e;
    return nullptr;
}

Result<std::string> ZipArchive::read(std::string_view name) {
    const ZipEntry* entry = find(name);
    if (entry == nullptr) return fail(fmt::format("zip 文件里没有 {}", shown_name(name)));
    return read(*entry);
}

// `entry` should come from this archive, since its offset is applied to `bytes_`. The checks go
// from cheap ones on the directory record to those that touch the data.
Result<std::string> ZipArchive::read(const ZipEntry& entry) {
    const std::string name = shown_name(entry.name);
    if (entry.flags & 0x0001) return fail(fmt::format("zip 条目 {} 已加密", name));
    if (entry.size > kMaxZipEntryBytes) {
        return fail(fmt::format("zip 条目 {} 超过 {} MiB 上限", name, kMaxZipEntryBytes >> 20));
    }
    // The entry bound above must come first: it keeps `entry.size` small enough that this sum
    // cannot overflow.
    if (inflated_ + entry.size > total_limit_) {
        return fail(fmt::format("zip 解压总量超过 {} MiB 上限", total_limit_ >> 20));
    }
    // Entries up to 1 MiB skip the ratio test. 2 MiB from 2,000 bytes is a ratio of 1,048 and is
    // refused; from 4,000 bytes it is 524 and passes. The `max` avoids dividing by zero.
    if (entry.size > (1u << 20) && entry.size / std::max<std::uint64_t>(entry.compressed_size, 1) >
                                       kMaxZipRatio) {
        return fail(fmt::format("zip 条目 {} 的压缩比超过 {} 倍上限", name, kMaxZipRatio));
    }

    const std::uint64_t at = entry.local_header_offset;
    if (at > bytes_.size() || bytes_.size() - at < 30 ||
        u32(bytes_, static_cast<std::size_t>(at)) != kLocalHeader) {
        return fail(fmt::format("zip 条目 {} 已损坏", name));
    }
    const auto local = static_cast<std::size_t>(at);
    // The name and extra lengths are read from the local header, as they may differ from those in
    // the directory. The data begins after its 30 fixed bytes and these two areas.
    const std::uint64_t data_start =
        at + 30 + u16(bytes_, local + 26) + static_cast<std::uint64_t>(u16(bytes_, local + 28));
    if (data_start > bytes_.size() || entry.compressed_size > bytes_.size() - data_start)
        return fail(fmt::format("zip 条目 {} 已损坏", name));
    std::string_view data = bytes_.substr(static_cast<std::size_t>(data_start),
                                          static_cast<std::size_t>(entry.compressed_size));

    std::string out;
    switch (entry.method) {
        case kStored:
            // Stored data passes through no decompressor that would notice a wrong size, so the
            // two sizes are compared here.
            if (entry.compressed_size != entry.size)
                return fail(fmt::format("zip 条目 {} 已损坏", name));
            out.assign(data);
            break;
        case kDeflated:
            // Both decompressors write into the existing bytes and take `out.size()` as the
            // declared size, so the string must be resized first.
            out.resize(static_cast<std::size_t>(entry.size));
            if (!inflate_raw(data, out)) return fail(fmt::format("zip 条目 {} 已损坏", name));
            break;
        case kZstandard:
            out.resize(static_cast<std::size_t>(entry.size));
            if (!zstd_decompress(data, out)) return fail(fmt::format("zip 条目 {} 已损坏", name));
            break;
        default:
            return fail(fmt::format("zip 条目 {} 的压缩方式 {} 不支持", name, entry.method));
    }
    // Counted before the checksum test, so an entry that fails it still uses up part of the total.
    inflated_ += out.size();

    // An empty entry skips the loop and keeps the starting value, 0.
    uLong crc = crc32(0L, Z_NULL, 0);
    for (std::size_t off = 0; off < out.size(); off += 1u << 30) {
        std::size_t n = std::min<std::size_t>(out.size() - off, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + off), static_cast<uInt>(n));
    }
    if (crc != entry.crc32) return fail(fmt::format("zip 条目 {} 校验和不符", name));
    return out;
}

}  // namespace corvane::docs
