// multipart/form-data bodies as the page's FormData sends them, for tests of upload routes.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace corvane::test_support {

// Builds multipart request bodies in memory: text_part and file_part fill a FormPart, and
// form_body writes the parts in vector order. Send the body with form_content_type as its header,
// since both take the boundary from kFormBoundary.
struct FormPart {
    std::string name;
    std::string value;
    // A file part when set (possibly empty: a file without a name).
    bool is_file = false;
    std::string file_name;
    std::string content_type;
};

inline FormPart text_part(std::string name, std::string value) {
    return FormPart{std::move(name), std::move(value), false, {}, {}};
}

inline FormPart file_part(std::string file_name, std::string bytes,
                          std::string content_type = "application/octet-stream",
                          std::string name = "attachments") {
    return FormPart{std::move(name), std::move(bytes), true, std::move(file_name),
                    std::move(content_type)};
}

// The leading dashes belong to the boundary itself; form_body puts two more before it on every
// delimiter line. Part values are not checked for that sequence.
inline constexpr const char* kFormBoundary = "----corvaneFormBoundary7MA4YWxk";

inline std::string form_content_type() {
    return std::string("multipart/form-data; boundary=") + kFormBoundary;
}

inline std::string form_body(const std::vector<FormPart>& parts) {
    std::string body;
    for (const FormPart& part : parts) {
        body += std::string("--") + kFormBoundary + "\r\n";
        body += "Content-Disposition: form-data; name=\"" + part.name + "\"";
        if (part.is_file) {
            body += "; filename=\"" + part.file_name + "\"";
            if (!part.content_type.empty()) body += "\r\nContent-Type: " + part.content_type;
        }
        body += "\r\n\r\n";
        body += part.value;
        // This line break belongs to the delimiter that follows, so a parser returns the value
        // without it.
        body += "\r\n";
    }
    // The trailing dashes close the body; an empty list yields this line alone.
    body += std::string("--") + kFormBoundary + "--\r\n";
    return body;
}

}  // namespace corvane::test_support
