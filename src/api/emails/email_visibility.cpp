#include "api/emails/email_visibility.h"

#include "api/labels/visibility.h"
#include "base/uuid.h"

namespace corvane {

ApiResult<> require_email_visible(const RequestContext& context, std::string_view mail_id) {
    // Only a mail id can name a hidden mail; literals of routes and local ids pass unexamined.
    if (!is_uuid(mail_id)) return {};
    auto catalogue = fetch_team_labels(context);
    if (!catalogue) return refuse(std::move(catalogue.error()));
    auto visible = load_email_labels_for_visibility(context, *catalogue, mail_id);
    if (!visible) return refuse(std::move(visible.error()));
    if (!*visible) return refuse(api_error_with_status(404, "未找到该邮件"));
    return {};
}

}  // namespace corvane
