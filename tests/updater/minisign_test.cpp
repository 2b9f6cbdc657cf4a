// The package verifier against signatures that Debian's minisign makes with a key pair of the
// test: both signature kinds pass, and every kind of tampering fails with its own text.

#include "updater/minisign.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/base64.h"
#include "support/feed_host.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test_support::MinisignKeys;
using test_support::TempDir;

// The same constant is written to the signed file and handed to the verifier, so both sides work
// on identical bytes.
constexpr const char* kPackage = "corvane 0.2.0 package bytes\n";

// The order of the members matters: `file` is built from `dir`, which must exist before it.
struct Signed {
    TempDir dir;
    MinisignKeys keys;
    std::filesystem::path file = dir.path() / "corvane-0.2.0-linux-x86_64.tar.zst";
    // The temporary stream closes at the end of the statement, so the package is complete on disk
    // before sign() reads it.
    Signed() { std::ofstream(file, std::ios::binary) << kPackage; }
};

// The decoded .minisig file's lines with `change` applied, encoded again.
std::string edited(const std::string& signature,
                   const std::function<void(std::vector<std::string>&)>& change) {
    const std::string file = *base64_decode(signature);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < file.size();) {
        // For a last line without a newline `end` is npos. substr then clamps the huge length to
        // the rest of the text, and `at` jumps to the end and stops the loop.
        const std::size_t end = file.find('\n', at);
        lines.push_back(file.substr(at, end - at));
        at = end == std::string::npos ? file.size() : end + 1;
    }
    // In minisign's format the lines are, from 0, the untrusted comment, the signature, the
    // trusted comment and the global signature over the signature and that comment.
    change(lines);
    std::string out;
    for (const auto& line : lines) out += line + "\n";
    return base64_encode(out);
}

// A base64 line with one byte changed.
std::string flip_byte(const std::string& line, std::size_t index, char value = 0) {
    // A `value` of 0 means flipping the lowest bit, so this cannot set a byte to zero. The
    // algorithm is in the first two bytes of a signature line: index 1 with 'X' turns "ED" into
    // "EX". The index is not checked and must lie inside the decoded line.
    std::string bytes = *base64_decode(line);
    bytes[index] = value != 0 ? value : static_cast<char>(bytes[index] ^ 1);
    return base64_encode(bytes);
}

TEST(PackageSignature, GoodSignaturesPassAndTamperingFails) {
    Signed fixture;
    const std::string trusted = "timestamp:1766100000\tfile:corvane-0.2.0-linux-x86_64.tar.zst\tversion:0.2.0";
    const std::string prehashed = fixture.keys.sign(fixture.file, trusted);
    // The `true` asks for the older signature kind, which the parser below reports as not
    // prehashed.
    const std::string legacy = fixture.keys.sign(fixture.file, trusted, true);
    const std::string key = fixture.keys.public_key();
    MinisignKeys other;

    ASSERT_TRUE(verify_package_signature(kPackage, prehashed, key, "0.2.0")) << "ED";
    ASSERT_TRUE(verify_package_signature(kPackage, legacy, key, "0.2.0")) << "Ed";
    EXPECT_TRUE(parse_minisign_signature(prehashed)->prehashed);
    EXPECT_FALSE(parse_minisign_signature(legacy)->prehashed);

    std::string changed_package = kPackage;
    // Changes the 'v' at index 3 to 'w', a single bit.
    changed_package[3] ^= 1;
    // Signs the genuine package with a comment of the test's choice. Both signatures are then
    // valid, and only the version field can cause the refusal.
    const auto sign_with = [&](const std::string& comment) { return fixture.keys.sign(fixture.file, comment); };
    struct Row {
        const char* name;
        std::string package;
        std::string signature;
        std::string key;
        std::string version;
        const char* error;
    };
    // Each row breaks one thing. Versions are compared as text, so "v0.1.10" does not match
    // "0.1.10". A changed trusted comment leaves the package signature intact and is caught only
    // by the global one. The huge signature is 65536 letters A, which is well-formed base64, so
    // its length is what gets it refused.
    const std::vector<Row> rows = {
        {"a changed package byte (ED)", changed_package, prehashed, key, "0.2.0", "升级包的签名对不上"},
        {"a changed package byte (Ed)", changed_package, legacy, key, "0.2.0", "升级包的签名对不上"},
        {"another key", kPackage, prehashed, other.public_key(), "0.2.0", "升级包不是用这把升级公钥签的"},
        {"a changed trusted comment", kPackage,
         edited(prehashed, [&](auto& lines) { lines[2] = "trusted comment: " + trusted + "0"; }),
         key, "0.2.0", "升级包签名的可信注释对不上"},
        {"a changed global signature", kPackage,
         edited(prehashed, [](auto& lines) { lines[3] = flip_byte(lines[3], 0); }),
         key, "0.2.0", "升级包签名的可信注释对不上"},
        {"no version field", kPackage, sign_with("timestamp:1\tfile:x"), key, "0.2.0", "升级包签名没写版本"},
        {"two version fields", kPackage, sign_with("version:0.2.0\tversion:0.2.0"), key, "0.2.0",
         "升级包签名写了不止一个版本"},
        {"another version", kPackage, sign_with("file:x\tversion:v0.1.10"), key, "0.1.10",
         "升级包签名写的版本 v0.1.10 和下载目录的版本 0.1.10 不符"},
        {"not base64", kPackage, "not base64!", key, "0.2.0", "升级包签名不是 base64"},
        {"a key that is no key file", kPackage, prehashed, base64_encode("RWQ\n"), "0.2.0",
         "升级公钥不是 minisign 公钥文件"},
        {"an unknown algorithm", kPackage,
         edited(prehashed, [](auto& lines) { lines[1] = flip_byte(lines[1], 1, 'X'); }),
         key, "0.2.0", "升级包签名的算法不认识"},
        {"a cut signature file", kPackage,
         edited(prehashed, [](auto& lines) { lines.resize(2); }), key, "0.2.0",
         "升级包签名不是 minisign 签名文件"},
        {"a huge signature", kPackage, std::string(64 * 1024, 'A'), key, "0.2.0", "升级包签名太长"},
    };
    for (const auto& row : rows) {
        auto verified = verify_package_signature(row.package, row.signature, row.key, row.version);
        ASSERT_FALSE(verified) << row.name;
        // Compares the whole text and not a part of it, so each row also pins which check reports
        // the failure.
        EXPECT_EQ(verified.error().full_text(), row.error) << row.name;
    }
}

TEST(PackageSignature, TrustedCommentVersionField) {
    struct Row {
        const char* comment;
        const char* version;  // nullptr: refused
    };
    // Fields are separated by tabs only, and a name must match from the start of its field. So
    // "xversion:" and a version after a blank are both refused. A repeated field is refused even
    // when both values agree. An empty value and a trailing blank are handed back unchanged;
    // judging them is left to the caller.
    const std::vector<Row> rows = {
        {"timestamp:1\tfile:a\tversion:0.2.0", "0.2.0"}, {"version:", ""},
        {"version:0.2.0 ", "0.2.0 "},                    {"xversion:0.2.0", nullptr},
        {"version:1\tversion:1", nullptr},               {"", nullptr},
        {"timestamp:1 version:0.2.0", nullptr},
    };
    for (const auto& row : rows) {
        auto version = trusted_comment_version(row.comment);
        if (row.version == nullptr)
            EXPECT_FALSE(version) << row.comment;
        else
            EXPECT_EQ(version.value_or("<refused>"), row.version) << row.comment;
    }
}

}  // namespace
}  // namespace corvane
