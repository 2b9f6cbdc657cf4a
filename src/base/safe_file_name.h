// File names that come from outside (attachment names in mail) made safe to use as the last
// component of a path: nothing in them can leave the folder they are put in.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// The name with everything up to its last "/" or "\" removed, control characters (C0, DEL, C1)
// removed, invalid UTF-8 replaced, leading dots and blanks removed, trailing blanks removed, and
// cut to 255 bytes at a character boundary (keeping the extension when it is short). `fallback`
// when nothing is left (also for ".", ".." and names that are only dots). Any thread.
std::string safe_file_name(std::string_view name, std::string_view fallback = "attachment");

}  // namespace corvane
