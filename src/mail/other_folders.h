// Finding mails the gateway knows that no longer stand in INBOX under their registered UID
// (moved to another folder elsewhere, renumbered, or deleted for good): search every folder by
// Message-ID, and store what is found as the INBOX row of the gateway's id at the registered
// numbers. Each operation opens a session of its own and ends it with LOGOUT.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "mail/account_registry.h"
#include "mail/fetched_message.h"
#include "mail/imap_session.h"

namespace corvane {

// A mail as a gateway `email_messages` row describes it; absent texts are empty.
struct MissingMailRef {
    std::string id;                   // the gateway row id, also the local id once registered
    std::string provider_message_id;  // "UIDVALIDITY:UID" of INBOX when registered
    std::string rfc_message_id;
    std::string mail_id;  // the stable mail id; may be empty
    std::string subject;
    std::string sender_address;
    bool missing = false;  // the row's `mailbox_missing_at` is set
};

struct FoundMail {
    std::size_t reference = 0;  // position in the caller's list
    std::string folder;
    FetchedMessage message;
};

// Mailbox id to the folders where its missing mails were last found, most recent first, at
// most 5. Memory only, process-wide.
class RecentFoundFolders {
public:
    std::vector<std::string> of(const std::string& mailbox_id) const;
    void record(const std::string& mailbox_id, const std::string& folder);
    void clear();

private:
    mutable std::mutex lock_;
    std::map<std::string, std::vector<std::string>> folders_;  // guarded by lock_
};

RecentFoundFolders& recent_found_folders();

// Whether `message` is the mail `reference` describes: equal normalised Message-IDs, then an
// equal stable mail id, or else an equal trimmed subject ("（无主题）" for an empty one) and a
// sender address equal without regard to ASCII case.
bool found_mail_matches(const FetchedMessage& message, const MissingMailRef& reference);

// Searches INBOX, then the remembered folders, then the rest, for the references with a
// Message-ID; each fetched message goes to the first remaining reference it matches. A folder
// that cannot be opened or searched is logged and skipped; a failed listing or fetch is the error.
Result<std::vector<FoundMail>> search_folders_by_message_id(
    ImapSession& session, const std::string& mailbox_id,
    const std::vector<MissingMailRef>& references);

// One flag per reference: true when a local row with its id exists afterwards.
Result<std::vector<bool>> recover_from_other_folders(const std::filesystem::path& db_path,
                                                     const MailAccount& account,
                                                     const std::vector<MissingMailRef>& references);

// Where a mail fetched again from its mailbox was found. In the first two cases the message is
// stored locally under the reference's id.
struct MailFetchOutcome {
    enum class Where { inbox, folder, not_found };
    Where where = Where::not_found;
    std::string folder;  // `folder` only: the folder the search found it in (may be "INBOX")

    static MailFetchOutcome not_found() { return {}; }
};

// One mail fetched again: from INBOX at its registered UID when the folder was not renumbered
// and the mail is not known to be missing, else through the folder search; stored locally on
// the way. Not found when it is nowhere, when its numbers do not read (no connection is made
// then) or when no local row with its id exists after the store. Fetches with BODY.PEEK, so the
// server's \Seen flags stay as they were. Errors: connecting, logging in, selecting, searching,
// fetching or storing.
Result<MailFetchOutcome> fetch_message_from_mailbox(const std::filesystem::path& db_path,
                                                    const MailAccount& account,
                                                    const MissingMailRef& reference);

}  // namespace corvane
