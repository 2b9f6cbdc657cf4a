/*
 * Turns a user's prompt and sample mails into a scene draft by fixed rules, and lays an AI answer
 * over such a draft. The fixed rules choose fields from the date and money patterns found in the
 * joined texts, then derive the highlight from those fields and the keywords from pieces of the
 * prompt and subjects. The merge assembles a candidate definition from the answer and passes it
 * through the validator; a refusal brings back the fixed-rule definition. The fixed-rule draft
 * therefore has to be built before the merge. No state is kept between calls.
 */
#include "api/user_scenes/draft_rules.h"

#include <algorithm>
#include <unordered_set>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/patterns.h"
#include "api/user_scenes/validate.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

// The ASCII full stop, exclamation mark and question mark do not split, so "v2.0" stays one piece,
// while their Chinese forms do.
bool is_separator(char32_t c) {
    return is_unicode_space(c) || c == U',' || c == U'，' || c == U'。' || c == U'！' || c == U'？' ||
           c == U'、';
}

// The pieces of a text between separators, trimmed, in order (empty ones included).
template <class F>
void for_each_piece(std::string_view text, F&& piece) {
    // The callback returns false to stop early, and then the rest of the text is not visited.
    // Pieces are views into `text`, so a callback that keeps one must copy it.
    std::size_t start = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // `here` is the byte offset before the character and `pos` the one after it, so a
        // multi-byte separator is dropped whole. In "缴费，物业" the comma spans bytes 6 to 8: the
        // first piece is bytes 0 to 5 and the next starts at 9.
        const std::size_t here = pos;
        if (is_separator(utf8_next(text, pos))) {
            if (!piece(text.substr(start, here - start))) return;
            start = pos;
        }
    }
    // The tail has no separator after it and needs its own call; an empty text gives one empty
    // piece here.
    piece(text.substr(start));
}

nlohmann::ordered_json draft_rules_field(std::string_view name, std::string_view type,
                                         std::string_view hint, std::string_view label) {
    return {{"name", name}, {"type", type}, {"hint", hint}, {"label", label}};
}

}  // namespace

std::vector<std::string> candidate_keywords(const std::string& prompt, const std::vector<std::string>& subjects) {
    std::vector<std::string> pieces;
    // Counts accepted pieces, not distinct ones: "缴费 缴费 物业" uses three of the eight places but
    // yields two keywords.
    std::size_t taken = 0;
    for_each_piece(prompt, [&](std::string_view raw) {
        std::string piece = trimmed_text(raw);
        if (char_count(piece) >= 2) {
            pieces.push_back(std::move(piece));
            ++taken;
        }
        return taken < 8;
    });
    // The subjects get a fresh budget of eight, shared by all of them, so one long subject can use
    // it up.
    taken = 0;
    for (const std::string& subject : subjects) {
        if (taken >= 8) break;
        for_each_piece(subject, [&](std::string_view raw) {
            std::string piece = trimmed_text(raw);
            const std::size_t length = char_count(piece);
            if (length >= 2 && length <= 20) {
                pieces.push_back(std::move(piece));
                ++taken;
            }
            return taken < 8;
        });
    }
    std::vector<std::string> keywords;
    std::unordered_set<std::string> seen;
    for (std::string& piece : pieces) {
        // The insert copies the text before the move empties it; the first occurrence wins, which
        // keeps prompt pieces ahead of subject pieces.
        if (seen.insert(piece).second) keywords.push_back(std::move(piece));
    }
    return keywords;
}


std::vector<std::string> collect_draft_texts(std::string_view prompt, const std::vector<std::string>& subjects,
                                             const std::vector<std::string>& bodies) {
    std::vector<std::string> texts;
    auto add = [&](std::string_view text) {
        std::string piece = trimmed_text(text);
        if (!piece.empty()) texts.push_back(std::move(piece));
    };
    add(prompt);
    for (const std::string& subject : subjects) add(subject);
    for (const std::string& body : bodies) add(body);
    return texts;
}

nlohmann::ordered_json default_highlight(const nlohmann::ordered_json& fields) {
    auto text_of = [](const nlohmann::ordered_json& field, std::string_view key) -> std::string {
        if (!field.is_object()) return {};
        auto it = field.find(key);
        return it != field.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    nlohmann::ordered_json highlight = nlohmann::ordered_json::array();
    if (!fields.is_array()) return highlight;
    const nlohmann::ordered_json* title = nullptr;
    for (const auto& field : fields) {
        // A field named "title" wins whatever its type or position; the first text field is looked
        // for only when there is none.
        if (field.is_object() && field.contains("name") && field["name"] == "title") {
            title = &field;
            break;
        }
    }
    if (title == nullptr) {
        for (const auto& field : fields) {
            if (text_of(field, "type") == "text") {
                title = &field;
                break;
            }
        }
    }
    const std::string title_name = title != nullptr ? text_of(*title, "name") : std::string();
    std::vector<std::string> dated;
    for (const auto& field : fields) {
        const std::string type = text_of(field, "type");
        if (type == "date" || type == "money") dated.push_back(text_of(field, "name"));
    }
    // Unnamed fields are dropped and repeats skipped. A field named "title" of type "date" is both
    // title and dated, and would otherwise be listed twice.
    auto push_once = [&](const std::string& name) {
        if (name.empty()) return;
        for (const auto& kept : highlight)
            if (kept == name) return;
        highlight.push_back(name);
    };
    if (!dated.empty()) {
        if (title != nullptr) push_once(title_name);
        for (const std::string& name : dated) push_once(name);
        return highlight;
    }
    for (const auto& field : fields) {
        // The limit counts names already added, so passing over the title field does not use up
        // one of the two places.
        if (highlight.size() >= 2) break;
        const std::string name = text_of(field, "name");
        if (title != nullptr && name == title_name) continue;
        highlight.push_back(name);
    }
    return highlight;
}

nlohmann::ordered_json build_fallback_draft(const SceneDraftInput& input) {
    using namespace scene_patterns;
    const std::string prompt = clean_line(std::string(input.prompt), 200);
    const std::u32string prompt_points = decode(prompt);
    // Fee wording is judged from the prompt alone, while dates and money are searched in the mails
    // too.
    const bool fee = fee_words(prompt_points);

    std::string sample;
    for (const std::string& text : collect_draft_texts(prompt, input.subjects, input.bodies)) {
        if (!sample.empty()) sample += '\n';
        sample += text;
    }
    const std::u32string sample_points = decode(sample);
    const bool has_date = date_words(sample_points) || numeric_date(sample_points) ||
                          month_in_chinese(sample_points) || slash_date(sample_points) ||
                          english_month_day(sample_points);
    const bool has_money = contains_money(sample) || money_words(sample_points);

    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    fields.push_back(draft_rules_field(
        "title", "text",
        fee ? "哪套房子、哪一期，不要写金额和截止日期" : "这件事的名称或对象，要能和别的事分开",
        "名称"));
    fields.push_back(draft_rules_field("summary", "text", "这类邮件在说什么，一句话", "摘要"));
    if (has_date)
        fields.push_back(draft_rules_field("dueDate", "date", "日期，写成 YYYY-MM-DD", "日期"));
    if (has_money)
        fields.push_back(draft_rules_field("amount", "money", "金额，按币种分开", "金额"));

    // Has to run before `fields` is moved into the definition. With a date and money found it
    // gives title, dueDate, amount; with neither, only summary.
    nlohmann::ordered_json highlight = default_highlight(fields);
    std::vector<std::string> keywords = candidate_keywords(prompt, input.subjects);
    // Up to 16 candidates can arrive, prompt pieces first, so a prompt that fills its eight places
    // leaves two for the subjects.
    if (keywords.size() > 10) keywords.resize(10);
    // Reached when every piece was too short: the prompt "a b" has only one-character pieces, yet
    // its head "a b" has three characters and becomes the keyword.
    if (keywords.empty()) {
        std::string head = first_chars(prompt, 20);
        if (char_count(head) >= 2) keywords.push_back(std::move(head));
    }

    // The date test comes first because {dueDate} may be named only when that field was added; a
    // fee prompt without a date still gets "{summary}".
    const std::string next_step = !has_date ? "{summary}" : fee ? "在 {dueDate} 前缴纳" : "在 {dueDate} 前处理";
    const std::string done_label = default_done_label(prompt);

    nlohmann::ordered_json definition = {
        {"domains", input.domains},
        {"senderAddresses", keep_sender_addresses(input.sender_addresses)},
        {"keywords", std::move(keywords)},
        {"highlight", std::move(highlight)},
        {"fields", std::move(fields)},
        {"matterKey", nlohmann::ordered_json::array({"title"})},
        {"titleTemplate", "{title}"},
        {"nextStepTemplate", next_step},
        {"dueDateField", has_date ? nlohmann::ordered_json("dueDate") : nlohmann::ordered_json()},
        {"doneLabel", done_label},
        {"suggestClose", nullptr},
        {"reminders", has_date ? nlohmann::ordered_json{{"daysBefore", {3, 1, 0}},
                                                        {"textTemplate", "{title} 有 1 项要处理"}}
                               : nlohmann::ordered_json()}};
    return {{"name", prompt.empty() ? std::string("自定义插件") : first_chars(prompt, 40)},
            {"description", prompt},
            {"icon", icon_for(prompt_points)},
            {"definition", std::move(definition)}};
}

// `fallback` must hold "name", "description" and "definition", since they are read from a const
// object without a check. An answer that is not an object counts as one with no keys.
nlohmann::ordered_json merge_ai_draft(const nlohmann::json& answer, const SceneDraftInput& input,
                                      const nlohmann::ordered_json& fallback) {
    // A missing key and an explicit null both come back as null, and the validator judges them
    // alike.
    auto taken = [&](std::string_view key) -> nlohmann::json {
        if (!answer.is_object()) return nullptr;
        auto it = answer.find(key);
        return it == answer.end() ? nlohmann::json() : *it;
    };
    const nlohmann::ordered_json& fallback_definition_value = fallback["definition"];

    nlohmann::json keywords;
    // A list from the answer replaces the fallback keywords even when it is empty or holds no
    // strings; only a value that is not a list falls back.
    if (const nlohmann::json given = taken("keywords"); given.is_array()) {
        keywords = nlohmann::json::array();
        for (const auto& item : given) {
            if (item.is_string()) keywords.push_back(item);
        }
    } else if (fallback_definition_value.contains("keywords")) {
        keywords = nlohmann::json(fallback_definition_value["keywords"]);
    }
    const nlohmann::json done = taken("doneLabel");
    // Domains and sender addresses come from the input and "suggestClose" is null, so whatever the
    // answer says for these keys is never read.
    nlohmann::json candidate = {
        {"domains", input.domains},
        {"senderAddresses", keep_sender_addresses(input.sender_addresses)},
        {"keywords", keywords},
        {"fields", taken("fields")},
        {"matterKey", taken("matterKey")},
        {"titleTemplate", taken("titleTemplate")},
        {"nextStepTemplate", taken("nextStepTemplate")},
        {"dueDateField", taken("dueDateField")},
        {"doneLabel", done.is_string() ? done : nlohmann::json(default_done_label(input.prompt))},
        {"suggestClose", nullptr},
        {"highlight", taken("highlight")},
        {"reminders", taken("reminders")}};
    auto checked = validate_scene_definition(candidate, false);

    // Name, description and icon are settled apart from the validator's result, so an answer whose
    // definition is refused can still supply them.
    nlohmann::ordered_json name = fallback["name"];
    if (const nlohmann::json given = taken("name"); given.is_string()) {
        const std::string text = trimmed_text(given.get_ref<const std::string&>());
        // A name under two characters after trimming keeps the fallback's; a longer one is cut to
        // 40.
        if (char_count(text) >= 2) name = first_chars(text, 40);
    }
    nlohmann::ordered_json description = fallback["description"];
    if (const nlohmann::json given = taken("description"); given.is_string()) {
        // Any string is taken, so an empty description replaces the fallback's.
        description = first_chars(trimmed_text(given.get_ref<const std::string&>()), 200);
    }
    std::string icon;
    if (const nlohmann::json given = taken("icon"); given.is_string() && is_scene_icon(given.get_ref<const std::string&>())) {
        icon = given.get<std::string>();
    } else {
        // Chosen again from the input prompt; the icon in `fallback` is not consulted.
        icon = scene_patterns::icon_for(scene_patterns::decode(input.prompt));
    }
    return {{"name", std::move(name)},
            {"description", std::move(description)},
            {"icon", icon},
            {"definition", checked ? std::move(*checked) : fallback_definition_value}};
}

}  // namespace corvane
