import { describe, expect, it } from "vitest";
import {
  dashboardRequests,
  emptyState,
  filteredFocus,
  sectionShown,
  showWeekHeadings,
  summaryIds,
  withSummaries,
} from "./dashboardState";

describe("dashboard requests", () => {
  it("asks the three sections, the summary and the recent done, with the extra keys in order", () => {
    expect(dashboardRequests("all", null)).toEqual({
      focus: "/api/works?status=todo&due=focus&limit=20&summaries=later",
      upcoming: "/api/works?status=todo&due=later&limit=8&summaries=later",
      anytime: "/api/works?status=todo&due=none&limit=10&summaries=later",
      summary: "/api/works/summary",
      recentDone: "/api/works?status=done&limit=5&summaries=later",
    });
    const team = dashboardRequests("us:1F0E8A2B-0000-4000-8000-000000000001", "all");
    expect(team.focus).toBe(
      "/api/works?status=todo&due=focus&limit=20&app=us%3A1F0E8A2B-0000-4000-8000-000000000001&owner=all&summaries=later",
    );
    expect(team.summary).toBe("/api/works/summary?owner=all");
    expect(team.recentDone).toContain("&owner=all&summaries=later");
  });

  it("reads the summaries of the listed works once each", () => {
    expect(summaryIds([[{ id: "a" }, { id: "b" }], [{ id: "a" }], [], [{ id: "c" }]])).toEqual(["a", "b", "c"]);
    const works = withSummaries([{ id: "a", summary: "old" }, { id: "b", summary: "keep" }], { a: "new", b: 3 });
    expect(works.map((w) => w.summary)).toEqual(["new", "keep"]);
  });
});

describe("dashboard sections", () => {
  const focus = [
    { id: "late", overdue: true },
    { id: "soon", overdue: false },
    { id: "soon2" },
  ];
  it.each([
    ["none", ["late", "soon", "soon2"]],
    ["overdue", ["late"]],
    ["dueSoon", ["soon", "soon2"]],
  ] as const)("the stats filter %s narrows the focus list", (stats, want) => {
    expect(filteredFocus(focus, stats).map((w) => w.id)).toEqual(want);
    expect(sectionShown("upcoming", stats)).toBe(stats === "none");
    expect(sectionShown("focus", stats)).toBe(true);
  });

  it("shows week headings only for more than one non-empty group", () => {
    expect(showWeekHeadings([[1, 2], [], []])).toBe(false);
    expect(showWeekHeadings([[], [], [3]])).toBe(false);
    expect(showWeekHeadings([[1], [], [3]])).toBe(true);
  });

  it.each([
    [{ mailboxes: 0, personal: true, canManage: false }, "noMailbox"],
    [{ mailboxes: 0, personal: false, canManage: true }, "noMailbox"],
    [{ mailboxes: 0, personal: false, canManage: false }, "noMailboxMember"],
    [{ mailboxes: 1, personal: false, canManage: false, scope: "me" }, "filtered"],
    [{ mailboxes: 1, personal: true, canManage: false, stats: "overdue" }, "filtered"],
    [{ mailboxes: 1, personal: true, canManage: false, app: "bills" }, "filtered"],
    [{ mailboxes: 1, personal: false, canManage: false, scope: "all" }, "nothingYet"],
    [{ mailboxes: null, personal: true, canManage: false }, "nothingYet"],
  ] as const)("the empty page of %o is %s", (input, want) => {
    expect(emptyState({ stats: "none", app: "all", scope: null, ...input })).toBe(want);
  });
});
