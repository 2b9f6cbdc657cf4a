// The mail of the attachment road tests: a text PDF, a scanned PDF, a Word file and a picture
// shown inside its HTML body, from the committed document fixtures.
#pragma once

#include <string>

#include "base/base64.h"
#include "support/extraction_print.h"

namespace corvane::test_support {

inline std::string attached_file_part(const std::string& name, const std::string& type,
                                      const std::string& bytes) {
    return "--mix\r\nContent-Type: " + type + "; name=\"" + name +
           "\"\r\nContent-Disposition: attachment; filename=\"" + name +
           "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + base64_encode(bytes) + "\r\n";
}

// "contract.pdf" (text "Hello PDF"), "scan.pdf" (no text), "terms.docx" and an inline PNG, to `to`.
inline std::string mail_with_files(const std::string& to, const std::string& message_id = "road-1@corvane.test") {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(200, 'p');
    return "From: Ann <ann@partner.example>\r\nTo: " + to +
           "\r\nSubject: Contract and scans\r\nDate: Tue, 2 Jan 2025 03:04:05 +0000\r\n"
           "Message-ID: <" + message_id + ">\r\nMIME-Version: 1.0\r\n"
           "Content-Type: multipart/mixed; boundary=mix\r\n\r\n"
           "--mix\r\nContent-Type: multipart/related; boundary=rel\r\n\r\n"
           "--rel\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
           "<p>See the files <img src=\"cid:logo@x\"></p>\r\n"
           "--rel\r\nContent-Type: image/png\r\nContent-ID: <logo@x>\r\nContent-Disposition: inline\r\n"
           "Content-Transfer-Encoding: base64\r\n\r\n" +
           base64_encode(png) + "\r\n--rel--\r\n" +
           attached_file_part("contract.pdf", "application/pdf", docs::fixture("text.pdf")) +
           attached_file_part("scan.pdf", "application/pdf", docs::fixture("scan.pdf")) +
           attached_file_part("terms.docx",
                              "application/vnd.openxmlformats-officedocument.wordprocessingml.document",
                              docs::fixture("document.docx")) +
           "--mix--\r\n";
}

}  // namespace corvane::test_support
