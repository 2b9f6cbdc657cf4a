/*
 * Decodes minisign key and signature files with OpenSSL behind the checks. Both parsers take the
 * same path: bound and decode the whole file, split it into lines, decode a payload line to an
 * exact length, then cut that into fixed arrays. The verification step calls both parsers and then
 * checks two Ed25519 signatures with the one key, first over the package and then over the
 * signature joined with the trusted comment. The version is read from the comment after the second
 * check, when its text is known to be signed. Nothing is kept between calls.
 */
#include "updater/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/base64.h"

namespace corvane {

namespace {

// Far above what minisign writes (a key file is about 100 bytes, a signature file a few hundred
// plus its comments), so a hostile feed cannot make us decode megabytes.
constexpr std::size_t kMaxKeyFile = 4096;
constexpr std::size_t kMaxSignatureFile = 8192;

// The file's lines, without their "\n" (and a "\r" before it); a final line without "\n" counts.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, so the decoded file must outlive them. A text ending in "\n"
    // gives no extra empty line after it.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        // Needed for a last line without "\n": npos + 1 wraps to 0, so the prefix removal would
        // take nothing and the loop would not end.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

Result<std::string> decode_file(std::string_view base64_file, std::size_t limit, const char* what) {
    // Base64 turns 3 bytes into 4 characters, so the limit is scaled before anything is decoded:
    // 4096 bytes allow 4096 * 4 / 3 + 4 = 5465 characters.
    if (base64_file.size() > limit * 4 / 3 + 4) return fail(fmt::format("{}太长", what));
    auto decoded = base64_decode(base64_file);
    if (!decoded) return fail(fmt::format("{}不是 base64", what));
    return std::move(*decoded);
}

// A line of base64 holding exactly `size` bytes.
std::optional<std::string> decode_line(std::string_view line, std::size_t size) {
    auto bytes = base64_decode(line);
    // The exact length is what lets the parsers cut fixed ranges out of the result without further
    // bounds checks.
    if (!bytes || bytes->size() != size) return std::nullopt;
    return bytes;
}

// N comes from the destination array. `from` must hold at least N bytes, which callers ensure
// through `decode_line`.
template <std::size_t N>
void copy_bytes(std::string_view from, std::array<std::uint8_t, N>& to) {
    std::copy_n(reinterpret_cast<const std::uint8_t*>(from.data()), N, to.begin());
}

struct MinisignPkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// `signature` must point to 64 bytes. A key or context that cannot be made counts as a failed
// verification.
bool ed25519_verify(const std::array<std::uint8_t, 32>& key, const std::uint8_t* signature,
                    std::string_view message) {
    std::unique_ptr<EVP_PKEY, MinisignPkeyFree> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!pkey || !ctx) return false;
    // Ed25519 hashes internally, so no digest is named and the message goes in whole, in one call.
    if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // OpenSSL answers 1 for a match, 0 for a mismatch and may answer negative on errors; comparing
    // with 1 refuses both of the latter.
    return EVP_DigestVerify(ctx.get(), signature, 64,
                            reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    unsigned char digest[64];
    unsigned int length = 0;
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_blake2b512(), nullptr) != 1 ||
        EVP_DigestUpdate(ctx.get(), data.data(), data.size()) != 1 ||
        EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1 || length != 64)
        return std::nullopt;
    return std::string(reinterpret_cast<const char*>(digest), 64);
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_file) {
    auto file = decode_file(base64_file, kMaxKeyFile, "升级公钥");
    if (!file) return fail(std::move(file.error()));
    const auto lines = lines_of(*file);
    if (lines.size() < 2 || !lines[0].starts_with("untrusted comment:"))
        return fail("升级公钥不是 minisign 公钥文件");
    // 42 bytes: 2 for the algorithm, 8 for the key id (from offset 2) and 32 for the key (from
    // offset 10).
    auto bytes = decode_line(lines[1], 42);
    if (!bytes || !bytes->starts_with("Ed")) return fail("升级公钥不是 minisign 的 Ed25519 公钥");
    MinisignPublicKey key;
    copy_bytes(std::string_view(*bytes).substr(2, 8), key.key_id);
    copy_bytes(std::string_view(*bytes).substr(10, 32), key.key);
    return key;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view base64_file) {
    auto file = decode_file(base64_file, kMaxSignatureFile, "升级包签名");
    if (!file) return fail(std::move(file.error()));
    const auto lines = lines_of(*file);
    if (lines.size() < 4 || !lines[0].starts_with("untrusted comment:"))
        return fail("升级包签名不是 minisign 签名文件");
    // 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
    auto bytes = decode_line(lines[1], 74);
    if (!bytes) return fail("升级包签名的签名行不对");
    MinisignSignature signature;
    // The two marks differ in the case of one letter, and the choice decides which message the
    // signature is checked against.
    if (bytes->starts_with("ED"))
        signature.prehashed = true;
    else if (!bytes->starts_with("Ed"))
        return fail("升级包签名的算法不认识");
    copy_bytes(std::string_view(*bytes).substr(2, 8), signature.key_id);
    copy_bytes(std::string_view(*bytes).substr(10, 64), signature.signature);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (!lines[2].starts_with(kTrusted)) return fail("升级包签名没有可信注释");
    // The prefix is cut off because the global signature covers the comment's text without it.
    signature.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    auto global = decode_line(lines[3], 64);
    if (!global) return fail("升级包签名的全局签名不对");
    copy_bytes(*global, signature.global_signature);
    return signature;
}

Result<std::string> trusted_comment_version(std::string_view trusted_comment) {
    std::optional<std::string> version;
    std::size_t start = 0;
    // `<=` lets a comment that ends in a tab yield one last empty field. In
    // "timestamp:1\tversion:1.2.3" the tab is at 11, the second field starts at 12, and dropping
    // its first 8 characters leaves "1.2.3".
    while (start <= trusted_comment.size()) {
        const std::size_t tab = trusted_comment.find('\t', start);
        const std::string_view field = trusted_comment.substr(start, tab == std::string_view::npos ? tab : tab - start);
        if (field.starts_with("version:")) {
            if (version) return fail("升级包签名写了不止一个版本");
            version = std::string(field.substr(8));
        }
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    if (!version) return fail("升级包签名没写版本");
    return std::move(*version);
}

Result<void> verify_package_signature(std::string_view package, std::string_view base64_signature,
                                      std::string_view base64_key, std::string_view version) {
    auto key = parse_minisign_public_key(base64_key);
    if (!key) return fail(std::move(key.error()));
    auto signature = parse_minisign_signature(base64_signature);
    if (!signature) return fail(std::move(signature.error()));
    // The id tells which key was used and proves nothing; comparing it first gives a clearer error
    // than a failed signature.
    if (signature->key_id != key->key_id) return fail("升级包不是用这把升级公钥签的");
    bool good = false;
    if (signature->prehashed) {
        auto digest = blake2b512(package);
        // A digest that could not be computed leaves `good` false.
        good = digest && ed25519_verify(key->key, signature->signature.data(), *digest);
    } else {
        good = ed25519_verify(key->key, signature->signature.data(), package);
    }
    if (!good) return fail("升级包的签名对不上");
    // The length is given because the raw signature may contain zero bytes.
    std::string signed_text(reinterpret_cast<const char*>(signature->signature.data()), 64);
    signed_text += signature->trusted_comment;
    if (!ed25519_verify(key->key, signature->global_signature.data(), signed_text))
        return fail("升级包签名的可信注释对不上");
    auto named = trusted_comment_version(signature->trusted_comment);
    if (!named) return fail(std::move(named.error()));
    if (*named != version)
        return fail(fmt::format("升级包签名写的版本 {} 和下载目录的版本 {} 不符", *named, version));
    return {};
}

}  // namespace corvane
