#include "api/mail_workflows/validation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace corvane {
namespace {

using nlohmann::json;

TEST(JsonToNumber, ConvertsAsThePagesScriptEngineDoes) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        json value;
        double number;  // NaN: not a number
    };
    const Case cases[] = {
        {nullptr, 0},
        {false, 0},
        {true, 1},
        {12, 12},
        {-3, -3},
        {2.5, 2.5},
        {"", 0},
        {" \t\u3000\uFEFF", 0},
        {" 12 ", 12},
        {"\uFEFF7", 7},
        {"+5", 5},
        {"-5", -5},
        {".5", 0.5},
        {"5.", 5},
        {"1e3", 1000},
        {"1E-2", 0.01},
        {"1e400", inf},
        {"Infinity", inf},
        {"+Infinity", inf},
        {"-Infinity", -inf},
        {"infinity", NAN},
        {"1e3x", NAN},
        {"0x10", NAN},
        {"+-5", NAN},
        {"--5", NAN},
        {"e3", NAN},
        {".", NAN},
        {"+", NAN},
        {"1 2", NAN},
        {json::array(), 0},
        {json::array({nullptr}), 0},
        {json::array({7}), 7},
        {json::array({" 8 "}), 8},
        {json::array({true}), NAN},
        {json::array({json::array()}), NAN},
        {json::array({json::object()}), NAN},
        {json::array({1, 2}), NAN},
        {json::object(), NAN},
    };
    for (const Case& c : cases) {
        const double got = json_to_number(c.value);
        if (std::isnan(c.number))
            EXPECT_TRUE(std::isnan(got)) << c.value.dump() << " gave " << got;
        else
            EXPECT_EQ(got, c.number) << c.value.dump();
    }
}

}  // namespace
}  // namespace corvane
