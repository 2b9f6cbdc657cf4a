/*
 * Checks ZipArchive on archives built by make_zip and on one fixture. An archive is opened first
 * and its entries are then read by name; either step can fail with a message, and the limits on
 * size, ratio and total are checked along the way. The total is kept per archive across reads, so
 * the order of reads matters in the test for it.
 */
#include "docs/zip_reader.h"

#include <gtest/gtest.h>

#include "support/extraction_print.h"

#include "base/read_file.h"
#include "support/zip_writer.h"

namespace corvane::docs {
namespace {

using test_support::make_zip;
using test_support::ZipInput;

TEST(ZipReader, ReadsStoredDeflatedAndZstandardEntries) {
    const std::string text(5000, 'x');
    // The third value is the zip method: 0 stored, 8 deflate, 93 Zstandard. The added z makes the
    // two long entries differ, so mixing them up would show.
    std::string zip = make_zip({{"stored.txt", "plain", 0},
                                {"deflated.txt", text, 8},
                                {"zstd.txt", text + "z", 93},
                                {"empty", "", 8}});
    auto archive = ZipArchive::open(zip);
    ASSERT_TRUE(archive) << archive.error().message;
    ASSERT_EQ(archive->entries().size(), 4u);
    EXPECT_EQ(archive->read("stored.txt").value(), "plain");
    EXPECT_EQ(archive->read("deflated.txt").value(), text);
    EXPECT_EQ(archive->read("zstd.txt").value(), text + "z");
    EXPECT_EQ(archive->read("empty").value(), "");
    // Names are matched with case, and the message repeats the name asked for.
    EXPECT_EQ(archive->read("Stored.txt").error().message, "zip 文件里没有 Stored.txt");
}

TEST(ZipReader, ReadsWhatPythonWrites) {
    // Archives from make_zip can't reveal a mistake that writer and reader share, so this one
    // comes from a file.
    const std::string docx = fixture("document.docx");
    auto archive = ZipArchive::open(docx);
    ASSERT_TRUE(archive) << archive.error().message;
    auto xml = archive->read("word/document.xml");
    ASSERT_TRUE(xml) << xml.error().message;
    EXPECT_NE(xml->find("Hello"), std::string::npos);
}

TEST(ZipReader, RefusesDamageAndBounds) {
    // Deflate can't shrink data much beyond 1030 to 1, close to the limit of 1000. For 4 MiB the
    // entry must pack into fewer than about 4,194 bytes to be refused, so the input has to be long
    // and uniform.
    const std::string big(4u << 20, '\0');
    struct Row {
        const char* what;
        std::string zip;
        std::string message;
    };
    // The record that ends a zip is 22 bytes long; cutting 10 leaves it incomplete and the
    // directory can't be found.
    std::string good = make_zip({{"a", "hello hello", 8}});
    // After the method come a flag that spoils the checksum and a false declared size. "hello
    // hello" is 11 bytes declared as 3, "hello" 5 declared as 50. The one-byte entry declared as
    // 200 MiB must be refused for its size, before the mismatch is noticed.
    const Row rows[] = {
        {"not a zip", "hello world, this is not an archive at all", "不是 zip 文件"},
        {"cut before the directory", good.substr(0, good.size() - 10), "不是 zip 文件（没有目录）"},
        {"bad checksum", make_zip({{"a", "hello", 8, true}}), "zip 条目 a 校验和不符"},
        {"bad checksum, zstd", make_zip({{"a", "hello", 93, true}}), "zip 条目 a 校验和不符"},
        {"inflates to more than declared", make_zip({{"a", "hello hello", 8, false, 3}}),
         "zip 条目 a 已损坏"},
        {"inflates to less than declared", make_zip({{"a", "hello", 8, false, 50}}),
         "zip 条目 a 已损坏"},
        {"zstd larger than declared", make_zip({{"a", "hello hello", 93, false, 3}}),
         "zip 条目 a 已损坏"},
        {"unknown method", make_zip({{"a", "hello", 12}}), "zip 条目 a 的压缩方式 12 不支持"},
        // A deflate bomb: 4 MiB of zeros in a few kilobytes.
        {"ratio", make_zip({{"a", big, 8}}), "zip 条目 a 的压缩比超过 1000 倍上限"},
        {"declared too large", make_zip({{"a", "x", 0, false, 200u << 20}}),
         "zip 条目 a 超过 128 MiB 上限"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        auto archive = ZipArchive::open(row.zip);
        // Some rows fail on opening and the others on reading entry a; the expected message tells
        // them apart.
        if (!archive) {
            EXPECT_EQ(archive.error().message, row.message);
            continue;
        }
        auto entry = archive->read("a");
        ASSERT_FALSE(entry);
        EXPECT_EQ(entry.error().message, row.message);
    }
}

TEST(ZipReader, BoundsTheTotalInflatedPerArchive) {
    // With a total of 2 MiB: two entries of 900 KiB pass, the third would go beyond.
    const std::string chunk(900u << 10, 'a');
    std::string zip = make_zip({{"1", chunk}, {"2", chunk}, {"3", chunk}});
    // Opening succeeds although the entries add up to 2,700 KiB, because the total is charged as
    // entries are read: 900, then 1,800, then 2,700 against 2,048.
    auto archive = ZipArchive::open(zip, 2u << 20);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->read("1"));
    EXPECT_TRUE(archive->read("2"));
    EXPECT_EQ(archive->read("3").error().message, "zip 解压总量超过 2 MiB 上限");
}

TEST(ZipReader, CutArchivesNeverReadPastTheEnd) {
    std::string zip = make_zip({{"a", std::string(3000, 'q'), 8}, {"b", "tail", 93}});
    // Tries each length short of the full one. Results are ignored, since a cut archive may fail
    // in many ways; what counts is that no call crashes or reads out of bounds.
    for (std::size_t cut = 0; cut < zip.size(); ++cut) {
        // A copy that ends at the cut, so a read too far leaves the string instead of landing in
        // the rest of the full archive.
        std::string cut_zip = zip.substr(0, cut);
        auto archive = ZipArchive::open(cut_zip);
        if (!archive) continue;
        (void)archive->read("a");
        (void)archive->read("b");
    }
}

}  // namespace
}  // namespace corvane::docs
