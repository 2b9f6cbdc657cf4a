// The signature block of an outgoing reply or forward: the mailbox's stored signature with its
// "sig-image:" references turned into inline parts ("cid:signature-<id>@corvane"), its
// plain-text form, and the image parts with their total size. It never fails a send: a
// signature that cannot be read is logged once ("[signature] 读取签名失败，本封不带签名：…")
// and the mail goes out without it (api/mailbox_access/signature_store.h reads it).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mime_build.h"
#include "mail/stored_image.h"

namespace corvane {

// A mailbox's stored signature as the signature store reads it: the cleaned HTML, its stored
// images and when it last changed.
struct MailboxSignature {
    std::string html;
    std::vector<StoredImage> images;
    std::string updated_at;
};

struct SignatureBlock {
    std::string html;
    std::string text;
    std::vector<OutgoingAttachment> attachments;  // in the order the html first uses them
    std::uint64_t images_size = 0;                // decoded bytes of all attachments
};

// Image id to image; of two images with one id the later counts.
std::map<std::string, const StoredImage*> signature_images_by_id(
    const std::vector<StoredImage>& images);

// One inline part per used id, in order: "signature-N.png" (type exactly "image/png") or
// "signature-N.jpg", the stored type, the base64 data decoded (empty when it does not decode),
// content id "signature-<id>@corvane".
std::vector<OutgoingAttachment> signature_attachments(
    const std::vector<std::string>& used_ids,
    const std::map<std::string, const StoredImage*>& images);

// The block of one stored signature, cleaned as a saved signature is; nothing when it shows
// neither text nor a stored image.
std::optional<SignatureBlock> signature_block_from(const MailboxSignature& signature);


}  // namespace corvane
