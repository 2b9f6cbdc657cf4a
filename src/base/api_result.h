// What a step of a local API handler gives back when its failure is already the answer to the
// page: a value, or the `ApiError` to answer with.
#pragma once

#include <tl/expected.hpp>

#include "base/api_error.h"

namespace corvane {

template <class T = void>
using ApiResult = tl::expected<T, ApiError>;

inline tl::unexpected<ApiError> refuse(ApiError error) {
    return tl::unexpected<ApiError>(std::move(error));
}

}  // namespace corvane
