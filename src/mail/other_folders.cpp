/*
 * Finds mails that have left their registered INBOX position by searching a mailbox's folders over
 * IMAP, and stores each hit through store_found_mail. The batch path and the single-mail path both
 * open a session, share one folder search, send LOGOUT and only then look at the result and store.
 * The search confirms each fetched message against the references still wanted, and notes the
 * folder of every hit in a process-wide list under a mutex, which decides the folder order of
 * later searches.
 */
#include "mail/other_folders.h"

#include <algorithm>

#include "base/logging.h"
#include "mail/imap_commands.h"
#include "mail/mail_id.h"
#include "mail/mime_parse.h"
#include "mail/sync_pass.h"
#include "base/unicode.h"

namespace corvane {

namespace {

constexpr std::size_t kRememberedFolders = 5;
constexpr const char* kOtherFoldersNoSubject = "（无主题）";

// Both sides of a comparison must pass through here: " <<Ab@X>> " and "ab@x" both give "ab@x".
// Only ASCII letters are lowered.
std::string normalise_message_id(std::string_view id) {
    std::string_view text = trim_unicode_space(id);
    while (!text.empty() && text.front() == '<') text.remove_prefix(1);
    while (!text.empty() && text.back() == '>') text.remove_suffix(1);
    return ascii_lower(text);
}

void log_skipped_folder(const std::string& folder, const Error& error) {
    log_line(fmt::format("[SYNC] 在文件夹 {} 里按 Message-ID 找邮件失败，跳过：{}", folder,
                         error.full_text()));
}

}  // namespace

// Returns a copy, so the caller can walk the list without the lock while other threads record.
// Uses find rather than [], so asking about an unknown mailbox adds no entry.
std::vector<std::string> RecentFoundFolders::of(const std::string& mailbox_id) const {
    std::lock_guard guard(lock_);
    auto found = folders_.find(mailbox_id);
    return found == folders_.end() ? std::vector<std::string>{} : found->second;
}

void RecentFoundFolders::record(const std::string& mailbox_id, const std::string& folder) {
    std::lock_guard guard(lock_);
    auto& list = folders_[mailbox_id];
    // Erased before the insert, so a known folder moves to the front instead of standing twice: A,
    // B, C becomes C, A, B when C is recorded.
    std::erase(list, folder);
    list.insert(list.begin(), folder);
    if (list.size() > kRememberedFolders) list.resize(kRememberedFolders);
}

void RecentFoundFolders::clear() {
    std::lock_guard guard(lock_);
    folders_.clear();
}

RecentFoundFolders& recent_found_folders() {
    static RecentFoundFolders folders;
    return folders;
}

bool found_mail_matches(const FetchedMessage& message, const MissingMailRef& reference) {
    auto parsed = parse_message(message.raw);
    if (!parsed || !parsed->message_id) return false;
    const std::string id = normalise_message_id(*parsed->message_id);
    if (id.empty() || id != normalise_message_id(reference.rfc_message_id)) return false;
    if (!reference.mail_id.empty()) {
        const std::string time =
            message.received_at ? format_mail_id_time(*message.received_at) : "";
        // A differing mail id does not refuse the message; the subject and sender below still
        // decide.
        if (derive_mail_id(message.raw, time) == reference.mail_id) return true;
    }
    std::string subject(trim_unicode_space(parsed->subject));
    // Only the message's side gets the placeholder; the reference's subject is compared as it was
    // given, apart from trimming.
    if (subject.empty()) subject = kOtherFoldersNoSubject;
    const std::string sender = parsed->sender ? parsed->sender->address : "";
    return subject == trim_unicode_space(reference.subject) &&
           ascii_iequals(sender, reference.sender_address);
}

Result<std::vector<FoundMail>> search_folders_by_message_id(
    ImapSession& session, const std::string& mailbox_id,
    const std::vector<MissingMailRef>& references) {
    // Positions into `references`, not copies, so FoundMail::reference still fits the caller's
    // list after entries are erased here.
    std::vector<std::size_t> wanted;
    for (std::size_t i = 0; i < references.size(); ++i) {
        if (!trim_unicode_space(references[i].rfc_message_id).empty()) wanted.push_back(i);
    }
    std::vector<FoundMail> found;
    if (wanted.empty()) return found;

    auto listed = imap_list_folders(session);
    if (!listed) return fail(std::move(listed.error()));
    // `folders` is fixed before the loop, so the record calls below affect later searches, not
    // this one.
    const auto folders = order_folders(*listed, recent_found_folders().of(mailbox_id));

    for (const std::string& folder : folders) {
        if (wanted.empty()) break;
        std::vector<std::string> ids;
        // Rebuilt for each folder, because `wanted` shrinks with every hit and found mails need no
        // further search.
        for (std::size_t i : wanted) ids.push_back(references[i].rfc_message_id);
        // The search and fetch below work on the selected folder, so selecting must come first.
        if (auto opened = imap_select_folder(session, folder); !opened) {
            log_skipped_folder(folder, opened.error());
            continue;
        }
        auto uids = imap_search_message_ids(session, ids);
        if (!uids) {
            log_skipped_folder(folder, uids.error());
            continue;
        }
        // Fetches at most 20 messages at a time, so 45 hits go as 20, 20 and 5; the min keeps the
        // last chunk inside the list.
        for (std::size_t at = 0; at < uids->size(); at += 20) {
            std::vector<std::uint32_t> chunk(
                uids->begin() + static_cast<std::ptrdiff_t>(at),
                uids->begin() + static_cast<std::ptrdiff_t>(std::min(uids->size(), at + 20)));
            auto fetched = imap_fetch_messages(session, chunk);
            if (!fetched) return fail(std::move(fetched.error()));
            for (FetchedMessage& message : *fetched) {
                // Each reference takes one message. With two references sharing a Message-ID, a
                // second copy can serve the second one; with a single reference, further copies
                // match nothing and are dropped.
                auto match = std::find_if(wanted.begin(), wanted.end(), [&](std::size_t i) {
                    return found_mail_matches(message, references[i]);
                });
                if (match == wanted.end()) continue;
                // Must precede the erase, which invalidates `match`.
                found.push_back(FoundMail{*match, folder, std::move(message)});
                wanted.erase(match);
                recent_found_folders().record(mailbox_id, folder);
            }
        }
    }
    return found;
}

Result<std::vector<bool>> recover_from_other_folders(
    const std::filesystem::path& db_path, const MailAccount& account,
    const std::vector<MissingMailRef>& references) {
    auto session =
        imap_connect(imap_connect_params(account.settings, account.email, account.password));
    if (!session) return fail(std::move(session.error()));
    auto found = search_folders_by_message_id(*session, account.id, references);
    (void)session->command("LOGOUT");
    if (!found) return fail(std::move(found.error()));

    // References that were not found keep false; a found one takes what the store reports.
    std::vector<bool> flags(references.size(), false);
    for (const FoundMail& mail : *found) {
        auto stored =
            store_found_mail(db_path, account.id, references[mail.reference], mail.message);
        if (!stored) return fail(std::move(stored.error()));
        flags[mail.reference] = *stored;
    }
    return flags;
}

Result<MailFetchOutcome> fetch_message_from_mailbox(const std::filesystem::path& db_path,
                                                    const MailAccount& account,
                                                    const MissingMailRef& reference) {
    auto numbers = parse_provider_message_id(reference.provider_message_id);
    if (!numbers) return MailFetchOutcome::not_found();
    auto session =
        imap_connect(imap_connect_params(account.settings, account.email, account.password));
    if (!session) return fail(std::move(session.error()));

    struct Found {
        FetchedMessage message;
        MailFetchOutcome outcome;
    };
    // A lambda, so that every early return inside it still passes the LOGOUT below.
    auto look = [&]() -> Result<std::optional<Found>> {
        if (!reference.missing) {
            auto validity = imap_select_folder(*session, "INBOX");
            if (!validity) return fail(std::move(validity.error()));
            // A UID means something only under its own UIDVALIDITY. If 7:42 is registered and
            // INBOX now reports 8, UID 42 may be another mail, so the folder search takes over, as
            // it does when the fetch brings back no such UID.
            if (*validity == numbers->first) {
                auto fetched = imap_fetch_messages(*session, {numbers->second});
                if (!fetched) return fail(std::move(fetched.error()));
                for (FetchedMessage& m : *fetched) {
                    if (m.uid == numbers->second) {
                        return std::optional(
                            Found{std::move(m), {MailFetchOutcome::Where::inbox, {}}});
                    }
                }
            }
        }
        auto found = search_folders_by_message_id(*session, account.id, {reference});
        if (!found) return fail(std::move(found.error()));
        if (found->empty()) return std::optional<Found>{};
        // With a single reference the list holds at most one entry, since `wanted` is empty after
        // the first hit.
        FoundMail& last = found->back();
        return std::optional(Found{std::move(last.message),
                                   {MailFetchOutcome::Where::folder, std::move(last.folder)}});
    };
    auto message = look();
    (void)session->command("LOGOUT");
    if (!message) return fail(std::move(message.error()));
    // Two layers: the Result carries a failure, while the empty optional inside means the search
    // ran and found nothing.
    if (!*message) return MailFetchOutcome::not_found();
    auto stored = store_found_mail(db_path, account.id, reference, (*message)->message);
    if (!stored) return fail(std::move(stored.error()));
    if (!*stored) return MailFetchOutcome::not_found();
    return std::move((*message)->outcome);
}

}  // namespace corvane
