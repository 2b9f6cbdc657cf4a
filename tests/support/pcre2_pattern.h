// A PCRE2 pattern compiled once (UTF and Unicode properties on, "$" only at the very end, as the
// patterns are read), for checking our fixed matchers against an independent engine in tests and
// benchmarks. Not for the program itself.
#pragma once

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

    // The text of capture group `group` of every match, left to right (a search starts again after
    // the previous match; an empty match moves on by one byte). One thread at a time.
    std::vector<std::string> groups(std::string_view text, int group) const {
        std::vector<std::string> found;
        PCRE2_SIZE start = 0;
        while (start <= text.size()) {
            if (pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), start, 0, data_,
                            nullptr) < 0) {
                break;
            }
            const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_);
            found.emplace_back(text.substr(ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group]));
            start = ovector[1] > ovector[0] ? ovector[1] : ovector[0] + 1;
        }
        return found;
    }

private:
    pcre2_code* code_ = nullptr;
    pcre2_match_data* data_ = nullptr;
};

}  // namespace corvane::test_support
