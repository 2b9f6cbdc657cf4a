// Label rules in node:vm over the tests' bundle: the same cases the C++ tests run in the engine.
import { expect, it } from "vitest";
import { runCases, TestHost } from "./harness";

it("labels: keys, visibility, feed filters and the catalogue's order", async () => {
  const results = await runCases(new TestHost(), "labels.cases.js", "labelCases", "test");
  expect(results.length).toBeGreaterThan(5);
  for (const { name, got, want } of results) expect.soft(got, name).toEqual(want);
});
