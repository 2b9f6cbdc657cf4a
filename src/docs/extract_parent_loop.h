// The extraction parent: `corvane-extract --parent`, started once by the program, forks one
// child per document. The child is a copy of a process that has already loaded and linked every
// reader library, so a document no longer pays for a program start, yet each document is still
// read in a short-lived process of its own under its own limits, and a crash, a hang or a
// runaway allocation costs only that child.
//
// The parent never sees a document. Its control channel (standard input, a sequenced-packet
// socket) carries one small record per document: the child's memory and CPU limits, with two
// sockets attached. The first becomes the child's standard input and output, over which the
// program and the child exchange the request and the outcome directly, in the one-shot program's
// wire form. The second is the document's status channel: the parent writes "started" with the
// child's process id once it forked, and "ended" with the child's wait status once it reaped it;
// the program writes "kill" to end the child early (a time-out, an overlong reply), and closing
// its end ends the child too. A record the parent cannot use gets its sockets closed, which the
// program reads as the parent failing that document.
//
// The parent ends, killing its children, when its control channel closes: the program quit,
// died or gave this parent up.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane::docs {

// The limits a child sets on itself before it reads its request.
struct ChildLimits {
    std::uint64_t memory_bytes = 0;
    std::uint32_t cpu_seconds = 0;
};

std::string encode_fork_request(const ChildLimits& limits);
std::optional<ChildLimits> decode_fork_request(std::string_view record);

// The status channel's records: one kind byte and a 32-bit value (little-endian).
inline constexpr char kChildStarted = 'S';  // value: the child's process id
inline constexpr char kChildEnded = 'E';    // value: the child's wait status
inline constexpr char kKillChild = 'K';     // from the program; value unused
inline constexpr std::size_t kStatusRecordSize = 5;

std::string encode_status_record(char kind, std::uint32_t value);

// Serves fork requests on `control_fd` until it closes, then kills and reaps the children still
// running and returns 0. Each child sets its limits, keeps only its data socket (as standard
// input and output) and standard error, and ends with `read_document()`'s exit code.
int serve_extract_parent(int control_fd, int (*read_document)());

}  // namespace corvane::docs
