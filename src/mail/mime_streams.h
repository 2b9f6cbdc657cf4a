// GMime streams over memory this program holds itself, so that a large message is copied neither
// into GMime (a memory stream copies its whole buffer) nor out of it again:
// - a view stream reads `bytes` in place, or two pieces of bytes one after the other as one
//   stream. It seeks and makes substreams over the same bytes, as the parser needs to keep part
//   contents as ranges of the source. The bytes must outlive the stream, its substreams and every
//   object parsed from them. Writing fails (EBADF).
// - a string sink appends everything written to `*out`; it cannot be read or sought.
// Both return a new reference (release with g_object_unref). Each stream is used by one thread
// at a time, as every GMime stream.
#pragma once

#include <gmime/gmime.h>

#include <optional>
#include <string>
#include <string_view>

namespace corvane {

GMimeStream* new_view_stream(std::string_view bytes);
GMimeStream* new_view_stream(std::string_view head, std::string_view tail);

// The bytes `stream` reads from its start to its end when it is a view stream or a substream of
// one (a part's contents as the parser left them) and they lie in one piece; nothing for any
// other stream.
std::optional<std::string_view> view_stream_bytes(GMimeStream* stream);

GMimeStream* new_string_sink(std::string* out);

// The deleter of a std::unique_ptr that holds a GObject reference.
struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) g_object_unref(object);
    }
};

}  // namespace corvane
