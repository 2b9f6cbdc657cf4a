// A team space's label catalogue as the kit holds it, and who may see a label and a mail.

export const LABEL_COLORS = ["violet", "sky", "emerald", "amber", "rose", "orange", "teal", "indigo", "slate"] as const;
export type LabelColor = (typeof LABEL_COLORS)[number];

export interface LabelDef {
  key: string;
  name: string;
  enabled: boolean;
  sortOrder: number;
  color: LabelColor;
  description: string;
  examples: string;
  allowOverlap: boolean;
  visibility: "everyone" | "members";
  visibleProfileIds: string[];
  parentKey: string | null;
}

export type LabelIndex = Map<string, LabelDef>;

export function canonicalLabelKey(value: unknown): string {
  return typeof value === "string" ? value.trim() : "";
}

export function canonicalLabelKeys(values: unknown): string[] {
  if (!Array.isArray(values)) return [];
  const keys: string[] = [];
  for (const value of values) {
    if (typeof value !== "string") continue;
    const key = value.trim();
    if (key !== "" && !keys.includes(key)) keys.push(key);
  }
  return keys;
}

function uniqueTexts(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const out: string[] = [];
  for (const item of value) if (typeof item === "string" && item !== "" && !out.includes(item)) out.push(item);
  return out;
}

export function labelRowToDef(row: Record<string, unknown>, parentKey: string | null = null): LabelDef {
  const visibleProfileIds = uniqueTexts(row.visible_profile_ids);
  const color = LABEL_COLORS.find((c) => c === row.color) ?? "slate";
  return {
    key: String(row.key ?? ""),
    name: String(row.name ?? ""),
    enabled: row.enabled === true,
    sortOrder: typeof row.sort_order === "number" ? row.sort_order : Number(row.sort_order ?? 0) || 0,
    color,
    description: typeof row.description === "string" ? row.description : "",
    examples: typeof row.examples === "string" ? row.examples : "",
    allowOverlap: row.allow_overlap !== false,
    visibility: row.visibility === "members" && visibleProfileIds.length > 0 ? "members" : "everyone",
    visibleProfileIds,
    parentKey,
  };
}

export function indexLabels(catalog: readonly LabelDef[]): LabelIndex {
  return new Map(catalog.map((label) => [label.key, label]));
}

export function isLabelVisibleTo(label: LabelDef, profileId: string): boolean {
  return label.visibility === "everyone" || label.visibleProfileIds.includes(profileId);
}

// A label the catalogue does not know hides nothing.
export function emailVisibleTo(labels: unknown, index: LabelIndex, profileId: string): boolean {
  return canonicalLabelKeys(labels).every((key) => {
    const label = index.get(key);
    return label === undefined || isLabelVisibleTo(label, profileId);
  });
}
