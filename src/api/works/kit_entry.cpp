/*
 * Puts typed C++ arguments into the JSON list an export of the works kit takes by position, and
 * hands it to `kit_call_js` with a host context for this one call. Two local helpers settle what
 * the calls share: the context and the team argument. Results go back to the caller as they come,
 * except the reminder days, which are filtered into plain integers here.
 */
#include "api/works/kit_entry.h"

#include <limits>
#include <optional>
#include <utility>

namespace corvane {

namespace {

using nlohmann::json;

// The result is a temporary in each call below; it lives until `kit_call_js` has returned, which
// covers the host operations the script asks for meanwhile.
KitHostContext host_context(const AppState& state, const RequestContext& context) {
    return KitHostContext{state, context};
}

// Decided by `is_personal` and not by an empty `team_id`, so the kit sees null for the personal
// space whatever the team text holds.
json team_argument(const RequestContext& context) {
    return context.is_personal ? json(nullptr) : json(context.team_id);
}

// A whole number the engine gave back, within the signed 64-bit range. The engine writes a
// number in its shortest decimal form ("4611686018427388000" for 2^62), so the text is read as
// the double the script held; whole numbers never come as fractions or exponents below 1e21.
std::optional<std::int64_t> whole_number(const json& value) {
    if (!value.is_number_integer()) return std::nullopt;
    // Worked through: "4611686018427388000" parses as an integer 96 above 2^62; doubles there lie
    // 1024 apart, so this rounds back to 4611686018427387904, the number the script held.
    const double number = value.get<double>();
    // The lower bound -2^63 is itself allowed, the upper bound 2^63 is not. Beyond them the cast
    // below would be undefined behaviour.
    if (number < -9223372036854775808.0 || number >= 9223372036854775808.0) return std::nullopt;
    return std::int64_t(number);
}

}  // namespace

KitResult kit_work_title(const AppState& state, const RequestContext& context, const json& work,
                         std::string_view lang, std::string_view script) {
    return kit_call_js(host_context(state, context), "workTitle", {work, json(lang)}, script);
}

KitResult kit_follow_email(const AppState& state, const RequestContext& context, json input,
                           std::string_view script) {
    std::vector<json> args;
    // Moved in by hand because the elements of a braced list are const and would copy the whole
    // input.
    args.push_back(std::move(input));
    return kit_call_js(host_context(state, context), "followEmail", args, script);
}

KitResult kit_user_scene_summaries(const AppState& state, const RequestContext& context,
                                   const json& works, std::string_view lang, std::int64_t now,
                                   std::string_view time_zone, std::string_view script) {
    // Every argument is plain JSON, so the compiler cannot catch two swapped ones; the time zone
    // goes before the team here, and the next call has none.
    return kit_call_js(host_context(state, context), "userSceneSummaries",
                       {json(context.organization_id), works, json(lang), json(now),
                        json(time_zone), team_argument(context)},
                       script);
}

KitResult kit_present_user_scene_works(const AppState& state, const RequestContext& context,
                                       const json& works, std::string_view lang,
                                       std::int64_t now, std::string_view script) {
    return kit_call_js(host_context(state, context), "presentUserSceneWorks",
                       {json(context.organization_id), works, json(lang), json(now),
                        team_argument(context)},
                       script);
}

tl::expected<std::vector<std::int64_t>, std::string> kit_user_scene_reminder_days(
    const AppState& state, const RequestContext& context, std::string_view app_id,
    std::string_view script) {
    auto result = kit_call_js(host_context(state, context), "userSceneReminderDays",
                              {json(context.organization_id), json(app_id), team_argument(context)},
                              script);
    if (!result) return tl::unexpected(std::move(result.error()));
    std::vector<std::int64_t> days;
    // [3, 2.5, "7", null, 3] gives 3, 3: repeats and negative numbers are kept, and a result that
    // is no array leaves the list empty without an error.
    if (result->is_array())
        for (const json& entry : *result)
            if (auto day = whole_number(entry)) days.push_back(*day);
    return days;
}

KitResult kit_run_claimed_job(const AppState& state, const RequestContext& context,
                              const json& job, std::string_view worker_id,
                              std::string_view script) {
    // An error text does not prove that nothing happened: table writes the script sent through the
    // host before failing may stand.
    return kit_call_js(host_context(state, context), "runClaimedJob", {job, json(worker_id)},
                       script);
}

}  // namespace corvane
