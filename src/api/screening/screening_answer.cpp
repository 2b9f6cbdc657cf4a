/*
 * Turns the loosely shaped answer of an AI into a ScreeningResult whose fields keep to fixed words
 * and limits. read_answer_object first gets one JSON object out of the data;
 * parse_screening_result then reads each field through small helpers that give none, empty or a
 * default for a bad value. The text the mail was judged on can overrule the answer: an
 * interception notice fixes importance, score and action type. find_labels_by_example stands apart
 * and matches a text against the example lines of the catalogue without any AI answer. Nothing
 * here keeps state between calls.
 */
#include "api/screening/screening_answer.h"

#include <array>
#include <charconv>

#include "api/guidance/guidance.h"
#include "api/label_ai/label_ai.h"
#include "api/labels/ai_labels.h"
#include "base/json_record.h"
#include "base/text_filters.h"
#include "base/time_text.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/config.h"

namespace corvane {

namespace {

constexpr std::size_t kMostTextChars = 2000;
constexpr std::size_t kMostLabelNameChars = 20;
constexpr std::size_t kMostLabelDescriptionChars = 500;
constexpr std::size_t kMostWorkTitleChars = 200;
constexpr std::size_t kMostWorkStepChars = 500;
constexpr std::size_t kMostExampleLabels = 3;
// Lies below the 0.2 that default_score gives to an ordinary "low".
constexpr double kInterceptionScore = 0.15;

constexpr std::array<std::string_view, 4> kScreeningAnswerImportances = {"urgent", "high", "medium",
                                                                         "low"};
constexpr std::array<std::string_view, 4> kScreeningAnswerActionTypes = {
    "reply_required", "action_required", "fyi", "noise"};
constexpr std::array<std::string_view, 6> kEnforcements = {"removal", "update_block", "fine",
                                                           "funds",   "throttle",     "none"};
constexpr std::array<std::string_view, 3> kInterceptionPhrases = {
    "系统邮件拦截通知", "以下为系统拦截邮件", "邮件已被系统拦截"};

ApiError invalid_answer() { return api_error_with_status(502, kInvalidAiJson); }

// The match is exact, with no trimming or case folding: "High" or "high " gives none, and the
// caller then applies its own default.
template <std::size_t N>
std::optional<std::string> word_of(const nlohmann::json* value,
                                   const std::array<std::string_view, N>& words) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    for (std::string_view word : words)
        if (text == word) return text;
    return std::nullopt;
}

// The pointer leads into `object`, so it holds only while that object lives unchanged. A
// non-object gives null instead of throwing, which lets callers chain lookups on unchecked values.
const nlohmann::json* screening_answer_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The trimmed text cut to `max_chars`; empty when the value is no string.
std::string screening_answer_trimmed_text(const nlohmann::json* value, std::size_t max_chars) {
    // Trimming before the cut keeps leading blanks from using up the limit.
    if (value == nullptr || !value->is_string()) return {};
    return first_chars(trim_unicode_space(value->get_ref<const std::string&>()), max_chars);
}

std::optional<nlohmann::json> parse_object_text(std::string_view text) {
    auto parsed = parse_json_text(text);
    if (!parsed) return std::nullopt;
    return std::move(parsed->value);
}

// The candidate of a text answer: the part between the first two fences (a "json" or "JSON" tag
// after the first one skipped), else the whole trimmed text.
std::string_view fenced_candidate(std::string_view trimmed) {
    // The result is a view into `trimmed`, so that text must outlive it. A fence that never closes
    // counts as no fence, and the whole text goes on to the later steps of read_text_answer.
    constexpr std::string_view kFence = "```";
    const auto open = trimmed.find(kFence);
    if (open == std::string_view::npos) return trimmed;
    std::string_view rest = trimmed.substr(open + kFence.size());
    if (rest.size() >= 4 && (rest.starts_with("json") || rest.starts_with("JSON")))
        rest.remove_prefix(4);
    const auto close = rest.find(kFence);
    if (close == std::string_view::npos) return trimmed;
    return trim_unicode_space(rest.substr(0, close));
}

// Control characters inside strings made valid: tab, carriage return and line feed escaped, the
// rest below U+0020 dropped. Outside strings nothing changes. Every byte of a multi-byte
// character is at least 0x80, so walking bytes never splits one.
std::string repair_strings(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!in_string) {
            if (c == '"') in_string = true;
            out += c;
            continue;
        }
        // The byte after a backslash is copied unexamined, so an escaped quote does not end the
        // string. Without this, `"a\"b"` would count as closed after the second quote, and the
        // in/out state would be reversed from there on.
        if (c == '\\') {
            out += c;
            if (i + 1 < text.size()) out += text[++i];
        } else if (c == '"') {
            in_string = false;
            out += c;
        } else if (c == '\t') {
            out += "\\t";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            out += c;
        }
    }
    return out;
}

std::optional<nlohmann::json> read_text_answer(std::string_view text) {
    const std::string_view candidate = fenced_candidate(trim_unicode_space(text));
    // The strict parse comes first, so text that is already valid JSON is never altered by the
    // repair. A parsed value that is no object is returned as well; read_answer_object refuses it.
    if (auto value = parse_object_text(candidate)) return value;
    const std::string repaired = repair_strings(candidate);
    if (auto value = parse_object_text(repaired)) return value;
    // Last resort for prose around the object: `Result: {"a":1} done` is cut to `{"a":1}`. The
    // last closing brace is taken, not the first, so nested objects stay whole.
    const auto open = repaired.find('{');
    const auto close = repaired.rfind('}');
    // With the braces in reverse order, as in "} {", the length below would wrap around, since the
    // positions are unsigned.
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    return parse_object_text(std::string_view(repaired).substr(open, close - open + 1));
}

// "medium" has no line of its own and gets the final 0.5.
double default_score(std::string_view importance) {
    if (importance == "urgent") return 0.95;
    if (importance == "high") return 0.8;
    if (importance == "low") return 0.2;
    return 0.5;
}

// Takes a number or a text that is a number from end to end: "0.8" gives 0.8, while "80%" stops at
// the percent sign and gives none. The range is not checked here; parse_screening_result does
// that.
std::optional<double> score_of(const nlohmann::json* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_number()) return value->get<double>();
    if (!value->is_string()) return std::nullopt;
    const std::string_view text = trim_unicode_space(value->get_ref<const std::string&>());
    double score = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), score);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return score;
}

// Commas of both widths become blanks, blank runs one blank, then the first 20 characters.
std::optional<ProposedLabel> proposed_label_of(const nlohmann::json& answer) {
    const nlohmann::json* proposal = json_either_key(answer, "new_label", "newLabel");
    if (proposal == nullptr) return std::nullopt;
    const nlohmann::json* name = screening_answer_member(*proposal, "name");
    if (name == nullptr || !name->is_string()) return std::nullopt;
    std::string spaced;
    std::string_view rest = name->get_ref<const std::string&>();
    constexpr std::string_view kWideComma = "，";
    // The walk goes byte by byte, yet the wide comma is only matched as a whole character, because
    // in UTF-8 its first byte never occurs inside another character. "a，b, c" becomes "a b  c"
    // here, and the collapse below makes it "a b c".
    while (!rest.empty()) {
        if (rest.front() == ',') {
            spaced += ' ';
            rest.remove_prefix(1);
        } else if (rest.starts_with(kWideComma)) {
            spaced += ' ';
            rest.remove_prefix(kWideComma.size());
        } else {
            spaced += rest.front();
            rest.remove_prefix(1);
        }
    }
    // The second trim is needed because the cut can fall right behind a word and leave a blank at
    // the end. A name made only of commas ends up empty and gives no proposal.
    std::string cut(trim_unicode_space(first_chars(collapse_white_space(spaced), kMostLabelNameChars)));
    if (cut.empty()) return std::nullopt;
    return ProposedLabel{std::move(cut), screening_answer_trimmed_text(
                                             screening_answer_member(*proposal, "description"),
                                             kMostLabelDescriptionChars)};
}

// Each part is read on its own, so a bad date does not cost the title. Only when all three are
// unusable is there no work at all; otherwise the object carries all three keys, with null for the
// missing ones.
std::optional<nlohmann::json> work_of(const nlohmann::json& answer) {
    const nlohmann::json* work = screening_answer_member(answer, "work");
    if (work == nullptr || !work->is_object()) return std::nullopt;
    auto title = json_text_field(screening_answer_member(*work, "title"), kMostWorkTitleChars);
    auto next_step = json_text_field(json_either_key(*work, "nextStep", "next_step"), kMostWorkStepChars);
    auto due_date = parse_ai_date(json_either_key(*work, "dueDate", "due_date"));
    if (!title && !next_step && !due_date) return std::nullopt;
    // Moves the text out of its optional, so each optional may be passed only once.
    auto or_null = [](std::optional<std::string>& text) -> nlohmann::json {
        return text ? nlohmann::json(std::move(*text)) : nlohmann::json(nullptr);
    };
    return nlohmann::json{{"title", or_null(title)},
                          {"nextStep", or_null(next_step)},
                          {"dueDate", or_null(due_date)}};
}

bool screening_answer_is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ApiResult<nlohmann::json> read_answer_object(const nlohmann::json& data) {
    std::optional<nlohmann::json> answer;
    if (data.is_object()) {
        answer = data;
    } else if (data.is_string()) {
        answer = read_text_answer(data.get_ref<const std::string&>());
    }
    // Covers both a text in which nothing parsed and one that parsed to something else, such as a
    // list or a number.
    if (!answer || !answer->is_object()) return refuse(invalid_answer());
    return std::move(*answer);
}

// The phrases are looked for in the text as it stands, the host in a lower-cased copy, so a host
// with capitals would never match. The check for an empty host is essential: an empty string is
// found in every text, and each mail would then count as a notice.
bool is_interception_notice(std::string_view source_text, std::string_view host) {
    for (std::string_view phrase : kInterceptionPhrases)
        if (source_text.find(phrase) != std::string_view::npos) return true;
    return !host.empty() && unicode_lower(source_text).find(host) != std::string::npos;
}

ApiResult<ScreeningResult> parse_screening_result(const nlohmann::json& data,
                                                  std::string_view source_text,
                                                  const std::vector<EmailLabel>& catalogue,
                                                  std::string_view interception_host) {
    auto read = read_answer_object(data);
    if (!read) return refuse(std::move(read.error()));
    const nlohmann::json& answer = *read;
    // Rests on the source text alone, so the answer cannot switch it on or off. For a notice,
    // labels, summary, reason, enforcement and deadline still come from the answer.
    const bool intercepted = is_interception_notice(source_text, interception_host);

    ScreeningResult result;
    // Must be set before the score, whose fallback is derived from it. An answer with importance
    // "high" and score 1.7 ends with 0.8, because 1.7 is out of range.
    result.importance = intercepted ? "low"
                                    : word_of(screening_answer_member(answer, "importance"),
                                              kScreeningAnswerImportances)
                                          .value_or("medium");
    if (intercepted) {
        result.importance_score = kInterceptionScore;
    } else {
        auto score = score_of(json_either_key(answer, "importance_score", "importanceScore"));
        // A text score of "nan" fails both comparisons and so gets the default too.
        result.importance_score =
            score && *score >= 0.0 && *score <= 1.0 ? *score : default_score(result.importance);
    }
    result.labels = normalize_ai_labels(
        json_string_items(screening_answer_member(answer, "labels")), catalogue);
    result.action_type = intercepted ? std::optional<std::string>("noise")
                                     : word_of(json_either_key(answer, "action_type", "actionType"),
                                               kScreeningAnswerActionTypes);
    result.enforcement = word_of(screening_answer_member(answer, "enforcement"), kEnforcements);
    // Depends on the labels set above: a new label is taken up only when no label of the answer
    // survived the match with the catalogue.
    if (!intercepted && result.labels.empty()) result.new_label = proposed_label_of(answer);
    result.summary =
        screening_answer_trimmed_text(screening_answer_member(answer, "summary"), kMostTextChars);
    result.reason =
        screening_answer_trimmed_text(screening_answer_member(answer, "reason"), kMostTextChars);
    result.enforce_deadline = parse_ai_date(json_either_key(answer, "enforce_deadline", "enforceDeadline"));
    if (!intercepted) result.work = work_of(answer);
    return result;
}

ApiResult<ScreeningResult> parse_screening_result(const nlohmann::json& data,
                                                  std::string_view source_text,
                                                  const std::vector<EmailLabel>& catalogue) {
    return parse_screening_result(data, source_text, catalogue, interception_notice_host());
}

// Only a missing or null first member gives way to the second. A first member of the wrong type
// still wins, so {"dueDate": 5, "due_date": "2025-03-01"} yields the 5, and parse_ai_date then
// gives none. The result may point to a JSON null, so callers check the type.
const nlohmann::json* json_either_key(const nlohmann::json& object, std::string_view first,
                                      std::string_view second) {
    const nlohmann::json* value = screening_answer_member(object, first);
    if (value != nullptr && !value->is_null()) return value;
    return screening_answer_member(object, second);
}

std::optional<std::string> json_text_field(const nlohmann::json* value, std::size_t max_chars) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    // Collapsing before the cut means that long blank runs do not count against `max_chars`.
    std::string text = first_chars(collapse_white_space(value->get_ref<const std::string&>()), max_chars);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<std::string> parse_ai_date(const nlohmann::json* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    // The shape is checked before the calendar: "2025-2-3" fails on its length, while "2025-02-30"
    // has the right shape and is refused only by parse_calendar_date.
    if (text.size() != 10) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool dash = i == 4 || i == 7;
        if (dash ? text[i] != '-' : !screening_answer_is_digit(text[i])) return std::nullopt;
    }
    if (!parse_calendar_date(text)) return std::nullopt;
    return text;
}

std::vector<std::string> json_string_items(const nlohmann::json* value) {
    std::vector<std::string> items;
    if (value == nullptr || !value->is_array()) return items;
    for (const auto& item : *value) {
        if (!item.is_string()) continue;
        const std::string_view text = trim_unicode_space(item.get_ref<const std::string&>());
        if (!text.empty()) items.emplace_back(text);
    }
    return items;
}

std::vector<std::string> find_labels_by_example(std::string_view text,
                                                const std::vector<EmailLabel>& catalogue) {
    const std::string target = unicode_lower(collapse_white_space(text));
    // A blank text must stop here, or it would equal any blank line among the examples.
    if (target.empty()) return {};
    std::vector<std::string> keys;
    for (const EmailLabel& label : catalogue) {
        if (!label.enabled) continue;
        std::string_view examples = label.examples;
        while (!examples.empty()) {
            const auto end = examples.find('\n');
            // On the last line `end` is npos, and substr then takes all that is left. A line ended
            // by CR LF loses its CR before the comparison.
            std::string_view line = examples.substr(0, end);
            if (line.ends_with('\r')) line.remove_suffix(1);
            examples = end == std::string_view::npos ? std::string_view() : examples.substr(end + 1);
            if (!differs_ignoring_case_and_spacing(target, line)) {
                keys.push_back(label.key);
                // One matching line is enough, and stopping here keeps a label from being listed
                // twice.
                break;
            }
        }
    }
    // Parents and overlapping labels go before the cut to three, so a key that is dropped anyway
    // does not take the place of one that stays.
    keys = enforce_label_overlap(drop_parent_label_keys(keys, catalogue), catalogue);
    if (keys.size() > kMostExampleLabels) keys.resize(kMostExampleLabels);
    return keys;
}

}  // namespace corvane
