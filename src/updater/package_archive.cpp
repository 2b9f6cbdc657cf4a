/*
 * Decompresses a package held in memory and turns its tar stream into sink callbacks. The zstd
 * loop hands every output piece to the tar reader, which queues it and runs a state machine over
 * headers, file data and padding, keeping what it cannot use yet for the next piece. A failure
 * from zstd, from a header check or from a callback is returned up the chain and ends the reading;
 * entries already handed to the sink are not taken back here. The final check must follow the last
 * piece, since a tar stream cut short shows up there.
 */
#include "updater/package_archive.h"

#include <fmt/format.h>
#include <zstd.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

namespace corvane {

namespace {

constexpr std::size_t kBlock = 512;
constexpr unsigned char kZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};

struct ZstdStreamFree {
    void operator()(ZSTD_DStream* stream) const { ZSTD_freeDStream(stream); }
};

// An octal number field: digits, optionally led by spaces and ended by a space or NUL. The
// base-256 form GNU tar uses for huge values is refused, as nothing of ours is that large.
std::optional<std::uint64_t> octal_field(std::string_view field) {
    // "0000644" followed by a NUL gives 6 * 64 + 4 * 8 + 4 = 420, which is 0644. An empty field or
    // one of spaces alone gives none, not 0.
    std::size_t i = 0;
    while (i < field.size() && field[i] == ' ') ++i;
    if (i == field.size()) return std::nullopt;
    std::uint64_t value = 0;
    std::size_t digits = 0;
    for (; i < field.size() && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        // Shifting by 3 would lose the top bits of a larger value, so it is refused before the
        // shift.
        if (value > (UINT64_MAX >> 3)) return std::nullopt;
        value = (value << 3) | static_cast<std::uint64_t>(field[i] - '0');
    }
    if (digits == 0) return std::nullopt;
    for (; i < field.size(); ++i)
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    return value;
}

// A name that fills its field has no NUL; `find` then gives npos and the whole field is used.
std::string_view c_field(std::string_view field) {
    return field.substr(0, std::min(field.find('\0'), field.size()));
}

// True for no bytes as well, which the `ended` phase relies on when nothing follows the end.
bool package_archive_all_zero(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == '\0'; });
}

// The entry's name made plain: leading "./" and a folder's trailing "/" dropped. Empty for the
// archive's own top folder ("./"); none when the name could point anywhere but below the folder
// it is unpacked into.
std::optional<std::string> plain_name(std::string_view name) {
    while (name.substr(0, 2) == "./") name.remove_prefix(2);
    while (!name.empty() && name.back() == '/') name.remove_suffix(1);
    if (name.empty() || name == ".") return std::string();
    // Tested after the stripping, since ".//etc" has become "/etc" by now.
    if (name.front() == '/') return std::nullopt;
    std::size_t start = 0;
    while (start <= name.size()) {
        const std::size_t end = std::min(name.find('/', start), name.size());
        const std::string_view part = name.substr(start, end - start);
        // An empty part comes from a doubled slash: "a//b" is refused just like "a/../b".
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        // The cast keeps UTF-8 names valid: where `char` is signed, their bytes from 0x80 up would
        // be negative and look like control characters.
        for (char c : part)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
        start = end + 1;
    }
    return std::string(name);
}

// A tar parser that can be fed pieces cut at any byte. It keeps a reference to the sink, which
// must outlive it, and is done for after its first failure.
class TarReader {
public:
    TarReader(std::uint64_t max_bytes, const ArchiveSink& sink) : max_bytes_(max_bytes), sink_(sink) {}

    Result<void> feed(std::string_view bytes) {
        // Headers and padding count too, and the bound is tested before any byte of this piece
        // reaches the sink.
        total_ += bytes.size();
        if (total_ > max_bytes_)
            return fail(fmt::format("更新包解开后超过 {} 字节的上限", max_bytes_));
        pending_.append(bytes);
        std::size_t used = 0;
        auto result = consume(used);
        // The sink's views point into `pending_`, so they hold only during the callback; used
        // bytes go away here, after `consume` is through with them.
        pending_.erase(0, used);
        return result;
    }

    Result<void> finish() const {
        // The end is two zero blocks, or a single one with nothing after it. A stream that stops
        // right after a file, with no zero block, is incomplete.
        if (phase_ == Phase::ended || (phase_ == Phase::header && zero_blocks_ == 1 && pending_.empty()))
            return {};
        return fail("更新包不完整：tar 数据提前结束");
    }

private:
    enum class Phase { header, data, padding, ended };

    Result<void> consume(std::size_t& used) {
        for (;;) {
            const std::string_view rest = std::string_view(pending_).substr(used);
            switch (phase_) {
            case Phase::ended:
                if (!package_archive_all_zero(rest)) return fail("更新包在 tar 结尾之后还有数据");
                used = pending_.size();
                return {};
            case Phase::header: {
                // A header split between two pieces waits in `pending_` until all 512 bytes are
                // there.
                if (rest.size() < kBlock) return {};
                const std::string_view block = rest.substr(0, kBlock);
                used += kBlock;
                if (package_archive_all_zero(block)) {
                    if (++zero_blocks_ == 2) phase_ = Phase::ended;
                    continue;
                }
                // A lone zero block may not be followed by another entry, so the count never has
                // to be set back to 0.
                if (zero_blocks_ != 0) return fail("更新包的 tar 结尾坏了");
                if (auto started = begin(block); !started) return started;
                continue;
            }
            case Phase::data: {
                // Tested before looking for more bytes, so an empty file, or one whose last byte
                // ends this piece, gets its `end_file` without waiting for the next piece.
                if (remaining_ == 0) {
                    if (auto ended = sink_.end_file(); !ended) return ended;
                    phase_ = Phase::padding;
                    continue;
                }
                if (rest.empty()) return {};
                const std::size_t take =
                    static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, rest.size()));
                if (auto written = sink_.file_data(rest.substr(0, take)); !written) return written;
                remaining_ -= take;
                used += take;
                continue;
            }
            case Phase::padding: {
                // Padding can be split between pieces as well: take what is there and remember how
                // much is still to skip.
                if (rest.size() < padding_) {
                    padding_ -= rest.size();
                    used = pending_.size();
                    return {};
                }
                used += padding_;
                padding_ = 0;
                phase_ = Phase::header;
                continue;
            }
            }
        }
    }

    Result<void> begin(std::string_view block) {
        // The checksum adds up all 512 bytes as unsigned values, counting its own 8 bytes as
        // spaces, since that is how it is defined for the writer.
        const auto stored_sum = octal_field(block.substr(148, 8));
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < kBlock; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(block[i]);
        if (!stored_sum || *stored_sum != sum) return fail("更新包的 tar 头坏了（校验和不对）");
        // Matches the POSIX and the GNU magic, which differ only after these 5 characters.
        if (block.substr(257, 5) != "ustar") return fail("更新包不是 tar 格式");

        std::string name(c_field(block.substr(0, 100)));
        // The POSIX form keeps long names' first part in the prefix field; the GNU form uses
        // that place for other things.
        if (block.substr(257, 6) == std::string_view("ustar\0", 6)) {
            const std::string_view prefix = c_field(block.substr(345, 155));
            if (!prefix.empty()) name = std::string(prefix) + "/" + name;
        }
        const char type = block[156];
        const auto size = octal_field(block.substr(124, 12));
        const auto mode = octal_field(block.substr(100, 8));
        if (!size || !mode) return fail(fmt::format("更新包的 tar 头坏了：{}", name));
        // '0' and the older NUL mean a regular file, '5' a folder.
        if (type != '0' && type != '\0' && type != '5')
            return fail(fmt::format("更新包里有不允许的条目（链接、设备或扩展头）：{}", name));
        const auto plain = plain_name(name);
        if (!plain) return fail(fmt::format("更新包里的路径不安全：{}", name));
        // Refused from the announced size, before `begin_entry` can create anything for it.
        if (*size > max_bytes_)
            return fail(fmt::format("更新包里的 {} 超过 {} 字节的上限", name, max_bytes_));

        ArchiveEntry entry;
        entry.path = *plain;
        entry.directory = type == '5';
        entry.mode = static_cast<std::uint32_t>(*mode & 07777);
        entry.size = entry.directory ? 0 : *size;
        if (entry.directory && *size != 0) return fail(fmt::format("更新包里的文件夹有内容：{}", name));
        if (entry.path.empty()) {
            if (!entry.directory) return fail(fmt::format("更新包里的路径不安全：{}", name));
            return {};  // the archive's own top folder: the folder it is unpacked into
        }
        // A folder leaves the phase at `header`, so it gets neither data nor `end_file`.
        if (auto begun = sink_.begin_entry(entry); !begun) return begun;
        if (!entry.directory) {
            remaining_ = entry.size;
            // File data is filled up to a whole block: 1000 bytes leave 488 in the last one, so 24
            // follow. The outer modulo makes it 0, not 512, for a size such as 1024.
            padding_ = static_cast<std::size_t>((kBlock - entry.size % kBlock) % kBlock);
            phase_ = Phase::data;
        }
        return {};
    }

    std::uint64_t max_bytes_;
    const ArchiveSink& sink_;
    // Between successful feeds this holds less than one block, as a split header is all that waits
    // here.
    std::string pending_;
    std::uint64_t total_ = 0;
    Phase phase_ = Phase::header;
    int zero_blocks_ = 0;
    std::uint64_t remaining_ = 0;
    std::size_t padding_ = 0;
};

}  // namespace

Result<void> read_package_archive(std::string_view compressed, std::uint64_t max_bytes,
                                  const ArchiveSink& sink) {
    if (compressed.size() < 4 || !std::equal(kZstdMagic, kZstdMagic + 4, compressed.begin(),
                                             [](unsigned char a, char b) {
                                                 // 0xB5 and 0xFD would be negative in a signed `char`
                                                 // and would not compare equal without the cast.
                                                 return a == static_cast<unsigned char>(b);
                                             }))
        return fail("更新包不是 zstd 压缩的 tar 包");
    std::unique_ptr<ZSTD_DStream, ZstdStreamFree> stream(ZSTD_createDStream());
    if (!stream) return fail("更新包解压失败：内存不够");
    ZSTD_initDStream(stream.get());
    TarReader tar(max_bytes, sink);
    std::vector<char> out(ZSTD_DStreamOutSize());
    ZSTD_inBuffer input{compressed.data(), compressed.size(), 0};
    std::size_t last = 0;
    while (input.pos < input.size) {
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        // Gives 0 when a frame is fully decoded and flushed, else a non-zero hint. With input left
        // after a 0, the next call starts the next frame.
        last = ZSTD_decompressStream(stream.get(), &output, &input);
        if (ZSTD_isError(last)) return fail(fmt::format("更新包解压失败：{}", ZSTD_getErrorName(last)));
        if (auto fed = tar.feed(std::string_view(out.data(), output.pos)); !fed) return fed;
    }
    // The last frame may still hold output once the input is all taken.
    while (last != 0) {
        ZSTD_outBuffer output{out.data(), out.size(), 0};
        last = ZSTD_decompressStream(stream.get(), &output, &input);
        if (ZSTD_isError(last)) return fail(fmt::format("更新包解压失败：{}", ZSTD_getErrorName(last)));
        // With no input left, no output and an unfinished frame, the data was cut off.
        if (output.pos == 0 && last != 0) return fail("更新包不完整：zstd 数据提前结束");
        if (auto fed = tar.feed(std::string_view(out.data(), output.pos)); !fed) return fed;
    }
    return tar.finish();
}

}  // namespace corvane
