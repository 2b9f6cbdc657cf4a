/*
 * Checks a scene definition and builds its normal form, with cleaned values in a fixed member
 * order. The validator returns either that form or one message for the user, while the reading of
 * stored definitions replaces a refused one with the fallback. The stored readings share one
 * description made of the validator, a builder that restores the member order and a writer that
 * produces the same text without building the tree. Separate scanners at the end collect domain
 * lists from embedded plugin sources.
 */
#include "api/user_scenes/validate.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "api/user_scenes/definition.h"
#include "api/user_scenes/normal_forms.h"
#include "api/user_scenes/patterns.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/seen_texts.h"
#include "program/assets.h"
#include "base/json_dump.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

using Refusal = tl::unexpected<std::string>;

// Gives the domain loop an array to refer to when the member is missing or of another type. A
// temporary in that conditional would make it copy the whole list.
const nlohmann::json kNoItems = nlohmann::json::array();

// Takes the texts by value so that they can be moved into the array. No items give an empty array,
// not null.
nlohmann::ordered_json text_list(std::vector<std::string> items) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    out.get_ref<nlohmann::ordered_json::array_t&>().reserve(items.size());
    for (std::string& item : items) out.push_back(std::move(item));
    return out;
}

// The decimal text of a JSON number, as daysBefore reads it: whole numbers without a fraction.
std::string number_text(const nlohmann::json& number) {
    if (number.is_number_integer() || number.is_number_unsigned()) return number.dump();
    const double value = number.get<double>();
    // 5.0 becomes "5", the same text as the integer 5, so parse_days_before sees one entry, while
    // 2.5 keeps its fraction. Below 1e15 a whole double is exact and fits the 64-bit cast.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 1e15) {
        return fmt::format("{}", static_cast<std::int64_t>(value));
    }
    return number.dump();
}

std::optional<double> parse_decimal(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be a number: "3" and "1e1" are read, "3 days" is not. Forms such as
    // "inf" do parse, so the caller still has to test for a finite value.
    if (ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

}  // namespace

// Works in two passes: the first brings the items to distinct texts, the second turns those into
// days in their original order. Unusable items are dropped without an error, so the caller can
// judge only what is left.
std::vector<std::int64_t> parse_days_before(const nlohmann::json& value) {
    std::vector<std::int64_t> days;
    if (!value.is_array()) return days;
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    for (const auto& item : value) {
        std::string text;
        if (item.is_string()) {
            text = item.get<std::string>();
        } else if (item.is_number()) {
            text = number_text(item);
        } else {
            text = "\x01";  // no number
        }
        // Duplicates are judged by text, not by value: 3, 3.0 and "3" count once, while "3" and
        // "03" are two entries.
        if (text.empty() || !seen.insert(text).second) continue;
        texts.push_back(std::move(text));
    }
    for (const std::string& text : texts) {
        const std::string bare = trimmed_text(text);
        // A text of spaces alone keeps this zero and so means day 0; an empty text was already
        // skipped in the first pass.
        double number = 0;
        if (!bare.empty()) {
            auto parsed = parse_decimal(bare);
            if (!parsed) continue;
            number = *parsed;
        }
        // The range is tested before the cast, because converting a double that does not fit the
        // integer type is undefined. -1 and 2.5 are dropped here.
        if (std::isfinite(number) && number == std::trunc(number) && number >= 0 &&
            number <= static_cast<double>(kSceneReminderMaxDay)) {
            days.push_back(static_cast<std::int64_t>(number));
        }
    }
    return days;
}

bool contains_money(std::string_view text) {
    using namespace scene_patterns;
    // Decoded once for all six tests, so that a sign outside ASCII is one element and not several
    // bytes. A single match is enough.
    const std::u32string points = decode(text);
    return currency_sign(points) || digit_money_word(points) || code_then_digit(points) ||
           digit_then_code(points) || thousands_separated(points) || two_decimal_amount(points);
}

// Members are checked in a fixed order and the first problem decides the message. The fields must
// come before the matter key, templates, closing rule, highlights and reminders, since those are
// checked against the collected field names.
tl::expected<nlohmann::ordered_json, std::string> validate_scene_definition(const nlohmann::json& value,
                                                                            bool require_domains) {
    if (!value.is_object()) return Refusal("配置不对");

    // Built as the reply's own array: a full definition holds hundreds of domains.
    nlohmann::ordered_json domains = nlohmann::ordered_json::array();
    {
        const nlohmann::json& listed = row_member(value, "domains");
        // Read in place.
        const nlohmann::json& items = listed.is_array() ? listed : kNoItems;
        // The list has room for one domain beyond the limit, and the loop ends there.
        const std::size_t room = std::min(items.size(), kSceneDomainLimit + 1);
        domains.get_ref<nlohmann::ordered_json::array_t&>().reserve(room);
        // The set views the kept texts, which stay where they are: each JSON text lives in a block
        // of its own, which a growing array moves by its pointer.
        SeenTexts<512, 64> seen;
        std::string domain;
        for (const auto& item : items) {
            if (!item.is_string()) continue;
            const std::string& entry = item.get_ref<const std::string&>();
            // Declared outside the branch because host may view it until the end of this turn.
            std::string repaired;
            std::string_view host;
            if (ascii_run_end(entry, 0) == entry.size()) {
                // Trimming ASCII removes no "@", and the domain reading trims what follows the last.
                host = entry;
            } else {
                host = is_valid_utf8(entry) ? trim_unicode_space(entry)
                                            : trim_unicode_space(repaired = to_valid_utf8(entry));
            }
            if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
            // An entry that cannot be read as a domain is skipped, whereas a public mail domain
            // refuses the whole definition.
            if (!normalize_scene_domain_into(host, domain)) continue;
            if (is_public_normal_domain(domain)) return Refusal(fmt::format("不能用公共邮箱域名：{}", domain));
            const std::size_t hash = seen.hash(domain);
            if (seen.contains(domain, hash)) continue;
            domains.push_back(domain);
            // The set must view the copy inside the array: `domain` is overwritten on the next
            // turn, which would change a text already in the set.
            seen.insert(domains.back().get_ref<const std::string&>(), hash);
            // Tested after the duplicate check, so repeated domains do not count against the
            // limit. The 512-slot set throws beyond 384 texts, so the limit plus one must not
            // exceed that.
            if (domains.size() > kSceneDomainLimit) return Refusal(fmt::format("发件域名最多 {} 个", kSceneDomainLimit));
        }
    }

    std::vector<std::string> keywords = clean_scene_keywords(row_member(value, "keywords"));
    if (keywords.size() > kSceneKeywordLimit) return Refusal(fmt::format("主题关键词最多 {} 个", kSceneKeywordLimit));

    nlohmann::ordered_json addresses = keep_sender_address_items(row_member(value, "senderAddresses"));

    std::vector<std::string> samples = clean_sample_email_ids(row_member(value, "sampleEmailIds"));
    // Surplus sample ids are cut off, unlike surplus domains or keywords, which refuse the
    // definition.
    if (samples.size() > kSceneSampleLimit) samples.resize(kSceneSampleLimit);

    const std::vector<SenderCandidate> candidates = read_sender_entries(row_member(value, "senders"));
    nlohmann::ordered_json senders = sample_senders(candidates);

    // Asked for by the caller only: stored definitions are read without this demand, so one that
    // has no domains yet still reads as itself and does not become the fallback.
    if (require_domains && domains.empty()) {
        return Refusal("启用前要有发件域名（从样例或发件地址抽，不能只靠一句话）");
    }

    const auto& field_list = row_member(value, "fields");
    // A missing list, a value of another type, an empty list and one that is too long all get the
    // same message.
    if (!field_list.is_array() || field_list.empty() || field_list.size() > kSceneFieldLimit) {
        return Refusal(fmt::format("字段要有 1 到 {} 个", kSceneFieldLimit));
    }
    nlohmann::ordered_json fields = nlohmann::ordered_json::array();
    fields.get_ref<nlohmann::ordered_json::array_t&>().reserve(field_list.size());
    FieldNames names;
    std::unordered_set<std::string> date_fields;
    for (const auto& item : field_list) {
        if (!item.is_object()) return Refusal("字段格式不对");
        const auto& raw_name = row_member(item, "name");
        // A name that is not a text is treated as empty. The trimmed form is the one stored,
        // compared for duplicates and looked up by later checks.
        const std::string name = raw_name.is_string() ? trimmed_text(raw_name.get_ref<const std::string&>()) : "";
        if (!scene_patterns::is_field_name(name)) {
            return Refusal(fmt::format("字段名不合法：{}", name.empty() ? "空" : name));
        }
        if (names.contains(name)) return Refusal(fmt::format("字段名重复：{}", name));
        const auto& type = row_member(item, "type");
        // The comparison is exact, so "Date" is refused where "date" passes.
        const bool known_type = type.is_string() && (type == "text" || type == "number" ||
                                                     type == "date" || type == "money");
        if (!known_type) return Refusal(fmt::format("字段 {} 的类型不对", name));
        std::string hint = clean_line(row_member(item, "hint"), kSceneHintChars);
        if (hint.empty()) return Refusal(fmt::format("字段 {} 要有一句给模型的说明", name));
        std::string label = clean_line(row_member(item, "label"), kSceneLabelChars);
        // Only the label has a fallback, the field's own name; a missing hint refuses the field.
        if (label.empty()) label = name;
        names.insert(name);
        if (type == "date") date_fields.insert(name);
        // The members put in place, in order: a braced list builds each pair as a two-element
        // array first and copies it over.
        nlohmann::ordered_json field = ordered_object_with_room(4);
        auto& members = field.get_ref<nlohmann::ordered_json::object_t&>();
        members.emplace_back("name", name);
        members.emplace_back("type", type.get_ref<const std::string&>());
        members.emplace_back("hint", std::move(hint));
        members.emplace_back("label", std::move(label));
        fields.push_back(std::move(field));
    }

    // The key is picked against the names collected above, and a definition whose pick comes out
    // empty is refused.
    std::vector<std::string> matter_key = pick_field_names(names, row_member(value, "matterKey"));
    if (matter_key.empty()) return Refusal("事务键至少要选一个字段");

    const std::string title = clean_line(row_member(value, "titleTemplate"), kSceneTemplateChars);
    const std::string next_step = clean_line(row_member(value, "nextStepTemplate"), kSceneTemplateChars);
    if (auto bad = unlisted_placeholder(title, names)) return Refusal(fmt::format("标题模板里有不认识的字段：{}", *bad));
    if (auto bad = unlisted_placeholder(next_step, names)) {
        return Refusal(fmt::format("下一步模板里有不认识的字段：{}", *bad));
    }

    // Stays null when the member is missing, empty or not a text. A text must name a field of type
    // date exactly as stored, without trimming; naming a money field, for example, refuses the
    // definition.
    nlohmann::ordered_json due_date;
    if (const auto& due = row_member(value, "dueDateField"); due.is_string() && !due.get_ref<const std::string&>().empty()) {
        if (!date_fields.contains(due.get<std::string>())) return Refusal("截止必须选一个日期字段");
        due_date = due.get<std::string>();
    }

    nlohmann::ordered_json done_label;
    if (std::string label = clean_line(row_member(value, "doneLabel"), kSceneDoneLabelChars); !label.empty()) {
        done_label = std::move(label);
    }

    nlohmann::ordered_json suggest_close;
    // Anything but an object counts as no rule and is stored as null. Once it is an object, both
    // parts must hold: a listed field and a text that is not empty after cleaning.
    if (const auto& close = row_member(value, "suggestClose"); close.is_object()) {
        const auto& raw_field = row_member(close, "field");
        const std::string field = raw_field.is_string() ? raw_field.get<std::string>() : "";
        const std::string equals = clean_line(row_member(close, "equals"), kSceneCloseTextChars);
        if (!names.contains(field) || equals.empty()) return Refusal("建议关闭的字段或值不对");
        suggest_close = {{"field", field}, {"equals", equals}};
    }

    std::vector<std::string> highlight = pick_field_names(names, row_member(value, "highlight"));

    nlohmann::ordered_json reminders;
    if (const auto& reminder = row_member(value, "reminders"); reminder.is_object()) {
        const std::vector<std::int64_t> days = parse_days_before(row_member(reminder, "daysBefore"));
        // Days out of range were already dropped, so [-1, 3] passes as [3], while [-1] alone
        // leaves nothing and is refused.
        if (days.empty() || days.size() > kSceneReminderDays) {
            return Refusal(fmt::format("提醒天数 1 到 {} 个，取值 0 到 {}", kSceneReminderDays, kSceneReminderMaxDay));
        }
        const std::string text = clean_line(row_member(reminder, "textTemplate"), kSceneReminderChars);
        if (text.empty()) return Refusal("提醒文案不能空");
        if (contains_money(text)) return Refusal("提醒文案不能带金额");
        if (auto bad = unlisted_placeholder(text, names)) return Refusal(fmt::format("提醒文案里有不认识的字段：{}", *bad));
        reminders = {{"daysBefore", days}, {"textTemplate", text}};
    }

    // Twelve members are always written and two only when they hold something, hence room for 14.
    // The order here must match the key lists in in_normal_order and write_in_normal_order, or a
    // definition would read differently depending on the path taken.
    nlohmann::ordered_json out = ordered_object_with_room(14);
    out["domains"] = std::move(domains);
    out["senderAddresses"] = std::move(addresses);
    out["keywords"] = text_list(std::move(keywords));
    out["fields"] = std::move(fields);
    out["matterKey"] = text_list(std::move(matter_key));
    out["titleTemplate"] = title;
    out["nextStepTemplate"] = next_step;
    // An unset optional member stays in the object as null, so readers find the key either way.
    // Only senders and sampleEmailIds are left out when empty.
    out["dueDateField"] = std::move(due_date);
    out["doneLabel"] = std::move(done_label);
    out["suggestClose"] = std::move(suggest_close);
    out["highlight"] = text_list(std::move(highlight));
    out["reminders"] = std::move(reminders);
    if (!senders.empty()) out["senders"] = std::move(senders);
    if (!samples.empty()) out["sampleEmailIds"] = text_list(std::move(samples));
    return out;
}

namespace {

// Accepts the definition as JSON text or as a JSON value. Text that does not parse becomes null,
// which the validator refuses, so it ends in the fallback like any other refused content.
nlohmann::ordered_json read_stored_definition(const nlohmann::json& value) {
    tl::expected<nlohmann::ordered_json, std::string> checked;
    if (value.is_string()) {
        // The project's one JSON text reader; it refuses nesting beyond 128 levels.
        auto parsed = parse_json_text(value.get_ref<const std::string&>());
        checked = validate_scene_definition(parsed ? parsed->value : nlohmann::json(), false);
    } else {
        checked = validate_scene_definition(value, false);
    }
    return checked ? std::move(*checked) : fallback_definition();
}

// An object with the listed members first, in that order, each put in order by `member`, then
// any other member as it is.
template <class Member>
nlohmann::ordered_json object_in_order(const nlohmann::json& value, std::initializer_list<std::string_view> keys,
                                       Member member) {
    if (!value.is_object()) return nlohmann::ordered_json(value);
    nlohmann::ordered_json out = ordered_object_with_room(value.size());
    // A listed member that is absent is skipped, not added as null.
    for (std::string_view key : keys) {
        if (auto it = value.find(key); it != value.end()) out[std::string(key)] = member(key, *it);
    }
    // The rest follow in the source object's own order, which is sorted by key. With the keys
    // address and name, {"extra", "name", "address"} comes out as address, name, extra.
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (std::find(keys.begin(), keys.end(), std::string_view(it.key())) == keys.end())
            out[it.key()] = nlohmann::ordered_json(it.value());
    }
    return out;
}

// Used for inner values whose own members need no particular order.
nlohmann::ordered_json as_is(std::string_view, const nlohmann::json& value) { return nlohmann::ordered_json(value); }

nlohmann::ordered_json objects_in_order(const nlohmann::json& list, std::initializer_list<std::string_view> keys) {
    // A value that is not a list passes through unchanged, as do items that are not objects.
    if (!list.is_array()) return nlohmann::ordered_json(list);
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    out.get_ref<nlohmann::ordered_json::array_t&>().reserve(list.size());
    for (const auto& item : list) out.push_back(object_in_order(item, keys, as_is));
    return out;
}

// A definition in the validator's member order, nothing else changed: how a stored definition
// that is already in normal form reads.
nlohmann::ordered_json in_normal_order(const nlohmann::json& value) {
    return object_in_order(
        value,
        {"domains", "senderAddresses", "keywords", "fields", "matterKey", "titleTemplate", "nextStepTemplate",
         "dueDateField", "doneLabel", "suggestClose", "highlight", "reminders", "senders", "sampleEmailIds"},
        [](std::string_view key, const nlohmann::json& member) {
            // These four members hold objects with a fixed inner order as well; the others are
            // copied as they are.
            if (key == "fields") return objects_in_order(member, {"name", "type", "hint", "label"});
            if (key == "senders") return objects_in_order(member, {"address", "name"});
            if (key == "suggestClose") return object_in_order(member, {"field", "equals"}, as_is);
            if (key == "reminders") return object_in_order(member, {"daysBefore", "textTemplate"}, as_is);
            return nlohmann::ordered_json(member);
        });
}

// The text of `object_in_order(value, keys, member)`, written as it goes; `member` writes a listed
// member's value.
template <class Member>
void write_object_in_order(std::string& out, const nlohmann::json& value,
                           std::initializer_list<std::string_view> keys, Member member) {
    // Must stay in step with object_in_order: the same treatment of non-objects, the listed keys
    // first, then the rest. Otherwise the written text and the built tree of one definition would
    // differ.
    if (!value.is_object()) {
        append_json_compact(out, value);
        return;
    }
    out += '{';
    bool first = true;
    // The flag is shared by both loops, so the comma is right even when no listed member was
    // present and the first name comes from the second loop.
    auto name = [&](std::string_view key) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, key);
        out += ':';
    };
    for (std::string_view key : keys) {
        if (auto it = value.find(key); it != value.end()) {
            name(key);
            member(key, *it);
        }
    }
    for (auto it = value.begin(); it != value.end(); ++it) {
        if (std::find(keys.begin(), keys.end(), std::string_view(it.key())) != keys.end()) continue;
        name(it.key());
        append_json_compact(out, it.value());
    }
    out += '}';
}

// The text of `objects_in_order(list, keys)`.
void write_objects_in_order(std::string& out, const nlohmann::json& list,
                            std::initializer_list<std::string_view> keys) {
    if (!list.is_array()) {
        append_json_compact(out, list);
        return;
    }
    out += '[';
    bool first = true;
    for (const auto& item : list) {
        if (!first) out += ',';
        first = false;
        write_object_in_order(out, item, keys,
                              [&](std::string_view, const nlohmann::json& member) { append_json_compact(out, member); });
    }
    out += ']';
}

// The compact text of `in_normal_order(value)`, without building it: a list writes hundreds of
// full-size definitions that are their own normal form.
void write_in_normal_order(std::string& out, const nlohmann::json& value) {
    // The key lists here repeat those of in_normal_order; a member added to one has to be added to
    // the other at the same place.
    write_object_in_order(
        out, value,
        {"domains", "senderAddresses", "keywords", "fields", "matterKey", "titleTemplate", "nextStepTemplate",
         "dueDateField", "doneLabel", "suggestClose", "highlight", "reminders", "senders", "sampleEmailIds"},
        [&](std::string_view key, const nlohmann::json& member) {
            auto as_is = [&](std::string_view, const nlohmann::json& inner) { append_json_compact(out, inner); };
            if (key == "fields") return write_objects_in_order(out, member, {"name", "type", "hint", "label"});
            if (key == "senders") return write_objects_in_order(out, member, {"address", "name"});
            if (key == "suggestClose") return write_object_in_order(out, member, {"field", "equals"}, as_is);
            if (key == "reminders")
                return write_object_in_order(out, member, {"daysBefore", "textTemplate"}, as_is);
            append_json_compact(out, member);
        });
}

// One object, built on first use and passed by every stored reading below. Its validator, builder
// and writer belong together: the writer must give the text of what the builder returns.
const DefinitionReading& stored_definitions() {
    static const DefinitionReading reading{"stored scene definition", read_stored_definition, in_normal_order,
                                           write_in_normal_order};
    return reading;
}

}  // namespace

nlohmann::ordered_json normalize_stored_definition(const nlohmann::json& value) {
    // The reading is a pure function of the stored content: each distinct content is validated
    // once and its normal form reused by every later read.
    return kept_reading(stored_definitions(), value);
}

nlohmann::ordered_json normalize_stored_definition_twice(const nlohmann::json& value) {
    return kept_reading_twice(stored_definitions(), value);
}

// Reorders only. Nothing is validated or cleaned, so the value should already be in normal form.
nlohmann::ordered_json definition_in_normal_order(const nlohmann::json& value) { return in_normal_order(value); }

// Appends to `out` and leaves what it already holds, so a caller can write the definition into a
// larger text.
void append_definition_in_normal_order(std::string& out, const nlohmann::json& value) {
    write_in_normal_order(out, value);
}

KeptForm normalize_stored_definition_twice_form(const nlohmann::json& value) {
    return kept_form_twice(stored_definitions(), value);
}

// Reads the form through the same description that normalize_stored_definition_twice_form made it
// with.
void append_stored_definition_form(std::string& out, const KeptForm& form) {
    append_kept_form(out, stored_definitions(), form);
}

namespace {

// The binary subtype of a member read by `stored_definition_text_reading`: its first byte the
// domains fact, then the text.
constexpr std::uint64_t kWrittenDefinition = 0x53434e44;

// A template because the kept form offers its definition in either of two members. A value that is
// not an object, or has no domains array, gives false.
template <class Json>
bool has_sender_domains(const Json& definition) {
    auto it = definition.find("domains");
    return it != definition.end() && it->is_array() && !it->empty();
}

}  // namespace

std::shared_ptr<const RowMemberReading> stored_definition_text_reading() {
    static const auto reading = std::make_shared<const RowMemberReading>(RowMemberReading{
        "definition_json", [](std::string_view content, const std::function<nlohmann::json()>& build) {
            const auto kept = kept_text_twice(stored_definitions(), content, build, [](const KeptForm& form) {
                // Uses `value` when it is set and `tree` otherwise.
                return form.value != nullptr ? has_sender_domains(*form.value) : has_sender_domains(*form.tree);
            });
            // One byte for the fact, then the text without a terminator: "{}" with no domains
            // takes three bytes, a 0 followed by the two braces. written_stored_definition takes
            // the same layout apart, so the two change together.
            nlohmann::json::binary_t::container_type bytes(1 + kept->text.size());
            bytes[0] = kept->fact ? 1 : 0;
            std::memcpy(bytes.data() + 1, kept->text.data(), kept->text.size());
            return nlohmann::json::binary(std::move(bytes), kWrittenDefinition);
        }});
    return reading;
}

// The returned text is a view into the member's bytes, so the member must outlive it and stay
// unchanged.
std::optional<WrittenDefinition> written_stored_definition(const nlohmann::json& member) {
    if (!member.is_binary()) return std::nullopt;
    const auto& bytes = member.get_binary();
    // The subtype tells this layout from other binary values. The test for empty protects the read
    // of the first byte and the size minus one.
    if (!bytes.has_subtype() || bytes.subtype() != kWrittenDefinition || bytes.empty()) return std::nullopt;
    return WrittenDefinition{
        std::string_view(reinterpret_cast<const char*>(bytes.data()) + 1, bytes.size() - 1), bytes[0] != 0};
}

nlohmann::ordered_json normalize_row_definition(const nlohmann::json& row) {
    // One place more than the row has, for a row without a definition_json column. A value that is
    // not an object still yields an object with that one member.
    nlohmann::ordered_json out = ordered_object_with_room(row.is_object() ? row.size() + 1 : 1);
    if (row.is_object()) {
        // The stored definition is not copied: its normal form takes its place below.
        for (auto it = row.begin(); it != row.end(); ++it)
            out[it.key()] = it.key() == "definition_json" ? nlohmann::ordered_json() : nlohmann::ordered_json(it.value());
    }
    // When the column exists, the null put in above holds its position and is replaced here;
    // otherwise the member goes to the end.
    out["definition_json"] = normalize_stored_definition(row_member(row, "definition_json"));
    return out;
}

std::vector<std::string> parse_plugin_domains(std::string_view text) {
    std::vector<std::string> out;
    constexpr std::string_view kWord = "domains:";
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(kWord, from);
        if (at == std::string_view::npos) break;
        // Moved past the word before anything is checked, so each `continue` below resumes behind
        // it and the search always advances.
        from = at + kWord.size();
        std::size_t pos = from;
        while (pos < text.size()) {
            // `next` runs ahead by one whole character, and `pos` follows only if that was white
            // space, so it stops on the first character that is not.
            std::size_t next = pos;
            if (!is_unicode_space(utf8_next(text, next))) break;
            pos = next;
        }
        if (pos >= text.size() || text[pos] != '[') continue;
        const std::size_t close = text.find(']', pos + 1);
        if (close == std::string_view::npos) continue;
        const std::string_view body = text.substr(pos + 1, close - pos - 1);
        std::size_t q = 0;
        while (true) {
            const std::size_t open = body.find('"', q);
            if (open == std::string_view::npos) break;
            const std::size_t end = body.find('"', open + 1);
            // A quote without a partner ends this list; what was collected before it is kept.
            if (end == std::string_view::npos) break;
            if (end == open + 1) {
                // Two quotes in a row hold nothing; the second may open the next text.
                q = open + 1;
                continue;
            }
            out.emplace_back(body.substr(open + 1, end - open - 1));
            q = end + 1;
        }
        // The search resumes behind the closing bracket, so quoted text inside a list is not taken
        // for another "domains:" word.
        from = close + 1;
    }
    return out;
}

// Parsed on the first call and kept for the life of the process, so the reference stays valid. If
// the embedded text is not found, the list is empty and no error is raised.
const std::vector<std::string>& bank_domains() {
    static const std::vector<std::string> domains =
        parse_plugin_domains(embedded_text("kit/bills/banks.ts").value_or(""));
    return domains;
}

// Kept in the same way as bank_domains, from its own embedded text.
const std::vector<std::string>& carrier_domains() {
    static const std::vector<std::string> domains =
        parse_plugin_domains(embedded_text("kit/trips/carriers.ts").value_or(""));
    return domains;
}

}  // namespace corvane
