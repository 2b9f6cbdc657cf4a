// A catalogue adjustment plan on the page: the order in which it applies, the catalogue as it
// would look after it, and where label keys end up through its merges. The operations come from
// the back end's chat already cleaned; these functions only read them and never throw.
import { isLabelColor, type LabelColor } from "./catalogue";

// One operation of a plan, as the chat answers it (extra keys are kept and sent back as given).
export interface CatalogAdjustOperation {
  id: string;
  type: string;
  reason?: string;
  tempId?: string;
  name?: string;
  description?: string;
  color?: string;
  parentKey?: string | null;
  key?: string;
  sourceKey?: string;
  targetKey?: string;
  [extra: string]: unknown;
}

// What the preview needs of a catalogue label.
export interface PlanBaseLabel {
  key: string;
  name: string;
  description?: string | null;
  color?: string | null;
  enabled?: boolean;
  parentKey?: string | null;
}

export type PlanChange = "new" | "renamed" | "edited" | "moved" | "merged";

export interface PlanPreviewNode {
  key: string;
  name: string;
  description: string;
  color: LabelColor;
  enabled: boolean;
  changes: PlanChange[];
  mergedFrom: string[];
  children: PlanPreviewNode[];
}

export interface PlanPreview {
  groups: PlanPreviewNode[];
  touched: Set<string>;
}

const emptyParent = (value: unknown) => value === undefined || value === null || value === "";

// Top-level creates, child creates, updates, then merges so that a merge of A into B comes before
// a merge of B into C (a cycle is broken at its first member). Other types are left out. The apply
// route orders a plan the same way; both read the cases in tests/fixtures/labels/.
export function order_plan_operations(operations: CatalogAdjustOperation[]): CatalogAdjustOperation[] {
  const creates = operations.filter((op) => op.type === "create");
  const ordered = [
    ...creates.filter((op) => emptyParent(op.parentKey)),
    ...creates.filter((op) => !emptyParent(op.parentKey)),
    ...operations.filter((op) => op.type === "update"),
  ];
  const remaining = operations.filter((op) => op.type === "merge");
  while (remaining.length > 0) {
    const free = remaining.findIndex(
      (merge) => !remaining.some((other) => other.id !== merge.id && other.targetKey === merge.sourceKey),
    );
    const [next] = remaining.splice(free < 0 ? 0 : free, 1);
    ordered.push(next);
  }
  return ordered;
}

interface WorkNode {
  node: PlanPreviewNode;
  parent: string | null;
}

function addChange(node: PlanPreviewNode, change: PlanChange) {
  if (!node.changes.includes(change)) node.changes.push(change);
}

// The catalogue after the plan, as groups of top-level labels with their children, and the keys
// of the groups the plan touches. Operations the catalogue's two levels cannot take are skipped.
export function build_plan_preview(labels: PlanBaseLabel[], operations: CatalogAdjustOperation[]): PlanPreview {
  const nodes: WorkNode[] = [];
  for (const label of labels) {
    if (nodes.some((entry) => entry.node.key === label.key)) continue;
    nodes.push({
      node: {
        key: label.key,
        name: label.name,
        description: label.description ?? "",
        color: isLabelColor(label.color) ? label.color : "slate",
        enabled: label.enabled !== false,
        changes: [],
        mergedFrom: [],
        children: [],
      },
      parent: emptyParent(label.parentKey) ? null : (label.parentKey as string),
    });
  }
  const find = (key: string) => nodes.find((entry) => entry.node.key === key);
  const topLevel = (key: string) => find(key)?.parent === null;
  const hasChildren = (key: string) => nodes.some((entry) => entry.parent === key);
  const groupOf = (entry: WorkNode) => entry.parent ?? entry.node.key;
  const tempIds = new Map<string, string>();
  const touched = new Set<string>();

  for (const op of order_plan_operations(operations)) {
    if (op.type === "create") {
      const given = op.parentKey;
      const parent = typeof given === "string" && given !== "" ? (tempIds.get(given) ?? given) : null;
      const key = `new:${op.tempId ?? ""}`;
      if ((parent !== null && !topLevel(parent)) || find(key) !== undefined) continue;
      nodes.push({
        node: {
          key,
          name: op.name ?? "",
          description: op.description ?? "",
          color: isLabelColor(op.color) ? op.color : "slate",
          enabled: true,
          changes: ["new"],
          mergedFrom: [],
          children: [],
        },
        parent,
      });
      tempIds.set(op.tempId ?? "", key);
      touched.add(parent ?? key);
    } else if (op.type === "update") {
      const entry = op.key === undefined ? undefined : find(op.key);
      if (entry === undefined) continue;
      touched.add(groupOf(entry));
      const { node } = entry;
      if (typeof op.name === "string" && op.name !== "" && op.name !== node.name) {
        node.name = op.name;
        addChange(node, "renamed");
      }
      if (typeof op.description === "string" && op.description !== node.description) {
        node.description = op.description;
        addChange(node, "edited");
      }
      if ("parentKey" in op && op.parentKey !== undefined) {
        const target = op.parentKey === null ? null : (tempIds.get(op.parentKey) ?? op.parentKey);
        const allowed = target === null || (topLevel(target) && target !== node.key && !hasChildren(node.key));
        if (target !== entry.parent && allowed) {
          entry.parent = target;
          addChange(node, "moved");
          touched.add(groupOf(entry));
        }
      }
    } else if (op.type === "merge") {
      const source = op.sourceKey === undefined ? undefined : find(op.sourceKey);
      const target = op.targetKey === undefined ? undefined : find(op.targetKey);
      if (source === undefined || target === undefined || source === target) continue;
      if (hasChildren(source.node.key) || hasChildren(target.node.key)) continue;
      touched.add(groupOf(source));
      touched.add(groupOf(target));
      nodes.splice(nodes.indexOf(source), 1);
      addChange(target.node, "merged");
      target.node.mergedFrom.push(source.node.name, ...source.node.mergedFrom);
    }
  }

  const groups = nodes
    .filter((entry) => entry.parent === null)
    .map((group) => ({
      ...group.node,
      children: nodes.filter((entry) => entry.parent === group.node.key).map((entry) => entry.node),
    }));
  return { groups, touched };
}

// The keys after the selected merges: a key merged away becomes the label it ends up in, through
// chains too; a cycle stops after as many passes as there are merges, plus one.
export function follow_merged_label_keys(
  keys: Iterable<string>,
  operations: CatalogAdjustOperation[],
  selectedIds: ReadonlySet<string>,
): Set<string> {
  const result = new Set(keys);
  const merges = operations.filter((op) => op.type === "merge" && selectedIds.has(op.id));
  for (let pass = 0; pass <= merges.length; pass++) {
    let changed = false;
    for (const merge of merges) {
      if (merge.sourceKey === undefined || merge.targetKey === undefined) continue;
      if (!result.has(merge.sourceKey)) continue;
      result.delete(merge.sourceKey);
      result.add(merge.targetKey);
      changed = true;
    }
    if (!changed) break;
  }
  return result;
}
