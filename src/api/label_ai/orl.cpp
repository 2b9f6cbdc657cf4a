#include "api/label_ai/orl.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <cmath>

#include "api/labels/visibility.h"
#include "base/logging.h"
#include "base/siphash.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "gateway/workflow.h"

namespace corvane {

namespace {

constexpr std::size_t kRequestIdMaxChars = 200;
constexpr std::size_t kBodyMaxChars = 30'000;
constexpr double kDefaultThreshold = 0.5;

bool has_non_space(std::string_view text) { return !trim_unicode_space(to_valid_utf8(text)).empty(); }

// The key of the first label matching the trimmed text (key, then lower-cased name).
std::optional<std::string> resolve_among(const std::vector<const EmailLabel*>& labels,
                                         std::string_view text) {
    const std::string valid = to_valid_utf8(text);
    const std::string_view trimmed = trim_unicode_space(valid);
    if (trimmed.empty()) return std::nullopt;
    const EmailLabel* found = find_label_by_key_or_name(labels, trimmed);
    if (found == nullptr) return std::nullopt;
    return found->key;
}

std::optional<double> finite_number(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(name);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

// The last n % 8 bytes of a text of n >= 8 bytes, little-endian: one load of its last word,
// shifted down (by 64 when n % 8 is 0, which leaves nothing: hence the two steps).
[[gnu::always_inline]] inline std::uint64_t load_le_last(const unsigned char* p, std::size_t n) {
    return (siphash::load_le(p + n - 8) >> 1) >> (63 - 8 * (n % 8));
}

// SipHash-1-3 with the zero key (the same value as `SipHasher13` over the same bytes), fed the
// id's fields straight from the labels. The state stays in registers across the thousands of
// short fields, and each field's words are shifted into place against the partial block, so
// nothing is copied and no call reloads the state; the field loads run beside the hash's
// chain of rounds, which is what bounds the time.
class OrlStream {
public:
    // The field's bytes, then 0xFF.
    [[gnu::always_inline]] void text(std::string_view field) {
        const auto* p = reinterpret_cast<const unsigned char*>(field.data());
        std::size_t n = field.size();
        length_ += n + 1;
        const unsigned shift = 8 * tail_bytes_;
        std::uint64_t last;
        if (n >= 8) {
            last = load_le_last(p, n);
            for (; n >= 8; n -= 8, p += 8) {
                const std::uint64_t word = siphash::load_le(p);
                compress(tail_ | word << shift);
                tail_ = carry(word, shift);
            }
        } else {
            last = siphash::load_le_partial(p, n);
        }
        // The field's last n (< 8) bytes and the 0xFF: at most 8 bytes, at most one block more.
        last |= std::uint64_t{0xFF} << (8 * n);
        tail_ |= last << shift;
        tail_bytes_ += static_cast<unsigned>(n + 1);
        if (tail_bytes_ >= 8) {
            compress(tail_);
            tail_ = carry(last, shift);
            tail_bytes_ -= 8;
        }
    }

    // 0 or 1 as eight little-endian bytes: its high bytes, which would start the next block,
    // are zero, so the partial block only empties.
    [[gnu::always_inline]] void flag(bool set) {
        length_ += 8;
        compress(tail_ | std::uint64_t{set} << (8 * tail_bytes_));
        tail_ = 0;
    }

    std::uint64_t finish() {
        const std::uint64_t last = tail_ | (length_ & 0xFF) << 56;
        compress(last);
        v2_ ^= 0xFF;
        for (int i = 0; i < 3; ++i) siphash::sip_round(v0_, v1_, v2_, v3_);
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    // The bytes of `word` beyond the block it completed at `shift`; none when shift is 0 (a
    // plain shift by 64 would be undefined).
    [[gnu::always_inline]] static std::uint64_t carry(std::uint64_t word, unsigned shift) {
        return (word >> 1) >> (63 - shift);
    }

    [[gnu::always_inline]] void compress(std::uint64_t block) {
        v3_ ^= block;
        siphash::sip_round(v0_, v1_, v2_, v3_);
        v0_ ^= block;
    }

    std::uint64_t v0_ = 0x736f6d6570736575ULL;
    std::uint64_t v1_ = 0x646f72616e646f6dULL;
    std::uint64_t v2_ = 0x6c7967656e657261ULL;
    std::uint64_t v3_ = 0x7465646279746573ULL;
    std::uint64_t tail_ = 0;   // the bytes of the partial block, little-endian
    unsigned tail_bytes_ = 0;  // 0..7
    std::uint64_t length_ = 0;
};

// A label and the first eight bytes of its key read big-endian, a shorter key padded with zero
// bytes: comparing prefixes as numbers compares those bytes, which settles most comparisons of
// the sort without a call into memcmp (a shorter key then loses the tie).
struct KeyEntry {
    std::uint64_t prefix;
    const EmailLabel* label;
};

}  // namespace

std::vector<EmailLabel> clone_enabled_labels(const std::vector<EmailLabel>& catalogue) {
    std::vector<EmailLabel> enabled;
    for (const EmailLabel& label : catalogue)
        if (label.enabled) enabled.push_back(label);
    return enabled;
}

std::string build_orl_request_id(std::string_view mail_id, const std::vector<EmailLabel>& labels) {
    std::vector<KeyEntry> enabled;
    enabled.reserve(labels.size());
    for (const EmailLabel& label : labels) {
        if (!label.enabled) continue;
        std::uint64_t prefix = 0;
        if (label.key.size() >= 8) {
            std::memcpy(&prefix, label.key.data(), 8);
            if constexpr (std::endian::native == std::endian::little) prefix = __builtin_bswap64(prefix);
        } else {
            for (std::size_t i = 0; i < label.key.size(); ++i)
                prefix |= std::uint64_t{static_cast<unsigned char>(label.key[i])} << (56 - 8 * i);
        }
        enabled.push_back(KeyEntry{prefix, &label});
    }
    // Equal keys keep their catalogue order through their addresses (the labels lie in one
    // vector), so the plain sort gives the stable order without a merge buffer; entries of two
    // words keep its moves cheap.
    std::sort(enabled.begin(), enabled.end(), [](const KeyEntry& a, const KeyEntry& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int order = a.label->key.compare(b.label->key);
        return order != 0 ? order < 0 : a.label < b.label;
    });

    OrlStream stream;
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        // The sort scattered the labels over memory: their records, then their texts, are asked
        // for a few labels ahead, so the reads below seldom wait on a cache miss.
        if (i + 8 < enabled.size()) __builtin_prefetch(enabled[i + 8].label);
        if (i + 4 < enabled.size()) {
            const EmailLabel* ahead = enabled[i + 4].label;
            __builtin_prefetch(ahead->name.data());
            __builtin_prefetch(ahead->description.data());
            __builtin_prefetch(ahead->examples.data());
        }
        const EmailLabel* label = enabled[i].label;
        stream.text(label->key);
        stream.text(label->name);
        stream.text(label->description);
        stream.text(label->examples);
        stream.flag(label->parent_key.has_value());
        if (label->parent_key) stream.text(*label->parent_key);
    }
    std::string id = fmt::format("desktop:{}:{:016x}", mail_id, stream.finish());
    if (char_count(id) > kRequestIdMaxChars) id = first_chars(id, kRequestIdMaxChars);
    return id;
}

std::optional<std::string> resolve_label_key(const std::vector<EmailLabel>& labels,
                                             std::string_view text) {
    std::vector<const EmailLabel*> all;
    all.reserve(labels.size());
    for (const EmailLabel& label : labels) all.push_back(&label);
    return resolve_among(all, text);
}

tl::expected<OrlClassification, std::string> orl_classify_email(const AppState& state,
                                                                 const OrlClassifyInput& input,
                                                                 const std::vector<EmailLabel>& labels,
                                                                 std::string_view profile_id) {
    if (state.access.gateway == nullptr) return tl::unexpected(std::string("没配网关"));

    nlohmann::json email = nlohmann::json::object();
    email["subject"] = to_valid_utf8(input.subject);
    email["body"] = first_chars(input.body, kBodyMaxChars);
    if (has_non_space(input.sender)) email["sender"] = to_valid_utf8(input.sender);
    if (has_non_space(input.attachment_summary))
        email["attachment_summary"] = to_valid_utf8(input.attachment_summary);

    nlohmann::json::object_t call;
    call["request_id"] = std::string(input.request_id);
    call["email"] = std::move(email);
    call["instructions"] = "";

    auto reply = call_workflow(state.access, kOrlClassifyFunction, std::move(call));
    if (!reply) {
        log_line(fmt::format("[ORL] {} 调用失败：{}", input.request_id, reply.error().message));
        return tl::unexpected(fmt::format("调用失败：{}", reply.error().message));
    }

    const nlohmann::json& body = reply->body;
    const bool success = body.is_object() && body.contains("success") &&
                         body["success"].is_boolean() && body["success"].get<bool>();
    if (reply->status < 200 || reply->status > 299 || !success) {
        std::string code = "ORL_UNAVAILABLE";
        if (body.is_object())
            if (auto it = body.find("code"); it != body.end() && it->is_string())
                code = it->get<std::string>();
        return tl::unexpected(fmt::format("ORL 没给出结果（{}）", code));
    }

    nlohmann::json classification;
    if (auto data = body.find("data"); data != body.end() && data->is_object())
        if (auto found = data->find("classification"); found != data->end())
            classification = *found;
    std::string raw_key;
    if (classification.is_object())
        if (auto key = classification.find("key"); key != classification.end() && key->is_string())
            raw_key = key->get<std::string>();
    if (trim_unicode_space(to_valid_utf8(raw_key)).empty())
        return tl::unexpected(std::string("ORL 没有返回分类"));

    OrlClassification result;
    result.probability = finite_number(classification, "probability");
    result.confidence = finite_number(classification, "confidence");

    double threshold = kDefaultThreshold;
    if (auto given = finite_number(body, "min_confidence"); given && *given >= 0.0 && *given <= 1.0)
        threshold = *given;
    if (result.probability || result.confidence) {
        const double score = result.probability ? *result.probability : *result.confidence;
        if (score < threshold)
            return tl::unexpected(fmt::format("ORL 概率 {:.2f} 低于阈值 {:.2f}", score, threshold));
    }

    std::vector<const EmailLabel*> enabled;
    for (const EmailLabel& label : labels)
        if (label.enabled) enabled.push_back(&label);
    auto key = resolve_among(enabled, raw_key);
    if (!key) return tl::unexpected(std::string("ORL 给的分类不在启用的分类里"));
    if (!labels_visible_to(labels, nlohmann::json::array({*key}), profile_id))
        return tl::unexpected(std::string("ORL 给的分类本人看不到"));
    result.key = std::move(*key);
    return result;
}

}  // namespace corvane
