// Renders arbitrary templates with arbitrary value maps. Beyond "no crash, no sanitizer report":
// nothing throws, the result is trimmed, valid UTF-8 whenever the template and values are, and
// holds no placeholder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/patterns.h"
#include "base/json_record.h"
#include "base/unicode.h"

namespace {

void check(const std::string& rendered, const nlohmann::json& values) {
    using namespace corvane;
    if (!is_valid_utf8(rendered)) std::abort();
    if (trim_unicode_space(rendered) != rendered) std::abort();
    if (!scene_patterns::placeholder_spans(rendered).empty()) std::abort();
    (void)values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string text = to_valid_utf8(std::string_view(reinterpret_cast<const char*>(data), size));
    // The first line is the template, the rest (when JSON) the values.
    const std::size_t line = text.find('\n');
    const std::string template_text = text.substr(0, line);
    nlohmann::json values = nlohmann::json::object();
    if (line != std::string::npos) {
        auto parsed = parse_json_text(text.substr(line + 1));
        if (parsed) values = parsed->value;
    }
    check(render_scene_template(template_text, nlohmann::json::object()), nlohmann::json::object());
    check(render_scene_template(template_text, values), values);
    check(render_scene_template(text, values), values);
    return 0;
}
