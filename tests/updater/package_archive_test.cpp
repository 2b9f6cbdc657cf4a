// The update package reader on packages made by hand and by GNU tar: what it hands over, and the
// entries and streams it refuses before anything of them is written.

#include "updater/package_archive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "support/feed_host.h"
#include "support/tar_package.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test_support::TarItem;
using test_support::tar_stream;
using test_support::zstd_compress;

// What one reading produced. After a refusal, `entries` and `bytes` still hold whatever was handed
// over before it.
struct PackageArchiveRead {
    Result<void> result;
    std::vector<std::string> entries;  // "path" or "path/" for folders, with ":size" for files
    std::string bytes;                 // every file's bytes, in order
};

// Runs the reader with a sink that records instead of writing files. The default cap is 1 MiB,
// enough for the 300000-byte file used below.
PackageArchiveRead package_archive_read(std::string_view package,
                                        std::uint64_t max_bytes = 1 << 20) {
    PackageArchiveRead out;
    ArchiveSink sink;
    // A folder is noted as "docs/" and a file as "readme:4", so one list of strings shows order,
    // kind and size together.
    sink.begin_entry = [&](const ArchiveEntry& entry) -> Result<void> {
        out.entries.push_back(entry.directory ? entry.path + "/"
                                              : entry.path + ":" + std::to_string(entry.size));
        return {};
    };
    // Appends, because one file's content may arrive in several pieces.
    sink.file_data = [&](std::string_view bytes) -> Result<void> {
        out.bytes.append(bytes);
        return {};
    };
    // Nothing to do here, as the size noted at the start of an entry already tells where its bytes
    // end.
    sink.end_file = [] { return Result<void>(); };
    out.result = read_package_archive(package, max_bytes, sink);
    return out;
}

TEST(PackageArchive, HandsOverFilesAndFoldersInOrder) {
    // Many tar blocks long, and so a check that larger content arrives whole and in order.
    const std::string big(300000, 'x');
    // 80 + 1 + 60 = 141 characters, more than the 100 bytes of a tar header's name field. The path
    // has to be put together from the header's prefix and name fields, since the separate
    // long-name entries are refused.
    const std::string long_name = std::string(80, 'd') + "/" + std::string(60, 'f');
    const PackageArchiveRead got =
        package_archive_read(zstd_compress(tar_stream({{"./", "", '5', 0755},
                                                       {"./share/", "", '5', 0755},
                                                       {"./share/a.txt", "hello"},
                                                       {"corvane", big, '0', 0755},
                                                       {long_name, "L"},
                                                       {"empty", ""}})));
    ASSERT_TRUE(got.result) << got.result.error().full_text();
    // The "./" entry itself is not handed over, and the leading "./" is gone from the other paths.
    EXPECT_EQ(got.entries, (std::vector<std::string>{"share/", "share/a.txt:5", "corvane:300000",
                                                     long_name + ":1", "empty:0"}));
    EXPECT_EQ(got.bytes, "hello" + big + "L");

    // Two frames in a row are one stream (zstd's own concatenation).
    const std::string stream = tar_stream({{"a", "1"}, {"b", "22"}});
    // In this stream the header of "a" fills bytes 0 to 511 and its data block 512 to 1023. The
    // cut at 700 falls inside that padded block, so the reader has to carry a half-read block from
    // one frame to the next.
    const PackageArchiveRead framed = package_archive_read(zstd_compress(stream.substr(0, 700)) +
                                                           zstd_compress(stream.substr(700)));
    ASSERT_TRUE(framed.result) << framed.result.error().full_text();
    EXPECT_EQ(framed.bytes, "122");
}

TEST(PackageArchive, ReadsWhatGnuTarWrites) {
    test_support::TempDir dir;
    std::filesystem::create_directories(dir.path() / "in" / "docs");
    std::ofstream(dir.path() / "in" / "corvane") << "program";
    std::ofstream(dir.path() / "in" / "docs" / "readme") << "text";
    const auto package = dir.path() / "p.tar.zst";
    // Archiving "." makes tar write a "./" entry and put "./" before each name, the same form as
    // in the handmade package above. The single quotes keep blanks in the temporary path from
    // splitting the command.
    const std::string command = "tar --zstd -C '" + (dir.path() / "in").string() + "' -cf '" +
                                package.string() + "' . 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0);
    const PackageArchiveRead got = package_archive_read(test_support::read_whole(package));
    ASSERT_TRUE(got.result) << got.result.error().full_text();
    std::vector<std::string> sorted = got.entries;
    // tar stores files in the order the directory returns them, which differs between file
    // systems.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"corvane:7", "docs/", "docs/readme:4"}));
}

TEST(PackageArchive, RefusesWhatCouldEscapeOrIsBroken) {
    const std::string good = tar_stream({{"corvane", "x"}});
    std::string bad_sum = good;
    // The sum over the header's bytes is now 8 higher than the stored one, as 'k' is 8 above 'c'.
    bad_sum[0] = 'k';  // the name changes, the checksum does not
    struct Row {
        const char* what;
        std::string package;
        const char* text;
        std::uint64_t cap = 1 << 20;
    };
    // The cap counts unpacked bytes of the whole stream, so 8192 zero bytes without any file
    // exceed 4096. It also applies to the size a header declares: 1 << 40 is refused although only
    // one byte follows. The cut at 600 leaves a whole 512-byte header and 88 bytes of its data
    // block, while 512 letters z form a full block that fails as a header.
    const std::vector<Row> rows = {
        {"not zstd", good, "不是 zstd"},
        {"empty", "", "不是 zstd"},
        {"a symlink", zstd_compress(tar_stream({{"corvane", "", '2', 0777, "/bin/sh"}})), "不允许的条目"},
        {"a hard link", zstd_compress(tar_stream({{"corvane", "", '1', 0777, "other"}})), "不允许的条目"},
        {"a device", zstd_compress(tar_stream({{"dev", "", '3'}})), "不允许的条目"},
        {"a GNU long name", zstd_compress(tar_stream({{"././@LongLink", "x", 'L'}})), "不允许的条目"},
        {"a pax header", zstd_compress(tar_stream({{"pax", "x", 'x'}})), "不允许的条目"},
        {"..", zstd_compress(tar_stream({{"../corvane", "x"}})), "路径不安全"},
        {"inner ..", zstd_compress(tar_stream({{"a/../../corvane", "x"}})), "路径不安全"},
        {"absolute", zstd_compress(tar_stream({{"/etc/corvane", "x"}})), "路径不安全"},
        {"empty part", zstd_compress(tar_stream({{"a//b", "x"}})), "路径不安全"},
        {"control character", zstd_compress(tar_stream({{"a\nb", "x"}})), "路径不安全"},
        {"a file past the cap", zstd_compress(tar_stream({{"corvane", std::string(5000, 'a')}})), "上限", 4096},
        {"a size that lies past the cap",
         zstd_compress(tar_stream({{"corvane", "x", '0', 0644, "", 1ull << 40}})), "上限"},
        {"a stream past the cap", zstd_compress(std::string(8192, '\0')), "上限", 4096},
        {"a bad checksum", zstd_compress(bad_sum), "校验和"},
        {"no tar at all", zstd_compress(std::string(512, 'z')), "校验和"},
        {"cut tar", zstd_compress(good.substr(0, 600)), "不完整"},
        {"cut zstd", zstd_compress(good).substr(0, zstd_compress(good).size() - 3), "不完整"},
        {"data after the end", zstd_compress(good + std::string(512, 'q')), "结尾之后"},
    };
    for (const Row& row : rows) {
        const PackageArchiveRead got = package_archive_read(row.package, row.cap);
        ASSERT_FALSE(got.result) << row.what;
        // The row's text only has to occur somewhere in the message, so the wording around it may
        // change.
        EXPECT_NE(got.result.error().full_text().find(row.text), std::string::npos)
            << row.what << ": " << got.result.error().full_text();
    }
}

TEST(PackageArchive, ASinkFailureStopsTheReading) {
    ArchiveSink sink;
    int begun = 0;
    sink.begin_entry = [&](const ArchiveEntry&) -> Result<void> {
        // The first entry passes and the second fails. With three entries in the package, one is
        // left that must not be started.
        if (++begun == 2) return fail("disk full");
        return {};
    };
    sink.file_data = [](std::string_view) { return Result<void>(); };
    sink.end_file = [] { return Result<void>(); };
    const auto result = read_package_archive(zstd_compress(tar_stream({{"a", "1"}, {"b", "2"}, {"c", "3"}})),
                                             1 << 20, sink);
    ASSERT_FALSE(result);
    // The sink's own error comes back word for word, with nothing added by the reader.
    EXPECT_EQ(result.error().full_text(), "disk full");
    // A count of 3 would mean the reader went on to "c" after the failure.
    EXPECT_EQ(begun, 2);
}

}  // namespace
}  // namespace corvane
