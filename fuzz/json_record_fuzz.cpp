// Reads arbitrary text as each record that arrives as outside text: the shell cache's account,
// the opened password candidates, the e-mail state request bodies, the page-cache entry and a
// signature image, a mailbox's server settings and the connect request body. Beyond "no crash, no sanitizer report", it checks that a record read from
// text also reads from the parsed value (text reading is the stricter of the two) and that a
// written entry reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/emails/email_state_bodies.h"
#include "api/mailboxes/connect_body.h"
#include "api/attachment_passwords/password_candidates.h"
#include "api/shell/shell_records.h"
#include "base/json_record.h"
#include "mail/server_settings.h"
#include "mail/stored_image.h"
#include "app/page_cache_entry.h"

namespace {

using namespace corvane;

template <class T>
void read_both_ways(std::string_view text, const JsonText* parsed) {
    auto from_text = read_json_text<T>(text);
    if (from_text && parsed != nullptr && !read_json<T>(parsed->value)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto parsed = parse_json_text(text);
    const JsonText* value = parsed ? &*parsed : nullptr;

    read_both_ways<Account>(text, value);
    read_both_ways<Candidates>(text, value);
    read_both_ways<ReadBody>(text, value);
    read_both_ways<BatchBody>(text, value);
    read_both_ways<RestoreBody>(text, value);
    read_both_ways<StateBody>(text, value);
    read_both_ways<StoredImage>(text, value);
    read_both_ways<Entry>(text, value);
    read_both_ways<ConnectBody>(text, value);
    read_both_ways<ServerSettings>(text, value);

    if (auto settings = read_json_text<ServerSettings>(text)) {
        auto back = read_json_text<ServerSettings>(serialize_server_settings(*settings).dump());
        if (!back || !(*back == *settings)) std::abort();
    }

    if (auto entry = read_json_text<Entry>(text)) {
        auto back = read_json_text<Entry>(entry_json(*entry).dump());
        if (!back || back->path != entry->path || back->group != entry->group ||
            back->status != entry->status || back->content_type != entry->content_type ||
            back->body != entry->body || back->at != entry->at)
            std::abort();
    }
    return 0;
}
