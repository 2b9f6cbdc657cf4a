// The program's side of the extraction parent (docs/extract_parent_loop.h): one long-lived
// `corvane-extract --parent` per extraction program, started on the first document and started
// again when it died or stopped answering, forking one child per document.
//
// Any number of threads may read at the same time: each document has sockets of its own, and
// only handing a document's sockets to the parent takes a lock, for microseconds. The parent is
// given up (killed) when it stops answering, which also ends the children it still has; the
// threads whose documents those were read them again in processes of their own, so a lost
// parent costs time, never a document's reading.
//
// Blocking: call from worker threads, never from the main thread.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "docs/extract_channel.h"
#include "docs/extract_process.h"

namespace corvane::docs {

// Reads one document (its request in wire form) in a child of the parent of `program`, under
// the limits of `limits`. None when the parent could not serve it: it cannot be started, or it
// died or stopped answering before the child's end was known; the caller then reads the
// document in a process of its own.
std::optional<ReadingRun> read_in_forked_child(const std::string& program, std::string_view request,
                                               const ExtractLimits& limits);

// The running parent of `program`, if any (for tests and benchmarks).
std::optional<pid_t> extract_parent_pid(const std::string& program);

// Closes every parent's control channel, so that it kills its children and ends, and reaps it
// (killing one that has not ended within a moment). Runs at the program's exit; a later
// document starts a parent again.
void stop_extract_parents();

}  // namespace corvane::docs
