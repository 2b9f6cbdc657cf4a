/*
 * Converts lists element by element with no lookup and no shared state: stored attachments are
 * emptied into the result, while the name pairs are only read and copied.
 */
#include "api/works/row_mappings.h"

#include "api/send/assembly.h"
#include "base/utf8_cut.h"

namespace corvane {

namespace {

constexpr std::size_t kMaxFileNameChars = 255;

}  // namespace

std::vector<OutgoingAttachment> outgoing_attachment_from_stored(
    std::vector<ForwardedAttachment> stored) {
    // The parameter belongs to this function, so the loop may move the bytes out of each element;
    // a caller done with its list can move it in and spare a copy of the data.
    std::vector<OutgoingAttachment> outgoing;
    outgoing.reserve(stored.size());
    for (ForwardedAttachment& attachment : stored) {
        // A line break in a file name would end the MIME header that carries it.
        outgoing.push_back(OutgoingAttachment{
            first_chars(strip_line_breaks(attachment.filename), kMaxFileNameChars),
            std::move(attachment.content_type), std::move(attachment.data),
            std::move(attachment.content_id)});
    }
    return outgoing;
}

std::vector<nlohmann::json> app_name_pairs_to_json(
    std::span<const std::pair<std::string, std::string>> pairs) {
    std::vector<nlohmann::json> out;
    out.reserve(pairs.size());
    for (const auto& [app_id, name] : pairs) out.push_back({{"appId", app_id}, {"appName", name}});
    return out;
}

}  // namespace corvane
