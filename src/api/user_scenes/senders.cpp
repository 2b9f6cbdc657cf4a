/*
 * Turns typed sender texts into pairs of text and display name, and puts them with the sample
 * mails' senders into a definition. The samples' pairs go first and the typed ones are appended,
 * which is the order sample_senders receives.
 */
#include "api/user_scenes/senders.h"

#include "api/user_scenes/mail_views.h"
#include "api/user_scenes/row_fields.h"

namespace corvane {

namespace {

bool senders_has_line_break(std::string_view text) {
    return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos ||
           text.find("\u2028") != std::string_view::npos ||
           text.find("\u2029") != std::string_view::npos;
}

std::optional<std::string> display_name_of(const std::string& trimmed) {
    const std::size_t open = trimmed.rfind('<');
    if (open == std::string::npos || open == 0 || !trimmed.ends_with('>')) return std::nullopt;
    std::string name = trimmed_text(std::string_view(trimmed).substr(0, open));
    // The size check keeps a lone quote, which is both first and last character, from being cut as
    // a pair.
    if (name.size() >= 2 && name.front() == '"' && name.back() == '"' &&
        !senders_has_line_break(name))
        name = name.substr(1, name.size() - 2);
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace

std::vector<SenderCandidate> parse_sender_texts(const std::vector<std::string>& texts) {
    std::vector<SenderCandidate> pairs;
    pairs.reserve(texts.size());
    for (const std::string& text : texts) {
        std::string trimmed = trimmed_text(text);
        // The name is read before the text is moved into the pair.
        std::optional<std::string> name = display_name_of(trimmed);
        pairs.push_back({std::move(trimmed), std::move(name)});
    }
    return pairs;
}

nlohmann::ordered_json attach_scene_senders(nlohmann::ordered_json definition,
                                            const std::vector<nlohmann::json>& samples,
                                            const std::vector<std::string>& sender_texts) {
    if (!definition.is_object()) return definition;
    std::vector<SenderCandidate> pairs = mail_sender_pairs(samples);
    const nlohmann::ordered_json ids = collect_json_ids(samples);
    for (SenderCandidate& pair : parse_sender_texts(sender_texts)) pairs.push_back(std::move(pair));
    // Assigning to an existing member keeps its place in the object; a new one goes to the end.
    definition["senders"] = sample_senders(pairs);
    definition["sampleEmailIds"] = ids;
    return definition;
}

}  // namespace corvane
