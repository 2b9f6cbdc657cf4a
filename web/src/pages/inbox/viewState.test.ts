import { describe, expect, it } from "vitest";
import {
  addressBarQuery,
  changeTab,
  clearFilters,
  emptyFilters,
  hasFilters,
  type InboxView,
  listParams,
  rangeDates,
  readAddressBar,
  startView,
} from "./viewState";

const today = new Date(2026, 2, 10); // 10 March 2026, local time

function view(
  filters: Partial<InboxView["filters"]>,
  tab: InboxView["tab"] = "todo",
  sort: InboxView["sort"] = "received",
): InboxView {
  return { tab, sort, filters: { ...emptyFilters, ...filters } };
}

describe("the address bar", () => {
  it("reads tab mine as the to-do tab with owner me", () => {
    const read = readAddressBar("?tab=mine", today);
    expect(read.view.tab).toBe("todo");
    expect(read.view.filters.owner).toBe("me");
    expect(read.hasViewState).toBe(true);
  });

  it("turns a named range into its dates and checks the date pattern only", () => {
    expect(readAddressBar("?range=7d", today).view.filters).toMatchObject({
      from: "2026-03-04",
      to: "2026-03-10",
      range: "7d",
    });
    expect(rangeDates("year", today)).toEqual({ from: "2026-01-01", to: "2026-03-10" });
    expect(rangeDates("3d", new Date(2026, 0, 1))).toEqual({ from: "2025-12-30", to: "2026-01-01" });
    const dates = readAddressBar("?from=2026-3-01&to=2026-13-40", today).view.filters;
    expect(dates.from).toBe("");
    expect(dates.to).toBe("2026-13-40");
  });

  it("keeps only known values and the focus of a link", () => {
    const read = readAddressBar("?tab=weird&reason=other&sort=oldest&filter=failed&email=m1&workspace=resolved", today);
    expect(read.view.tab).toBe("todo");
    expect(read.view.filters.reason).toBe("");
    expect(read.view.sort).toBe("received");
    expect(read.view.filters.failed).toBe(true);
    expect(read.focus).toBe("m1");
    expect(read.resolved).toBe(true);
    expect(readAddressBar("?focus=f&mail=m", today).focus).toBe("f");
    expect(readAddressBar("", today).hasViewState).toBe(false);
  });

  it("writes the normal form: tab first, a range instead of its dates, the open mail last", () => {
    const v = view(
      { label: "bill", range: "7d", from: "2026-03-04", to: "2026-03-10", q: " hi ", failed: true },
      "all",
      "deadline",
    );
    expect(addressBarQuery(v, "m1")).toBe("tab=all&label=bill&range=7d&filter=failed&q=hi&sort=deadline&mail=m1");
    const round = readAddressBar(`?${addressBarQuery(v, null)}`, today);
    expect(round.view).toEqual({ ...v, filters: { ...v.filters, q: "hi" } });
  });
});

describe("list parameters", () => {
  it("sends owner and the deadline sort only in the work-scoped view and never in a personal space", () => {
    const owned = view({ owner: "me", level: "P1" }, "triaging", "deadline");
    expect(listParams(owned, false)).toEqual([["level", "P1"]]);
    const searched = view({ owner: "me", q: "x" }, "triaging", "deadline");
    expect(listParams(searched, false)).toEqual([
      ["owner", "me"],
      ["q", "x"],
      ["sort", "deadline"],
    ]);
    expect(listParams(view({ owner: "me" }, "todo"), true)).toEqual([]);
    expect(
      listParams(
        view({ flow: "f", mailboxId: "m", label: "l", from: "a", to: "b", failed: true, ids: "i", reason: "failed" }),
        false,
      ),
    ).toEqual([
      ["flow", "f"],
      ["mailboxId", "m"],
      ["label", "l"],
      ["from", "a"],
      ["to", "b"],
      ["filter", "failed"],
      ["ids", "i"],
      ["reason", "failed"],
    ]);
  });
});

describe("changing tabs and clearing", () => {
  it("from to-do to triaging clears the search, owner, level, flow and failed filter and the deadline sort", () => {
    const before = view(
      { q: "x", owner: "someone", level: "P0", flow: "f", failed: true, reason: "failed" },
      "todo",
      "deadline",
    );
    expect(changeTab(before, "triaging")).toEqual(view({ reason: "failed" }, "triaging", "received"));
    expect(changeTab(view({ owner: "me" }, "todo"), "no_action").filters.owner).toBe("me");
    expect(changeTab(view({ owner: "x", level: "P2", reason: "failed" }, "todo", "deadline"), "done")).toEqual(
      view({ owner: "x", level: "P2" }, "done", "deadline"),
    );
  });

  it("clears every filter but only-mine", () => {
    expect(clearFilters(view({ owner: "me", label: "a" }), true)).toEqual(view({ owner: "me" }));
    expect(clearFilters(view({ owner: "me", label: "a" }), false)).toEqual(startView);
    expect(hasFilters(view({ owner: "me" }).filters)).toBe(false);
    expect(hasFilters(view({ unread: true }).filters)).toBe(true);
  });
});
