#include "app/mail_image_server.h"

namespace corvane {

void serve_mail_image(const AppState*, const RawHttpRequest&,
                      std::function<void(HttpResponse)> respond) {
    respond(add_api_response_headers(404));
}

}  // namespace corvane
