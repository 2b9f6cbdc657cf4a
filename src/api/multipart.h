// multipart/form-data request bodies (the page's file uploads) read into text fields and file
// parts. The whole body is already in memory; parsing is a plain synchronous pass over it and
// keeps no state between calls, so it is safe from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <string>
#include <tl/expected.hpp>
#include <utility>
#include <vector>

#include "base/api_error.h"
#include "api/http.h"

namespace corvane {

struct FormFile {
    // The part's field name; empty when its Content-Disposition has none.
    std::string name;
    // The file name as sent (possibly empty). Data only: never use it as a path.
    std::string file_name;
    // The part's Content-Type as sent, parameters included; "application/octet-stream" without.
    std::string content_type;
    std::string bytes;
};

struct MultipartForm {
    // Parts without a filename parameter, as (name, decoded text), in body order.
    std::vector<std::pair<std::string, std::string>> fields;
    // Parts with a filename parameter, in body order.
    std::vector<FormFile> files;
};

// Bounds on what one body may hold; past any of them the body is refused as malformed.
inline constexpr std::size_t kMultipartMaxBodyBytes = 64 * 1024 * 1024;
inline constexpr std::size_t kMultipartMaxParts = 1000;
inline constexpr std::size_t kMultipartMaxHeaderBytes = 16 * 1024;  // one part's header block
inline constexpr std::size_t kMultipartMaxHeadersPerPart = 64;

// True when the request's content type, ASCII case ignored, begins with "multipart/form-data".
bool is_multipart_request(const ApiRequest& request);

// Reads the body by the boundary of the request's content type. Text parts are decoded by their
// charset parameter (a byte-order mark wins; unknown or missing charset means UTF-8; malformed
// bytes become U+FFFD). Only the `filename` parameter makes a file part; `filename*` is ignored.
// Errors (status 400, no code): "请求格式不对" for a missing or unparsable content type, a missing
// or invalid boundary, a malformed body (missing or broken boundary lines, bad part headers, a
// body that ends inside a part) and a body over the bounds above.
tl::expected<MultipartForm, ApiError> read_multipart_body(const ApiRequest& request);

// The file parts named exactly `name` whose bytes are not empty, in body order (possibly none).
// Pointers into `form`, valid while it lives.
std::vector<const FormFile*> collect_form_files(const MultipartForm& form, std::string_view name);

// The value of the first text field named exactly `name`, or none.
std::optional<std::string_view> first_form_field(const MultipartForm& form, std::string_view name);

}  // namespace corvane
