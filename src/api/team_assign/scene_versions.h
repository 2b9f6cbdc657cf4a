// The published scene versions a space's scene choices need: those its enable rows follow and
// those the scenes currently publish. Pure; any thread may call it.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <vector>

namespace corvane {

// The text version_id of every enable row, then the text public_version_id of every scene row,
// each once, in that order of first appearance.
std::vector<std::string> collect_scene_version_ids(std::span<const nlohmann::json> enables,
                                                   std::span<const nlohmann::json> scenes);

}  // namespace corvane
