// A local store the size of a few years of mail, for the scale benchmarks: messages written
// through the sync's own store path (`store_fetched_messages`) into a migrated quillnest.db, and
// the gateway rows that go with them, so the inbox routes answer from both sides as in real use.
//
// The messages are varied and made from the index alone, so the same count always gives the
// same mails: plain notes in English and Chinese, replies quoting the mail before them, HTML
// newsletters (a few of them 1 MB), mails with one attachment of 20 KB to 600 KB, and the
// project's fixture corpus (tests/fixtures/mail*) with a fresh Message-ID each. They are spread
// over five mailboxes of one team and two years, each mailbox numbering its own UIDs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/database.h"
#include "mail/fetched_message.h"

namespace corvane::bench_support {

inline constexpr const char* kStoreOrganization = "7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
inline constexpr const char* kStoreTeam = "9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f";
inline constexpr int kStoreMailboxes = 5;
inline constexpr std::uint32_t kStoreUidValidity = 7;

// The mailbox id and address of mailbox `n` (0 ≤ n < kStoreMailboxes).
std::string store_mailbox_id(int n);
std::string store_mailbox_address(int n);

// Message `index` of a store of `count` as IMAP would deliver it (uid not yet set); `count`
// spreads the received times over the two years.
FetchedMessage store_message(int index, int count);

struct StoreFigures {
    std::int64_t mails = 0;
    std::int64_t raw_bytes = 0;   // the sources as fetched
    std::int64_t file_bytes = 0;  // the database file after a checkpoint
    double seconds = 0;           // writing the mails, commits included
};

// Adds the five mailboxes (of the team above, connected, synced just now) and `count` mails to
// the migrated database at `path`, in transactions of 500 as the sync pass commits them. Every
// mail gets a gateway id, as a registered mail has. Aborts the process on a failure: a
// benchmark without its store measures nothing.
StoreFigures fill_mail_store(const std::filesystem::path& path, int count);

// A migrated database with `count` mails at `folder`/quillnest.db, built once and kept: when
// the folder already holds a store of that count, it is used as it is (building 100,000 takes
// minutes).
std::filesystem::path built_mail_store(const std::filesystem::path& folder, int count);

// The store the scale benchmarks share, built once per process: CORVANE_SCALE_MAILS mails
// (default 100,000) in CORVANE_SCALE_DIR when set (kept between runs), else in a temporary
// folder removed at exit.
int scale_store_size();
const std::filesystem::path& scale_store();

// The gateway rows of every stored mail, read back from the store: "email_messages" rows of the
// team (with labels) and "inbox_feed_rows" with a spread of display states, oldest first.
struct GatewayRows {
    std::vector<nlohmann::json> mails;
    std::vector<nlohmann::json> feed;
};
GatewayRows store_gateway_rows(const std::filesystem::path& path);

}  // namespace corvane::bench_support
