// The draft labels of the onboarding labels page: suggestions turned into editable rows, the
// rows as the adjustment dialog sees them, the rows saving creates, the ticking rules and the
// figures the review shows. Pure functions over plain data; nothing here touches the page.
import { type CatalogAdjustOperation, order_plan_operations } from "../../labels/adjustPlan";
import { isLabelColor, type LabelColor } from "../../labels/catalogue";

// One label before it exists in the catalogue: suggested ("s0", its sub-labels "s0-0"), added by
// hand ("c…") or made by an adjustment plan ("a-…").
export interface DraftLabelRow {
  id: string;
  name: string;
  description: string;
  color: LabelColor;
  count: number;
  examples: string[];
  note: string;
  selected: boolean;
  children: DraftLabelRow[];
}

// One entry of the list the adjustment dialog works on.
export interface DraftCatalogueEntry {
  key: string;
  name: string;
  description: string;
  parentKey: string | null;
  color: LabelColor;
  enabled: boolean;
}

export const draftNameLimit = 20;

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const isBlank = (value: string) => value.trim() === "";

// The suggestion answer's label, read defensively: the back end sends every key, but a missing
// one must not break the page.
export function suggestion_to_draft_row(suggestion: unknown, id: string, readOnlyNote: string): DraftLabelRow {
  const entry = (typeof suggestion === "object" && suggestion !== null ? suggestion : {}) as Record<string, unknown>;
  const examples = Array.isArray(entry.examples) ? entry.examples.filter((e): e is string => typeof e === "string") : [];
  const children = Array.isArray(entry.children) ? entry.children : [];
  const count = typeof entry.count === "number" && Number.isFinite(entry.count) && entry.count > 0 ? Math.floor(entry.count) : 0;
  return {
    id,
    name: text(entry.name),
    description: text(entry.description),
    color: isLabelColor(entry.color) ? entry.color : "slate",
    count,
    examples: examples.slice(0, 3),
    note: entry.recommended === false ? readOnlyNote : text(entry.note),
    selected: true,
    children: children.map((child, j) => ({
      ...suggestion_to_draft_row(child, `${id}-${j}`, readOnlyNote),
      children: [],
    })),
  };
}

function catalogueEntry(row: DraftLabelRow, parentKey: string | null): DraftCatalogueEntry {
  return {
    key: row.id,
    name: row.name.trim(),
    description: row.description.trim(),
    parentKey,
    color: row.color,
    enabled: row.selected,
  };
}

// Top-level rows with a name, each followed by its named sub-labels; a row without a name takes
// its sub-labels out with it.
export function draft_rows_to_catalogue(rows: DraftLabelRow[]): DraftCatalogueEntry[] {
  const list: DraftCatalogueEntry[] = [];
  for (const row of rows) {
    if (isBlank(row.name)) continue;
    list.push(catalogueEntry(row, null));
    for (const child of row.children) if (!isBlank(child.name)) list.push(catalogueEntry(child, row.id));
  }
  return list;
}

// A top-level row saving creates, with the sub-labels it creates under it.
export interface ChosenGroup {
  row: DraftLabelRow;
  children: DraftLabelRow[];
}

export function chosen_draft_groups(rows: DraftLabelRow[]): ChosenGroup[] {
  const groups: ChosenGroup[] = [];
  for (const row of rows) {
    if (isBlank(row.name)) continue;
    const children = row.children.filter((child) => child.selected && !isBlank(child.name));
    if (row.selected || children.length > 0) groups.push({ row, children });
  }
  return groups;
}

// The rows saving creates, in order: each chosen top-level row followed by its chosen sub-labels.
export function chosen_draft_rows(rows: DraftLabelRow[]): DraftLabelRow[] {
  return chosen_draft_groups(rows).flatMap((group) => [group.row, ...group.children]);
}

// True when two chosen rows would make labels of one name (letter case and outer blanks aside).
export function has_duplicate_names(chosen: DraftLabelRow[]): boolean {
  const seen = new Set<string>();
  for (const row of chosen) {
    const name = row.name.trim().toLowerCase();
    if (seen.has(name)) return true;
    seen.add(name);
  }
  return false;
}

// Ticking: unticking a top-level row unticks its sub-labels; ticking a sub-label ticks its parent.
export function toggle_draft_row(rows: DraftLabelRow[], id: string): DraftLabelRow[] {
  return rows.map((row) => {
    if (row.id === id) {
      const selected = !row.selected;
      return { ...row, selected, children: selected ? row.children : row.children.map((c) => ({ ...c, selected: false })) };
    }
    const child = row.children.find((c) => c.id === id);
    if (!child) return row;
    const selected = !child.selected;
    return {
      ...row,
      selected: selected ? true : row.selected,
      children: row.children.map((c) => (c.id === id ? { ...c, selected } : c)),
    };
  });
}

// An edit of one row's name or description, wherever the row sits; nothing else changes.
export function edit_draft_row(
  rows: DraftLabelRow[],
  id: string,
  change: Partial<Pick<DraftLabelRow, "name" | "description">>,
): DraftLabelRow[] {
  return rows.map((row) => {
    if (row.id === id) return { ...row, ...change };
    if (!row.children.some((c) => c.id === id)) return row;
    return { ...row, children: row.children.map((c) => (c.id === id ? { ...c, ...change } : c)) };
  });
}

function hasId(rows: DraftLabelRow[], id: string): boolean {
  return rows.some((row) => row.id === id || row.children.some((c) => c.id === id));
}

// `base` itself when no row has it, else `base` with "-2", "-3" … until no row has it.
export function unique_draft_id(rows: DraftLabelRow[], base: string): string {
  let id = base;
  for (let n = 2; hasId(rows, id); n++) id = `${base}-${n}`;
  return id;
}

// A hand-made row at the end. Its id is "c" and the time; two added within one millisecond
// (a double click) still get ids of their own.
export function add_draft_row(rows: DraftLabelRow[], now: number): DraftLabelRow[] {
  const row: DraftLabelRow = {
    id: unique_draft_id(rows, `c${now}`),
    name: "",
    description: "",
    color: "violet",
    count: 0,
    examples: [],
    note: "",
    selected: true,
    children: [],
  };
  return [...rows, row];
}

export function remove_draft_row(rows: DraftLabelRow[], id: string): DraftLabelRow[] {
  return rows.filter((row) => row.id !== id);
}

// The number of suggested top-level rows ("s…") the banner names.
export function suggested_row_count(rows: DraftLabelRow[]): number {
  return rows.filter((row) => row.id.startsWith("s")).length;
}

// A share of the sample in whole per cent, at most 100; 0 without a sample.
export function sample_percent(count: number, sample: number): number {
  if (!(sample > 0)) return 0;
  return Math.min(100, Math.round((count / sample) * 100));
}

// How much of the sample the chosen rows cover, by the counts the AI gave them.
export function coverage_percent(rows: DraftLabelRow[], sample: number): number {
  return sample_percent(
    chosen_draft_rows(rows).reduce((sum, row) => sum + row.count, 0),
    sample,
  );
}

// The analysing view's progress after `seconds`: 95 × (1 − e^(−t/12)) per cent rounded down, so
// it moves fast at first and never claims to be done (never 95, even after a very long wait).
export function analyzing_percent(seconds: number): number {
  const t = Math.max(0, seconds);
  return Math.min(94, Math.floor(95 * (1 - Math.exp(-t / 12))));
}

export type AnalyzingStep = "read" | "group" | "describe";

export function analyzing_step(seconds: number): AnalyzingStep {
  if (seconds >= 12) return "describe";
  if (seconds >= 3) return "group";
  return "read";
}

// The first `limit` code points of a text, so that no character is cut in half.
export function first_code_points(value: string, limit: number): string {
  return Array.from(value).slice(0, limit).join("");
}

interface Located {
  row: DraftLabelRow;
  // The top-level row it sits under, or null for a top-level row.
  parent: DraftLabelRow | null;
}

function locate(rows: DraftLabelRow[], id: string): Located | null {
  for (const row of rows) {
    if (row.id === id) return { row, parent: null };
    const child = row.children.find((c) => c.id === id);
    if (child) return { row: child, parent: row };
  }
  return null;
}

function detach(rows: DraftLabelRow[], found: Located): void {
  const list = found.parent ? found.parent.children : rows;
  list.splice(list.indexOf(found.row), 1);
}

const givenParent = (value: unknown): value is string => typeof value === "string" && value !== "";

// An adjustment plan applied to the rows, in the order the plan applies on the server: creates
// (top-level ones first), then updates, then merges. Operations the rows' two levels cannot take
// are skipped. Answers the new rows and how many operations took effect; the given rows stay as
// they were.
export function apply_plan_to_drafts(
  given: DraftLabelRow[],
  operations: CatalogAdjustOperation[],
): { rows: DraftLabelRow[]; applied: number } {
  const rows: DraftLabelRow[] = given.map((row) => ({
    ...row,
    examples: [...row.examples],
    children: row.children.map((c) => ({ ...c, examples: [...c.examples], children: [] })),
  }));
  const temp = new Map<string, string>();
  const mapped = (key: string) => temp.get(key) ?? key;
  const name = (value: string) => first_code_points(value.trim(), draftNameLimit);
  let applied = 0;

  for (const op of order_plan_operations(operations)) {
    if (op.type === "create") {
      if (typeof op.tempId !== "string" || op.tempId === "") continue;
      let parent: DraftLabelRow | null = null;
      if (givenParent(op.parentKey)) {
        const found = locate(rows, mapped(op.parentKey));
        if (!found || found.parent !== null) continue;
        parent = found.row;
      }
      const row: DraftLabelRow = {
        id: unique_draft_id(rows, `a-${op.tempId}`),
        name: name(typeof op.name === "string" ? op.name : ""),
        description: typeof op.description === "string" ? op.description : "",
        color: isLabelColor(op.color) ? op.color : "violet",
        count: 0,
        examples: [],
        note: "",
        selected: true,
        children: [],
      };
      if (parent) {
        parent.children.push(row);
        parent.selected = true;
      } else rows.push(row);
      temp.set(op.tempId, row.id);
      applied++;
    } else if (op.type === "update") {
      if (typeof op.key !== "string") continue;
      const found = locate(rows, op.key);
      if (!found) continue;
      if ("parentKey" in op && op.parentKey !== undefined) {
        let target: DraftLabelRow | null = null;
        if (givenParent(op.parentKey)) {
          const named = locate(rows, mapped(op.parentKey));
          if (!named || named.parent !== null || named.row === found.row) continue;
          if (found.row.children.length > 0) continue;
          target = named.row;
        }
        if (target !== found.parent) {
          detach(rows, found);
          if (target) {
            target.children.push(found.row);
            if (found.row.selected) target.selected = true;
          } else rows.push(found.row);
        }
      }
      if (typeof op.name === "string" && op.name.trim() !== "") found.row.name = name(op.name);
      if (typeof op.description === "string") found.row.description = op.description;
      applied++;
    } else if (op.type === "merge") {
      if (typeof op.sourceKey !== "string" || typeof op.targetKey !== "string") continue;
      const source = locate(rows, op.sourceKey);
      const target = locate(rows, op.targetKey);
      if (!source || !target || source.row === target.row) continue;
      if (source.row.children.length > 0 || target.row.children.length > 0) continue;
      detach(rows, source);
      target.row.count += source.row.count;
      target.row.examples = [...new Set([...target.row.examples, ...source.row.examples])].slice(0, 3);
      if (source.row.selected) target.row.selected = true;
      applied++;
    }
  }
  return { rows, applied };
}
