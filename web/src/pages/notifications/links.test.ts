import { describe, expect, it } from "vitest";
import { linkTarget, workLinkOutcome } from "./links";

const onWorks = { pathname: "/works", search: "?status=open&work=old" };
const elsewhere = { pathname: "/inbox", search: "?tab=all" };

describe("following a notification's link", () => {
  it.each([
    ["a work link", "/dashboard?work=w-1", { kind: "work", workId: "w-1" }],
    ["a dashboard link without a work", "/dashboard?tab=x", { kind: "path", to: "/dashboard?tab=x" }],
    ["another in-app link", "/inbox?focus=m1#top", { kind: "path", to: "/inbox?focus=m1#top" }],
    ["another site", "https://x", null],
    ["a protocol-relative address", "//x", null],
    ["a backslash", "/\\x", null],
    ["a script", "javascript:x", null],
    ["a control character", "/inbox\n", { kind: "path", to: "/inbox" }],
    ["a control character inside", "/in\u0001box", null],
    ["no link", null, null],
  ])("%s", (_, link, target) => {
    expect(linkTarget(link)).toEqual(target);
  });

  it.each([
    [
      "a failed request on /works keeps its query",
      null,
      onWorks,
      { kind: "navigate", to: "/works?status=open&work=w+1", markRead: true },
    ],
    ["a failed request elsewhere", null, elsewhere, { kind: "navigate", to: "/works?work=w+1", markRead: true }],
    [
      "an answer without workId",
      { switched: false },
      elsewhere,
      { kind: "navigate", to: "/dashboard", markRead: false },
    ],
    [
      "switched false",
      { workId: "w 1", switched: false },
      onWorks,
      { kind: "navigate", to: "/works?status=open&work=w+1", markRead: true },
    ],
    [
      "switched true reloads the page",
      { workId: "w 1", switched: true },
      onWorks,
      { kind: "reload", to: "/works?work=w%201" },
    ],
  ])("%s", (_, answer, current, outcome) => {
    expect(workLinkOutcome("w 1", answer, current)).toEqual(outcome);
  });
});
