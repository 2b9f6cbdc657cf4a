#include "api/mail_workflows/suggest_cache.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/json_fields.h"
#include "base/logging.h"
#include "base/sha256.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/failures.h"
#include "gateway/table_client.h"

namespace corvane {

namespace {

constexpr std::size_t kLoggedErrorChars = 200;

using ordered = nlohmann::ordered_json;

// A text to sort in UTF-16 order. Valid UTF-8 holding only characters of the Basic Multilingual
// Plane (no four-byte sequence) compares byte for byte exactly as it does by UTF-16 units, so
// two such texts skip the decoding; any other pair takes `utf16_less`. Between two such texts the
// first eight bytes, read big-endian and padded with zero bytes, settle most comparisons without
// a call into memcmp (equal prefixes fall back to the whole texts).
struct SortText {
    std::string_view text;
    std::uint64_t prefix;
    std::uint32_t order;  // the place in the input, which settles ties: the sort is stable
    bool plain;
    bool bare;  // plain, and written as it is between quotes: nothing to escape
};

SortText sort_text(std::string_view text, std::size_t order) {
    unsigned all = 0;   // every byte ORed: ASCII text is plain without further checks
    bool short_sequences = true;
    bool escapes = false;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        all |= byte;
        short_sequences = short_sequences && byte < 0xF0;
        escapes = escapes || byte < 0x20 || byte == '"' || byte == '\\';
    }
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < 8; ++i)
        prefix = prefix << 8 | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0u);
    const bool plain = all < 0x80 || (short_sequences && is_valid_utf8(text));
    return {text, prefix, static_cast<std::uint32_t>(order), plain, plain && !escapes};
}

int compare_sort_texts(const SortText& a, const SortText& b) {
    if (!a.plain || !b.plain) return compare_utf16(a.text, b.text);
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    return a.text.compare(b.text);
}

template <class T>
struct Sorted {
    SortText key;
    T item;
};

const SortText& key_of(const SortText& text) { return text; }
template <class T>
const SortText& key_of(const Sorted<T>& sorted) {
    return sorted.key;
}

// Stable through `order`, and so needs no merge buffer of its own. When every text is plain (the
// usual case) the comparison is the prefix, then the bytes, without a test per pair.
template <class E>
void stable_sort_by_key(std::vector<E>& items) {
    const bool all_plain = std::all_of(items.begin(), items.end(), [](const E& item) { return key_of(item).plain; });
    if (all_plain) {
        std::sort(items.begin(), items.end(), [](const E& x, const E& y) {
            const SortText& a = key_of(x);
            const SortText& b = key_of(y);
            if (a.prefix != b.prefix) return a.prefix < b.prefix;
            const int order = a.text.compare(b.text);
            return order != 0 ? order < 0 : a.order < b.order;
        });
        return;
    }
    std::sort(items.begin(), items.end(), [](const E& x, const E& y) {
        const SortText& a = key_of(x);
        const SortText& b = key_of(y);
        const int order = compare_sort_texts(a, b);
        return order != 0 ? order < 0 : a.order < b.order;
    });
}

std::string_view suggest_cache_text_or_empty(const nlohmann::json& value) {
    return value.is_string() ? std::string_view(value.get_ref<const std::string&>()) : std::string_view();
}

// The members of a workflow entry the text holds, found in one pass over its object (null for a
// member it lacks, as `json_member` gives).
struct WorkflowFields {
    const nlohmann::json* id;
    const nlohmann::json* name;
    const nlohmann::json* label_keys;
    const nlohmann::json* assignee;
    const nlohmann::json* enabled;
    const nlohmann::json* priority;
};

WorkflowFields workflow_fields(const nlohmann::json& entry) {
    static const nlohmann::json none;
    WorkflowFields fields{&none, &none, &none, &none, &none, &none};
    if (!entry.is_object()) return fields;
    for (const auto& [key, value] : entry.get_ref<const nlohmann::json::object_t&>()) {
        if (key == "id") fields.id = &value;
        else if (key == "name") fields.name = &value;
        else if (key == "labelKeys") fields.label_keys = &value;
        else if (key == "assigneeProfileId") fields.assignee = &value;
        else if (key == "enabled") fields.enabled = &value;
        else if (key == "priority") fields.priority = &value;
    }
    return fields;
}

// Writes the canonical text straight into one string, byte for byte as the compact dump of the
// same JSON (`dump(-1, ' ', false, replace)`) writes it, without building the tree first: the
// tree of a full request's material cost several times its dump and hash.
class CanonicalWriter {
public:
    // The text is written through a pointer into a string sized ahead (`used_` bytes of it hold
    // the text), not appended piece by piece: most pieces are a few bytes long.
    explicit CanonicalWriter(std::size_t reserve) { out_.resize(reserve); }

    void raw(std::string_view text) {
        char* at = room(text.size());
        std::memcpy(at, text.data(), text.size());
        used_ += text.size();
    }
    void raw(char c) {
        *room(1) = c;
        ++used_;
    }

    // `valid`: the caller already knows the text is valid UTF-8.
    void text(std::string_view value, bool valid = false) {
        if (!valid && !is_valid_utf8(value)) {
            // The dump's own replacement of invalid sequences, kept exactly as it is.
            raw(ordered(std::string(value)).dump(-1, ' ', false, ordered::error_handler_t::replace));
            return;
        }
        char* const start = room(6 * value.size() + 2);  // every byte escaped at most as \u00XX
        char* at = start;
        *at++ = '"';
        std::size_t run = 0;  // the start of the bytes not yet copied
        const auto put = [&at](std::string_view bytes) {
            std::memcpy(at, bytes.data(), bytes.size());
            at += bytes.size();
        };
        for (std::size_t i = 0; i < value.size(); ++i) {
            const auto c = static_cast<unsigned char>(value[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            put(value.substr(run, i - run));
            run = i + 1;
            switch (c) {
                case '"': put("\\\""); break;
                case '\\': put("\\\\"); break;
                case '\b': put("\\b"); break;
                case '\t': put("\\t"); break;
                case '\n': put("\\n"); break;
                case '\f': put("\\f"); break;
                case '\r': put("\\r"); break;
                default: {
                    static constexpr char kHex[] = "0123456789abcdef";
                    const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
                    put(std::string_view(escaped, sizeof escaped));
                }
            }
        }
        put(value.substr(run));
        *at++ = '"';
        used_ += static_cast<std::size_t>(at - start);
    }

    void optional_text(const std::optional<std::string>& value) {
        if (value) text(*value);
        else raw("null");
    }

    void value(const nlohmann::json& value) {
        if (value.is_string()) return text(value.get_ref<const std::string&>());
        if (value.is_null()) return raw("null");
        if (value.is_boolean()) return raw(value.get<bool>() ? "true" : "false");
        raw(ordered(value).dump(-1, ' ', false, ordered::error_handler_t::replace));
    }

    // `[a,b,…]` of sorted texts.
    void text_array(const std::vector<SortText>& items) {
        raw('[');
        for (std::size_t i = 0; i < items.size(); ++i) {
            const SortText& item = items[i];
            if (!item.bare) {
                if (i > 0) raw(',');
                text(item.text, item.plain);
                continue;
            }
            char* at = room(item.text.size() + 3);
            if (i > 0) *at++ = ',';
            *at++ = '"';
            std::memcpy(at, item.text.data(), item.text.size());
            at[item.text.size()] = '"';
            used_ += item.text.size() + (i > 0 ? 3 : 2);
        }
        raw(']');
    }

    std::string take() {
        out_.resize(used_);
        return std::move(out_);
    }

private:
    // Room for `bytes` more after the text so far.
    char* room(std::size_t bytes) {
        if (out_.size() - used_ < bytes) out_.resize(std::max(2 * out_.size(), used_ + bytes));
        return out_.data() + used_;
    }

    std::string out_;
    std::size_t used_ = 0;
};

// The texts of `items`, sorted, into `sorted` (reused between calls).
template <class Range, class Text>
const std::vector<SortText>& sorted_texts(const Range& items, Text text_of, std::vector<SortText>& sorted) {
    sorted.clear();
    for (const auto& item : items) {
        sorted.push_back(sort_text(text_of(item), sorted.size()));
    }
    stable_sort_by_key(sorted);
    return sorted;
}

// The enabled catalogue's plain keys, already sorted for the text, as a table from key text to
// its rank in that order (equal keys share one). A workflow's label keys are nearly always
// catalogue keys, and each at most once: then setting each key's rank in a bit set and reading the
// set in order gives the list sorted, without comparing any two keys. Sorting each list of a few
// dozen keys by comparisons missed about half its branches, a third of the fingerprint's time at
// the largest material. A list with any other key, or one key twice, is sorted as before.
class KeyRanks {
public:
    explicit KeyRanks(const std::vector<Sorted<const EmailLabel*>>& sorted) {
        // Only plain keys: their order is the order of their bytes, so keys of one rank are the
        // same text. Texts that are not UTF-8 can tie in UTF-16 order while their bytes differ
        // (each invalid sequence reads as U+FFFD); such ties keep the order of the list they come
        // in, which a rank taken from the catalogue would not.
        for (const auto& label : sorted)
            if (label.key.plain && (texts_.empty() || texts_.back().text != label.key.text))
                texts_.push_back(label.key);
        std::size_t slots = 16;
        while (slots < 2 * texts_.size()) slots *= 2;
        mask_ = slots - 1;
        slots_.assign(slots, Slot{0, 0, kEmpty});
        for (std::uint32_t rank = 0; rank < texts_.size(); ++rank) {
            const std::string_view text = texts_[rank].text;
            const std::uint64_t head = head_of(text);
            std::size_t at = slot(head, text.size());
            while (slots_[at].rank != kEmpty) at = (at + 1) & mask_;
            slots_[at] = Slot{head, text.size(), rank};
        }
        words_ = (texts_.size() + 63) / 64;
    }

    // The list's keys sorted into `out`; false (and `out` unusable) when a key is not one of
    // the table's or comes twice.
    bool sort(const nlohmann::json::array_t& keys, std::vector<std::uint64_t>& bits,
              std::vector<SortText>& out) const {
        bits.assign(words_, 0);
        std::size_t count = 0;
        for (const nlohmann::json& key : keys) {
            if (!key.is_string()) continue;
            const std::string& text = key.get_ref<const std::string&>();
            if (text.empty()) continue;
            const std::uint32_t rank = find(text);
            if (rank == kEmpty) return false;
            std::uint64_t& word = bits[rank / 64];
            const std::uint64_t bit = std::uint64_t{1} << (rank % 64);
            if ((word & bit) != 0) return false;
            word |= bit;
            ++count;
        }
        out.clear();
        for (std::size_t w = 0; w < words_ && out.size() < count; ++w)
            for (std::uint64_t word = bits[w]; word != 0; word &= word - 1)
                out.push_back(texts_[w * 64 + static_cast<std::size_t>(std::countr_zero(word))]);
        return true;
    }

private:
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFF;

    // A slot holds the key's first eight bytes and its length, so that a probe rarely reads the
    // key itself: a key of at most eight bytes is settled by the two alone.
    struct Slot {
        std::uint64_t head;
        std::size_t size;
        std::uint32_t rank;
    };

    // The first eight bytes (fewer with zero bytes after them), without reading past the text.
    static std::uint64_t head_of(std::string_view text) {
        const auto* p = reinterpret_cast<const unsigned char*>(text.data());
        const std::size_t n = text.size();
        std::uint64_t head = 0;
        if (n >= 8) {
            std::memcpy(&head, p, 8);
        } else if (n >= 4) {
            std::uint32_t low, high;
            std::memcpy(&low, p, 4);
            std::memcpy(&high, p + n - 4, 4);
            head = low | std::uint64_t{high} << (8 * (n - 4));
        } else if (n > 0) {
            head = std::uint64_t{p[0]} | std::uint64_t{p[n / 2]} << (8 * (n / 2)) |
                   std::uint64_t{p[n - 1]} << (8 * (n - 1));
        }
        return head;
    }

    std::size_t slot(std::uint64_t head, std::size_t size) const {
        const std::uint64_t h = (head ^ size * 0x9E3779B97F4A7C15ULL) * 0xBF58476D1CE4E5B9ULL;
        return static_cast<std::size_t>(h >> 40) & mask_;
    }

    std::uint32_t find(std::string_view text) const {
        const std::uint64_t head = head_of(text);
        for (std::size_t at = slot(head, text.size());; at = (at + 1) & mask_) {
            const Slot& entry = slots_[at];
            if (entry.rank == kEmpty) return kEmpty;
            if (entry.head == head && entry.size == text.size() &&
                (text.size() <= 8 || texts_[entry.rank].text == text))
                return entry.rank;
        }
    }

    std::vector<SortText> texts_;  // one a rank, in the catalogue's sorted order
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::size_t words_ = 0;
};

void log_cache_failure(std::string_view what, const GatewayError& error) {
    log_line(fmt::format("[SUGGEST_CACHE] {}：{}", what, first_chars(format_table_api_error(error), kLoggedErrorChars)));
}

GatewayQuery row_filter(const RequestContext& context, std::string_view label_key) {
    GatewayQuery query;
    query.query_filter("team_id", "eq", context.team_id).query_filter_owned("label_key", "eq", std::string(label_key));
    return query;
}

}  // namespace

std::string suggestion_canonical_text(const SuggestionFingerprintInputs& inputs) {
    const EmailLabel& focus = *inputs.focus;
    std::vector<const EmailLabel*> children;
    std::vector<Sorted<const EmailLabel*>> enabled;
    enabled.reserve(inputs.catalog->size());
    std::size_t size = 256;
    for (const EmailLabel& label : *inputs.catalog) {
        if (label.parent_key == focus.key) children.push_back(&label);
        if (label.enabled) enabled.push_back({sort_text(label.key, enabled.size()), &label});
        size += label.key.size() + label.name.size() + 16;
    }
    stable_sort_by_key(enabled);

    std::vector<Sorted<WorkflowFields>> entries;
    entries.reserve(inputs.workflows->size());
    for (const nlohmann::json& entry : *inputs.workflows) {
        const WorkflowFields fields = workflow_fields(entry);
        entries.push_back({sort_text(suggest_cache_text_or_empty(*fields.id), entries.size()), fields});
        size += 128 + (fields.label_keys->is_array() ? fields.label_keys->size() * 8 : 0);
    }
    stable_sort_by_key(entries);

    std::vector<Sorted<const SuggestionCandidate*>> candidates;
    candidates.reserve(inputs.candidates.size());
    for (const SuggestionCandidate& candidate : inputs.candidates)
        candidates.push_back({sort_text(candidate.first, candidates.size()), &candidate});
    stable_sort_by_key(candidates);

    CanonicalWriter out(size + inputs.candidates.size() * 64);
    out.raw(R"({"focus":{"key":)");
    out.text(focus.key);
    out.raw(R"(,"name":)");
    out.text(focus.name);
    out.raw(R"(,"description":)");
    out.text(focus.description);
    out.raw(R"(,"examples":)");
    out.text(focus.examples);
    out.raw(R"(,"parentName":)");
    out.optional_text(inputs.parent_name);
    out.raw(R"(,"childNames":)");
    std::vector<SortText> texts;
    out.text_array(
        sorted_texts(children, [](const EmailLabel* label) -> std::string_view { return label->name; }, texts));

    out.raw(R"(},"labels":[)");
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        const EmailLabel& label = *enabled[i].item;
        out.raw(i == 0 ? "[" : ",[");
        out.text(label.key, enabled[i].key.plain);
        out.raw(',');
        out.text(label.name);
        out.raw(',');
        out.optional_text(label.parent_key);
        out.raw(']');
    }

    const KeyRanks ranks(enabled);
    std::vector<std::uint64_t> bits;
    out.raw(R"(],"workflows":[)");
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const WorkflowFields& entry = entries[i].item;
        out.raw(i == 0 ? "[" : ",[");
        out.value(*entry.id);
        out.raw(',');
        out.value(*entry.name);
        out.raw(',');
        // The label keys that are non-empty texts, as `collect_json_strings` keeps them.
        texts.clear();
        const nlohmann::json& label_keys = *entry.label_keys;
        if (label_keys.is_array() &&
            !ranks.sort(label_keys.get_ref<const nlohmann::json::array_t&>(), bits, texts)) {
            texts.clear();
            for (const nlohmann::json& key : label_keys.get_ref<const nlohmann::json::array_t&>())
                if (key.is_string() && !key.get_ref<const std::string&>().empty()) {
                    texts.push_back(sort_text(key.get_ref<const std::string&>(), texts.size()));
                }
            stable_sort_by_key(texts);
        }
        out.text_array(texts);
        out.raw(',');
        out.value(*entry.assignee);
        out.raw(',');
        out.value(*entry.enabled);
        out.raw(',');
        out.value(*entry.priority);
        out.raw(']');
    }

    out.raw(R"(],"candidates":[)");
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& [id, channels] = *candidates[i].item;
        out.raw(i == 0 ? "[" : ",[");
        out.text(id);
        out.raw(',');
        out.text_array(
            sorted_texts(channels, [](const std::string& channel) -> std::string_view { return channel; }, texts));
        out.raw(']');
    }
    out.raw(R"(],"language":)");
    out.text(inputs.language);
    out.raw('}');
    return out.take();
}

std::string compute_suggestion_fingerprint(const SuggestionFingerprintInputs& inputs) {
    return sha256_hex(suggestion_canonical_text(inputs));
}

bool is_suggestion_fresh(const nlohmann::json& updated_at, SysTime now) {
    if (!updated_at.is_string()) return false;
    const auto at = parse_rfc3339(updated_at.get_ref<const std::string&>());
    return at && now - *at <= std::chrono::seconds(kSuggestionFreshSeconds);
}

std::optional<nlohmann::json> read_suggestion_cache(const RequestContext& context, std::string_view label_key) {
    GatewayQuery query;
    query.query_param("select", "id,fingerprint,suggestion,reply,replies,updated_at")
        .query_filter("team_id", "eq", context.team_id)
        .query_filter_owned("label_key", "eq", std::string(label_key))
        .query_param_number("limit", 1);
    auto rows = gateway_select(*context.tables, context.access_token, kSuggestionTable, query);
    if (!rows) {
        log_cache_failure("读取失败", rows.error());
        return std::nullopt;
    }
    if (rows->empty()) return std::nullopt;
    return std::move(rows->front());
}

void write_suggestion_cache(const RequestContext& context, std::string_view label_key, std::string_view fingerprint,
                            const nlohmann::ordered_json& suggestion, std::string_view reply,
                            const std::vector<std::string>& replies, SysTime now) {
    const std::string at = format_rfc3339_millis(now);
    nlohmann::json body = {{"fingerprint", fingerprint},
                           {"suggestion", nlohmann::json(suggestion)},
                           {"reply", reply},
                           {"replies", replies},
                           {"created_by", context.profile_id},
                           {"updated_at", at}};
    auto update = [&] {
        return gateway_write(*context.tables, context.access_token, "PATCH", kSuggestionTable,
                             row_filter(context, label_key), body);
    };
    auto updated = update();
    if (!updated) return log_cache_failure("写入失败", updated.error());
    if (!updated->empty()) return;

    nlohmann::json row = body;
    row["organization_id"] = context.organization_id;
    row["team_id"] = context.team_id;
    row["label_key"] = label_key;
    row["created_at"] = at;
    auto inserted = gateway_insert(*context.tables, context.access_token, kSuggestionTable, row);
    if (inserted) return;
    if (!is_duplicate_key_error(inserted.error())) return log_cache_failure("写入失败", inserted.error());
    // Another writer inserted the row first: this write's values go over theirs.
    auto again = update();
    if (!again) log_cache_failure("写入失败", again.error());
}

}  // namespace corvane
