// Reads arbitrary text as sender texts and as a drafted definition with sample mails. Beyond "no
// crash, no sanitizer report": nothing throws, every kept sender has an acceptable domain, there
// are at most 10 senders, names have at most 80 characters, and all text that comes out is UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/senders.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace {

void check_senders(const nlohmann::ordered_json& definition) {
    using namespace corvane;
    const auto& senders = definition.at("senders");
    if (!senders.is_array() || senders.size() > kSceneSenderLimit) std::abort();
    for (const auto& sender : senders) {
        const std::string& address = sender.at("address").get_ref<const std::string&>();
        if (!is_valid_utf8(address) || extract_sender_domains({address}).domains.empty()) std::abort();
        const auto& name = sender.at("name");
        if (name.is_null()) continue;
        const std::string& text = name.get_ref<const std::string&>();
        if (!is_valid_utf8(text) || char_count(text) > kSceneSenderNameChars) std::abort();
    }
    (void)definition.dump();  // throws on text that is not UTF-8
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string text(reinterpret_cast<const char*>(data), size);
    // Each line is one typed sender text.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size() && lines.size() < 300) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(to_valid_utf8(text.substr(start, end == std::string::npos ? std::string::npos : end - start)));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    for (const SenderCandidate& pair : parse_sender_texts(lines)) {
        if (!is_valid_utf8(pair.address) || (pair.name && (pair.name->empty() || !is_valid_utf8(*pair.name))))
            std::abort();
    }
    std::vector<nlohmann::json> samples;
    for (const std::string& line : lines) {
        if (samples.size() >= 10) break;
        samples.push_back({{"id", line}, {"sender_address", line}, {"sender_name", line}});
    }
    check_senders(attach_scene_senders(nlohmann::ordered_json::object(), samples, lines));

    // The whole input as a definition and as sample rows: any value is accepted and an object
    // gets its senders.
    auto parsed = parse_json_text(text);
    if (!parsed) return 0;
    const nlohmann::ordered_json definition(parsed->value);
    std::vector<nlohmann::json> rows;
    if (parsed->value.is_array()) rows.assign(parsed->value.begin(), parsed->value.end());
    const nlohmann::ordered_json attached = attach_scene_senders(definition, rows, lines);
    if (!definition.is_object()) {
        if (attached != definition) std::abort();
        return 0;
    }
    check_senders(attached);
    return 0;
}
