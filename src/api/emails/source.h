// A mail's content as every feature reads it: the local `email_messages` row with its raw source
// and bodies. When the row is missing here (synced on another desktop, a new database, or stored
// under another id), `load_email_source` takes the mail's gateway row, renames the local row that
// holds the same message, or fetches the message again from its mailbox and stores it, marking
// on the gateway row that the mail left INBOX (`mailbox_missing_at`) or is gone from every folder
// (`mailbox_gone_at`). Features call it first, read the local row only when it succeeded, and
// pass its error reply on unchanged.
//
// Everything here blocks (database, gateway, IMAP): call it on the blocking pool or a round's
// thread. No two of its database connections are open at once and it takes no lock: two loads
// of one missing mail may both fetch it, and the second store meets the first's row.
#pragma once

#include <string>
#include <string_view>

#include "base/api_result.h"
#include "api/http.h"
#include "core/app_state.h"
#include "mail/sanitize_html.h"

namespace corvane {

// Success when a local row with this id exists afterwards; the local fast path (a row that is
// there and not purged) needs no session, gateway or network. Answers: 410 "这封邮件的内容已清除"
// for a purged row (for good); 404 "邮件不存在" for an id that is not a UUID (before any gateway
// request) or that names no gateway row of the active space; 410 with code "mailbox_gone" when
// the mail is in no folder; 410 "这封邮件没有邮箱里的编号，取不到正文" for a provider message id that
// does not read; `get_mail_account`'s refusal; 502 "连不上邮箱服务器，暂时取不到这封邮件的正文" when
// the fetch fails (no mark written then); the request context's refusal; 500 for the database.
// Its own texts are in `lang` ("en" for the English page, anything else Chinese); the texts above
// are the Chinese ones.
ApiResult<> load_email_source(const AppState& state, const std::string& id,
                              std::string_view lang = "zh");

// GET and POST emails/{id}/body (a request body is ignored): {"body": the normalised plain text
// ("" when none), "html": the cleaned HTML with inline images as data URLs, or null}. The raw
// source is parsed only when the HTML mentions "cid:". The cleaned HTML of a body above
// `kCleanedBodyCacheFloor` is kept (`mail/cleaned_body_cache.h`) and answered from there while the
// cleaner's version is the same; it is written on the state's blocking pool behind the answer
// (before it when the state has no pool). 404 "邮件不存在或已被删除" when the row is
// gone after the load; `load_email_source`'s refusals unchanged. Texts in `lang`, as there.
ApiReply get_email_body(const AppState& state, const std::string& id, std::string_view lang = "zh");

// Whether the content can still be had: true without looking when the mail is not gone from its
// mailbox (it can be fetched again), else only while an unpurged local row exists. A purged row
// is never available. Never fails: every problem reads as false.
bool email_content_available(const AppState& state, const std::string& id,
                             bool gone_from_mailbox);

// Content-ID to data URL of every image part with a Content-ID; empty when the source does not
// parse. A later part with the same Content-ID replaces an earlier one.
InlineImageMap inline_image_data_urls(std::string_view raw);

}  // namespace corvane
