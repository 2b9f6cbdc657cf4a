// `StoredImage`, one image kept with a mailbox signature, and its JSON form: an object with the
// keys "id", "content_type", "data" (base64 text), "width" and "height" (unsigned 32-bit) and
// "size" (unsigned 64-bit), all required; the array form holds all six values. Read with
// `read_json<StoredImage>` (json_record.h has the shared rules); written with
// `stored_image_json`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json_record.h"

namespace corvane {

struct StoredImage {
    std::string id;
    std::string content_type;
    std::string data;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t size = 0;

    static const RecordForm<StoredImage>& json_form();
};

// The object form with the six keys in declared order.
nlohmann::ordered_json stored_image_json(const StoredImage& image);
// A JSON array of the images' object forms, in list order.
nlohmann::ordered_json stored_images_json(const std::vector<StoredImage>& images);

}  // namespace corvane
