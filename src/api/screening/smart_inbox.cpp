/*
 * Answers from the response cache when it can and calls the gateway procedure only on a miss. The
 * organization id is part of the memo key, so two organizations never share an answer.
 */
#include "api/screening/smart_inbox.h"

#include "api/labels/catalogue.h"

namespace corvane {

std::string smart_inbox_memo_key(const RequestContext& context) {
    return "organization_app_purchases|" + context.organization_id + "|" + kSmartInboxAppId;
}

ApiResult<nlohmann::json> fetch_smart_inbox_enabled(const RequestContext& context,
                                                    const std::string& memo_key,
                                                    std::chrono::steady_clock::duration lifetime) {
    // The generation is read before the call and handed back with the put, which ties the stored
    // flag to the cache as it stood then.
    auto [cached, generation] = gateway_cache_get(context.tables->cache, memo_key, lifetime);
    if (cached) return std::move(*cached);
    auto answer = rpc_or_reply(context, "organization_app_enabled",
                               {{"p_organization_id", context.organization_id},
                                {"p_app_id", kSmartInboxAppId}});
    if (!answer) return refuse(std::move(answer.error()));
    const nlohmann::json taken = take_json_field(*answer, "organization_app_enabled");
    // Anything but a JSON true, such as null or the text "true", becomes false here and is
    // memoized as false.
    const nlohmann::json flag(taken.is_boolean() && taken.get<bool>());
    gateway_cache_put(context.tables->cache, memo_key, generation, flag);
    return flag;
}

ApiResult<bool> smart_inbox_enabled(const RequestContext& context) {
    auto flag = fetch_smart_inbox_enabled(context, smart_inbox_memo_key(context),
                                          kSmartInboxMemoLifetime);
    if (!flag) return refuse(std::move(flag.error()));
    return flag->is_boolean() && flag->get<bool>();
}

}  // namespace corvane
