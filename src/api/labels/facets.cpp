/*
 * Runs the gateway's facet count in a single call and hands back the unwrapped answer; the
 * variants and groups are passed on as given, without a check of their shape.
 */
#include "api/labels/facets.h"

#include "api/labels/catalogue.h"

namespace corvane {

ApiResult<nlohmann::json> count_label_facets(const RequestContext& context,
                                             const nlohmann::json& variants,
                                             const nlohmann::json& label_groups) {
    // Names both the call and the field to unwrap.
    static constexpr std::string_view kProcedure = "count_inbox_label_facet_counts";
    auto reply = rpc_or_reply(context, kProcedure,
                              {{"p_variants", variants}, {"p_label_groups", label_groups}});
    if (!reply) return refuse(std::move(reply.error()));
    return take_json_field(*reply, kProcedure);
}

}  // namespace corvane
