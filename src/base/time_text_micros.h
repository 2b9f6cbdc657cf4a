// The six-fraction-digit form of the RFC 3339 formatter (base/time_text.cpp), for the worker
// queue's claim times. Declared apart from base/time_text.h only so that adding it did not
// rebuild every file of the tree; it belongs with the other forms there.
#pragma once

#include <string>

#include "base/time_text.h"

namespace corvane {

// UTC with exactly six fraction digits and "Z", e.g. 2025-01-02T03:04:05.678901Z; finer parts
// are truncated toward the past.
std::string format_rfc3339_micros(SysTime t);

}  // namespace corvane
