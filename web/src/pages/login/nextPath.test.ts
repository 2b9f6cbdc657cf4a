import { describe, expect, it } from "vitest";
import { checkNextPath, signInPath } from "./nextPath";

describe("checkNextPath", () => {
  it.each<[unknown, string | null]>([
    ["/works", "/works"],
    [" /works ", "/works"],
    ["\u3000/works\u0085\n", "/works"],
    ["/works?work=abc#top", "/works?work=abc#top"],
    [["/inbox", "/works"], "/inbox"],
    [[], null],
    ["/api", "/api"],
    ["/api/", null],
    ["/api/works", null],
    ["/LOGIN", "/LOGIN"],
    ["/login", null],
    ["/login/x", null],
    ["/login?next=/works", null],
    ["/a/../login", null],
    ["/LOGIN/../login", null],
    ["/", null],
    ["/?x=1", null],
    ["//elsewhere", null],
    ["/\\elsewhere", null],
    ["/wo\trks", null],
    ["/works\u007f", null],
    ["works", null],
    ["https://example.com/works", null],
    ["", null],
    ["   ", null],
    [42, null],
    [null, null],
    [undefined, null],
    [`/${"a".repeat(1999)}`, `/${"a".repeat(1999)}`],
    [`/${"a".repeat(2000)}`, null],
  ])("%j gives %j", (value, expected) => {
    expect(checkNextPath(value)).toBe(expected);
  });
});

describe("signInPath", () => {
  it.each<[string | null, string]>([
    ["/works?work=a b", "/login?next=%2Fworks%3Fwork%3Da+b"],
    ["/works?a=1&b=*-._~", "/login?next=%2Fworks%3Fa%3D1%26b%3D*-._%7E"],
    ["/", "/login"],
    [null, "/login"],
    ["/login", "/login"],
  ])("%j gives %j", (next, expected) => {
    expect(signInPath(next)).toBe(expected);
  });
});
