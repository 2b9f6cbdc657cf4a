// The signature of a mailbox address within an organization, kept in the gateway table
// `mailbox_signatures` (one live row per organization and address): the one read, the one
// insert-or-update that copes with a concurrent insert, and the one-time move of a signature that
// an earlier version kept only in the local table `mail_signatures`.
//
// Callers clean the HTML and check the images before storing (mail/signature.h); nothing here
// changes them, except the legacy move, which cleans what it moves. Blocking: call on the
// blocking pool.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "core/app_state.h"
#include "base/database.h"
#include "gateway/request_context.h"
#include "mail/signature_block.h"
#include "mail/stored_image.h"

namespace corvane {

struct SignatureRow {
    std::string id;
    MailboxSignature signature;
};

// The live row of the context's organization for the address (trimmed, lower-cased); none when
// there is none. A failed request is the `map_gateway_error` reply.
ApiResult<std::optional<SignatureRow>> fetch_mailbox_signature(const RequestContext& context,
                                                               std::string_view email);

// A gateway row: "id", "html" and "updated_at" as text (empty when missing or not text);
// "images" as a list of StoredImage, also when it is JSON text, and empty when it is missing,
// not a list or any element does not read. Never fails.
SignatureRow signature_from_row(const nlohmann::json& row);

// Saves html and images as the signature of the address: PATCH of the live row, else POST with
// "organization_id" and "mailbox_email"; a POST refused as a duplicate (409, "23505",
// "duplicate key") reads again and updates the row another writer made. Answers the signature
// as stored, or the `map_gateway_error` reply.
ApiResult<MailboxSignature> store_mailbox_signature(const RequestContext& context,
                                                    std::string_view email, std::string_view html,
                                                    const std::vector<StoredImage>& images);

// PATCH of one live row with `body`; when the gateway returns no row, the sent html and images
// with the current time.
ApiResult<MailboxSignature> update_mailbox_signature_row(const RequestContext& context,
                                                         const nlohmann::json& body,
                                                         std::string_view row_id,
                                                         std::string_view html,
                                                         const std::vector<StoredImage>& images);

// Moves the legacy local signature of `email` (as the mirror holds it) to the gateway once the
// mirror row has been linked: uploaded when the gateway has none (cleaned, keeping only the
// images it still uses), dropped when it has one; the local row is then deleted. Failures are
// logged as "[MAILBOX] 本机邮箱 … 的备注、签名没传上去：…" and leave the local row in place.
void move_local_signature(const AppState& state, Db& db, std::string_view email);

// Reads the signature of the sending mailbox's address and builds its block. A signature that
// cannot be read is logged ("[signature] 读取签名失败，本封不带签名：…") and left out: it never
// fails a send. Blocking (one gateway read): call on the blocking pool.
std::optional<SignatureBlock> build_signature_block(const AppState& state, std::string_view email);

}  // namespace corvane
