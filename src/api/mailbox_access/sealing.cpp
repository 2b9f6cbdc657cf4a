/*
 * Derives a one-exchange AES key from an X25519 agreement and uses it to seal or open short texts.
 * The sealing and opening calls take the same path: parse the peer's key, let `derive_seal_cipher`
 * combine `agree` and `hkdf_sha256`, then hand the cipher to `seal_with` or `open_with`. Both ends
 * must feed the same public keys in the same order and the same purpose label, or the derived keys
 * differ and the tag check fails. No state is shared between calls; OpenSSL objects are held by
 * owning pointers, and key buffers are wiped once they have been used.
 */
#include "api/mailbox_access/sealing.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <memory>
#include <utility>

#include "base/base64.h"

namespace corvane {

namespace {

// One text can stand for several causes: `kCannotOpen` covers a failed allocation and a bad length
// as well as a tag mismatch, so a caller can't tell them apart from the message.
constexpr std::string_view kKeyFormat = "服务端加密公钥格式不对";
constexpr std::string_view kKeyInvalid = "服务端加密公钥无效";
constexpr std::string_view kDeriveFailed = "密钥派生失败";
constexpr std::string_view kSealFailed = "加密失败";
constexpr std::string_view kSealedFormat = "密文格式不对";
constexpr std::string_view kCannotOpen = "密文解不开";

// The public `seal_text_with_nonce` spells this size as a literal 12 in its array type; the two
// must change together or the call to `seal_with` no longer compiles.
constexpr std::size_t kNonceBytes = 12;
constexpr std::size_t kTagBytes = 16;

// These deleters let the early returns below release OpenSSL objects without cleanup code of their
// own.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

// The view borrows the key's bytes, so the key must outlive it.
std::string_view as_text(const X25519Key& key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
}

// Compares in constant time, because the bytes tested are a shared secret.
bool all_zero(const X25519Key& bytes) {
    static const X25519Key zeros{};
    return CRYPTO_memcmp(bytes.data(), zeros.data(), bytes.size()) == 0;
}

// Writes ciphertext and tag into one buffer, then encodes nonce and buffer separately. A 20-byte
// plaintext gives a 36-byte buffer with the tag at offset 20; the text is 16 characters, a dot and
// 48 characters. The caller must not use the same nonce twice with one key, since GCM loses its
// protection then.
Result<std::string> seal_with(const SealCipher& cipher, std::string_view plaintext,
                              const std::array<std::uint8_t, kNonceBytes>& nonce) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    // The EVP calls take lengths as `int`; subtracting the tag size keeps the whole output within
    // that range too.
    if (!ctx || plaintext.size() > static_cast<std::size_t>(INT32_MAX) - kTagBytes) {
        return fail(std::string(kSealFailed));
    }
    std::string out(plaintext.size() + kTagBytes, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(out.data());
    int written = 0;
    int final_written = 0;
    // The cipher is chosen first, then the nonce length, and only then are key and nonce loaded,
    // because the length decides how many nonce bytes are read. The tag exists only after the
    // final call. An empty plaintext skips the update and yields just a tag.
    bool ok =
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, cipher.key.data(), nonce.data()) == 1 &&
        (plaintext.empty() ||
         EVP_EncryptUpdate(ctx.get(), dst, &written,
                           reinterpret_cast<const unsigned char*>(plaintext.data()),
                           static_cast<int>(plaintext.size())) == 1) &&
        EVP_EncryptFinal_ex(ctx.get(), dst + written, &final_written) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes,
                            dst + plaintext.size()) == 1;
    if (!ok || static_cast<std::size_t>(written + final_written) != plaintext.size()) {
        return fail(std::string(kSealFailed));
    }
    std::string_view nonce_text(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    return base64url_encode(nonce_text) + "." + base64url_encode(out);
}

// Expects `nonce` to hold exactly `kNonceBytes` bytes: OpenSSL reads that many from the pointer
// without knowing the view's size. `open_sealed_text` checks this before calling.
Result<std::string> open_with(const SealCipher& cipher, std::string_view nonce,
                              std::string_view data) {
    // Anything shorter than a tag would make the subtraction below wrap around. Exactly 16 bytes
    // is valid and opens to an empty string.
    if (data.size() < kTagBytes || data.size() > static_cast<std::size_t>(INT32_MAX)) {
        return fail(std::string(kCannotOpen));
    }
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return fail(std::string(kCannotOpen));
    const std::size_t length = data.size() - kTagBytes;
    std::string plain(length, '\0');
    auto* dst = reinterpret_cast<unsigned char*>(plain.data());
    // The tag is only read by the library, but its control call takes a non-const pointer.
    std::string tag(data.substr(length));
    int written = 0;
    int final_written = 0;
    // Decryption writes to `plain` before anything is authenticated; the final call compares the
    // tag, so the tag must be set before it and `plain` must not be used unless the whole chain
    // succeeds.
    bool ok =
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, cipher.key.data(),
                           reinterpret_cast<const unsigned char*>(nonce.data())) == 1 &&
        (length == 0 ||
         EVP_DecryptUpdate(ctx.get(), dst, &written,
                           reinterpret_cast<const unsigned char*>(data.data()),
                           static_cast<int>(length)) == 1) &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
        EVP_DecryptFinal_ex(ctx.get(), dst + written, &final_written) == 1;
    // The buffer may already hold unauthenticated plaintext, so it is wiped rather than just
    // released.
    if (!ok) {
        OPENSSL_cleanse(plain.data(), plain.size());
        return fail(std::string(kCannotOpen));
    }
    return plain;
}

}  // namespace

// The label goes into the key derivation, so a text sealed for one purpose does not open under
// another, even with the same two key pairs. The empty return is reached only by a value outside
// the enumerators.
std::string_view seal_purpose_label(SealPurpose purpose) {
    // A versioned product prefix and the purpose's name. The gateway holds the same table; a
    // change here is a new scheme version on both sides.
    switch (purpose) {
        case SealPurpose::mailbox_save: return "corvane-seal-v01:mailbox-upload";
        case SealPurpose::mailbox_credentials: return "corvane-seal-v01:mailbox-password-open";
        case SealPurpose::attachment_save: return "corvane-seal-v01:attachment-password-store";
        case SealPurpose::attachment_candidates:
            return "corvane-seal-v01:attachment-passwords-candidates";
    }
    return {};
}

Result<ClientKeyPair> ClientKeyPair::generate() {
    X25519Key secret{};
    if (RAND_bytes(secret.data(), static_cast<int>(secret.size())) != 1) {
        return fail("随机数来源不可用");
    }
    // `from_secret` keeps its own copy, so the local secret is wiped whether or not it succeeded.
    auto pair = from_secret(secret);
    OPENSSL_cleanse(secret.data(), secret.size());
    return pair;
}

// Lets OpenSSL compute the public half from the secret. `length` goes in as the buffer size and
// comes back as the bytes written, hence the second check. The secret is stored only once the
// public key is known to be good.
Result<ClientKeyPair> ClientKeyPair::from_secret(const X25519Key& secret) {
    Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), secret.size()));
    ClientKeyPair pair;
    std::size_t length = pair.public_.size();
    if (!key || EVP_PKEY_get_raw_public_key(key.get(), pair.public_.data(), &length) != 1 ||
        length != pair.public_.size()) {
        return fail("客户端密钥生成失败");
    }
    pair.secret_ = secret;
    return pair;
}

// Moving an array copies it, so the source's secret is wiped explicitly to leave one owner. The
// source keeps its public key but no longer the matching secret, and must not be used for an
// agreement afterwards.
ClientKeyPair::ClientKeyPair(ClientKeyPair&& other) noexcept
    : secret_(other.secret_), public_(other.public_) {
    OPENSSL_cleanse(other.secret_.data(), other.secret_.size());
}

// Without the self-check, assigning a pair to itself would wipe its own secret.
ClientKeyPair& ClientKeyPair::operator=(ClientKeyPair&& other) noexcept {
    if (this != &other) {
        secret_ = other.secret_;
        public_ = other.public_;
        OPENSSL_cleanse(other.secret_.data(), other.secret_.size());
    }
    return *this;
}

// `OPENSSL_cleanse` is used because a compiler may drop an ordinary write to memory that is about
// to die.
ClientKeyPair::~ClientKeyPair() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

std::string ClientKeyPair::public_key_text() const { return base64url_encode(as_text(public_)); }

// Returns the raw shared secret, which is not yet a cipher key; the caller has to wipe it, as
// `derive_seal_cipher` does.
Result<X25519Key> ClientKeyPair::agree(const X25519Key& peer) const {
    Pkey own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret_.data(), secret_.size()));
    Pkey other(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), peer.size()));
    if (!own || !other) return fail(std::string(kKeyInvalid));
    std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree> ctx(EVP_PKEY_CTX_new(own.get(), nullptr));
    X25519Key shared{};
    std::size_t length = shared.size();
    // OpenSSL itself refuses the all-zero result of a low-order peer key; both end up here.
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 ||
        EVP_PKEY_derive_set_peer(ctx.get(), other.get()) != 1 ||
        EVP_PKEY_derive(ctx.get(), shared.data(), &length) != 1 || length != shared.size()) {
        OPENSSL_cleanse(shared.data(), shared.size());
        return fail(std::string(kKeyInvalid));
    }
    return shared;
}

// Declaring a destructor leaves the struct with copies instead of moves, so every copy wipes its
// own key when it goes.
SealCipher::~SealCipher() { OPENSSL_cleanse(key.data(), key.size()); }

// Padding is dropped before decoding, so a 43-character key and the same key with one "=" give the
// same 32 bytes. Text that decodes to another length is refused, including empty text.
Result<X25519Key> parse_server_public_key(std::string_view text) {
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    auto bytes = base64url_decode(text);
    X25519Key key{};
    if (!bytes || bytes->size() != key.size()) return fail(std::string(kKeyFormat));
    std::copy(bytes->begin(), bytes->end(), key.begin());
    return key;
}

std::string join_byte_slices(std::initializer_list<std::string_view> slices) {
    std::string out;
    for (std::string_view slice : slices) out.append(slice);
    return out;
}

Result<std::string> hkdf_sha256(std::string_view salt, std::string_view ikm,
                                std::string_view info, std::size_t length) {
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return fail(std::string(kDeriveFailed));
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return fail(std::string(kDeriveFailed));
    // OSSL_PARAM takes non-const pointers for what it only reads.
    std::string salt_copy(salt), ikm_copy(ikm), info_copy(info);
    char digest[] = "SHA256";
    // A size of 0 makes OpenSSL measure the digest name itself; the end element closes the list,
    // which carries no count.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_copy.data(), salt_copy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, ikm_copy.data(), ikm_copy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_copy.data(), info_copy.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string out(length, '\0');
    int ok = EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), out.size(),
                            params);
    // The copy of the input key is wiped before the result is looked at, so both outcomes are
    // covered. Salt and info are not wiped; here they are public keys and a fixed label.
    OPENSSL_cleanse(ikm_copy.data(), ikm_copy.size());
    if (ok != 1) {
        OPENSSL_cleanse(out.data(), out.size());
        return fail(std::string(kDeriveFailed));
    }
    return out;
}

// Turns the agreement into a cipher key bound to both public keys and the purpose. Intermediate
// secrets are wiped on the way, and the returned cipher wipes itself.
Result<SealCipher> derive_seal_cipher(const ClientKeyPair& pair, const X25519Key& peer,
                                      SealPurpose purpose) {
    auto shared = pair.agree(peer);
    if (!shared) return fail(std::move(shared.error()));
    if (all_zero(*shared)) return fail(std::string(kKeyInvalid));
    // The pair's own public key comes first whether sealing or opening; swapping the two changes
    // the key and breaks the exchange with the gateway.
    std::string salt = join_byte_slices({as_text(pair.public_key()), as_text(peer)});
    auto key = hkdf_sha256(salt, as_text(*shared), seal_purpose_label(purpose), 32);
    // Wiped before the error check so that a failed derivation leaves no shared secret behind
    // either.
    OPENSSL_cleanse(shared->data(), shared->size());
    if (!key) return fail(std::move(key.error()));
    SealCipher cipher;
    std::copy(key->begin(), key->end(), cipher.key.begin());
    OPENSSL_cleanse(key->data(), key->size());
    return cipher;
}

// The same pair, peer, purpose and nonce give the same output for the same plaintext, which is why
// real messages go through `seal_text`.
Result<std::string> seal_text_with_nonce(const ClientKeyPair& pair,
                                         std::string_view gateway_key_text, SealPurpose purpose,
                                         std::string_view plaintext,
                                         const std::array<std::uint8_t, 12>& nonce) {
    auto peer = parse_server_public_key(gateway_key_text);
    if (!peer) return fail(std::move(peer.error()));
    auto cipher = derive_seal_cipher(pair, *peer, purpose);
    if (!cipher) return fail(std::move(cipher.error()));
    return seal_with(*cipher, plaintext, nonce);
}

Result<std::string> seal_text(const ClientKeyPair& pair, std::string_view gateway_key_text,
                              SealPurpose purpose, std::string_view plaintext) {
    auto peer = parse_server_public_key(gateway_key_text);
    if (!peer) return fail(std::move(peer.error()));
    auto cipher = derive_seal_cipher(pair, *peer, purpose);
    if (!cipher) return fail(std::move(cipher.error()));
    // A fresh nonce is drawn for each call, so sealing the same text twice with one pair gives
    // different results.
    std::array<std::uint8_t, kNonceBytes> nonce{};
    if (RAND_bytes(nonce.data(), static_cast<int>(nonce.size())) != 1) {
        return fail(std::string(kSealFailed));
    }
    return seal_with(*cipher, plaintext, nonce);
}

// `pair` must be the one whose public key the gateway sealed to; any other derives a different key
// and ends in the tag error. Format errors are reported only after the key has been derived, so a
// bad peer key is reported first.
Result<std::string> open_sealed_text(const ClientKeyPair& pair, std::string_view seal_key_text,
                                     SealPurpose purpose, std::string_view sealed) {
    auto peer = parse_server_public_key(seal_key_text);
    if (!peer) return fail(std::move(peer.error()));
    auto cipher = derive_seal_cipher(pair, *peer, purpose);
    if (!cipher) return fail(std::move(cipher.error()));
    // The dot is not in the base64url alphabet, so the first one separates the fields; a second
    // would land in the data field and fail to decode.
    std::size_t dot = sealed.find('.');
    if (dot == std::string_view::npos) return fail(std::string(kSealedFormat));
    auto nonce = base64url_decode(sealed.substr(0, dot));
    if (!nonce || nonce->size() != kNonceBytes) return fail(std::string(kSealedFormat));
    auto data = base64url_decode(sealed.substr(dot + 1));
    if (!data) return fail(std::string(kSealedFormat));
    return open_with(*cipher, *nonce, *data);
}

}  // namespace corvane
