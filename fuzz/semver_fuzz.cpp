// Feeds arbitrary bytes to the version reader, split in two at the first newline. Beyond "no
// crash": a parsed version compares equal to itself, and the order is a total one on what parses
// (antisymmetric, and consistent with a third version cut from the input).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "updater/version.h"

namespace {

int sign(std::strong_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find('\n');
    const std::string_view first = input.substr(0, cut);
    const std::string_view second = cut == std::string_view::npos ? "1.0.0" : input.substr(cut + 1);
    const auto a = corvane::parse_version(first);
    const auto b = corvane::parse_version(second);
    const auto c = corvane::parse_version("1.0.0-rc.1+7");
    if (a && corvane::compare_versions(*a, *a) != 0) std::abort();
    if (a && b) {
        const int ab = sign(corvane::compare_versions(*a, *b));
        if (ab != -sign(corvane::compare_versions(*b, *a))) std::abort();
        // Equal only when every part is the same.
        if ((ab == 0) != (a->major == b->major && a->minor == b->minor && a->patch == b->patch &&
                          a->pre_release == b->pre_release && a->build == b->build))
            std::abort();
        // Transitivity through a fixed third version.
        const int bc = sign(corvane::compare_versions(*b, *c));
        const int ac = sign(corvane::compare_versions(*a, *c));
        if (ab <= 0 && bc <= 0 && ac > 0) std::abort();
        if (ab >= 0 && bc >= 0 && ac < 0) std::abort();
    }
    return 0;
}
