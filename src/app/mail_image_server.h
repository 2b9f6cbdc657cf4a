// The body of the "corvane-img" scheme, which serves the pictures of mails to the page.
#pragma once

#include <functional>

#include "api/http.h"
#include "app/app_state.h"

namespace corvane {

// Answers exactly once through `respond`, from any thread. Serving mail pictures is not built
// yet: every request answers 404 with the local API's common headers.
void serve_mail_image(const AppState* state, const RawHttpRequest& request,
                      std::function<void(HttpResponse)> respond);

}  // namespace corvane
