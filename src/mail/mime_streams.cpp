/*
 * Implements two GMime stream types as GObject classes: a seekable, read-only one over memory the
 * caller holds, and a write-only one that appends to the caller's string. For both, G_DEFINE_TYPE
 * ties the structs to their init functions, and class_init fills the method table through which
 * GMime calls the static functions here. A view and its substreams share the same byte pointers
 * and differ in bounds and position, which count from the start of the whole byte range.
 * view_stream_bytes goes the other way and turns a view's bounds back into a string_view without
 * copying.
 */
#include "mail/mime_streams.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace corvane {
namespace {

// ---------------------------------------------------------------------------------------------
// The view: bounds as GMime streams keep them (bound_end -1: up to the end of the bytes).

// The bytes are one piece, or two read one after the other: positions before `split` are in
// `data`, the others in `tail` (from its start at `split`).
struct CorvaneViewStream {
    // Must stay the first member: GObject and as_view cast between pointers to the parent and to
    // this struct.
    GMimeStream parent;
    const char* data;
    // Equals `size` when there is one piece, so no position inside the bytes then leads to `tail`.
    gint64 split;
    const char* tail;
    gint64 size;
};
struct CorvaneViewStreamClass {
    GMimeStreamClass parent_class;
};

// Generates corvane_view_stream_get_type and refers to the two init functions below by exactly
// these names.
G_DEFINE_TYPE(CorvaneViewStream, corvane_view_stream, GMIME_TYPE_STREAM)

CorvaneViewStream* as_view(GMimeStream* stream) { return reinterpret_cast<CorvaneViewStream*>(stream); }

gint64 view_end(GMimeStream* stream) {
    return stream->bound_end != -1 ? stream->bound_end : as_view(stream)->size;
}

// Copies from one or both pieces. With split 10, size 16, position 7 and len 8, n is 8: three
// bytes come from data + 7, then five from tail + 0.
ssize_t view_read(GMimeStream* stream, char* buf, size_t len) {
    const gint64 left = view_end(stream) - stream->position;
    // Only a position past the end is an error; at the end `left` is 0 and the read returns 0, the
    // end of the stream.
    if (left < 0) {
        errno = EINVAL;
        return -1;
    }
    const gint64 n = left < static_cast<gint64>(len) ? left : static_cast<gint64>(len);
    const CorvaneViewStream* view = as_view(stream);
    gint64 done = 0;
    if (stream->position < view->split && n > 0) {
        done = std::min(n, view->split - stream->position);
        std::memcpy(buf, view->data + stream->position, static_cast<std::size_t>(done));
    }
    if (done < n) {
        std::memcpy(buf + done, view->tail + (stream->position + done - view->split),
                    static_cast<std::size_t>(n - done));
    }
    stream->position += n;
    return static_cast<ssize_t>(n);
}

ssize_t view_write(GMimeStream*, const char*, size_t) {
    errno = EBADF;
    return -1;
}

int view_flush(GMimeStream*) { return 0; }
int view_close(GMimeStream*) { return 0; }
gboolean view_eos(GMimeStream* stream) { return stream->position >= view_end(stream); }

int view_reset(GMimeStream* stream) {
    stream->position = stream->bound_start;
    return 0;
}

gint64 view_seek(GMimeStream* stream, gint64 offset, GMimeSeekWhence whence) {
    gint64 target = offset;
    if (whence == GMIME_STREAM_SEEK_CUR) target = stream->position + offset;
    // The offset counts from the end bound: with bounds 100 to 150, an offset of -10 gives
    // position 140.
    if (whence == GMIME_STREAM_SEEK_END) target = view_end(stream) + offset;
    // The end itself is a valid target. A refused seek leaves the position as it was.
    if (target < stream->bound_start || target > view_end(stream)) {
        errno = EINVAL;
        return -1;
    }
    stream->position = target;
    return target;
}

gint64 view_tell(GMimeStream* stream) { return stream->position; }
gint64 view_length(GMimeStream* stream) { return view_end(stream) - stream->bound_start; }

GMimeStream* make_view(const char* data, gint64 split, const char* tail, gint64 size, gint64 start,
                       gint64 end) {
    auto* view = static_cast<CorvaneViewStream*>(g_object_new(corvane_view_stream_get_type(), nullptr));
    view->data = data;
    view->split = split;
    view->tail = tail;
    view->size = size;
    // Sets the bounds and puts the position at `start`, so a new substream reads from its own
    // beginning.
    g_mime_stream_construct(GMIME_STREAM(view), start, end);
    return GMIME_STREAM(view);
}

// Both bounds are positions in the whole byte range, not offsets into the parent's bounds, so they
// pass through unchanged. An end of -1 means the end of all the bytes.
GMimeStream* view_substream(GMimeStream* stream, gint64 start, gint64 end) {
    const CorvaneViewStream* view = as_view(stream);
    return make_view(view->data, view->split, view->tail, view->size, start, end);
}

void corvane_view_stream_init(CorvaneViewStream* view) {
    view->data = nullptr;
    view->split = 0;
    view->tail = nullptr;
    view->size = 0;
}

void corvane_view_stream_class_init(CorvaneViewStreamClass* klass) {
    GMimeStreamClass* stream = GMIME_STREAM_CLASS(klass);
    stream->read = view_read;
    stream->write = view_write;
    stream->flush = view_flush;
    stream->close = view_close;
    stream->eos = view_eos;
    stream->reset = view_reset;
    stream->seek = view_seek;
    stream->tell = view_tell;
    stream->length = view_length;
    stream->substream = view_substream;
}

// ---------------------------------------------------------------------------------------------
// The sink.

struct CorvaneStringSink {
    GMimeStream parent;
    // Borrowed, not owned: the string must outlive the last write to the stream.
    std::string* out;
};
struct CorvaneStringSinkClass {
    GMimeStreamClass parent_class;
};

G_DEFINE_TYPE(CorvaneStringSink, corvane_string_sink, GMIME_TYPE_STREAM)

ssize_t sink_read(GMimeStream*, char*, size_t) {
    errno = EBADF;
    return -1;
}

// Takes the whole buffer each time, so there are no short writes. The position serves just as a
// count of the bytes written, which sink_tell reports.
ssize_t sink_write(GMimeStream* stream, const char* buf, size_t len) {
    reinterpret_cast<CorvaneStringSink*>(stream)->out->append(buf, len);
    stream->position += static_cast<gint64>(len);
    return static_cast<ssize_t>(len);
}

int sink_flush(GMimeStream*) { return 0; }
int sink_close(GMimeStream*) { return 0; }
// There is never anything to read, so the sink counts as being at its end.
gboolean sink_eos(GMimeStream*) { return TRUE; }

int sink_reset(GMimeStream*) {
    errno = ESPIPE;
    return -1;
}

gint64 sink_seek(GMimeStream*, gint64, GMimeSeekWhence) {
    errno = ESPIPE;
    return -1;
}

gint64 sink_tell(GMimeStream* stream) { return stream->position; }

gint64 sink_length(GMimeStream*) {
    errno = ESPIPE;
    return -1;
}

GMimeStream* sink_substream(GMimeStream*, gint64, gint64) { return nullptr; }

// Writing needs a real target; new_string_sink sets it before handing the stream out.
void corvane_string_sink_init(CorvaneStringSink* sink) { sink->out = nullptr; }

void corvane_string_sink_class_init(CorvaneStringSinkClass* klass) {
    GMimeStreamClass* stream = GMIME_STREAM_CLASS(klass);
    stream->read = sink_read;
    stream->write = sink_write;
    stream->flush = sink_flush;
    stream->close = sink_close;
    stream->eos = sink_eos;
    stream->reset = sink_reset;
    stream->seek = sink_seek;
    stream->tell = sink_tell;
    stream->length = sink_length;
    stream->substream = sink_substream;
}

}  // namespace

GMimeStream* new_view_stream(std::string_view bytes) {
    const auto size = static_cast<gint64>(bytes.size());
    return make_view(bytes.data(), size, nullptr, size, 0, -1);
}

GMimeStream* new_view_stream(std::string_view head, std::string_view tail) {
    const auto split = static_cast<gint64>(head.size());
    // With a head of 10 bytes and a tail of 6, split is 10 and the size 16; position 12 is then
    // tail[2].
    return make_view(head.data(), split, tail.data(), split + static_cast<gint64>(tail.size()), 0,
                     -1);
}

std::optional<std::string_view> view_stream_bytes(GMimeStream* stream) {
    if (stream == nullptr ||
        !G_TYPE_CHECK_INSTANCE_TYPE(stream, corvane_view_stream_get_type())) {
        return std::nullopt;
    }
    // Uses the bounds and not the position, so the answer is the same however much has already
    // been read.
    const gint64 start = stream->bound_start;
    const gint64 end = view_end(stream);
    const CorvaneViewStream* view = as_view(stream);
    if (start < 0 || end < start || end > view->size) return std::nullopt;
    const auto length = static_cast<std::size_t>(end - start);
    // With split 10, the range 4 to 10 lies in `data` and 10 to 16 in `tail`, while 8 to 12 needs
    // both and falls through. An empty range at the split is answered from `data`.
    if (end <= view->split) return std::string_view(view->data + start, length);
    if (start >= view->split) return std::string_view(view->tail + (start - view->split), length);
    return std::nullopt;  // across both pieces
}

GMimeStream* new_string_sink(std::string* out) {
    auto* sink = static_cast<CorvaneStringSink*>(g_object_new(corvane_string_sink_get_type(), nullptr));
    sink->out = out;
    g_mime_stream_construct(GMIME_STREAM(sink), 0, -1);
    return GMIME_STREAM(sink);
}

}  // namespace corvane
