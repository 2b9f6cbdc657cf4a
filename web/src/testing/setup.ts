// Every page test's start. CI runs the page tests beside the C++ and browser suites on a small
// machine, where a render that lands in 50 ms alone can take seconds; the queries that wait for
// something (findBy…, waitFor) end as soon as it shows, so only a test that fails waits longer.
import { configure } from "@testing-library/react";

configure({ asyncUtilTimeout: 10_000 });
