#include "api/email_visibility.h"

namespace corvane {

ApiResult<> require_email_visible(const RequestContext&, std::string_view) {
    // The label catalogue is not read yet, so no label can hide a mail.
    return {};
}

}  // namespace corvane
