// Feeds arbitrary bytes as the gateway's change stream. Beyond "no crash", it checks that the
// events do not depend on how the bytes were cut into pieces (the first byte picks a piece size),
// that every event handed on is valid UTF-8 and that a stop stays a stop.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "api/changes/change_stream.h"
#include "base/unicode.h"

namespace {

struct Read {
    std::vector<std::string> events;
    corvane::ChangeStreamStop stop = corvane::ChangeStreamStop::none;
};

Read read(std::string_view stream, std::size_t piece) {
    Read out;
    corvane::ChangeStreamReader reader([&](std::string data) {
        if (!corvane::is_valid_utf8(data)) std::abort();
        out.events.push_back(std::move(data));
        return out.events.size() < 64;
    });
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        out.stop = reader.feed(stream.substr(at, piece));
        if (out.stop != corvane::ChangeStreamStop::none) break;
    }
    if (out.stop == corvane::ChangeStreamStop::none) out.stop = reader.finish();
    if (out.stop != corvane::ChangeStreamStop::none && reader.feed("data: x\n\n") != out.stop)
        std::abort();
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::size_t piece = 1 + data[0] % 16;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    const Read whole = read(stream, stream.size() + 1);
    const Read cut = read(stream, piece);
    if (whole.events != cut.events || whole.stop != cut.stop) std::abort();
    return 0;
}
