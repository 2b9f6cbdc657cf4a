/*
 * Maps a stored image to and from JSON: a table of member readers describes the form for parsing,
 * while the writers set the same keys by hand, so a changed key must be changed in both.
 */
#include "mail/stored_image.h"

namespace corvane {

const RecordForm<StoredImage>& StoredImage::json_form() {
    // Built once, on the first call, and shared by later callers through the reference.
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

nlohmann::ordered_json stored_image_json(const StoredImage& image) {
    // Keys keep their insertion order, so the assignments below fix the output order.
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["id"] = image.id;
    out["content_type"] = image.content_type;
    out["data"] = image.data;
    out["width"] = image.width;
    out["height"] = image.height;
    out["size"] = image.size;
    return out;
}

nlohmann::ordered_json stored_images_json(const std::vector<StoredImage>& images) {
    // Made an array up front so that an empty list gives [] and not null.
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const StoredImage& image : images) out.push_back(stored_image_json(image));
    return out;
}

}  // namespace corvane
