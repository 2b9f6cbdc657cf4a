/*
 * Checks how the opened password document is turned into a list of candidates, and what each
 * malformed document is answered with. Both the outer document and each candidate may be an object
 * or an array of its values in order. Everything runs through `read_json_text`, with no gateway
 * involved.
 */
#include "api/attachment_passwords/password_candidates.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

// Pins the exact error texts, since a caller sees nothing else of a document that cannot be read.
TEST(PasswordCandidates, ReadsTheOpenedDocument) {
    struct Row {
        const char* text;
        const char* outcome;
    };
    // Unknown fields such as "note" are skipped, and so is blank space at the end. Columns count
    // from 1: the object with the empty list is 18 characters long, so the stray bracket after it
    // is reported at column 19.
    const Row rows[] = {
        {R"({"candidates": []})", "read"},
        {"{\"candidates\": [{\"id\": \"a\", \"password\": \"p\", \"note\": 1}]} \n", "read"},
        {R"({"candidates": [{"id": "a"}]})", "missing field `password`"},
        {R"({"candidates": [{"id": "a", "password": "p", "password": "q"}]})",
         "duplicate field `password`"},
        {R"({"candidates": [["a", "p"]]})", "read"},
        {R"({"candidates": [["a"]]})",
         "invalid length 1, expected struct Candidate with 2 elements"},
        {R"({"candidates": null})", "invalid type: null, expected an array"},
        {R"({})", "missing field `candidates`"},
        {R"([[]])", "read"},
        {R"([])", "invalid length 0, expected struct Candidates with 1 element"},
        {R"([[], []])", "invalid length 2, expected struct Candidates with 1 element"},
        {R"({"candidates": []}])", "trailing characters at line 1, column 19"},
        {R"("candidates")", "invalid type: string, expected struct Candidates"},
        // A password in the wrong place is not quoted back.
        {R"({"candidates": [{"id": "a", "password": 5}], "x": "s3cret"})",
         "invalid type: integer `5`, expected a string"},
        {R"({"candidates": [{"id": {"s3cret": 1}, "password": "s3cret"}]})",
         "invalid type: object, expected a string"},
    };
    for (const Row& row : rows) {
        auto r = read_json_text<Candidates>(row.text);
        EXPECT_EQ(r ? "read" : r.error().message, row.outcome) << row.text;
    }
    // Mixes both spellings of a candidate in one list, to show that the values land in the same
    // fields and the order is kept.
    auto list = read_json_text<Candidates>(
        R"({"candidates": [{"id": "m1", "password": "pw1"}, ["m2", "pw2"]]})");
    ASSERT_TRUE(list);
    ASSERT_EQ(list->candidates.size(), 2u);
    EXPECT_EQ(list->candidates[0].id, "m1");
    EXPECT_EQ(list->candidates[0].password, "pw1");
    EXPECT_EQ(list->candidates[1].id, "m2");
    EXPECT_EQ(list->candidates[1].password, "pw2");
}

}  // namespace
}  // namespace corvane
