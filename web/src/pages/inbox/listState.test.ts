import { describe, expect, it } from "vitest";
import {
  appendPage,
  applyLabelOverrides,
  applyPendingRemovals,
  automaticTab,
  type InboxItem,
  type InboxReply,
  navigationList,
  type PendingRemoval,
  rememberNextSelection,
  reloadLimit,
  selectionAfterLoad,
  visibleItems,
  withReadMark,
} from "./listState";

const mail = (id: string, extra: Partial<InboxItem> = {}): InboxItem => ({ id, isRead: true, ...extra });

describe("the automatic tab", () => {
  it("takes to-do, else triaging, else nothing", () => {
    expect(automaticTab({ todo: 0, mine: 0, triaging: 3 }, false)).toBe("triaging");
    expect(automaticTab({ todo: 2, triaging: 3 }, false)).toBe("todo");
    expect(automaticTab({ todo: 2, mine: 0, triaging: 0 }, true)).toBe(null);
    expect(automaticTab(undefined, false)).toBe(null);
  });

  it("reloads what is loaded, from 50 to 500", () => {
    expect(reloadLimit(undefined, 10)).toBe(50);
    expect(reloadLimit(120, 3)).toBe(120);
    expect(reloadLimit(900, 900)).toBe(500);
  });
});

describe("selection", () => {
  const items = [mail("a", { conversation: { id: "c" }, relatedEmails: [mail("a2")] }), mail("b"), mail("c")];

  it("keeps a loaded mail, drops a missing one when the parameters changed, and takes a remembered one", () => {
    const base = { focus: null, items, remembered: [] as string[] };
    expect(selectionAfterLoad({ ...base, selected: "a2", paramsChanged: true })).toBe("a2");
    expect(selectionAfterLoad({ ...base, selected: "gone", paramsChanged: true })).toBe("");
    expect(selectionAfterLoad({ ...base, selected: "gone", paramsChanged: false })).toBe("gone");
    expect(selectionAfterLoad({ ...base, selected: "gone", paramsChanged: false, remembered: ["x", "c", "b"] })).toBe(
      "c",
    );
    expect(selectionAfterLoad({ ...base, selected: "gone", paramsChanged: false, remembered: ["x"] })).toBe("");
    expect(selectionAfterLoad({ ...base, selected: "b", focus: "f", paramsChanged: true })).toBe("f");
  });

  it("remembers the following mails, then the earlier ones nearest first", () => {
    const nav = ["a", "b", "c", "d"].map((id) => mail(id));
    expect(rememberNextSelection(nav, "c")).toEqual(["d", "b", "a"]);
    expect(rememberNextSelection(nav, "zz")).toEqual([]);
  });

  it("walks the visible items and the related mails of expanded groups", () => {
    const list = [mail("a", { isRead: false, work: { id: "w" }, relatedEmails: [mail("a1"), mail("a2")] }), mail("b")];
    expect(navigationList(list, new Set()).map((m) => m.id)).toEqual(["a", "b"]);
    expect(navigationList(list, new Set(["w"])).map((m) => m.id)).toEqual(["a", "a1", "a2", "b"]);
    expect(visibleItems(list, true).map((m) => m.id)).toEqual(["a"]);
  });

  it("sets a read mark in the list and in related mails; appends only new mails", () => {
    const list = [mail("a", { relatedEmails: [mail("r", { isRead: true })] })];
    expect(withReadMark(list, "r", false)[0]!.relatedEmails![0]!.isRead).toBe(false);
    expect(withReadMark(list, "a", false)[0]!.isRead).toBe(false);
    expect(appendPage([mail("a")], [mail("a"), mail("b")]).map((m) => m.id)).toEqual(["a", "b"]);
  });
});

describe("pending removals", () => {
  const removal = (id: string, at: number, over: Partial<PendingRemoval> = {}): PendingRemoval => ({
    id,
    at,
    tab: "todo",
    params: "",
    total: 10,
    emailTotal: 12,
    suggestedTotal: 0,
    suggestion: false,
    countKey: "todo",
    countValue: 5,
    ...over,
  });
  const reply = (total: number, todo: number): InboxReply => ({
    items: [mail("a"), mail("b", { relatedEmails: [mail("a")] })],
    total,
    emailTotal: total + 2,
    stats: { todo },
  });

  it("lowers each count once per mail while it still stands where it stood", () => {
    const out = applyPendingRemovals(reply(10, 5), [removal("a", 0)], 1000, "todo", "");
    expect(out.items.map((m) => m.id)).toEqual(["b"]);
    expect(out.items[0]!.relatedEmails).toEqual([]);
    expect(out.total).toBe(9);
    expect(out.emailTotal).toBe(11);
    expect(out.stats!.todo).toBe(4);
    // The back end already counted the removal: nothing is lowered twice.
    const counted = applyPendingRemovals(reply(9, 4), [removal("a", 0)], 1000, "todo", "");
    expect(counted.total).toBe(9);
    expect(counted.stats!.todo).toBe(4);
  });

  it("moves totals only for the same tab and parameters, and forgets after 15 s", () => {
    const other = applyPendingRemovals(reply(10, 5), [removal("a", 0)], 1000, "all", "");
    expect(other.total).toBe(10);
    expect(other.stats!.todo).toBe(4);
    const late = applyPendingRemovals(reply(10, 5), [removal("a", 0)], 15_000, "todo", "");
    expect(late.items).toHaveLength(2);
  });
});

describe("label overrides", () => {
  it("lays the saved labels over the reply and moves the counts", () => {
    const reply: InboxReply = {
      items: [mail("a", { labels: ["x"] }), mail("b", { labels: [] })],
      labelCounts: [
        { label: "x", count: 3 },
        { label: "y", count: 1 },
        { label: "__none__", count: 2 },
      ],
    };
    const out = applyLabelOverrides(
      reply,
      [
        { id: "a", labels: ["y"], at: 0 },
        { id: "b", labels: ["x"], at: 0 },
      ],
      100,
    );
    expect(out.items.map((m) => m.labels)).toEqual([["y"], ["x"]]);
    expect(out.labelCounts).toEqual([
      { label: "x", count: 3 },
      { label: "y", count: 2 },
      { label: "__none__", count: 1 },
    ]);
    expect(applyLabelOverrides(reply, [{ id: "a", labels: ["y"], at: 0 }], 20_000)).toBe(reply);
  });
});
