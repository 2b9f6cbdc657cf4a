// The team feedback chat's AI answer and the member's own words are outside input. The first half
// of the input is read as the AI's data against a fixed mail: the turn's reply never crashes and
// keeps its limits (a reply of 1 to 400 UTF-16 units, at most 4 quick replies of at most 16 units,
// none beside a proposal, at most 5 labels, the proposal's lengths). The whole input is also
// handed as text to the issue-word matcher and the sentence splitter: no piece is empty, blank at
// its ends or more than the text, and no piece of valid UTF-8 is cut inside a character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "api/feedback/team_feedback_patterns.h"
#include "api/feedback/team_feedback_proposal.h"
#include "api/feedback/team_feedback_reply.h"
#include "base/json_record.h"
#include "base/unicode.h"
#include "base/utf8_cut.h"

namespace {

using namespace corvane;

EmailLabel label(const char* key, const char* name) {
    EmailLabel l;
    l.key = key;
    l.name = name;
    return l;
}

TeamFeedbackMailContext fixed_context() {
    TeamFeedbackMailContext context;
    context.id = "00000000-0000-4000-8000-000000000000";
    for (const char* key : {"a", "b", "c", "d", "e", "f"}) context.labels.push_back(label(key, key));
    context.labels.push_back(label("bill", "Bills"));
    AssignRuleSummary on;
    on.id = "r1";
    on.label_keys = {"bill"};
    AssignRuleSummary off = on;
    off.id = "r2";
    off.enabled = false;
    context.rules = {on, off};
    context.label_keys = {"m1", "m2", "m3", "m4", "m5", "m6"};
    return context;
}

void check_units(const nlohmann::json& value, std::size_t most) {
    if (!value.is_string() || utf16_length(value.get_ref<const std::string&>()) > most) std::abort();
}

void check_reply(const nlohmann::json& answer) {
    const nlohmann::json& reply = answer.at("reply");
    check_units(reply, 400);
    if (reply.get_ref<const std::string&>().empty()) std::abort();
    const nlohmann::json& replies = answer.at("replies");
    if (!replies.is_array() || replies.size() > 4) std::abort();
    for (const auto& quick : replies) check_units(quick, 16);
    const nlohmann::json& proposal = answer.at("proposal");
    if (proposal.is_null()) return;
    if (!replies.empty() || proposal.size() != 8) std::abort();
    if (!proposal.at("labels").is_array() || proposal.at("labels").size() > 5) std::abort();
    const nlohmann::json& new_label = proposal.at("newLabel");
    if (!new_label.is_null()) {
        check_units(new_label.at("name"), 20);
        check_units(new_label.at("description"), 500);
    }
    if (proposal.at("workflow").at("mode") == "create") check_units(proposal.at("workflow").at("name"), 40);
    for (const char* key : {"classificationInstruction", "importanceActionInstruction", "workflowInstruction"})
        if (char_count(proposal.at(key).get<std::string>()) > 300) std::abort();
    if (char_count(proposal.at("subjectHint").get<std::string>()) > 200) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    static const TeamFeedbackMailContext context = fixed_context();
    if (auto parsed = parse_json_text(text)) {
        check_reply(build_team_feedback_reply(parsed->value, context, "mixed"));
        check_reply(build_team_feedback_reply(parsed->value, context, "classification"));
    }

    const nlohmann::json messages = nlohmann::json::array({{{"role", "user"}, {"content", to_valid_utf8(text)}}});
    const std::string type = guess_feedback_issue_type(messages);
    if (!is_feedback_issue_type(type)) std::abort();
    const bool valid = is_valid_utf8(text);
    std::size_t total = 0;
    for (const std::string& piece : split_feedback_sentences(text)) {
        if (piece.empty() || trim_space_and_bom(piece).size() != piece.size()) std::abort();
        if (valid && !is_valid_utf8(piece)) std::abort();
        total += piece.size();
    }
    if (total > text.size()) std::abort();
    return 0;
}
