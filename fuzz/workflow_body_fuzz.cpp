// Reads arbitrary text as a workflow request body and checks it as a create and as an update.
// Beyond "no crash, no sanitizer report": the checks never throw, and an accepted input holds a
// name of 1 to 80 UTF-16 units, 1 to 50 distinct keys, a priority within 0 to 100000 and at most
// 10 distinct channel ids.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/mail_workflows/validation.h"
#include "base/utf8_cut.h"

namespace {

using namespace corvane;

bool distinct(std::vector<std::string> texts) {
    std::sort(texts.begin(), texts.end());
    return std::adjacent_find(texts.begin(), texts.end()) == texts.end();
}

void check(const MailWorkflowInput& input, bool partial) {
    if (!partial && (!input.name || !input.label_keys || !input.assignee_profile_id || !input.notify_via))
        std::abort();
    if (input.name) {
        const std::size_t units = utf16_length(*input.name);
        if (units < 1 || units > kWorkflowNameMaxUnits) std::abort();
    }
    if (input.label_keys) {
        const auto& keys = *input.label_keys;
        if (keys.empty() || keys.size() > kWorkflowLabelsMax || !distinct(keys)) std::abort();
        for (const std::string& key : keys)
            if (key.empty()) std::abort();
    }
    if (input.priority && (*input.priority < 0 || *input.priority > kWorkflowPriorityMax)) std::abort();
    if (input.webhook_channel_ids) {
        const auto& ids = *input.webhook_channel_ids;
        if (ids.size() > kWorkflowChannelsMax || !distinct(ids)) std::abort();
        for (const std::string& id : ids)
            if (id.size() != 36) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const nlohmann::json body = nlohmann::json::parse(text, nullptr, false);
    for (const bool partial : {false, true}) {
        for (const char* lang : {"zh", "en"}) {
            auto input = validate_workflow_body(body.is_discarded() ? nlohmann::json() : body, partial, lang);
            if (input) check(*input, partial);
            else if (input.error().empty()) std::abort();
        }
    }
    return 0;
}
