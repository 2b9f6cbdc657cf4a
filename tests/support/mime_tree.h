// Reading back a message the MIME builder made, for tests: its part tree as a compact text and
// the headers of every part, through GMime's own parser.
#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace corvane::testing {

struct MimeHeader {
    std::string name;
    std::string value;  // raw, unfolded as GMime keeps it
};

// One part: its media type, headers, decoded content (leaf parts only) and children.
struct MimeNode {
    std::string type;  // "multipart/mixed", "text/plain" …
    std::vector<MimeHeader> headers;
    std::string content;
    std::string filename;  // decoded (RFC 2231 / 2047) by GMime
    std::string content_id;
    std::string disposition;
    std::vector<MimeNode> children;

    // "multipart/mixed(text/plain,application/pdf)".
    std::string tree() const {
        std::string text = type;
        if (children.empty()) return text;
        text += '(';
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (i > 0) text += ',';
            text += children[i].tree();
        }
        return text + ')';
    }
    // The first leaf (depth first) of this media type, or null.
    const MimeNode* find(std::string_view media) const {
        if (type == media && children.empty()) return this;
        for (const auto& child : children) {
            if (const MimeNode* hit = child.find(media)) return hit;
        }
        return nullptr;
    }
};

struct ParsedMime {
    std::vector<MimeHeader> headers;  // the message's own header block
    MimeNode body;
};

inline std::vector<MimeHeader> headers_of(GMimeObject* object) {
    std::vector<MimeHeader> out;
    GMimeHeaderList* list = g_mime_object_get_header_list(object);
    for (int i = 0; i < g_mime_header_list_get_count(list); ++i) {
        GMimeHeader* header = g_mime_header_list_get_header_at(list, i);
        const char* raw = g_mime_header_get_raw_value(header);
        out.push_back({g_mime_header_get_name(header), raw ? raw : ""});
    }
    return out;
}

inline MimeNode node_of(GMimeObject* object) {
    MimeNode node;
    GMimeContentType* type = g_mime_object_get_content_type(object);
    node.type = std::string(g_mime_content_type_get_media_type(type)) + "/" +
                g_mime_content_type_get_media_subtype(type);
    node.headers = headers_of(object);
    if (const char* id = g_mime_object_get_content_id(object)) node.content_id = id;
    if (const char* d = g_mime_object_get_disposition(object)) node.disposition = d;
    if (GMIME_IS_MULTIPART(object)) {
        GMimeMultipart* mp = GMIME_MULTIPART(object);
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) {
            node.children.push_back(node_of(g_mime_multipart_get_part(mp, i)));
        }
    } else if (GMIME_IS_PART(object)) {
        GMimePart* part = GMIME_PART(object);
        if (const char* name = g_mime_part_get_filename(part)) node.filename = name;
        GMimeStream* stream = g_mime_stream_mem_new();
        g_mime_data_wrapper_write_to_stream(g_mime_part_get_content(part), stream);
        GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(stream));
        node.content.assign(reinterpret_cast<const char*>(bytes->data), bytes->len);
        g_object_unref(stream);
    }
    return node;
}

// Parses the bytes as one message; an empty body type when GMime finds none.
inline ParsedMime parse_mime(const std::string& raw) {
    static std::once_flag once;
    std::call_once(once, [] { g_mime_init(); });
    ParsedMime parsed;
    GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
    GMimeParser* parser = g_mime_parser_new_with_stream(stream);
    GMimeMessage* message = g_mime_parser_construct_message(parser, nullptr);
    if (message != nullptr) {
        parsed.headers = headers_of(GMIME_OBJECT(message));
        if (GMimeObject* body = g_mime_message_get_mime_part(message)) parsed.body = node_of(body);
        g_object_unref(message);
    }
    g_object_unref(parser);
    g_object_unref(stream);
    return parsed;
}

// Every header name in the message and all its parts, in order.
inline std::vector<std::string> all_header_names(const ParsedMime& parsed) {
    std::vector<std::string> names;
    for (const auto& h : parsed.headers) names.push_back(h.name);
    std::vector<const MimeNode*> todo{&parsed.body};
    while (!todo.empty()) {
        const MimeNode* node = todo.back();
        todo.pop_back();
        for (const auto& h : node->headers) names.push_back(h.name);
        for (const auto& child : node->children) todo.push_back(&child);
    }
    return names;
}

}  // namespace corvane::testing
