// The folder and message commands run on an open session: open a folder read-only, search UIDs
// (all, above a cursor, since a day, by Message-ID), fetch whole messages or their received
// times, and list the folders in the order worth searching.
//
// Each call blocks until the server answered, works on the folder last opened with
// `imap_select_folder`, and fails with its own message and the client's error as cause; the
// session stays usable after an error. UID lists come back ascending without duplicates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "mail/fetched_message.h"
#include "mail/imap_session.h"
#include "base/time_text.h"

namespace corvane {

// Lower ranks are searched first.
enum class FolderKind { inbox = 0, all = 1, trash = 2, junk = 3, other = 4, sent_or_drafts = 5 };

// EXAMINE; returns UIDVALIDITY, 0 when the server reports none. "打不开文件夹 {}".
Result<std::uint32_t> imap_select_folder(ImapSession& session, const std::string& folder);

// UID SEARCH ALL. "列出邮件失败".
Result<std::vector<std::uint32_t>> imap_list_all_uids(ImapSession& session);

// last_uid > 0: the UIDs above it (UID SEARCH UID n:*, "查新邮件失败"), without the limit.
// last_uid = 0: the `limit` highest of UID SEARCH ALL ("列出邮件失败").
Result<std::vector<std::uint32_t>> imap_search_new_uids(ImapSession& session,
                                                        std::uint32_t last_uid, std::size_t limit);

// UID SEARCH SINCE the UTC day before `start`. "按日期列出邮件失败".
Result<std::vector<std::uint32_t>> imap_search_since(ImapSession& session, SysTime start);

// One UID SEARCH per group of 10 ids (an OR chain of HEADER Message-ID keys); blank ids and ids
// holding CR or LF are skipped. "按 Message-ID 找邮件失败".
Result<std::vector<std::uint32_t>> imap_search_message_ids(ImapSession& session,
                                                           const std::vector<std::string>& ids);

// UID SEARCH UID of `uids` (callers bound the list): those of them the folder still holds.
// Nothing is sent for an empty list. "查邮件还在不在失败".
Result<std::vector<std::uint32_t>> imap_search_uid_set(ImapSession& session,
                                                       const std::vector<std::uint32_t>& uids);

// One UID FETCH of (UID FLAGS INTERNALDATE BODY.PEEK[]) for all `uids` (callers bound the list);
// nothing is sent for an empty list. Items lacking a UID or a body are left out; the server's
// order is kept. Never marks a message as read. "下载邮件失败".
Result<std::vector<FetchedMessage>> imap_fetch_messages(ImapSession& session,
                                                        const std::vector<std::uint32_t>& uids);

// The two halves of `imap_fetch_messages`, so that a caller can have the server send the next
// batch while it works on the last one: the first sends the command and returns its tag, the
// second reads to that tag's response. No other command may be sent in between. "下载邮件失败".
Result<std::string> imap_send_fetch(ImapSession& session, const std::vector<std::uint32_t>& uids);
Result<std::vector<FetchedMessage>> imap_finish_fetch(ImapSession& session, const std::string& tag);

// One UID FETCH (UID INTERNALDATE) per group of 500. "查邮件收到时间失败".
Result<std::vector<std::pair<std::uint32_t, SysTime>>> imap_fetch_received_times(
    ImapSession& session, const std::vector<std::uint32_t>& uids);

// LIST "" "*", classified and ranked (INBOX first, always present; with an \All folder only
// INBOX, \All, trash and junk remain). "列出文件夹失败".
Result<std::vector<std::string>> imap_list_folders(ImapSession& session);

// INBOX (any case) first, then the names found in `preferred` in its order, then the rest.
std::vector<std::string> order_folders(const std::vector<std::string>& folders,
                                       const std::vector<std::string>& preferred);

// The rank of a listed folder; nothing for one that cannot be selected.
std::optional<FolderKind> classify_folder(std::string_view name,
                                          const std::vector<std::string>& attributes);

// "17-Jul-1996 02:44:25 -0700" (day may be one digit or blank-padded) in UTC.
std::optional<SysTime> parse_internal_date(std::string_view text);

// The SINCE key's date: the UTC day of `start` minus 86400 s as "%d-%b-%Y" ("28-Feb-2026").
std::string imap_since_date(SysTime start);

}  // namespace corvane
