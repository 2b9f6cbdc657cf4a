// The signature editor's requests for one mailbox: reading its signature (anyone in the space),
// saving its HTML and uploading one image into it (team admins only). The mailbox id of the path
// goes through `find_team_mailbox`; the HTML is cleaned and its images checked before anything is
// stored, and a save that changes something writes one audit record. Handlers run on the
// blocking pool.
#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/api_result.h"
#include "api/http.h"
#include "api/mailbox_access/signature_store.h"
#include "core/app_state.h"
#include "gateway/request_context.h"

namespace corvane {

inline constexpr std::size_t kMaxSignatureInputChars = 100000;
inline constexpr std::size_t kMaxSignatureCleanChars = 20000;
inline constexpr std::size_t kMaxSignatureUploadBytes = 5242880;
inline constexpr std::size_t kSignatureAuditTextChars = 2000;

// GET "mailboxes/{id}/signature": the signature object, "canEdit" for team admins.
ApiReply get_mailbox_signature(const AppState& state, const ApiRequest& request,
                               std::string_view mailbox_id);
// PUT "mailboxes/{id}/signature" with {"html"}: the signature object as stored after the request.
ApiReply save_mailbox_signature(const AppState& state, const ApiRequest& request,
                                std::string_view mailbox_id);
// POST "mailboxes/{id}/signature/images", multipart with the file "image" and the text field
// "keep" (a JSON array of the image ids the editor still uses): {"image": the new image}.
ApiReply upload_signature_image(const AppState& state, const ApiRequest& request,
                                std::string_view mailbox_id);

// {"email","html","images","isSet","updatedAt","canEdit"}; an absent signature reads empty.
nlohmann::json signature_json(std::string_view email, const std::optional<MailboxSignature>& signature,
                              bool can_edit);
// {"id","contentType","width","height","size","dataUrl"}.
nlohmann::json signature_image_json(const StoredImage& image);

// A 502 becomes 502 "<operation>失败，请稍后再试"; every other error is returned unchanged.
ApiError with_operation_failure_text(std::string_view operation, ApiError error);

// POSTs the "mailbox.signature_update" record to `audit_logs`; a failure is only logged
// ("[MAILBOX] 写审计失败：…").
void write_signature_audit(const RequestContext& context, std::string_view mailbox_id,
                           const nlohmann::json& changes);

}  // namespace corvane
