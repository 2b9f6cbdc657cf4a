// Readable test failures for extraction outcomes.
#pragma once

#include <ostream>

#include "docs/extract.h"

namespace corvane::docs {

inline void PrintTo(const ExtractionOutcome& o, std::ostream* os) {
    const char* kinds[] = {"Text", "Unsupported", "PasswordRequired", "Failed"};
    *os << kinds[static_cast<int>(o.kind)] << "(\"" << o.text << "\")";
}

}  // namespace corvane::docs
