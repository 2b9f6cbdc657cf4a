/*
 * Forwards to the context's request function, and answers 503 without calling it when none is set.
 */
#include "mail/mail_context.h"

#include "gateway/access.h"

namespace corvane {

ApiResult<RequestContext> mail_request_context(const MailContext& context) {
    if (!context.request_context) return refuse(api_error_with_status(503, kGatewayMissingText));
    return context.request_context();
}

}  // namespace corvane
