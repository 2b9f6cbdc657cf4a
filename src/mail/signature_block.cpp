/*
 * Builds what one mailbox's signature adds to an outgoing mail: HTML, plain text and the image
 * attachments the HTML points at. signature_block_from cleans the stored HTML, then rewrites img
 * references into cid: addresses and notes their ids; signature_attachments turns the noted ids
 * into parts. Both sides name an image through content_id, so reference and part agree.
 */
#include "mail/signature_block.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/base64.h"
#include "base/logging.h"
#include "base/text_replace.h"
#include "mail/signature.h"

namespace corvane {

namespace {

std::string content_id(std::string_view id) { return fmt::format("signature-{}@corvane", id); }

}  // namespace

// The pointers refer into `images`, which must outlive the map and stay unchanged.
std::map<std::string, const StoredImage*> signature_images_by_id(
    const std::vector<StoredImage>& images) {
    std::map<std::string, const StoredImage*> by_id;
    for (const StoredImage& image : images) by_id[image.id] = &image;
    return by_id;
}

std::vector<OutgoingAttachment> signature_attachments(
    const std::vector<std::string>& used_ids,
    const std::map<std::string, const StoredImage*>& images) {
    std::vector<OutgoingAttachment> parts;
    for (const std::string& id : used_ids) {
        auto found = images.find(id);
        if (found == images.end()) continue;
        const StoredImage& image = *found->second;
        // Numbered by the parts made so far, so an id skipped above leaves no gap in the file
        // names.
        parts.push_back(OutgoingAttachment{
            fmt::format("signature-{}.{}", parts.size() + 1,
                        image.content_type == "image/png" ? "png" : "jpg"),
            image.content_type, base64_decode(image.data).value_or(""), content_id(id)});
    }
    return parts;
}

std::optional<SignatureBlock> signature_block_from(const MailboxSignature& signature) {
    // The page cleans a signature when it is saved, but any member of the team can write the row
    // with their own token: what goes out in the mail is cleaned here again.
    const std::string stored = clean_signature_html(signature.html, signature.images);
    std::string text = signature_plain_text(stored);
    // Images alone give an empty plain text, so the tag is looked for as well.
    if (stored.find("<img") == std::string::npos && text.empty()) return std::nullopt;
    auto images = signature_images_by_id(signature.images);

    SignatureBlock block;
    std::vector<std::string> used;
    std::size_t pos = 0;
    while (true) {
        std::size_t start = stored.find("<img", pos);
        if (start == std::string::npos) break;
        std::size_t end = stored.find('>', start);
        if (end == std::string::npos) break;
        block.html.append(stored, pos, start - pos);
        std::string tag = stored.substr(start, end + 1 - start);
        // Advanced before the checks, so a tag passed over by the `continue` is left out of the
        // HTML.
        pos = end + 1;
        auto src = html_attribute_value(tag, "src");
        auto id = src ? parse_signature_image_ref(*src) : std::nullopt;
        if (!id || images.count(*id) == 0) continue;  // not one of this signature's images
        // An image shown twice is attached once, and both tags point at that one part.
        if (std::find(used.begin(), used.end(), *id) == used.end()) used.push_back(*id);
        // Matches because clean_signature_html writes src in exactly this form, with the id in
        // lower case.
        replace_all(tag, fmt::format("src=\"sig-image:{}\"", *id),
                    fmt::format("src=\"cid:{}\"", content_id(*id)));
        block.html += tag;
    }
    block.html.append(stored, pos, std::string::npos);

    if (text.empty() && used.empty()) return std::nullopt;
    block.text = std::move(text);
    block.attachments = signature_attachments(used, images);
    // Sums the decoded bytes, not the base64 text.
    for (const OutgoingAttachment& part : block.attachments) block.images_size += part.data.size();
    return block;
}

}  // namespace corvane
