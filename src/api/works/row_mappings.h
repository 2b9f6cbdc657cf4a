// Small list mappings other areas call with the works' rules: the outgoing attachments of a
// forwarded mail and the (app id, name) choices of enabled scenes as page objects. Each keeps the
// order of its input. Pure; any thread.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "api/send/forward_attachments.h"
#include "mail/mime_build.h"

namespace corvane {

// Per attachment: the file name without line feeds and carriage returns, then its first 255
// characters; content type, content id and data unchanged; the id left behind.
std::vector<OutgoingAttachment> outgoing_attachment_from_stored(
    std::vector<ForwardedAttachment> stored);

// {"appId", "appName"} per pair.
std::vector<nlohmann::json> app_name_pairs_to_json(
    std::span<const std::pair<std::string, std::string>> pairs);

}  // namespace corvane
