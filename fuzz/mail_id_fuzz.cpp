// Feeds arbitrary bytes as a raw message to the stable mail id. Beyond "no crash", it checks the
// id's form and that the body after the header block never changes the id.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mail/mail_id.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view raw(reinterpret_cast<const char*>(data), size);
    const std::string id = corvane::derive_mail_id(raw, "2025-01-02T03:04:05Z");
    if (id.size() != 64) std::abort();
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) std::abort();

    // Once a header block has ended (an empty line), what follows is body and cannot matter.
    if (raw.find("\n\n") != std::string_view::npos || raw.find("\n\r\n") != std::string_view::npos) {
        std::string longer(raw);
        longer += "\nTo: someone-else@example.com\n";
        if (corvane::derive_mail_id(longer, "2025-01-02T03:04:05Z") != id) std::abort();
    }
    return 0;
}
