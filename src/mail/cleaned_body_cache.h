// The cleaned HTML of large received bodies, kept in the local table `email_clean_bodies` so
// that opening such a mail again reads the cleaner's output instead of parsing the body again
// (for a newsletter of a megabyte the HTML5 parse is most of the open).
//
// A row belongs to one mail and one cleaner version: a row of another version is never answered
// (and the next keep replaces it), the row goes with its mail (a foreign-key cascade, so also with
// the mailbox) and with the mail's content (`purge_local_email_content`), and follows the mail's
// id when a remap renames it. The table holds at most `kCleanedBodyCacheBytes` of HTML: a keep
// that goes over drops the least recently used rows first. Everything here is only a cache: a
// failed read or keep costs one slower open, never a wrong one.
//
// The functions block on the connection they are given; any thread may call them on its own
// connection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/database.h"
#include "base/error.h"
#include "base/time_text.h"

namespace corvane {

// Bodies of more than this many bytes of HTML are kept; smaller ones clean in a few milliseconds.
inline constexpr std::size_t kCleanedBodyCacheFloor = 64 * 1024;
// The most cleaned HTML the table holds, all rows together.
inline constexpr std::int64_t kCleanedBodyCacheBytes = 64ll << 20;
// A cleaned body beyond this is not kept: it would push out a quarter of the table on its own.
inline constexpr std::size_t kCleanedBodyMaxBytes = 16u << 20;
// A row read is marked used at most this often, so that a mail read many times is one write.
inline constexpr std::int64_t kCleanedBodyTouchSeconds = 3600;

// The kept HTML of mail `id` cleaned by cleaner version `cleaner_version`, or none (no row, or a
// row of another version). A row answered whose use mark is `kCleanedBodyTouchSeconds` older than
// `now` is marked used at `now`, without waiting for another writer (a busy database skips the
// mark). Errors: SQLite's message for the read.
Result<std::optional<std::string>> read_cleaned_body(Db& db, const std::string& id,
                                                     int cleaner_version, SysTime now);

// Keeps `html` as the cleaned body of mail `id` by cleaner version `cleaner_version` (replacing
// any row of the mail), used at `now`, then drops the least recently used rows of other mails
// until the table holds at most `cap_bytes`. Does nothing for HTML above `kCleanedBodyMaxBytes`
// or a mail without a row. Waits at most a moment for another writer (opening a mail does not
// queue behind a sync batch for its cache) and commits without waiting for the disk (a crash may
// lose a kept row, never a mail); the connection's busy time-out and synchronous setting are put
// back after. Errors: SQLite's message (the keep is then rolled back whole).
Result<> keep_cleaned_body(Db& db, const std::string& id, int cleaner_version,
                           std::string_view html, SysTime now,
                           std::int64_t cap_bytes = kCleanedBodyCacheBytes);

// Drops the kept body of mail `id`; none is no error.
Result<> drop_cleaned_body(Db& db, const std::string& id);

}  // namespace corvane
