#include "mail/stored_image.h"

namespace corvane {

const RecordForm<StoredImage>& StoredImage::json_form() {
    static const RecordForm<StoredImage> form(
        "StoredImage", 6,
        {
            field("id", &StoredImage::id, read_string, Presence::required),
            field("content_type", &StoredImage::content_type, read_string, Presence::required),
            field("data", &StoredImage::data, read_string, Presence::required),
            field("width", &StoredImage::width, read_u32, Presence::required),
            field("height", &StoredImage::height, read_u32, Presence::required),
            field("size", &StoredImage::size, read_u64, Presence::required),
        });
    return form;
}

}  // namespace corvane
