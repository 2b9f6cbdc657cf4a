// What the page decides before and after the catalogue's merge, delete and correction requests.
import { hasChildren, type ManagedLabel, orderedLabels } from "./catalogue";
import type { Affected } from "./labelRequests";

export type MergeStart =
  | { kind: "refused"; reason: "mergeSourceHasChildren" | "mergeNoLeafTargets" }
  | { kind: "open"; targets: ManagedLabel[] };

// Only childless labels take part in a merge: the targets are the other labels without children,
// in list order, and the first is the one preselected.
export function startMerge(labels: ManagedLabel[], sourceKey: string): MergeStart {
  if (hasChildren(labels, sourceKey)) return { kind: "refused", reason: "mergeSourceHasChildren" };
  const targets = orderedLabels(labels).filter((label) => label.key !== sourceKey && !hasChildren(labels, label.key));
  if (targets.length === 0) return { kind: "refused", reason: "mergeNoLeafTargets" };
  return { kind: "open", targets };
}

// The three numbers of the merge preview: mails; alerts, rules and suggestions added up; workflows.
export function mergePreviewNumbers(affected: Affected): [number, number, number] {
  return [affected.emails, affected.alerts + affected.rules + affected.suggestions, affected.workflows];
}

export interface DeleteChoice {
  inUse: boolean;
  canArchive: boolean;
  canMergeInstead: boolean;
}

// A label is in use when the preview finds mails, alerts, rules or suggestions on it, or some
// workflow names it; then it can only be disabled (when enabled) or merged (with a second label).
export function deleteChoice(label: ManagedLabel, affected: Affected, workflows: number, labelCount: number): DeleteChoice {
  const inUse =
    affected.emails > 0 || affected.alerts > 0 || affected.rules > 0 || affected.suggestions > 0 || workflows > 0;
  return { inUse, canArchive: inUse && label.enabled, canMergeInstead: inUse && labelCount >= 2 };
}

// The mail's labels after moving it off `from`: onto `to` (no key twice), or off alone.
export function correctedLabels(labels: string[], from: string, to: string | null): string[] {
  const next = labels.flatMap((key) => (key === from ? (to === null ? [] : [to]) : [key]));
  if (to !== null && !next.includes(to)) next.push(to);
  return next.filter((key, i) => next.indexOf(key) === i);
}

// The counts after one mail left `from` (and, when given, joined `to`).
export function movedCounts(counts: Record<string, number>, from: string, to: string | null): Record<string, number> {
  const next = { ...counts, [from]: Math.max(0, (counts[from] ?? 0) - 1) };
  if (to !== null) next[to] = (next[to] ?? 0) + 1;
  return next;
}
