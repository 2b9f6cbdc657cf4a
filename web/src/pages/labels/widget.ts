// The rules of the labels widget in the mail detail: which labels a search shows, what Enter
// does, the limit of five, and which new choices narrow who sees the mail.
import { trimWhiteSpace } from "../../text";
import { type LabelColor, isLabelColor } from "./catalogue";

export const widgetLabelLimit = 5;
export const widgetNameLimit = 20;

// One label of the picking list (GET "/api/email-labels").
export interface WidgetLabel {
  key: string;
  name: string;
  color: LabelColor;
  restricted: boolean;
  parentKey: string | null;
}

export function widgetLabelFrom(value: unknown): WidgetLabel | null {
  if (typeof value !== "object" || value === null) return null;
  const row = value as Record<string, unknown>;
  if (typeof row.key !== "string" || row.key === "") return null;
  return {
    key: row.key,
    name: typeof row.name === "string" ? row.name : row.key,
    color: isLabelColor(row.color) ? row.color : "slate",
    restricted: row.restricted === true,
    parentKey: typeof row.parentKey === "string" && row.parentKey !== "" ? row.parentKey : null,
  };
}

const needleOf = (search: string) => trimWhiteSpace(search).toLowerCase();

// The labels a search shows, as a tree in catalogue order: a label matches when its name holds
// the text (ignoring case); a matching child brings its parent, a matching parent its children.
export function matchingLabels(labels: WidgetLabel[], search: string): { label: WidgetLabel; child: boolean }[] {
  const needle = needleOf(search);
  const keys = new Set(labels.map((label) => label.key));
  const hits = new Set(labels.filter((label) => label.name.toLowerCase().includes(needle)).map((label) => label.key));
  const shown = new Set<string>();
  for (const label of labels) {
    if (!hits.has(label.key)) continue;
    shown.add(label.key);
    if (label.parentKey !== null) shown.add(label.parentKey);
    else for (const child of labels) if (child.parentKey === label.key) shown.add(child.key);
  }
  const out: { label: WidgetLabel; child: boolean }[] = [];
  const isTop = (label: WidgetLabel) => label.parentKey === null || !keys.has(label.parentKey);
  for (const top of labels.filter(isTop)) {
    if (shown.has(top.key)) out.push({ label: top, child: false });
    for (const child of labels) {
      if (child.parentKey === top.key && shown.has(child.key)) out.push({ label: child, child: true });
    }
  }
  return out;
}

// The label whose name is the text, ignoring case.
export function exactLabel(labels: WidgetLabel[], search: string): WidgetLabel | null {
  const needle = needleOf(search);
  if (needle === "") return null;
  return labels.find((label) => label.name.toLowerCase() === needle) ?? null;
}

// A click toggles a label; a sixth is not taken.
export function toggled(chosen: string[], key: string): string[] {
  if (chosen.includes(key)) return chosen.filter((k) => k !== key);
  return chosen.length >= widgetLabelLimit ? chosen : [...chosen, key];
}

// Names of the members-only labels chosen now that the mail did not carry before.
export function newlyRestricted(chosen: string[], before: string[], labels: WidgetLabel[]): string[] {
  return chosen
    .filter((key) => !before.includes(key))
    .map((key) => labels.find((label) => label.key === key))
    .filter((label): label is WidgetLabel => label !== undefined && label.restricted)
    .map((label) => label.name);
}

// The parents a new label may go under: the top-level labels, those whose name holds the text first.
export function parentOptions(labels: WidgetLabel[], search: string): WidgetLabel[] {
  const needle = needleOf(search);
  const tops = labels.filter((label) => label.parentKey === null);
  const hit = (label: WidgetLabel) => needle !== "" && label.name.toLowerCase().includes(needle);
  return [...tops.filter(hit), ...tops.filter((label) => !hit(label))];
}
