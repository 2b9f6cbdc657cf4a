#include "mail/header_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace corvane {
namespace {

using Ids = std::vector<std::string>;

Ids numbered(int from, int to) {
    Ids ids;
    for (int n = from; n <= to; ++n) ids.push_back("m" + std::to_string(n) + "@x");
    return ids;
}

TEST(MessageIdList, ReadsBracketedIdsElseThePiecesBetweenBlanksAndCommas) {
    std::string sixty;
    for (int n = 1; n <= 60; ++n) sixty += "<m" + std::to_string(n) + "@x> ";
    std::string sixty_plain;
    for (int n = 1; n <= 60; ++n) sixty_plain += "m" + std::to_string(n) + "@x,";
    struct Case {
        std::string text;
        Ids ids;
    };
    const Case cases[] = {
        {"<m1@x> <m2@x> <m1@x>", {"m1@x", "m2@x"}},
        {"m1@x, m2@x, m1@x", {"m1@x", "m2@x"}},
        {"<first@x> <second@x>", {"first@x", "second@x"}},
        {sixty, numbered(11, 60)},
        {sixty_plain, numbered(11, 60)},
        // A "<" before the closing ">" starts over; blanks inside brackets make no id.
        {"<<a@x>", {"a@x"}},
        {"<a b> <c@x>", {"c@x"}},
        {"<> <>", {}},
        {"<a@x", {"a@x"}},
        {"", {}},
        {"  , ,\t", {}},
        {"<<<a@x>>>", {"a@x"}},
        {"\u3000m1@x\u3000", {"m1@x"}},
        // Bytes that are not UTF-8 come back as replacement characters, never as they were.
        {"m\xff@x", {"m\xef\xbf\xbd@x"}},
        {"<m\xc3@x>", {"m\xef\xbf\xbd@x"}},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_message_id_list(c.text), c.ids) << c.text;
}

TEST(RawHasHeader, FindsTheFieldInTheHeaderBlockOnly) {
    struct Case {
        std::string raw;
        bool found;
    };
    const Case cases[] = {
        {"From: a@x\r\nX-Corvane-Origin: works\r\n\r\nbody", true},
        {"x-corvane-origin:\r\n notice\r\n\r\nbody", true},   // lower case, folded value
        {"X-CORVANE-ORIGIN:\n\tnotice\n\nbody", true},         // bare LF, tab fold
        {"X-Corvane-Origin:   \r\n\r\nbody", false},           // an empty value
        {"X-Corvane-Origin: \r\n \r\n\r\nbody", false},        // folded, still empty
        {"From: a@x\r\n\r\nX-Corvane-Origin: works\r\n", false},  // only in the body
        {"From: a@x\n\nX-Corvane-Origin: works\n", false},
        {"X-Corvane-Origin: works", true},                     // no body at all
        {"X-Corvane-Origin-Extra: works\r\n\r\n", false},
        {" X-Corvane-Origin: works\r\n\r\n", false},           // a continuation, not a field
        {"X-Corvane Origin: works\r\n\r\n", false},
        {"Subject: \xff\xfe\r\nX-Corvane-Origin: \xc3\r\n\r\n", true},  // invalid UTF-8
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raw_has_header(c.raw, "X-Corvane-Origin"), c.found) << c.raw;
    }
}

}  // namespace
}  // namespace corvane
