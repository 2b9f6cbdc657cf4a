// Remembered attachment passwords offered as candidates: `Candidate` ("id" and "password", both
// required texts) and the document that carries a list of them, `Candidates` (the one required
// key "candidates"). Read with `read_json_text<Candidates>` from the opened text, which may hold
// only white space after the value (json_record.h has the shared rules). Failure texts never
// quote a value, so a refused document can be logged without leaking a password.
#pragma once

#include <string>
#include <vector>

#include "base/json_record.h"

namespace corvane {

struct Candidate {
    std::string id;
    std::string password;

    static const RecordForm<Candidate>& json_form();
};

struct Candidates {
    std::vector<Candidate> candidates;

    static const RecordForm<Candidates>& json_form();
};

}  // namespace corvane
