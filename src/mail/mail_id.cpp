#include "mail/mail_id.h"

#include <openssl/evp.h>

#include <array>
#include <optional>

#include "base/error.h"

namespace corvane {

namespace {

bool is_header_space(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

char ascii_lower_byte(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool name_equals(std::string_view raw_name, std::string_view lower_name) {
    if (raw_name.size() != lower_name.size()) return false;
    for (std::size_t i = 0; i < raw_name.size(); ++i) {
        if (ascii_lower_byte(raw_name[i]) != lower_name[i]) return false;
    }
    return true;
}

std::string_view trim_header_space(std::string_view s) {
    while (!s.empty() && is_header_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_header_space(s.back())) s.remove_suffix(1);
    return s;
}

// The first value of each of the four fields that make up the identity. Only these are kept:
// the values of every other field are skipped, not copied.
struct IdentityFields {
    std::optional<std::string> message_id;
    std::optional<std::string> to;
    std::optional<std::string> delivered_to;
    std::optional<std::string> from;
};

IdentityFields read_identity_fields(std::string_view raw) {
    IdentityFields fields;
    // Where continuation lines go: the value of the field last accepted when it is one we keep;
    // null after a field we skip and after an ignored line, whose continuations are dropped too.
    std::string* current = nullptr;

    std::size_t pos = 0;
    while (pos <= raw.size()) {
        std::size_t end = raw.find('\n', pos);
        if (end == std::string_view::npos) end = raw.size();
        std::string_view line = raw.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;  // end of the header block

        const char first = line.front();
        if (first == '\t' || first == ' ') {
            if (current) current->append(line);
            continue;
        }
        const std::size_t colon = line.find(':', first == ':' ? 0 : 1);
        current = nullptr;
        if (colon == std::string_view::npos) continue;
        const std::string_view name = trim_header_space(line.substr(0, colon));
        const std::string_view value = line.substr(colon + 1);
        std::optional<std::string>* slot = nullptr;
        if (name_equals(name, "message-id")) {
            slot = &fields.message_id;
        } else if (name_equals(name, "to")) {
            slot = &fields.to;
        } else if (name_equals(name, "delivered-to")) {
            slot = &fields.delivered_to;
        } else if (name_equals(name, "from")) {
            slot = &fields.from;
        }
        if (slot && !slot->has_value()) {
            slot->emplace(value);
            current = &**slot;
        }
    }
    return fields;
}

std::string id_part(const std::optional<std::string>& value) {
    if (!value) return {};
    std::string cleaned;
    cleaned.reserve(value->size());
    for (char c : *value) {
        if (!is_header_space(c)) cleaned += c;
    }
    const std::size_t open = cleaned.find('<');
    if (open != std::string::npos && open + 1 < cleaned.size()) {
        const std::size_t close = cleaned.find('>', open + 1);
        if (close != std::string::npos) cleaned = cleaned.substr(open + 1, close - open - 1);
    }
    for (char& c : cleaned) c = ascii_lower_byte(c);
    return cleaned;
}

// Runs of header white space become one blank; leading and trailing runs vanish.
std::string collapse_space(const std::optional<std::string>& value) {
    std::string out;
    if (!value) return out;
    out.reserve(value->size());
    bool pending_blank = false;
    for (char c : *value) {
        if (is_header_space(c)) {
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out += c;
    }
    return out;
}

// SHA-256 looked up once: by its legacy name OpenSSL looks the algorithm up in its provider on
// every digest, which cost more than hashing a mail's identity.
const EVP_MD* sha256_algorithm() {
    static const EVP_MD* const fetched = EVP_MD_fetch(nullptr, "SHA256", nullptr);  // kept
    return fetched != nullptr ? fetched : EVP_sha256();
}

}  // namespace

std::string derive_mail_id(std::string_view raw, std::string_view delivery_time) {
    const IdentityFields fields = read_identity_fields(raw);
    // A present but empty To still wins over Delivered-To.
    const std::optional<std::string>& recipients = fields.to ? fields.to : fields.delivered_to;

    std::string hashed = "corvane:v2:id:";
    hashed += id_part(fields.message_id);
    hashed += '\n';
    hashed += collapse_space(recipients);
    hashed += '\n';
    hashed += collapse_space(fields.from);
    hashed += '\n';
    hashed += delivery_time;

    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int digest_size = 0;
    if (EVP_Digest(hashed.data(), hashed.size(), digest.data(), &digest_size, sha256_algorithm(),
                   nullptr) != 1) {
        throw Panic("SHA-256 不可用");
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(std::size_t(digest_size) * 2);
    for (unsigned int i = 0; i < digest_size; ++i) {
        hex += digits[digest[i] >> 4];
        hex += digits[digest[i] & 0x0f];
    }
    return hex;
}

std::string format_mail_id_time(SysTime t) { return format_rfc3339_seconds(t); }

}  // namespace corvane
