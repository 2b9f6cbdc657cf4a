#include "api/router.h"

namespace corvane {

ApiReply api_dispatch(const AppState&, const ApiRequest&) {
    // No area is served yet: every route answers as an unknown one.
    return api_error_with_status(501, "桌面版暂不支持这个功能");
}

}  // namespace corvane
