// The prelude in node:vm: the same cases the C++ tests run through the desktop's engine.
import { expect, it } from "vitest";
import { runCases, TestHost } from "./harness";

it("gives the modules what a server environment would", async () => {
  const host = new TestHost();
  const results = await runCases(host, "prelude.cases.js", "preludeCases");
  expect(results.length).toBeGreaterThan(20);
  for (const { name, got, want } of results) expect.soft(got, name).toEqual(want);
});
