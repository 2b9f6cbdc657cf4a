// The world the tidy benchmarks run in: a team administrator signed in to one team of a fresh
// stand-in, with a local database; the test world's members opened to the benchmark.
#pragma once

#include "support/email_world.h"

namespace corvane {

class TidyBenchWorld : public test_support::EmailWorld {
public:
    void TestBody() override {}
    void open() { SetUp(); }
    std::string role() const override { return "team_admin"; }
    using EmailWorld::context;
    using EmailWorld::organization_id;
    using EmailWorld::seed_mail;
    using EmailWorld::standin;
    using EmailWorld::state;
    using EmailWorld::team_id;
};

}  // namespace corvane
