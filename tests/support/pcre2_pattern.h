// A PCRE2 pattern compiled once (UTF and Unicode properties on, "$" only at the very end, as the
// patterns are read), for checking our fixed matchers against an independent engine in tests and
// benchmarks. Not for the program itself.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>
#include <string>
#include <string_view>

namespace corvane::test_support {

class Pcre2Pattern {
public:
    explicit Pcre2Pattern(std::string_view source, bool jit = false) {
        int error = 0;
        PCRE2_SIZE offset = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY, &error, &offset, nullptr);
        if (code_ == nullptr) throw std::runtime_error("pattern does not compile: " + std::string(source));
        if (jit && pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) != 0) {
            throw std::runtime_error("pattern does not JIT-compile: " + std::string(source));
        }
        data_ = pcre2_match_data_create_from_pattern(code_, nullptr);
    }
    ~Pcre2Pattern() {
        pcre2_match_data_free(data_);
        pcre2_code_free(code_);
    }
    Pcre2Pattern(const Pcre2Pattern&) = delete;
    Pcre2Pattern& operator=(const Pcre2Pattern&) = delete;

    // Whether the pattern matches anywhere in `text` (valid UTF-8). One thread at a time.
    bool search(std::string_view text) const {
        return pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data_,
                           nullptr) >= 0;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

}  // namespace corvane::test_support
