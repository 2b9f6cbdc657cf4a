// Messages shown in the page's language: a Chinese and English pair, of which a reply carries one
// half. Pure values and functions; safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

struct LocalizedText {
    std::string zh;
    std::string en;
};

// An owned copy of the English half when the page's language is exactly "en", else of the
// Chinese half.
std::string pick_localized_text(std::string_view lang, const LocalizedText& text);

}  // namespace corvane
