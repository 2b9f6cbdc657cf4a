// Feeds arbitrary bytes as an uploaded signature image. Beyond "no crash, no sanitizer report",
// it checks that an accepted image is within the limits, never larger than the upload, starts
// with its own signature, and is accepted again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace corvane;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    auto image = sanitize_signature_image(bytes);
    if (!image) return 0;
    auto require = [](bool ok) {
        if (!ok) std::abort();
    };
    require(image->bytes.size() <= bytes.size());
    require(image->bytes.size() <= kMaxSignatureImageBytes);
    require(image->width >= 1 && image->width <= kMaxSignatureImageWidth);
    require(image->height >= 1 && image->height <= kMaxSignatureImageHeight);
    require(image->content_type == "image/png" ? image->bytes.starts_with("\x89PNG")
                                               : image->bytes.starts_with("\xFF\xD8"));
    auto again = sanitize_signature_image(image->bytes);
    require(again && again->bytes == image->bytes && again->width == image->width &&
            again->height == image->height);
    return 0;
}
