/*
 * Builds the field tables that turn the opened JSON into passwords: Candidates reads each list
 * entry through Candidate's own form, and both forms are function-local statics, built on first
 * use and shared by later calls.
 */
#include "api/attachment_passwords/password_candidates.h"

namespace corvane {

const RecordForm<Candidate>& Candidate::json_form() {
    static const RecordForm<Candidate> form(
        "Candidate", 2,
        {
            field("id", &Candidate::id, read_string, Presence::required),
            field("password", &Candidate::password, read_string, Presence::required),
        });
    return form;
}

const RecordForm<Candidates>& Candidates::json_form() {
    static const RecordForm<Candidates> form(
        "Candidates", 1,
        {
            field("candidates", &Candidates::candidates, read_array_of(read_nested<Candidate>),
                  Presence::required),
        });
    return form;
}

}  // namespace corvane
