// A proposal is outside input twice over: the AI writes it and the page sends it back. Beyond
// "no crash": reading any JSON never throws, and a plan written back and read again against the
// same context is the same plan from the second reading on (a text cut at its limit may end in a
// blank that the next reading trims), so what the page shows is what the confirm applies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/feedback/plan.h"
#include "base/json_record.h"

namespace {

using namespace corvane;

FeedbackContext fixed_context(bool with_domain) {
    FeedbackContext context;
    context.id = "00000000-0000-4000-8000-000000000000";
    if (with_domain) context.sender_domain = "example.com";
    context.label_keys = {"bill"};
    context.labels_before = {"hr"};
    context.labels = {{"bill", "Bills", "Money owed"}, {"news", "News", ""}, {"hr", "Hr", "People"},
                      {"trip", "旅行", "出差 行程"}};
    context.rules = {{"", "", "n", "handle", 0}, {"example.com", "", "n", "skip", 3}};
    context.guidance_version_id = "v1";
    return context;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parse_json_text(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!parsed) return 0;
    for (bool with_domain : {true, false}) {
        const FeedbackContext context = fixed_context(with_domain);
        const nlohmann::json once = feedback_plan_to_json(read_feedback_plan(parsed->value, context));
        const nlohmann::json twice = feedback_plan_to_json(read_feedback_plan(once, context));
        const nlohmann::json thrice = feedback_plan_to_json(read_feedback_plan(twice, context));
        if (twice != thrice || once.is_null() != twice.is_null()) std::abort();
    }
    return 0;
}
