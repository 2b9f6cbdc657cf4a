#include "api/user_scenes/definition.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_set>

#include "api/user_scenes/patterns.h"
#include "api/user_scenes/row_fields.h"
#include "api/user_scenes/seen_texts.h"
#include "program/assets.h"
#include "base/text_filters.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"
#include "base/uuid.h"

namespace corvane {

namespace {

constexpr std::array<std::string_view, 9> kIcons = {"BellRing",  "CircleDollarSign", "FileCheck2",
                                                    "Inbox",     "MailCheck",        "Plane",
                                                    "ReceiptText", "Tags",           "Workflow"};

// Where the last `c` of the text is, or npos. memrchr reads a block at a time where
// `string_view::rfind` steps back byte by byte, and every address is searched twice.
std::size_t last_of(std::string_view text, char c) {
    if (text.empty()) return std::string_view::npos;
    const void* at = memrchr(text.data(), static_cast<unsigned char>(c), text.size());
    return at == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(at) - text.data());
}

// "Name <address>" gives the address between the last "<" and the final ">".
std::string_view inside_angle_brackets(std::string_view text) {
    if (text.ends_with('>')) {
        const std::size_t open = last_of(text, '<');
        if (open != std::string_view::npos) return text.substr(open + 1, text.size() - open - 2);
    }
    return text;
}

// Each byte as a normal-form domain holds it: a label's letter lower-cased, its digit or hyphen,
// the dot; 0 for any byte a domain may not hold ("*", "/", "@", white space, any other sign and
// every byte from 0x80).
constexpr std::array<char, 256> kDomainBytes = [] {
    std::array<char, 256> bytes{};
    for (char c = 'a'; c <= 'z'; ++c) bytes[static_cast<unsigned char>(c)] = c;
    for (char c = 'A'; c <= 'Z'; ++c) bytes[static_cast<unsigned char>(c)] = static_cast<char>(c - 'A' + 'a');
    for (char c = '0'; c <= '9'; ++c) bytes[static_cast<unsigned char>(c)] = c;
    bytes['-'] = '-';
    bytes['.'] = '.';
    return bytes;
}();

// Only lower-case ASCII letters, digits, hyphens and dots: the bytes a normal-form domain holds.
bool is_plain_domain_text(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return c != 0 && kDomainBytes[static_cast<unsigned char>(c)] == c; });
}

bool is_ascii_text(std::string_view text) { return ascii_run_end(text, 0) == text.size(); }

// The White_Space characters among ASCII: tab, line feed, vertical tab, form feed, carriage
// return and the blank.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim_ascii_space(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// Eight ASCII bytes at a time, as one word (these are for ASCII text only): with every byte below 0x80, adding to a byte never
// carries into the next, so each byte's high bit answers a comparison for that byte.
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// The high bit of each byte that is `low` or above.
constexpr std::uint64_t bytes_at_least(std::uint64_t word, unsigned char low) {
    return (word + (0x80 - low) * kEveryByte) & kHighBits;
}
constexpr std::uint64_t bytes_between(std::uint64_t word, unsigned char low, unsigned char high) {
    return bytes_at_least(word, low) & ~bytes_at_least(word, static_cast<unsigned char>(high + 1));
}
constexpr std::uint64_t bytes_equal(std::uint64_t word, unsigned char byte) {
    return ~((word ^ (byte * kEveryByte)) + 0x7F * kEveryByte) & kHighBits;
}
// A-Z become a-z, every other byte stays.
constexpr std::uint64_t lower_ascii_word(std::uint64_t word) { return word | bytes_between(word, 'A', 'Z') >> 2; }

// The ASCII text lower-cased into `out`, a word at a time.
void lower_ascii_into(std::string_view text, std::string& out) {
    out.resize(text.size());
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        word = lower_ascii_word(word);
        std::memcpy(out.data() + at, &word, 8);
    }
    for (; at < text.size(); ++at) {
        const char c = text[at];
        out[at] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

// `normalize_scene_domain` of a text of ASCII bytes, written into `out`, in one pass: for ASCII,
// trimming, lower-casing and counting characters are byte operations. False for none.
bool normalize_ascii_domain(std::string_view text, std::string& out) {
    text = trim_ascii_space(text);
    while (!text.empty() && text.back() == '.') text.remove_suffix(1);
    // The bytes first, a word at a time, the labels after: a branch per byte costs more than a
    // second look at the two or three dots. The last word is filled up with letters.
    out.resize(text.size());
    auto normal_word = [](std::uint64_t& word) {
        word = lower_ascii_word(word);
        return (bytes_between(word, 'a', 'z') | bytes_between(word, '0', '9') | bytes_equal(word, '-') |
                bytes_equal(word, '.')) == kHighBits;
    };
    std::size_t at = 0;
    for (; at + 8 <= text.size(); at += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + at, 8);
        if (!normal_word(word)) return false;
        std::memcpy(out.data() + at, &word, 8);
    }
    if (at < text.size()) {
        std::uint64_t word = 'a' * kEveryByte;
        std::memcpy(&word, text.data() + at, text.size() - at);
        if (!normal_word(word)) return false;
        std::memcpy(out.data() + at, &word, text.size() - at);
    }
    bool dotted = false;
    for (std::size_t start = 0;;) {
        const std::size_t dot = out.find('.', start);
        const std::size_t label = (dot == std::string::npos ? out.size() : dot) - start;
        if (label == 0 || label > 63) return false;
        if (dot == std::string::npos) break;
        dotted = true;
        start = dot + 1;
    }
    return dotted && !scene_patterns::is_dotted_ipv4(out);
}

// The rule for any text; ASCII takes the short way.
bool normalize_domain_into(std::string_view text, std::string& out) {
    if (is_ascii_text(text)) return normalize_ascii_domain(text, out);
    if (!is_valid_utf8(text)) return false;
    std::string domain = unicode_lower(trim_unicode_space(text));
    while (!domain.empty() && domain.back() == '.') domain.pop_back();
    if (domain.empty() || domain.find_first_of("*/@") != std::string::npos ||
        domain.find('.') == std::string::npos) {
        return false;
    }
    if (scene_patterns::is_dotted_ipv4(domain)) return false;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = domain.find('.', start);
        const std::size_t end = dot == std::string::npos ? domain.size() : dot;
        const std::size_t length = char_count(std::string_view(domain).substr(start, end - start));
        if (length == 0 || length > 63) return false;
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    if (!is_plain_domain_text(domain)) return false;
    out = std::move(domain);
    return true;
}

std::string_view after_last_at(std::string_view text) {
    const std::size_t at = last_of(text, '@');
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

template <class Json>
bool matches_sender(std::string_view sender_address, const Json& definition) {
    const std::size_t at = sender_address.rfind('@');
    if (at == std::string_view::npos || !definition.is_object()) return false;
    const std::string host = unicode_lower(trimmed_text(sender_address.substr(at + 1)));
    auto domains = definition.find("domains");
    if (domains == definition.end() || !domains->is_array()) return false;
    for (const auto& item : *domains) {
        if (!item.is_string()) continue;
        const std::string& domain = item.template get_ref<const std::string&>();
        if (domain.empty()) continue;
        if (host == domain) return true;
        if (host.size() > domain.size() && host.ends_with(domain) &&
            host[host.size() - domain.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace

std::string trimmed_text(std::string_view text) {
    if (is_valid_utf8(text)) return std::string(trim_unicode_space(text));
    return std::string(trim_unicode_space(to_valid_utf8(text)));
}

std::string clean_line(const nlohmann::json& value, std::size_t max) {
    if (!value.is_string()) return {};
    std::string line = collapse_white_space(value.get_ref<const std::string&>());
    // Valid text of no more bytes than `max` has no more characters, and is its own first `max`.
    if (line.size() <= max && is_valid_utf8(line)) return line;
    return first_chars(line, max);
}

std::optional<std::string> normalize_scene_domain(std::string_view text) {
    std::string domain;
    if (!normalize_domain_into(text, domain)) return std::nullopt;
    return domain;
}

bool normalize_scene_domain_into(std::string_view text, std::string& out) { return normalize_domain_into(text, out); }

const std::vector<std::string>& public_mailbox_domains() {
    static const std::vector<std::string> domains = [] {
        std::vector<std::string> out;
        const auto text = embedded_text("data/public_mail_domains.json");
        if (!text) return out;
        const nlohmann::json list = nlohmann::json::parse(*text, nullptr, false);
        if (!list.is_array()) return out;
        for (const auto& item : list) {
            if (item.is_string()) out.push_back(item.get<std::string>());
        }
        return out;
    }();
    return domains;
}

namespace {

// The last eight bytes of a text as one word, in their order in memory; a shorter text fills the
// word's last bytes and leaves the first ones zero.
std::uint64_t last_eight_bytes(std::string_view text) {
    const std::size_t length = std::min<std::size_t>(8, text.size());
    std::array<char, 8> bytes{};
    std::memcpy(bytes.data() + 8 - length, text.data() + text.size() - length, length);
    std::uint64_t word;
    std::memcpy(&word, bytes.data(), 8);
    return word;
}

// A public domain with its last eight bytes (or all of them, and which) as a word, so that one
// comparison rules it out as the ending of nearly every other domain.
struct PublicEnding {
    std::string_view domain;
    std::uint64_t tail;
    std::uint64_t mask;
};

const std::vector<PublicEnding>& public_endings() {
    static const std::vector<PublicEnding> endings = [] {
        std::vector<PublicEnding> out;
        for (const std::string& known : public_mailbox_domains()) {
            if (known.empty()) continue;
            const std::size_t length = std::min<std::size_t>(8, known.size());
            out.push_back({known, last_eight_bytes(known), last_eight_bytes(std::string(length, '\xFF'))});
        }
        return out;
    }();
    return endings;
}

// Whether a domain already trimmed and lower-cased (as `normalize_scene_domain` gives it) is a
// public mailbox domain or lies under one.
bool lower_domain_is_public(std::string_view text) {
    const std::uint64_t tail = last_eight_bytes(text);
    for (const PublicEnding& known : public_endings()) {
        if (text.size() < known.domain.size() || (tail & known.mask) != known.tail) continue;
        const std::size_t from = text.size() - known.domain.size();
        if (from > 0 && text[from - 1] != '.') continue;
        if (text.compare(from, known.domain.size(), known.domain) == 0) return true;
    }
    return false;
}

// The sender domain of one address text into `domain`; false when it has no usable domain.
bool sender_domain_into(std::string_view address, std::string& domain) {
    // ASCII is valid UTF-8, its White_Space is the ASCII blanks, and every piece cut from it is
    // ASCII again: one check takes it past the general reading below.
    if (is_ascii_text(address)) {
        return normalize_ascii_domain(after_last_at(inside_angle_brackets(trim_ascii_space(address))), domain);
    }
    // As `trimmed_text` reads it, without copying the usual valid text.
    std::string repaired;
    if (!is_valid_utf8(address)) repaired = to_valid_utf8(address);
    const std::string_view text = trim_unicode_space(repaired.empty() ? address : std::string_view(repaired));
    return normalize_domain_into(after_last_at(inside_angle_brackets(text)), domain);
}

// The sender domain of one address text, and whether it is public; none when it has no usable
// domain.
std::optional<std::pair<std::string, bool>> sender_domain_of(std::string_view address) {
    std::string domain;
    if (!sender_domain_into(address, domain)) return std::nullopt;
    const bool is_public = lower_domain_is_public(domain);
    return std::pair<std::string, bool>(std::move(domain), is_public);
}

// Whether `extract_sender_domains({address})` finds a domain that is not public, without
// building the lists (a definition asks it of up to 200 addresses); `domain` is room to work in.
bool has_private_sender_domain(std::string_view address, std::string& domain) {
    return sender_domain_into(address, domain) && !lower_domain_is_public(domain);
}

bool has_private_sender_domain(std::string_view address) {
    thread_local std::string domain;
    return has_private_sender_domain(address, domain);
}

// `trimmed_text` without a copy where the text is valid UTF-8; `repaired` holds the text
// otherwise.
std::string_view trimmed_view(std::string_view text, std::string& repaired) {
    if (is_valid_utf8(text)) return trim_unicode_space(text);
    repaired = to_valid_utf8(text);
    return trim_unicode_space(repaired);
}

// One reading of an address list: the lower-cased texts already kept, and room for the key and
// the domain of the address at hand. The set keeps up to 200 keys, whose copies take about 8 KB.
struct AddressReading {
    SeenTexts<512, 8 * 1024> seen;
    std::string key;
    std::string domain;
};

// One address through `keep_sender_addresses`' rule, added to `kept` (texts or a JSON array);
// false once the list is full.
template <class List>
bool keep_sender_address(std::string_view address, AddressReading& reading, List& kept) {
    if (kept.size() >= kSceneAddressLimit) return false;
    std::string repaired;
    std::string_view text;
    std::size_t hash = 0;
    if (is_ascii_text(address)) {
        // ASCII is valid UTF-8 with ASCII blanks for its White_Space, and lower-cases byte by byte.
        text = trim_ascii_space(address);
        if (text.empty()) return true;
        lower_ascii_into(text, reading.key);
        hash = reading.seen.hash(reading.key);
        if (reading.seen.contains(reading.key, hash)) return true;
        // A piece of ASCII is ASCII: the domain is read the short way at once.
        if (!normalize_ascii_domain(after_last_at(inside_angle_brackets(text)), reading.domain) ||
            lower_domain_is_public(reading.domain)) {
            return true;
        }
    } else {
        text = trimmed_view(address, repaired);
        if (text.empty()) return true;
        reading.key = unicode_lower(text);
        hash = reading.seen.hash(reading.key);
        if (reading.seen.contains(reading.key, hash) || !has_private_sender_domain(text, reading.domain)) return true;
    }
    reading.seen.insert_copy(reading.key, hash);
    // A JSON text made from a view goes through a temporary string; one made from a string takes
    // its buffer.
    kept.emplace_back(std::string(text));
    return true;
}

}  // namespace

bool is_public_normal_domain(std::string_view domain) { return lower_domain_is_public(domain); }

bool is_public_mailbox_domain(std::string_view domain) {
    // A domain in normal form, as the validator asks about hundreds of them, trims and lower-cases
    // to itself.
    if (is_plain_domain_text(domain)) return lower_domain_is_public(domain);
    return lower_domain_is_public(unicode_lower(trimmed_text(domain)));
}

SenderDomains extract_sender_domains(const std::vector<std::string>& addresses) {
    SenderDomains out;
    for (const std::string& address : addresses) {
        auto domain = sender_domain_of(address);
        if (!domain) continue;
        auto& list = domain->second ? out.public_domains : out.domains;
        if (std::find(list.begin(), list.end(), domain->first) == list.end())
            list.push_back(std::move(domain->first));
    }
    return out;
}

std::vector<std::string> keep_sender_addresses(const std::vector<std::string>& addresses) {
    std::vector<std::string> kept;
    AddressReading reading;
    for (const std::string& address : addresses) {
        if (!keep_sender_address(address, reading, kept)) break;
    }
    return kept;
}

nlohmann::ordered_json keep_sender_address_items(const nlohmann::json& list) {
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    if (!list.is_array()) return kept;
    AddressReading reading;
    kept.get_ref<nlohmann::ordered_json::array_t&>().reserve(std::min(list.size(), kSceneAddressLimit));
    for (const auto& item : list) {
        if (!item.is_string()) continue;
        if (!keep_sender_address(item.get_ref<const std::string&>(), reading, kept)) break;
    }
    return kept;
}

std::string sender_name_key(const std::optional<std::string>& name) {
    if (!name) return {};
    return unicode_lower(collapse_white_space(*name));
}

nlohmann::ordered_json sample_senders(const std::vector<SenderCandidate>& candidates) {
    struct Kept {
        std::string address;
        std::optional<std::string> name;
    };
    std::vector<Kept> kept;
    for (const SenderCandidate& candidate : candidates) {
        if (kept.size() >= kSceneSenderLimit) break;
        const std::string address = unicode_lower(
            trim_unicode_space(std::string(inside_angle_brackets(trimmed_text(candidate.address)))));
        if (address.find('@') == std::string::npos || !has_private_sender_domain(address)) {
            continue;
        }
        std::optional<std::string> name;
        if (candidate.name) {
            std::string cleaned = clean_line(*candidate.name, kSceneSenderNameChars);
            if (!cleaned.empty()) name = std::move(cleaned);
        }
        const bool absorbed = std::any_of(kept.begin(), kept.end(), [&](const Kept& k) {
            return k.address == address &&
                   (!name || (k.name && sender_name_key(k.name) == sender_name_key(name)));
        });
        if (absorbed) continue;
        kept.push_back({address, std::move(name)});
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const Kept& k : kept) {
        out.push_back({{"address", k.address},
                       {"name", k.name ? nlohmann::ordered_json(*k.name) : nlohmann::ordered_json()}});
    }
    return out;
}

std::vector<std::string> clean_scene_keywords(const nlohmann::json& list) {
    std::vector<std::string> keywords;
    if (!list.is_array()) return keywords;
    std::unordered_set<std::string> seen;
    for (const auto& item : list) {
        std::string keyword = clean_line(item, kSceneKeywordChars);
        if (char_count(keyword) < 2 || !seen.insert(keyword).second) continue;
        keywords.push_back(std::move(keyword));
    }
    return keywords;
}

std::vector<std::string> clean_sample_email_ids(const nlohmann::json& list) {
    std::vector<std::string> ids;
    if (!list.is_array()) return ids;
    std::unordered_set<std::string> seen;
    for (const auto& item : list) {
        if (!item.is_string()) continue;
        const std::string& id = item.get_ref<const std::string&>();
        if (is_uuid(id) && seen.insert(id).second) ids.push_back(id);
    }
    return ids;
}

std::vector<SenderCandidate> read_sender_entries(const nlohmann::json& senders) {
    std::vector<SenderCandidate> pairs;
    if (!senders.is_array()) return pairs;
    for (const auto& item : senders) {
        const std::string* address = row_text(item, "address");
        if (address == nullptr) continue;
        const std::string* name = row_text(item, "name");
        pairs.push_back({*address, name == nullptr ? std::nullopt : std::optional<std::string>(*name)});
    }
    return pairs;
}

std::vector<SenderCandidate> mail_sender_pairs(const std::vector<nlohmann::json>& rows) {
    std::vector<SenderCandidate> pairs;
    pairs.reserve(rows.size());
    for (const nlohmann::json& row : rows) {
        const std::string* address = row_text(row, "sender_address");
        const std::string* name = row_text(row, "sender_name");
        pairs.push_back({address == nullptr ? std::string() : *address,
                         name == nullptr ? std::nullopt : std::optional<std::string>(*name)});
    }
    return pairs;
}

namespace {

nlohmann::ordered_json preview_objects(const nlohmann::ordered_json& list,
                                       std::initializer_list<std::string_view> keys) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    if (!list.is_array()) return out;
    for (const auto& element : list) {
        nlohmann::ordered_json item = nlohmann::ordered_json::object();
        for (std::string_view key : keys) {
            auto found = element.is_object() ? element.find(key) : element.end();
            item[std::string(key)] =
                element.is_object() && found != element.end() ? *found : nlohmann::ordered_json();
        }
        out.push_back(std::move(item));
    }
    return out;
}

}  // namespace

nlohmann::ordered_json publish_preview_fields(const nlohmann::ordered_json& fields) {
    return preview_objects(fields, {"name", "label", "hint", "type"});
}

nlohmann::ordered_json publish_preview_senders(const nlohmann::ordered_json& senders) {
    return preview_objects(senders, {"address", "name"});
}

bool scene_matches_sender(std::string_view sender_address, const nlohmann::json& definition) {
    return matches_sender(sender_address, definition);
}

bool scene_matches_sender(std::string_view sender_address, const nlohmann::ordered_json& definition) {
    return matches_sender(sender_address, definition);
}

FieldNames field_name_set(const nlohmann::ordered_json& fields) {
    FieldNames names;
    if (!fields.is_array()) return names;
    for (const auto& field : fields) {
        if (field.is_object() && field.contains("name") && field["name"].is_string()) {
            names.insert(field["name"].get<std::string>());
        }
    }
    return names;
}

std::vector<std::string> pick_field_names(const FieldNames& names, const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& item : value) {
        if (!item.is_string()) continue;
        const std::string& name = item.get_ref<const std::string&>();
        if (names.contains(name) && std::find(out.begin(), out.end(), name) == out.end()) {
            out.push_back(name);
        }
    }
    return out;
}

std::optional<std::string> unlisted_placeholder(std::string_view template_text, const FieldNames& names) {
    for (std::string& name : scene_patterns::placeholder_names(template_text)) {
        if (name != "name" && !names.contains(name)) return name;
    }
    return std::nullopt;
}

bool is_scene_icon(std::string_view icon) {
    return std::find(kIcons.begin(), kIcons.end(), icon) != kIcons.end();
}

std::string scene_icon(const nlohmann::json& icon) {
    if (icon.is_string() && is_scene_icon(icon.get_ref<const std::string&>())) {
        return icon.get<std::string>();
    }
    return "Tags";
}

std::string render_scene_template(std::string_view template_text, const nlohmann::json& values) {
    // One pass fills the placeholders; the passes after it drop what a value brought in or what
    // the dropping itself joined ("{{a}b}" leaves "{b}"), so no placeholder is ever shown.
    auto pass = [](std::string_view text, const nlohmann::json* fill) {
        std::string out;
        std::size_t copied = 0;
        for (const scene_patterns::PlaceholderSpan& span : scene_patterns::placeholder_spans(text)) {
            out.append(text.substr(copied, span.begin - copied));
            if (fill != nullptr) {
                if (const std::string* value = row_text(*fill, span.name)) out.append(*value);
            }
            copied = span.end;
        }
        out.append(text.substr(copied));
        return out;
    };
    std::string out = pass(template_text, &values);
    while (!scene_patterns::placeholder_spans(out).empty()) out = pass(out, nullptr);
    return collapse_white_space(out);
}

tl::expected<SceneHeader, std::string> normalize_scene_header(const nlohmann::json& name,
                                                              const nlohmann::json& description,
                                                              const nlohmann::json& icon,
                                                              const nlohmann::json& prompt) {
    SceneHeader header;
    header.name = clean_line(name, 40);
    if (char_count(header.name) < 2) return tl::unexpected(std::string("名称要 2 到 40 个字"));
    header.prompt = clean_line(prompt, 200);
    if (char_count(header.prompt) < 2) return tl::unexpected(std::string("说明要 2 到 200 个字"));
    header.description = clean_line(description, 200);
    header.icon = scene_icon(icon);
    return header;
}

ApiResult<std::string> read_scene_prompt(const nlohmann::json& body) {
    std::string prompt;
    if (body.is_object()) {
        auto it = body.find("prompt");
        if (it != body.end() && it->is_string()) prompt = trimmed_text(it->get_ref<const std::string&>());
    }
    const std::size_t length = char_count(prompt);
    if (length < 2 || length > 200) return refuse(api_error_with_status(400, "说明要 2 到 200 个字"));
    return prompt;
}

std::string default_done_label(std::string_view text) {
    auto has = [&](std::string_view word) { return text.find(word) != std::string_view::npos; };
    if (has("缴费") || has("交费")) return "已缴费";
    if (has("还款")) return "已还款";
    if (has("完成") || has("处理")) return "已处理";
    return "完成";
}

nlohmann::ordered_json fallback_definition() {
    nlohmann::ordered_json field = {{"name", "title"}, {"type", "text"}, {"hint", "名称"}, {"label", "名称"}};
    return {{"domains", nlohmann::ordered_json::array()},
            {"keywords", nlohmann::ordered_json::array()},
            {"fields", nlohmann::ordered_json::array({field})},
            {"matterKey", nlohmann::ordered_json::array({"title"})},
            {"titleTemplate", "{title}"},
            {"nextStepTemplate", ""},
            {"dueDateField", nullptr},
            {"doneLabel", nullptr},
            {"suggestClose", nullptr},
            {"highlight", nlohmann::ordered_json::array()},
            {"reminders", nullptr}};
}

}  // namespace corvane
