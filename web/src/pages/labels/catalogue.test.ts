import { describe, expect, it } from "vitest";
import { correctedLabels, deleteChoice, movedCounts, startMerge } from "./actions";
import {
  clampExamples,
  draftOf,
  draftProblem,
  isDirty,
  labelFromJson,
  type ManagedLabel,
  newDraft,
  orderedEntries,
} from "./catalogue";
import { OverrideTable } from "./overrides";

function label(key: string, fields: Partial<ManagedLabel> = {}): ManagedLabel {
  return { ...labelFromJson({ key, name: key })!, ...fields };
}

const names = (entries: ReturnType<typeof orderedEntries>) =>
  entries.map((entry) => (entry.kind === "draft" ? "<draft>" : `${entry.child ? "  " : ""}${entry.label.name}`));

const noAffected = { emails: 0, alerts: 0, rules: 0, suggestions: 0, workflows: 0 };
const me = "p-me";
const members = [{ id: me, name: "Ann", email: "ann@example.com" }];

describe("catalogue list order", () => {
  const labels = [
    label("b", { name: "报销", sortOrder: 10 }),
    label("a", { name: "安全", sortOrder: 10 }),
    label("off", { name: "归档", sortOrder: 0, enabled: false }),
    label("c", { name: "采购", sortOrder: 5 }),
    label("c2", { name: "合同", parentKey: "c", sortOrder: 20 }),
    label("c1", { name: "发票", parentKey: "c", sortOrder: 20 }),
    label("orphan", { name: "孤儿", parentKey: "gone" }),
  ];

  it("puts enabled first, then sort order, then the name in Chinese order; children under their parent; orphans last", () => {
    expect(names(orderedEntries(labels))).toEqual(["采购", "  发票", "  合同", "安全", "报销", "归档", "孤儿"]);
  });

  it("places a new draft after its parent's children, or at the end", () => {
    expect(names(orderedEntries(labels, "c"))).toEqual([
      "采购",
      "  发票",
      "  合同",
      "<draft>",
      "安全",
      "报销",
      "归档",
      "孤儿",
    ]);
    expect(names(orderedEntries(labels, null)).at(-1)).toBe("<draft>");
    expect(names(orderedEntries(labels))).not.toContain("<draft>");
  });
});

describe("draft checks", () => {
  const draftNamed = (name: string) => ({ ...newDraft(me, null), name });

  it("reports the first problem in order", () => {
    const cases: [string, ReturnType<typeof draftProblem>][] = [
      ["   ", { kind: "nameRequired" }],
      ["一二三四五六七八九十一二三四五六七八九十", null],
      ["一二三四五六七八九十一二三四五六七八九十一", { kind: "nameTooLong", limit: 20 }],
      ["  一二三四五六七八九十一二三四五六七八九十  ", null],
      ["合同,审批", { kind: "nameComma" }],
      ["合同，审批", { kind: "nameComma" }],
      ["𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀𠀀", null],
    ];
    for (const [name, problem] of cases) expect(draftProblem(draftNamed(name), members, 20), name).toEqual(problem);
    const tooLongWithComma = draftNamed("一二三四五六七八九十一二三四五六七八九十,");
    expect(draftProblem(tooLongWithComma, members, 20)?.kind).toBe("nameTooLong");
  });

  it("needs a listed member for members-only visibility", () => {
    const restricted = { ...draftNamed("合同"), visibility: "members" as const, visibleProfileIds: ["someone-else"] };
    expect(draftProblem(restricted, members, 20)).toEqual({ kind: "membersRequired" });
    expect(draftProblem({ ...restricted, visibleProfileIds: [me] }, members, 20)).toBeNull();
  });

  it("keeps ten example lines: a typed eleventh is dropped, a paste of twelve is cut", () => {
    const ten = Array.from({ length: 10 }, (_, i) => `例 ${i + 1}`).join("\n");
    expect(clampExamples(`${ten}\n`, 2000)).toBe(ten);
    const twelve = Array.from({ length: 12 }, (_, i) => `例 ${i + 1}`).join("\n");
    expect(clampExamples(twelve, 2000)).toBe(ten);
    expect(clampExamples("a".repeat(2100), 2000)).toHaveLength(2000);
  });

  it("starts a new draft with its defaults", () => {
    expect(newDraft(me, "parent")).toEqual({
      name: "",
      description: "",
      examples: "",
      color: "violet",
      enabled: true,
      allowOverlap: true,
      visibility: "everyone",
      visibleProfileIds: [me],
      parentKey: "parent",
    });
  });

  it("copies a label, the current profile alone for everyone-visible labels, and counts profile order", () => {
    const open = label("x", { visibleProfileIds: ["a", "b"] });
    expect(draftOf(open, me).visibleProfileIds).toEqual([me]);
    const closed = label("y", { visibility: "members", visibleProfileIds: ["a", "b"] });
    const saved = draftOf(closed, me);
    expect(isDirty(saved, saved)).toBe(false);
    expect(isDirty({ ...saved, visibleProfileIds: ["b", "a"] }, saved)).toBe(true);
    expect(isDirty({ ...saved, color: "rose" }, saved)).toBe(true);
    expect(isDirty({ ...saved, parentKey: "p" }, saved)).toBe(true);
  });
});

describe("override table", () => {
  it("corrects a stale listing for 15 s after a write, then lets the listing win", () => {
    let now = 1_000_000;
    const table = new OverrideTable(() => now);
    const stale = [label("a", { name: "旧名" }), label("b")];
    table.record("a", label("a", { name: "新名" }));
    now += 14_000;
    expect(table.apply(stale).map((l) => l.name)).toEqual(["新名", "b"]);
    now += 2_000;
    expect(table.apply(stale).map((l) => l.name)).toEqual(["旧名", "b"]);
  });

  it("removes a deleted label and adds a created one the listing lacks", () => {
    let now = 0;
    const table = new OverrideTable(() => now);
    table.record("b", null);
    table.record("c", label("c"));
    now = 5_000;
    expect(table.apply([label("a"), label("b")]).map((l) => l.key)).toEqual(["a", "c"]);
  });
});

describe("merge and delete choices", () => {
  const labels = [
    label("top", { name: "采购" }),
    label("child", { name: "合同", parentKey: "top" }),
    label("leaf", { name: "报销" }),
    label("other", { name: "安全" }),
  ];

  it("offers the other childless labels, first preselected, and refuses a parent or a lone leaf", () => {
    const start = startMerge(labels, "leaf");
    expect(start.kind === "open" && start.targets.map((t) => t.key)).toEqual(["other", "child"]);
    expect(startMerge(labels, "top")).toEqual({ kind: "refused", reason: "mergeSourceHasChildren" });
    expect(startMerge([label("top"), label("child", { parentKey: "top" })], "child")).toEqual({
      kind: "refused",
      reason: "mergeNoLeafTargets",
    });
  });

  it("counts a label in use by mails, references or workflows", () => {
    const enabled = label("a");
    const cases: [Partial<typeof noAffected>, number, number, ReturnType<typeof deleteChoice>][] = [
      [{}, 0, 2, { inUse: false, canArchive: false, canMergeInstead: false }],
      [{ emails: 3 }, 0, 2, { inUse: true, canArchive: true, canMergeInstead: true }],
      [{ suggestions: 1 }, 0, 1, { inUse: true, canArchive: true, canMergeInstead: false }],
      [{}, 1, 2, { inUse: true, canArchive: true, canMergeInstead: true }],
    ];
    for (const [affected, workflows, count, choice] of cases) {
      expect(deleteChoice(enabled, { ...noAffected, ...affected }, workflows, count)).toEqual(choice);
    }
    expect(deleteChoice(label("off", { enabled: false }), { ...noAffected, emails: 1 }, 0, 2).canArchive).toBe(false);
  });
});

describe("corrections", () => {
  it("replaces the page's label with the target, once, or takes it off", () => {
    expect(correctedLabels(["a", "b"], "a", "c")).toEqual(["c", "b"]);
    expect(correctedLabels(["a", "c"], "a", "c")).toEqual(["c"]);
    expect(correctedLabels(["a", "b"], "a", null)).toEqual(["b"]);
  });

  it("moves the counts by one", () => {
    expect(movedCounts({ a: 3, c: 1 }, "a", "c")).toEqual({ a: 2, c: 2 });
    expect(movedCounts({ a: 1 }, "a", "new")).toEqual({ a: 0, new: 1 });
    expect(movedCounts({ a: 1 }, "a", null)).toEqual({ a: 0 });
  });
});
