// Steps over the JSON of AI answers shared with other areas.
#include "api/feedback/feedback.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(NextTrimmedJsonString, TakesNonBlankTextsInOrder) {
    const nlohmann::json list = {"  one ", 5, "", " \u3000 ", nullptr, {{"a", "b"}}, "two", "\tthree"};
    // Each call moves this iterator past whatever it took or skipped, so the loop leaves it at the
    // end, where one more call still gives nothing. Non-texts and blank texts, the ideographic
    // space included, are passed over.
    auto it = list.cbegin();
    std::vector<std::string> taken;
    while (auto next = next_trimmed_json_string(it, list.cend())) taken.push_back(*next);
    EXPECT_EQ(taken, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(it, list.cend());
    EXPECT_FALSE(next_trimmed_json_string(it, list.cend()));

    const nlohmann::json blanks = {" ", 1};
    auto at = blanks.cbegin();
    EXPECT_FALSE(next_trimmed_json_string(at, blanks.cend()));
    EXPECT_EQ(at, blanks.cend());
}

}  // namespace
}  // namespace corvane
