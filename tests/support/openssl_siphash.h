// OpenSSL's SipHash (EVP_MAC "SIPHASH") as the reference our own SipHash-1-3 is checked and timed
// against: a zero 128-bit key, c-rounds 1, d-rounds 3, an 8-byte output read little-endian.
#pragma once

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>

namespace corvane::test_support {

// Keeps one fetched MAC and one context for the object's lifetime, so repeated hashes skip the
// algorithm lookup. A message goes through init, then update, then final, and hash runs the three
// for a single buffer. The context holds the running state, so one object works on one message at
// a time.
class OpenSslSipHash13 {
public:
    OpenSslSipHash13() {
        mac_ = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
        if (mac_ == nullptr) throw std::runtime_error("OpenSSL has no SIPHASH");
        ctx_ = EVP_MAC_CTX_new(mac_);
        if (ctx_ == nullptr) throw std::runtime_error("EVP_MAC_CTX_new failed");
    }
    ~OpenSslSipHash13() {
        EVP_MAC_CTX_free(ctx_);
        EVP_MAC_free(mac_);
    }
    OpenSslSipHash13(const OpenSslSipHash13&) = delete;
    OpenSslSipHash13& operator=(const OpenSslSipHash13&) = delete;

    void init() {
        static const unsigned char key[16] = {};
        unsigned int c_rounds = 1, d_rounds = 3;
        // Without this, SipHash would produce its default 16 bytes, too many for the buffer in
        // final.
        size_t size = 8;
        // The entries point at the locals above instead of copying them, so those must outlive the
        // EVP_MAC_init call.
        OSSL_PARAM params[] = {
            OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
            OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
            OSSL_PARAM_construct_end(),
        };
        if (EVP_MAC_init(ctx_, key, sizeof key, params) != 1)
            throw std::runtime_error("EVP_MAC_init failed");
    }
    // Pieces join up: "ab" then "c" hashes like "abc".
    void update(std::string_view bytes) {
        if (EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(bytes.data()),
                           bytes.size()) != 1)
            throw std::runtime_error("EVP_MAC_update failed");
    }
    std::uint64_t final() {
        unsigned char out[8];
        size_t written = 0;
        if (EVP_MAC_final(ctx_, out, &written, sizeof out) != 1 || written != 8)
            throw std::runtime_error("EVP_MAC_final failed");
        std::uint64_t value = 0;
        // Starts at the top byte, so 01 02 followed by six zeros gives 0x0201 whatever the host's
        // byte order.
        for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
        return value;
    }

    std::uint64_t hash(std::string_view bytes) {
        init();
        update(bytes);
        return final();
    }

private:
    EVP_MAC* mac_ = nullptr;
    EVP_MAC_CTX* ctx_ = nullptr;
};

}  // namespace corvane::test_support
