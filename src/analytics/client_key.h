// The client key that identifies this desktop build to the usage collection function while nobody
// is signed in. A build setting (`CORVANE_ANALYTICS_CLIENT_KEY`, empty by default), compiled into
// this one translation unit; it is a public identifier that every copy of the program carries, so
// it is never stored in the repository and never written to a log line or an error text.
#pragma once

#include <string>

namespace corvane {

// The key trimmed of white space; empty when the build has none (then nothing is sent signed out).
std::string analytics_client_key();

}  // namespace corvane
