#include "api/user_scenes/normal_forms.h"

#include <openssl/evp.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/json_dump.h"
#include "base/json_record.h"

namespace corvane {

namespace {

using Digest = std::array<unsigned char, 32>;

struct DigestHash {
    std::size_t operator()(const Digest& digest) const noexcept {
        std::size_t out = 0;
        std::memcpy(&out, digest.data(), sizeof out);
        return out;
    }
};


// Each value as its type, then its length where it has one, then its content: no two different
// values give the same bytes, whatever their texts hold.
void encode(std::string& out, const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null: put_content_tag(out, 'n'); return;
        case Type::boolean: put_content_tag(out, value.get<bool>() ? 't' : 'f'); return;
        case Type::number_integer:
            put_content_tag(out, 'i');
            put_content_u64(out, static_cast<std::uint64_t>(value.get<std::int64_t>()));
            return;
        case Type::number_unsigned:
            put_content_tag(out, 'u');
            put_content_u64(out, value.get<std::uint64_t>());
            return;
        case Type::number_float: {
            put_content_tag(out, 'd');
            const double number = value.get<double>();
            std::uint64_t bits = 0;
            std::memcpy(&bits, &number, sizeof bits);
            put_content_u64(out, bits);
            return;
        }
        case Type::string:
            put_content_tag(out, 's');
            put_content_text(out, value.get_ref<const std::string&>());
            return;
        case Type::binary: {
            const auto& bytes = value.get_binary();
            put_content_tag(out, 'b');
            put_content_u64(out, bytes.has_subtype() ? bytes.subtype() + 1 : 0);
            put_content_text(out, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            return;
        }
        case Type::array:
            put_content_tag(out, 'a');
            put_content_u64(out, value.size());
            for (const auto& item : value) encode(out, item);
            return;
        case Type::object:
            put_content_tag(out, 'o');
            put_content_u64(out, value.size());
            for (auto it = value.begin(); it != value.end(); ++it) {
                put_content_text(out, it.key());
                encode(out, it.value());
            }
            return;
        case Type::discarded: put_content_tag(out, 'x'); return;
    }
}

// SHA-256 looked up once: by its legacy name OpenSSL looks it up in its provider on every digest,
// and a list takes one per shown definition.
const EVP_MD* sha256_algorithm() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);  // kept
    return fetched != nullptr ? fetched : EVP_sha256();
}

Digest content_digest(std::string_view reader, const nlohmann::json& value) {
    // One buffer per thread: a full-size definition encodes to some tens of kilobytes, read
    // hundreds of times per list.
    thread_local std::string bytes;
    bytes.clear();
    put_content_text(bytes, reader);
    encode(bytes, value);
    Digest digest{};
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, sha256_algorithm(), nullptr) != 1 ||
        size != digest.size())
        throw Panic("SHA-256 is not available");
    if (bytes.capacity() > (1u << 20)) std::string().swap(bytes);
    return digest;
}

// The key of a content known by its encoding (`kept_text_twice`): never that of a value, whose
// bytes start with the reader's own name.
Digest encoded_content_digest(std::string_view reader, std::string_view content) {
    std::string name;
    put_content_text(name, std::string(reader) + ", written");
    // The content is digested where it is: a list digests some 6 MB of it.
    thread_local const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                                      &EVP_MD_CTX_free);
    Digest digest{};
    unsigned int size = 0;
    if (context == nullptr || EVP_DigestInit_ex(context.get(), sha256_algorithm(), nullptr) != 1 ||
        EVP_DigestUpdate(context.get(), name.data(), name.size()) != 1 ||
        EVP_DigestUpdate(context.get(), content.data(), content.size()) != 1 ||
        EVP_DigestFinal_ex(context.get(), digest.data(), &size) != 1 || size != digest.size())
        throw Panic("SHA-256 is not available");
    return digest;
}

// What a normal form holds in memory, roughly: a node per value, the texts, the keys.
std::size_t estimated_bytes(const nlohmann::ordered_json& value) {
    constexpr std::size_t kNode = 48;
    std::size_t total = kNode;
    if (value.is_string()) {
        total += value.get_ref<const std::string&>().size();
    } else if (value.is_array()) {
        for (const auto& item : value) total += estimated_bytes(item);
    } else if (value.is_object()) {
        for (auto it = value.begin(); it != value.end(); ++it)
            total += kNode + it.key().size() + estimated_bytes(it.value());
    }
    return total;
}

// One reading of a content: the value itself, put in the reader's key order (what almost every
// stored definition reads as, since the program stores normal forms: nothing but the key is kept),
// or a tree of its own.
struct Form {
    bool known = false;
    bool is_value = false;
    std::shared_ptr<const nlohmann::ordered_json> tree;
};

// The readings kept for one content: the first, and once asked for, the second; or, for a
// content known by its encoding, the text of the second.
struct Readings {
    Form once;
    Form twice;
    std::shared_ptr<const KeptText> text;
};

std::size_t weight_of(const Readings& readings) {
    std::size_t weight = 160;
    if (readings.text) weight += 64 + readings.text->text.capacity();
    if (readings.once.tree) weight += estimated_bytes(*readings.once.tree);
    if (readings.twice.tree && readings.twice.tree != readings.once.tree)
        weight += estimated_bytes(*readings.twice.tree);
    return weight;
}

class NormalFormStore {
public:
    Readings find(const Digest& key) {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(key);
        if (it == entries_.end()) return {};
        order_.splice(order_.begin(), order_, it->second.place);
        return it->second.readings;
    }

    // Keeps `readings` for the content, over what was kept (another thread may have read the
    // same content meanwhile; its readings are equal).
    void keep(const Digest& key, const Readings& readings) {
        const std::size_t weight = weight_of(readings);
        std::lock_guard lock(mutex_);
        if (weight > kNormalFormStoreBytes / 4) return;  // one huge definition never empties the store
        if (auto it = entries_.find(key); it != entries_.end()) {
            bytes_ += weight;
            bytes_ -= it->second.weight;
            it->second.readings = readings;
            it->second.weight = weight;
        } else {
            order_.push_front(key);
            entries_.emplace(key, Entry{readings, weight, order_.begin()});
            bytes_ += weight;
        }
        while (bytes_ > kNormalFormStoreBytes && !order_.empty()) {
            auto last = entries_.find(order_.back());
            bytes_ -= last->second.weight;
            entries_.erase(last);
            order_.pop_back();
        }
    }

    NormalFormStoreFigures figures() {
        std::lock_guard lock(mutex_);
        return {entries_.size(), bytes_, reads.load()};
    }

    std::atomic<std::size_t> reads{0};

private:
    struct Entry {
        Readings readings;
        std::size_t weight;
        std::list<Digest>::iterator place;
    };
    std::mutex mutex_;
    std::list<Digest> order_;  // most recently used first
    std::unordered_map<Digest, Entry, DigestHash> entries_;
    std::size_t bytes_ = 0;
};

// Never destroyed: a request still reading a definition on a worker when the program quits uses
// the store after the program's static objects have gone.
NormalFormStore& store() {
    static auto* instance = new NormalFormStore();
    return *instance;
}

// `reading.read(value)`, counted.
nlohmann::ordered_json read_now(const DefinitionReading& reading, const nlohmann::json& value) {
    store().reads.fetch_add(1, std::memory_order_relaxed);
    return reading.read(value);
}

// The form to keep for `result`, the reading of the content `key` of `value`: the value itself
// when the result holds exactly the value (same types, same texts, the reader's order), else the
// result's tree.
Form form_of(const DefinitionReading& reading, const Digest& key, const nlohmann::json& value,
             std::shared_ptr<const nlohmann::ordered_json> result) {
    const bool same = content_digest(reading.name, nlohmann::json(*result)) == key &&
                      reading.in_order(value) == *result;
    if (same) return {true, true, nullptr};
    return {true, false, std::move(result)};
}

nlohmann::ordered_json shown(const DefinitionReading& reading, const Form& form,
                             const nlohmann::json& value) {
    return form.is_value ? reading.in_order(value) : *form.tree;
}

}  // namespace

nlohmann::ordered_json kept_reading(const DefinitionReading& reading, const nlohmann::json& value) {
    const Digest key = content_digest(reading.name, value);
    Readings readings = store().find(key);
    if (readings.once.known) return shown(reading, readings.once, value);
    auto once = std::make_shared<const nlohmann::ordered_json>(read_now(reading, value));
    readings.once = form_of(reading, key, value, once);
    store().keep(key, readings);
    return *once;
}

namespace {

// `kept_form_twice`; without `keep`, a reading not kept before is not kept now either.
KeptForm form_twice(const DefinitionReading& reading, const nlohmann::json& value, bool keep) {
    const Digest key = content_digest(reading.name, value);
    Readings readings = store().find(key);
    auto kept = [&](const Form& form) {
        return form.is_value ? KeptForm{&value, nullptr} : KeptForm{nullptr, form.tree};
    };
    if (readings.twice.known) return kept(readings.twice);
    std::shared_ptr<const nlohmann::ordered_json> once;
    if (!readings.once.known) {
        once = std::make_shared<const nlohmann::ordered_json>(read_now(reading, value));
        readings.once = form_of(reading, key, value, once);
    } else {
        once = readings.once.is_value
                   ? std::make_shared<const nlohmann::ordered_json>(reading.in_order(value))
                   : readings.once.tree;
    }
    auto twice = std::make_shared<const nlohmann::ordered_json>(read_now(reading, nlohmann::json(*once)));
    if (*twice == *once && readings.once.tree) twice = readings.once.tree;  // one tree for both
    readings.twice = form_of(reading, key, value, twice);
    if (keep) store().keep(key, readings);
    return KeptForm{nullptr, std::move(twice)};
}

}  // namespace

KeptForm kept_form_twice(const DefinitionReading& reading, const nlohmann::json& value) {
    return form_twice(reading, value, true);
}

nlohmann::ordered_json kept_reading_twice(const DefinitionReading& reading, const nlohmann::json& value) {
    const KeptForm form = kept_form_twice(reading, value);
    return form.value != nullptr ? reading.in_order(*form.value) : *form.tree;
}

void append_kept_form(std::string& out, const DefinitionReading& reading, const KeptForm& form) {
    if (form.value == nullptr) {
        append_json_compact(out, *form.tree);
    } else if (reading.write_in_order) {
        reading.write_in_order(out, *form.value);
    } else {
        append_json_compact(out, reading.in_order(*form.value));
    }
}

std::shared_ptr<const KeptText> kept_text_twice(const DefinitionReading& reading, std::string_view content,
                                                const std::function<nlohmann::json()>& build,
                                                const std::function<bool(const KeptForm&)>& fact) {
    const Digest key = encoded_content_digest(reading.name, content);
    Readings readings = store().find(key);
    if (readings.text) return readings.text;
    const nlohmann::json value = build();
    // The text is kept in place of the readings: a list at its caps keeps some 6 MB of texts,
    // where the trees of its definitions' readings took 16 MB.
    const KeptForm form = form_twice(reading, value, false);
    auto kept = std::make_shared<KeptText>();
    append_kept_form(kept->text, reading, form);
    kept->text.shrink_to_fit();
    kept->fact = fact(form);
    readings.text = kept;
    store().keep(key, readings);
    return kept;
}

NormalFormStoreFigures normal_form_store_figures() { return store().figures(); }

}  // namespace corvane
