#include "api/mailboxes/connect_body.h"

namespace corvane {

const RecordForm<ConnectBody>& ConnectBody::json_form() {
    using B = ConnectBody;
    static const RecordForm<B> form(
        "ConnectBody", 0,
        {
            field("email", &B::email, read_optional(read_string)),
            field("host", &B::host, read_optional(read_string)),
            field("port", &B::port, read_any),
            field("password", &B::password, read_optional(read_string)),
            field("secure", &B::secure, read_optional(read_bool)),
            field("smtpHost", &B::smtpHost, read_optional(read_string)),
            field("smtpPort", &B::smtpPort, read_any),
            field("smtpSecurity", &B::smtpSecurity, read_optional(read_string)),
            field("progressId", &B::progressId, read_optional(read_string)),
        });
    return form;
}

}  // namespace corvane
