// Gateway rows and AI answers are outside input for the trials and the chat. Beyond "no crash":
// reading any JSON as mail rows, work links or quick replies never throws, and the quick replies
// keep their limits (at most 4, each non-empty and at most 16 characters).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string_view>
#include <vector>

#include "api/feedback/chat_support.h"
#include "api/feedback/trial.h"
#include "base/json_record.h"
#include "base/utf8_cut.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    auto parsed = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    const nlohmann::json& value = parsed->value;
    std::vector<nlohmann::json> rows;
    if (value.is_array())
        rows.assign(value.begin(), value.end());
    else
        rows.push_back(value);
    for (const auto& row : rows) parse_trial_mail(row, std::nullopt);
    std::map<std::string, nlohmann::json> works;
    for (const auto& row : rows)
        if (row.is_object() && row.contains("id") && row["id"].is_string()) works[row["id"].get<std::string>()] = row;
    index_work_links(rows, works);
    const auto replies = ai_quick_replies(value);
    if (replies.size() > 4) std::abort();
    for (const auto& reply : replies)
        if (reply.empty() || char_count(reply) > 16) std::abort();
    return 0;
}
