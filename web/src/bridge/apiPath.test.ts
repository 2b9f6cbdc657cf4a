import { describe, expect, it } from "vitest";
import { apiPathOf } from "./apiPath";

describe("apiPathOf", () => {
  const page = "http://127.0.0.1:4000/works?work=1";
  it.each<[string, string | null]>([
    ["/api/works?x=1", "/api/works?x=1"],
    ["/api/", "/api/"],
    ["api/works", "/api/works"],
    ["../api/works?a=b#frag", "/api/works?a=b"],
    ["http://127.0.0.1:4000/api/inbox#top", "/api/inbox"],
    ["http://127.0.0.1:4001/api/inbox", null],
    ["https://example.com/api/inbox", null],
    ["quillnest://localhost/api/works", null],
    ["/apiworks", null],
    ["/api", null],
    ["/assets/index.js", null],
    ["http://[", null],
  ])("%j gives %j", (text, expected) => {
    expect(apiPathOf(text, page)).toBe(expected);
  });

  it("compares scheme and host on custom schemes, whose origin is opaque", () => {
    const desktop = "corvane-app://localhost/dashboard";
    expect(apiPathOf("corvane-app://localhost/api/works", desktop)).toBe("/api/works");
    expect(apiPathOf("quillnest://localhost/api/works", desktop)).toBeNull();
    expect(apiPathOf("../api/me", desktop)).toBe("/api/me");
    expect(apiPathOf("api/me", "corvane-app://localhost/works/abc")).toBeNull();
  });
});
