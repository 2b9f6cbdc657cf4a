#include "api/label_ai/orl.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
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

// The request id's byte stream laid out in one buffer and hashed a few kilobytes at a time: the
// same stream as feeding the fields one by one, with whole blocks for the hasher instead of
// thousands of short writes, each starting mid-block.
class OrlFeed {
public:
    explicit OrlFeed(SipHasher13& hasher) : hasher_(hasher) {}

    void bytes(std::string_view bytes) {
        if (bytes.size() > kSize - used_) {
            flush();
            if (bytes.size() >= kSize) return hasher_.write(bytes);
        }
        copy_short(buffer_.data() + used_, bytes.data(), bytes.size());
        used_ += bytes.size();
    }

    void byte(char c) {
        if (used_ == kSize) flush();
        buffer_[used_++] = c;
    }

    void flush() {
        hasher_.write(std::string_view(buffer_.data(), used_));
        used_ = 0;
    }

private:
    // Fields are a few dozen bytes: copied here in words, the last word overlapping the one
    // before, with no call into memcpy and its dispatch on the size. Reads only the n bytes.
    static void copy_short(char* to, const char* from, std::size_t n) {
        if (n >= 8) {
            std::size_t i = 0;
            for (; i + 8 < n; i += 8) std::memcpy(to + i, from + i, 8);
            std::memcpy(to + n - 8, from + n - 8, 8);
        } else if (n >= 4) {
            std::memcpy(to, from, 4);
            std::memcpy(to + n - 4, from + n - 4, 4);
        } else if (n > 0) {
            to[0] = from[0];
            to[n / 2] = from[n / 2];
            to[n - 1] = from[n - 1];
        }
    }

    static constexpr std::size_t kSize = 4096;
    std::array<char, kSize> buffer_;
    std::size_t used_ = 0;
    SipHasher13& hasher_;
};

}  // namespace

std::vector<EmailLabel> clone_enabled_labels(const std::vector<EmailLabel>& catalogue) {
    std::vector<EmailLabel> enabled;
    for (const EmailLabel& label : catalogue)
        if (label.enabled) enabled.push_back(label);
    return enabled;
}

std::string build_orl_request_id(std::string_view mail_id, const std::vector<EmailLabel>& labels) {
    // Sorted by key bytes; the first eight bytes, read big-endian, settle most comparisons
    // without a call into memcmp (a shorter key pads with zero bytes and then loses the tie).
    struct Entry {
        std::uint64_t prefix;
        const EmailLabel* label;
    };
    std::vector<Entry> enabled;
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
        enabled.push_back(Entry{prefix, &label});
    }
    // Equal keys keep their catalogue order through their addresses (the labels lie in one
    // vector), so the plain sort gives the stable order without a merge buffer; entries of two
    // words keep its moves cheap.
    std::sort(enabled.begin(), enabled.end(), [](const Entry& a, const Entry& b) {
        if (a.prefix != b.prefix) return a.prefix < b.prefix;
        const int order = a.label->key.compare(b.label->key);
        return order != 0 ? order < 0 : a.label < b.label;
    });

    SipHasher13 hasher;
    OrlFeed feed(hasher);
    const auto text = [&feed](std::string_view field) {
        feed.bytes(field);
        feed.byte('\xFF');
    };
    for (std::size_t i = 0; i < enabled.size(); ++i) {
        // The sort scattered the labels over memory: their records, then their texts, are asked
        // for a few labels ahead, so the copy below seldom waits on a cache miss.
        if (i + 8 < enabled.size()) __builtin_prefetch(enabled[i + 8].label);
        if (i + 4 < enabled.size()) {
            const EmailLabel* ahead = enabled[i + 4].label;
            __builtin_prefetch(ahead->name.data());
            __builtin_prefetch(ahead->description.data());
            __builtin_prefetch(ahead->examples.data());
        }
        const EmailLabel* label = enabled[i].label;
        text(label->key);
        text(label->name);
        text(label->description);
        text(label->examples);
        // The flag as eight little-endian bytes.
        feed.bytes(label->parent_key ? std::string_view("\x01\0\0\0\0\0\0\0", 8) : std::string_view("\0\0\0\0\0\0\0\0", 8));
        if (label->parent_key) text(*label->parent_key);
    }
    feed.flush();
    std::string id = fmt::format("desktop:{}:{:016x}", mail_id, hasher.finish());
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
