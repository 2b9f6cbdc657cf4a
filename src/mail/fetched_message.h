// One message as an IMAP FETCH delivered it, before anything reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/time_text.h"

namespace corvane {

struct FetchedMessage {
    std::string raw;  // the RFC 822 source, bytes exactly as fetched
    std::uint32_t uid = 0;
    std::optional<SysTime> received_at;  // INTERNALDATE, when the server sent one
    bool seen = false;                   // FLAGS held \Seen
};

}  // namespace corvane
