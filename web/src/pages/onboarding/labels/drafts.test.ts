import { describe, expect, it } from "vitest";
import type { CatalogAdjustOperation } from "../../labels/adjustPlan";
import {
  add_draft_row,
  apply_plan_to_drafts,
  analyzing_percent,
  analyzing_step,
  chosen_draft_rows,
  coverage_percent,
  type DraftLabelRow,
  draft_rows_to_catalogue,
  has_duplicate_names,
  sample_percent,
  suggestion_to_draft_row,
  toggle_draft_row,
} from "./drafts";

const note = "只读说明";

const row = (id: string, fields: Partial<DraftLabelRow> = {}): DraftLabelRow => ({
  id,
  name: id,
  description: "",
  color: "sky",
  count: 0,
  examples: [],
  note: "",
  selected: true,
  children: [],
  ...fields,
});

describe("suggestion_to_draft_row", () => {
  const full = {
    name: "客户",
    description: "客户来信",
    color: "teal",
    count: 12,
    examples: ["询价", "下单"],
    recommended: true,
    note: "值得派单",
    children: [
      { name: "询价", description: "", color: "sky", count: 5, examples: [], recommended: false, note: "AI 说明", children: [] },
      { name: "投诉", color: "rose", count: 2, recommended: true },
    ],
  };

  it.each([
    ["a recommended label keeps its note", full, { note: "值得派单", count: 12, examples: ["询价", "下单"] }],
    ["a label not worth routing gets the read-only note", { ...full, recommended: false }, { note }],
    ["missing lists and texts read as empty", { name: "x" }, { note: "", examples: [], description: "", count: 0, color: "slate" }],
    ["an odd count reads as 0", { name: "x", count: "many" }, { count: 0 }],
  ])("%s", (_, suggestion, expected) => {
    expect(suggestion_to_draft_row(suggestion, "s3", note)).toMatchObject({ id: "s3", selected: true, ...expected });
  });

  it("turns the sub-labels into rows with ids under the parent's", () => {
    const converted = suggestion_to_draft_row(full, "s1", note);
    expect(converted.children.map((c) => [c.id, c.name, c.note, c.selected, c.children])).toEqual([
      ["s1-0", "询价", note, true, []],
      ["s1-1", "投诉", "", true, []],
    ]);
    expect(converted.children[1].examples).toEqual([]);
  });
});

describe("draft_rows_to_catalogue", () => {
  it("lists named rows with their named sub-labels, trimmed, and leaves a blank row out with its sub-labels", () => {
    const rows = [
      row("s0", {
        name: " 客户 ",
        description: " 说明 ",
        selected: false,
        children: [row("s0-0", { name: "询价 " }), row("s0-1", { name: "  " })],
      }),
      row("s1", { name: "  ", children: [row("s1-0", { name: "孤儿" })] }),
      row("c5", { name: "新", color: "violet" }),
    ];
    expect(draft_rows_to_catalogue(rows)).toEqual([
      { key: "s0", name: "客户", description: "说明", parentKey: null, color: "sky", enabled: false },
      { key: "s0-0", name: "询价", description: "", parentKey: "s0", color: "sky", enabled: true },
      { key: "c5", name: "新", description: "", parentKey: null, color: "violet", enabled: true },
    ]);
  });
});

describe("chosen_draft_rows", () => {
  const rows = [
    row("s0", { children: [row("s0-0"), row("s0-1", { selected: false }), row("s0-2", { name: " " })] }),
    // Unticked, but a ticked sub-label brings it along.
    row("s1", { selected: false, children: [row("s1-0")] }),
    row("s2", { selected: false, children: [row("s2-0", { selected: false })] }),
    // A cleared parent name drops the whole group.
    row("s3", { name: "", children: [row("s3-0")] }),
    row("c9"),
  ];

  it("takes ticked, named rows in order, each followed by its ticked, named sub-labels", () => {
    expect(chosen_draft_rows(rows).map((r) => r.id)).toEqual(["s0", "s0-0", "s1", "s1-0", "c9"]);
  });

  it.each([
    [["Bills", "bills "], true],
    [["发票", " 发票"], true],
    [["Bills", "Billing"], false],
  ])("duplicate names %j → %s", (names, duplicate) => {
    expect(has_duplicate_names(names.map((name, i) => row(`s${i}`, { name })))).toBe(duplicate);
  });
});

describe("ticking", () => {
  const rows = [row("s0", { children: [row("s0-0"), row("s0-1")] })];
  const ticks = (list: DraftLabelRow[]) => [list[0].selected, ...list[0].children.map((c) => c.selected)];

  it("unticks the sub-labels with their parent, and a ticked sub-label ticks its parent alone", () => {
    const off = toggle_draft_row(rows, "s0");
    expect(ticks(off)).toEqual([false, false, false]);
    const one = toggle_draft_row(off, "s0-1");
    expect(ticks(one)).toEqual([true, false, true]);
    // Ticking the parent again does not bring its sub-labels back.
    expect(ticks(toggle_draft_row(toggle_draft_row(one, "s0"), "s0"))).toEqual([true, false, false]);
    expect(ticks(toggle_draft_row(one, "s0-1"))).toEqual([true, false, false]);
  });

  it("gives rows added within one millisecond ids of their own", () => {
    const added = add_draft_row(add_draft_row([], 1700), 1700);
    expect(added.map((r) => r.id)).toEqual(["c1700", "c1700-2"]);
    expect(added[0]).toMatchObject({ name: "", color: "violet", count: 0, selected: true, note: "", children: [] });
  });
});

describe("figures of the review and the analysing view", () => {
  it.each([
    [0, 0, "read"],
    [3, 21, "group"],
    [11, 57, "group"],
    [12, 60, "describe"],
    [45, 92, "describe"],
    [100_000, 94, "describe"],
  ])("after %i s: %i per cent, step %s", (seconds, percent, step) => {
    expect(analyzing_percent(seconds)).toBe(percent);
    expect(analyzing_step(seconds)).toBe(step);
  });

  it.each([
    [5, 0, 0],
    [0, 60, 0],
    [1, 3, 33],
    [1, 8, 13],
    [1, 200, 1],
    [1, 201, 0],
    [90, 60, 100],
  ])("%i of a sample of %i is %i%%", (count, sample, percent) => {
    expect(sample_percent(count, sample)).toBe(percent);
  });

  it("covers the sample with the counts of the chosen rows only", () => {
    const rows = [row("s0", { count: 10, children: [row("s0-0", { count: 4, selected: false })] }), row("s1", { count: 30, selected: false })];
    expect(coverage_percent(rows, 60)).toBe(17);
    expect(coverage_percent(rows, 0)).toBe(0);
  });
});

describe("apply_plan_to_drafts", () => {
  const create = (tempId: string, name: string, parentKey: string | null = null): CatalogAdjustOperation => ({
    id: `create:${tempId}`,
    type: "create",
    tempId,
    name,
    description: `${name}说明`,
    color: "amber",
    parentKey,
  });
  const update = (key: string, fields: Partial<CatalogAdjustOperation>): CatalogAdjustOperation => ({
    id: `update:${key}`,
    type: "update",
    key,
    ...fields,
  });
  const merge = (sourceKey: string, targetKey: string): CatalogAdjustOperation => ({
    id: `merge:${sourceKey}:${targetKey}`,
    type: "merge",
    sourceKey,
    targetKey,
  });
  const base = () => [
    row("s0", { count: 5, examples: ["甲", "乙"], children: [row("s0-0", { count: 2 })] }),
    row("s1", { count: 3, examples: ["乙", "丙", "丁"], selected: false }),
    row("s2", { count: 1, selected: false }),
    row("a-x"),
  ];
  const shape = (rows: DraftLabelRow[]) =>
    rows.map((r) => [r.id, r.name, r.selected, r.children.map((c) => [c.id, c.name, c.selected])]);

  it.each<[string, CatalogAdjustOperation[], number, unknown[]]>([
    [
      // Listed child first: the plan's order puts the new parent before it.
      "a sub-label under a new row of the same plan, and unique ids",
      [create("y", "子", "x"), create("x", "新父")],
      2,
      [
        ["s0", "s0", true, [["s0-0", "s0-0", true]]],
        ["s1", "s1", false, []],
        ["s2", "s2", false, []],
        ["a-x", "a-x", true, []],
        ["a-x-2", "新父", true, [["a-y", "子", true]]],
      ],
    ],
    [
      "a create under a sub-label or an unknown row is skipped",
      [create("y", "孙", "s0-0"), create("z", "无", "nope")],
      0,
      [
        ["s0", "s0", true, [["s0-0", "s0-0", true]]],
        ["s1", "s1", false, []],
        ["s2", "s2", false, []],
        ["a-x", "a-x", true, []],
      ],
    ],
    [
      "moves: a ticked row under an unticked one ticks it; a row with sub-labels, itself or a sub-label as target skip",
      [
        update("s2", { parentKey: "s1" }),
        update("a-x", { parentKey: "s1", name: "  改过的名字改过的名字改过的名字改过的名字改过的名字  " }),
        update("s0", { parentKey: "s1" }),
        update("s1", { parentKey: "s1" }),
        update("s1", { parentKey: "s0-0" }),
        update("s0-0", { parentKey: null, description: "新说明" }),
      ],
      3,
      [
        ["s0", "s0", true, []],
        ["s1", "s1", true, [["s2", "s2", false], ["a-x", "改过的名字改过的名字改过的名字改过的名字", true]]],
        ["s0-0", "s0-0", true, []],
      ],
    ],
    [
      "merges: counts added, the source's tick carried; a merge into itself or of a row with sub-labels skips",
      [merge("s2", "s1"), merge("a-x", "s1"), merge("s1", "s1"), merge("s0", "s1"), merge("gone", "s1")],
      2,
      [
        ["s0", "s0", true, [["s0-0", "s0-0", true]]],
        ["s1", "s1", true, []],
      ],
    ],
  ])("%s", (_, operations, applied, expected) => {
    const rows = base();
    const before = JSON.stringify(rows);
    const result = apply_plan_to_drafts(rows, operations);
    expect(result.applied).toBe(applied);
    expect(shape(result.rows)).toEqual(expected);
    expect(JSON.stringify(rows)).toBe(before);
  });

  it("keeps three distinct examples and the summed count of a merge, and the new rows' fields", () => {
    const { rows } = apply_plan_to_drafts(base(), [merge("s1", "s0-0"), merge("s2", "s0-0"), create("n", "新建")]);
    const child = rows[0].children[0];
    expect(child.count).toBe(6);
    expect(child.examples).toEqual(["乙", "丙", "丁"]);
    expect(rows[rows.length - 1]).toEqual({
      id: "a-n",
      name: "新建",
      description: "新建说明",
      color: "amber",
      count: 0,
      examples: [],
      note: "",
      selected: true,
      children: [],
    });
    const taken = [...base(), row("a-x-2")];
    expect(apply_plan_to_drafts(taken, [create("x", "三")]).rows.map((r) => r.id).slice(-1)).toEqual(["a-x-3"]);
    const merged = apply_plan_to_drafts(base(), [merge("s1", "s2")]).rows.find((r) => r.id === "s2")!;
    expect(merged.examples).toEqual(["乙", "丙", "丁"]);
    const intoFirst = apply_plan_to_drafts(
      [row("p", { examples: ["甲", "乙"] }), row("q", { examples: ["乙", "丙", "丁"] })],
      [merge("q", "p")],
    ).rows;
    expect(intoFirst[0].examples).toEqual(["甲", "乙", "丙"]);
  });
});
