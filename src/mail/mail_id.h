// The stable mail id: one name for one received message on every device and in both stores,
// whatever local row id or IMAP UID the message has. It is the lower-case hex SHA-256 of
// "corvane:v2:id:", the message's header identity (Message-ID, recipients, sender) and its
// delivery time. Pure functions of their arguments: no I/O, no locale, no failure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "base/time_text.h"

namespace corvane {

// `raw` is the complete RFC 822 source exactly as fetched; only its header block (up to the first
// empty line) is read, so the cost does not grow with the body. `delivery_time` is the text of
// `format_mail_id_time` of the delivery instant (IMAP INTERNALDATE, or the stored received time),
// or empty when there is none. Result: exactly 64 lower-case hexadecimal digits.
std::string derive_mail_id(std::string_view raw, std::string_view delivery_time);

// The instant in UTC as "%Y-%m-%dT%H:%M:%SZ": whole seconds (any fraction dropped), "Z" suffix.
std::string format_mail_id_time(SysTime t);

}  // namespace corvane
