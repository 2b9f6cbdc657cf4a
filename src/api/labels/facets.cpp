#include "api/labels/facets.h"

namespace corvane {

ApiResult<nlohmann::json> count_label_facets(const RequestContext& context,
                                             const nlohmann::json& variants,
                                             const nlohmann::json& label_groups) {
    return rpc_or_reply(context, "count_inbox_label_facet_counts",
                        {{"p_variants", variants}, {"p_label_groups", label_groups}});
}

}  // namespace corvane
