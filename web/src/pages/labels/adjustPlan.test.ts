import { describe, expect, it } from "vitest";
import {
  build_plan_preview,
  type CatalogAdjustOperation,
  follow_merged_label_keys,
  order_plan_operations,
  type PlanBaseLabel,
  type PlanPreviewNode,
} from "./adjustPlan";
import { labelsEn, labelsZh } from "./texts";
// The apply route's tests read the same cases.
import orderFixture from "../../../../tests/fixtures/labels/adjust_plan_order.json?raw";

interface OrderCase {
  name: string;
  operations: CatalogAdjustOperation[];
  order: number[];
}

const orderCases: OrderCase[] = JSON.parse(orderFixture).cases;

describe("order_plan_operations", () => {
  it("reads the shared cases", () => {
    expect(orderCases.length).toBeGreaterThan(0);
  });

  it.each(orderCases.map((c) => [c.name, c] as const))("%s", (_name, c) => {
    const ordered = order_plan_operations(c.operations);
    // Compared by identity: two operations may share one id.
    expect(ordered.map((op) => c.operations.indexOf(op))).toEqual(c.order);
  });
});

const label = (key: string, name: string, parentKey: string | null = null, fields: Partial<PlanBaseLabel> = {}) => ({
  key,
  name,
  description: "",
  color: "sky",
  enabled: true,
  parentKey,
  ...fields,
});

// purchase (contract, invoice), client, news, hr (leave), archive (disabled)
const catalogue: PlanBaseLabel[] = [
  label("pur", "采购"),
  label("con", "合同", "pur"),
  label("inv", "发票", "pur", { description: "供应商发票" }),
  label("cli", "客户", null, { color: null }),
  label("news", "资讯"),
  label("hr", "人事"),
  label("leave", "请假", "hr"),
  label("arc", "归档", null, { enabled: false }),
];

const create = (tempId: string, name: string, parentKey: string | null, color = "emerald"): CatalogAdjustOperation => ({
  id: `create:${tempId}`,
  type: "create",
  tempId,
  name,
  description: "",
  color,
  parentKey,
  reason: "",
});
const update = (key: string, fields: Partial<CatalogAdjustOperation>): CatalogAdjustOperation => ({
  id: `update:${key}`,
  type: "update",
  key,
  reason: "",
  ...fields,
});
const merge = (sourceKey: string, targetKey: string): CatalogAdjustOperation => ({
  id: `merge:${sourceKey}:${targetKey}`,
  type: "merge",
  sourceKey,
  targetKey,
  reason: "",
});

// A tree of the preview in a compact form: "key name [changes] <merged from>", children indented.
function outline(groups: PlanPreviewNode[]): string[] {
  const line = (node: PlanPreviewNode) =>
    [
      node.key,
      node.name,
      node.changes.length ? `[${node.changes.join(",")}]` : "",
      node.mergedFrom.length ? `<${node.mergedFrom.join(",")}>` : "",
    ]
      .filter((part) => part !== "")
      .join(" ");
  return groups.flatMap((group) => [line(group), ...group.children.map((child) => `  ${line(child)}`)]);
}

describe("build_plan_preview", () => {
  it("without operations shows the catalogue as it is, a missing colour as slate", () => {
    const preview = build_plan_preview(catalogue, []);
    expect(outline(preview.groups)).toEqual([
      "pur 采购",
      "  con 合同",
      "  inv 发票",
      "cli 客户",
      "news 资讯",
      "hr 人事",
      "  leave 请假",
      "arc 归档",
    ]);
    expect(preview.touched.size).toBe(0);
    expect(preview.groups.find((g) => g.key === "cli")?.color).toBe("slate");
    expect(preview.groups.find((g) => g.key === "arc")?.enabled).toBe(false);
    expect(preview.groups[0].children[1].description).toBe("供应商发票");
  });

  it.each<[string, CatalogAdjustOperation[], string[], string[]]>([
    [
      "a create under a new top-level label, listed before its parent",
      [create("plat", "亚马逊", "ecom"), create("ecom", "电商", null)],
      [
        "pur 采购",
        "  con 合同",
        "  inv 发票",
        "cli 客户",
        "news 资讯",
        "hr 人事",
        "  leave 请假",
        "arc 归档",
        "new:ecom 电商 [new]",
        "  new:plat 亚马逊 [new]",
      ],
      ["new:ecom"],
    ],
    [
      "a create under an existing top-level label and one under a child label (not shown)",
      [create("vip", "大客户", "cli"), create("deep", "三级", "con")],
      [
        "pur 采购",
        "  con 合同",
        "  inv 发票",
        "cli 客户",
        "  new:vip 大客户 [new]",
        "news 资讯",
        "hr 人事",
        "  leave 请假",
        "arc 归档",
      ],
      ["cli"],
    ],
    [
      "a create under a new label that is itself a child (not shown), and a tempId used twice",
      [create("sub", "子类", "pur"), create("subsub", "孙类", "sub"), create("sub", "又一个", "news")],
      [
        "pur 采购",
        "  con 合同",
        "  inv 发票",
        "  new:sub 子类 [new]",
        "cli 客户",
        "news 资讯",
        "hr 人事",
        "  leave 请假",
        "arc 归档",
      ],
      ["pur"],
    ],
    [
      "merges into a label, chained, with the names in apply order",
      [merge("news", "cli"), merge("inv", "con"), merge("con", "cli")],
      ["pur 采购", "cli 客户 [merged] <资讯,合同,发票>", "hr 人事", "  leave 请假", "arc 归档"],
      ["pur", "cli", "news"],
    ],
    [
      "a merge whose source or target has children is not shown",
      [merge("hr", "news"), merge("news", "pur"), merge("leave", "leave")],
      ["pur 采购", "  con 合同", "  inv 发票", "cli 客户", "news 资讯", "hr 人事", "  leave 请假", "arc 归档"],
      [],
    ],
    [
      "a rename to the current name shows no chip but touches its group",
      [update("inv", { name: "发票" }), update("news", { name: "" })],
      ["pur 采购", "  con 合同", "  inv 发票", "cli 客户", "news 资讯", "hr 人事", "  leave 请假", "arc 归档"],
      ["pur", "news"],
    ],
    [
      "a rename, a new and an emptied description, each mark once",
      [
        update("cli", { name: "客户来往", description: "往来邮件" }),
        update("inv", { description: "" }),
        update("cli", { name: "客户" }),
      ],
      [
        "pur 采购",
        "  con 合同",
        "  inv 发票 [edited]",
        "cli 客户 [renamed,edited]",
        "news 资讯",
        "hr 人事",
        "  leave 请假",
        "arc 归档",
      ],
      ["cli", "pur"],
    ],
    [
      "moves: a child to the top, a leaf under a new label, a parent with children under another (not shown)",
      [
        update("inv", { parentKey: null }),
        update("news", { parentKey: "media" }),
        create("media", "媒体", null),
        update("hr", { parentKey: "pur" }),
      ],
      [
        "pur 采购",
        "  con 合同",
        "inv 发票 [moved]",
        "cli 客户",
        "hr 人事",
        "  leave 请假",
        "arc 归档",
        "new:media 媒体 [new]",
        "  news 资讯 [moved]",
      ],
      ["new:media", "pur", "inv", "news", "hr"],
    ],
    [
      "a move under itself, under a child, or to where it is changes nothing",
      [update("news", { parentKey: "news" }), update("cli", { parentKey: "con" }), update("con", { parentKey: "pur" })],
      ["pur 采购", "  con 合同", "  inv 发票", "cli 客户", "news 资讯", "hr 人事", "  leave 请假", "arc 归档"],
      ["news", "cli", "pur"],
    ],
    [
      "updates and merges of unknown keys are skipped, a created label is enabled",
      [update("gone", { name: "X" }), merge("gone", "cli"), create("arc2", "归档二", "arc")],
      [
        "pur 采购",
        "  con 合同",
        "  inv 发票",
        "cli 客户",
        "news 资讯",
        "hr 人事",
        "  leave 请假",
        "arc 归档",
        "  new:arc2 归档二 [new]",
      ],
      ["arc"],
    ],
  ])("%s", (_name, operations, shown, touched) => {
    const preview = build_plan_preview(catalogue, operations);
    expect(outline(preview.groups)).toEqual(shown);
    expect([...preview.touched].sort()).toEqual([...touched].sort());
  });

  it("keeps the first label of a key given twice and carries a created label's colour", () => {
    const preview = build_plan_preview([label("a", "一"), label("a", "二")], [create("n", "新", null, "rose")]);
    expect(outline(preview.groups)).toEqual(["a 一", "new:n 新 [new]"]);
    expect(preview.groups[1]).toMatchObject({ color: "rose", enabled: true, description: "" });
  });

  it("a merged label carries the names merged into its source before", () => {
    const preview = build_plan_preview(catalogue, [merge("con", "inv"), merge("inv", "news")]);
    expect(preview.groups.find((g) => g.key === "news")?.mergedFrom).toEqual(["发票", "合同"]);
  });

  it.each([
    [labelsZh, 3, "其余 3 个一级分类不变 · 展开"],
    [labelsEn, 3, "3 other top-level categories unchanged · Show"],
    [labelsEn, 1, "1 other top-level category unchanged · Show"],
  ])("words the toggle for %#", (texts, n, expected) => {
    expect(texts.adjust.previewOthers(n)).toBe(expected);
  });

  it.each([
    [1, "1 classification correction collected", "Source emails (1 correction)"],
    [4, "4 classification corrections collected", "Source emails (4 corrections)"],
  ])("counts %i rule correction(s) in English", (n, collected, sources) => {
    expect(labelsEn.rule.evidenceCount(n)).toBe(collected);
    expect(labelsEn.rule.sources(n)).toBe(sources);
  });

  it("counts untouched groups for the toggle: 5 groups, 2 touched", () => {
    const five = [label("a", "A"), label("b", "B"), label("c", "C"), label("d", "D"), label("e", "E")];
    const preview = build_plan_preview(five, [update("b", { name: "Bee" }), merge("d", "e")]);
    expect(preview.groups.map((g) => g.key)).toEqual(["a", "b", "c", "e"]);
    const untouched = preview.groups.filter((g) => !preview.touched.has(g.key));
    expect(untouched.map((g) => g.key)).toEqual(["a", "c"]);
  });
});

describe("follow_merged_label_keys", () => {
  const ab = merge("a", "b");
  const bc = merge("b", "c");
  const ba = merge("b", "a");
  it.each<[string, string[], CatalogAdjustOperation[], string[], string[]]>([
    ["a chain, listed backwards", ["a"], [bc, ab], [bc.id, ab.id], ["c"]],
    ["a cycle ends after its passes", ["a"], [ab, ba], [ab.id, ba.id], ["a"]],
    ["an unselected merge is ignored", ["a"], [ab, bc], [bc.id], ["a"]],
    ["keys not merged stay", ["x", "a"], [ab], [ab.id], ["b", "x"]],
    ["two keys into one", ["a", "b"], [ab], [ab.id], ["b"]],
    [
      "other kinds are ignored",
      ["a"],
      [update("a", { name: "A" }), create("a", "A", null)],
      ["update:a", "create:a"],
      ["a"],
    ],
  ])("%s", (_name, keys, operations, selected, expected) => {
    expect([...follow_merged_label_keys(keys, operations, new Set(selected))].sort()).toEqual(expected);
  });
});
