#include "api/feedback/texts.h"

namespace corvane {

std::string pick_localized_text(std::string_view lang, const LocalizedText& text) {
    return lang == "en" ? text.en : text.zh;
}

}  // namespace corvane
