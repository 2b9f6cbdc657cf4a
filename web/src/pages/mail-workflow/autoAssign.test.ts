import { describe, expect, it } from "vitest";
import {
  avatarOf,
  type AssignRule,
  type RuleList,
  emptyCopy,
  emptyRuleList,
  failureText,
  filterTabs,
  hasUnsavedChanges,
  kindsText,
  movePlan,
  ownerCandidates,
  pendingCopy,
  readFilterKey,
  readPendingOpen,
  readRuleList,
  webhookEntries,
} from "./autoAssign";

const rule = (id: string, priority: number, createdAt = "2026-01-01T00:00:00Z", over: Partial<AssignRule> = {}): AssignRule => ({
  id,
  name: id,
  enabled: true,
  priority,
  appIds: [],
  labelKeys: [],
  assigneeProfileId: "",
  webhookChannelIds: [],
  createdAt,
  ...over,
});

const members = [
  { id: "m1", name: "Ann Lee", email: "ann@example.com", role: "team_admin" },
  { id: "m2", name: "Bob", email: "bob@example.com", role: "member" },
  { id: "m3", name: "Cleo", email: "", role: "member" },
  { id: "m4", name: "Dan", email: "dan@example.com", role: "member" },
  { id: "m5", name: "Eve", email: "eve@example.com", role: "member" },
  { id: "m6", name: "Finn", email: "finn@example.com", role: "member" },
  { id: "m7", name: "Gus", email: "gus@corp.example", role: "member" },
];

const list: RuleList = {
  ...emptyRuleList,
  labels: [
    { key: "a", name: "账单", color: "sky", parentKey: null },
    { key: "b", name: "发票", color: "rose", parentKey: "a" },
    { key: "c", name: "合同", color: "teal", parentKey: null },
  ],
  apps: [{ appId: "app1", appName: "快递" }],
  members,
  canManage: true,
};

describe("the unsaved-changes rule", () => {
  const saved = { name: "Bills", appIds: ["x", "y"], labelKeys: ["a", "b"], assigneeProfileId: "m1", webhookChannelIds: ["w1", "w2"] };
  it.each([
    ["the same values", {}, false],
    ["channels in another order", { webhookChannelIds: ["w2", "w1"] }, false],
    ["a name with a trailing blank", { name: "Bills " }, true],
    ["labels in another order", { labelKeys: ["b", "a"] }, true],
    ["apps in another order", { appIds: ["y", "x"] }, true],
    ["one channel fewer", { webhookChannelIds: ["w1"] }, true],
    ["a channel repeated in place of another", { webhookChannelIds: ["w1", "w1"] }, false],
    ["another channel", { webhookChannelIds: ["w1", "w3"] }, true],
    ["another assignee", { assigneeProfileId: "m2" }, true],
  ])("%s", (_, change, dirty) => {
    expect(hasUnsavedChanges({ ...saved, ...change }, saved)).toBe(dirty);
  });
});

describe("the route query", () => {
  const query = (text: string) => new URLSearchParams(text);
  it("takes the last value of a repeated key, trimmed", () => {
    expect(readFilterKey(query("labelKey=x&labelKey=%20a%20"))).toBe("a");
    expect(readFilterKey(query("labelKey="))).toBeNull();
  });

  it.each([
    ["labels a, b, a and an empty entry", "suggest=1&labels=a,b,a,,z&assignee=m2&name=Bills", { name: "Bills", labelKeys: ["a", "b"], assigneeProfileId: "m2" }],
    ["an unknown assignee", "suggest=1&labels=a&assignee=nobody&name=Bills", { name: "Bills", labelKeys: ["a"], assigneeProfileId: "" }],
    ["no name: new applies", "suggest=1&labels=a&assignee=m2&new=1&labelKey=c", { name: "", labelKeys: ["c"], assigneeProfileId: "" }],
    ["empty labels: new applies", "suggest=1&labels=,&assignee=m2&name=x&new=1", { name: "", labelKeys: [], assigneeProfileId: "" }],
    ["new with a labelKey that is no option", "new=1&labelKey=gone", { name: "", labelKeys: [], assigneeProfileId: "" }],
  ])("%s", (_, text, expected) => {
    const params = query(text);
    expect(pendingCopy(readPendingOpen(params), readFilterKey(params), list)).toEqual({ ...emptyCopy, ...expected });
  });

  it("cuts a suggested name to 80 units without splitting the emoji at the cut", () => {
    const name = `${"x".repeat(79)}😀y`;
    const pending = readPendingOpen(query(`suggest=1&labels=a&assignee=m1&name=${encodeURIComponent(name)}`));
    expect(pending.suggestion?.name).toBe("x".repeat(79));
    expect(readPendingOpen(query("new=1")).suggestion).toBeNull();
    expect(pendingCopy(readPendingOpen(query("")), null, list)).toBeNull();
  });

  it("keeps at most the first 50 suggested labels", () => {
    const keys = Array.from({ length: 60 }, (_, i) => `k${i}`).join(",");
    expect(readPendingOpen(query(`suggest=1&labels=${keys}&assignee=m1&name=x`)).suggestion?.labelKeys).toHaveLength(50);
  });
});

describe("the filter tabs and the row texts", () => {
  it("lists the named labels in option order, and an unknown filter key as its own tab", () => {
    const rules = [rule("r1", 1, "", { labelKeys: ["c", "gone"] }), rule("r2", 2, "", { labelKeys: ["a"] })];
    expect(filterTabs(rules, list.labels, null, "全部").map((tab) => tab.name)).toEqual(["全部", "账单", "合同"]);
    expect(filterTabs(rules, list.labels, "gone", "全部").map((tab) => [tab.key, tab.name])).toEqual([
      [null, "全部"],
      ["a", "账单"],
      ["c", "合同"],
      ["gone", "gone"],
    ]);
    expect(filterTabs(rules, list.labels, "b", "全部").at(-1)).toEqual({ key: "b", name: "发票" });
  });

  it.each([
    ["labels then apps, unknown ones by their key", { labelKeys: ["b", "gone"], appIds: ["app1", "old"] }, "发票 · gone · 快递 · old"],
    ["nothing picked", { labelKeys: [], appIds: [] }, "未选"],
  ])("kinds text: %s", (_, copy, text) => {
    expect(kindsText(copy, list, "未选")).toBe(text);
  });
});

describe("the owner candidates", () => {
  it.each([
    ["no search: five in member order", "", "", ["m1", "m2", "m3", "m4", "m5"], 7],
    ["the chosen member first", "m6", "", ["m6", "m1", "m2", "m3", "m4"], 7],
    ["the chosen member first even when it does not match", "m6", "bob", ["m6", "m2"], 2],
    ["a search over the e-mail", "", " CORP.example ", ["m7"], 1],
    ["a search over the role", "", "team_admin", ["m1"], 1],
    ["a search over name, blank, e-mail", "", "cleo ", ["m3"], 1],
    ["no match", "", "zzz", [], 0],
  ])("%s", (_, assignee, search, ids, total) => {
    const { listed, total: all } = ownerCandidates(members, assignee, search);
    expect(listed.map((m) => m.id)).toEqual(ids);
    expect(all).toBe(total);
  });
});

describe("the error text", () => {
  it.each([
    ["no reply", { ok: false, status: 0, data: { error: "网络连接失败，请稍后重试" } }, "network"],
    ["the back end's text", { ok: false, status: 409, data: { error: "同名规则已存在" } }, "同名规则已存在"],
    ["the operation's own", { ok: false, status: 500, data: { error: "" } }, "保存失败"],
    ["a body without error", { ok: false, status: 502, data: {} }, "保存失败"],
  ])("%s", (_, reply, text) => {
    expect(failureText(reply, "保存失败", "network")).toBe(text);
  });
});

describe("the webhook block", () => {
  it("lists enabled or picked options, and a picked id no option has as gone", () => {
    const options = [
      { id: "w1", name: "On", enabled: true, hint: "" },
      { id: "w2", name: "Off", enabled: false, hint: "" },
      { id: "w3", name: "Off too", enabled: false, hint: "" },
    ];
    expect(webhookEntries(options, ["w2", "w9"]).map((e) => [e.id, e.state, e.picked])).toEqual([
      ["w1", "enabled", false],
      ["w2", "disabled", true],
      ["w9", "gone", true],
    ]);
  });
});

describe("moving a rule", () => {
  // The order the rules are tried in after the writes: priority, then creation, then list order.
  const triedAfter = (rules: AssignRule[], writes: { id: string; priority: number }[]) => {
    const next = rules.map((r, i) => ({ ...r, i, priority: writes.find((w) => w.id === r.id)?.priority ?? r.priority }));
    next.sort((a, b) => a.priority - b.priority || a.createdAt.localeCompare(b.createdAt) || a.i - b.i);
    return next.map((r) => r.id);
  };
  it.each([
    ["[10, 10] down", [rule("A", 10), rule("B", 10)], 0, 1, [{ id: "B", priority: 9 }, { id: "A", priority: 11 }], ["B", "A"]],
    ["[0, 0] up", [rule("A", 0), rule("B", 0)], 1, -1, [{ id: "B", priority: 0 }, { id: "A", priority: 1 }], ["B", "A"]],
    ["[100000, 100000] up", [rule("A", 100000), rule("B", 100000)], 1, -1, [{ id: "B", priority: 99999 }, { id: "A", priority: 100000 }], ["B", "A"]],
    ["[5, 30] down", [rule("A", 5), rule("B", 30)], 0, 1, [{ id: "B", priority: 5 }, { id: "A", priority: 30 }], ["B", "A"]],
    [
      "[0, 0, 0]: B up renumbers",
      [rule("A", 0), rule("B", 0), rule("C", 0)],
      1,
      -1,
      [{ id: "B", priority: 10 }, { id: "A", priority: 20 }, { id: "C", priority: 30 }],
      ["B", "A", "C"],
    ],
    [
      "[X 9 created after B, A 10, B 10]: B up renumbers",
      [rule("X", 9, "2026-01-03T00:00:00Z"), rule("A", 10, "2026-01-01T00:00:00Z"), rule("B", 10, "2026-01-02T00:00:00Z")],
      2,
      -1,
      [{ id: "X", priority: 10 }, { id: "B", priority: 20 }, { id: "A", priority: 30 }],
      ["X", "B", "A"],
    ],
  ] as const)("%s", (_, rules, index, direction, writes, order) => {
    const plan = movePlan([...rules], index, direction);
    expect(plan).toEqual(writes);
    expect(triedAfter([...rules], plan)).toEqual(order);
  });

  it("does nothing past either end", () => {
    expect(movePlan([rule("A", 1), rule("B", 2)], 0, -1)).toEqual([]);
    expect(movePlan([rule("A", 1), rule("B", 2)], 1, 1)).toEqual([]);
  });
});

describe("the list reply", () => {
  it("reads missing lists as empty and canManage as false", () => {
    expect(readRuleList({})).toEqual(emptyRuleList);
    const read = readRuleList({ rules: [{ id: "r", name: "n", enabled: false, priority: 3, labelKeys: ["a", 1] }], canManage: true });
    expect(read.rules[0]).toMatchObject({ id: "r", enabled: false, priority: 3, labelKeys: ["a"], appIds: [] });
    expect(read.canManage).toBe(true);
  });
});

describe("a member's mark", () => {
  it("is the name's last character, or an address's first letter, or a question mark", () => {
    const member = (id: string, name: string) => ({ id, name, email: "", role: "member" }) as Parameters<typeof avatarOf>[0];
    const list = [member("a", "王磊"), member("b", "ann.wang@example.org"), member("c", "")];
    expect(list.map((m) => avatarOf(m, list).initial)).toEqual(["磊", "A", "?"]);
    expect(list.map((m) => avatarOf(m, list).color)).toEqual(["emerald", "sky", "violet"]);
  });
});
