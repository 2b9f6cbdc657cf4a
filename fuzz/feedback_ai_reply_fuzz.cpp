// The feedback chat's AI answer is outside input. Beyond "no crash": reading any JSON as the
// workflow's data gives a non-empty reply of at most 400 characters, at most 4 quick replies of
// at most 16 characters, and no quick replies beside a proposal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/feedback/chat.h"
#include "base/json_record.h"
#include "base/utf8_cut.h"

namespace {

using namespace corvane;

FeedbackContext fixed_context() {
    FeedbackContext context;
    context.id = "00000000-0000-4000-8000-000000000000";
    context.sender_domain = "example.com";
    context.label_keys = {"bill"};
    context.labels = {{"bill", "Bills", "Money owed"}, {"news", "News", ""}};
    context.rules = {{"", "", "n", "handle", 0}};
    context.guidance_version_id = "v1";
    context.lang = "zh";
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    static const FeedbackContext context = fixed_context();
    const nlohmann::json answer = read_feedback_ai_reply(parsed->value, context);
    const nlohmann::json& reply = answer.at("reply");
    if (!reply.is_string() || reply.get_ref<const std::string&>().empty() ||
        char_count(reply.get_ref<const std::string&>()) > 400)
        std::abort();
    const nlohmann::json& replies = answer.at("replies");
    if (!replies.is_array() || replies.size() > 4) std::abort();
    for (const auto& quick : replies)
        if (!quick.is_string() || char_count(quick.get_ref<const std::string&>()) > 16) std::abort();
    if (!answer.at("proposal").is_null() && !replies.empty()) std::abort();
    return 0;
}
