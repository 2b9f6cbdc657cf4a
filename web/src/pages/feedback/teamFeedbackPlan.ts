// The team feedback dialog's rules that need no screen: the opening of each mode, the plan the AI
// proposed read into the form the dialog edits, the guards of a confirm and the body it sends,
// and the warning that another rule catches the mail first. Pure functions; nothing throws.
import type { TeamFeedbackTexts } from "./teamFeedbackTexts";

export type IssueType = "classification" | "importance_action" | "workflow" | "mixed";
export const issueTypes: IssueType[] = ["classification", "importance_action", "workflow", "mixed"];

export type RuleChoice =
  | { mode: "keep" }
  | { mode: "add"; ruleId: string }
  | { mode: "create"; name: string; assigneeProfileId: string };

export interface FeedbackPlan {
  issueType: IssueType;
  labels: string[];
  newLabel: { name: string; description: string } | null;
  workflow: RuleChoice;
  classificationInstruction: string;
  importanceActionInstruction: string;
  workflowInstruction: string;
  subjectHint: string;
}

export interface Flow {
  id: string;
  name: string;
  enabled: boolean;
  priority: number;
  labelKeys: string[];
}

export interface CatalogueEntry {
  key: string;
  name: string;
  color?: string;
}

export const mostLabels = 5;
export const limits = { labelName: 20, labelDescription: 500, ruleName: 40, instruction: 300 };

// The longest prefix of `text` within `units` UTF-16 code units, never half a surrogate pair.
export function cutUnits(text: string, units: number): string {
  if (text.length <= units) return text;
  let end = units;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

// The name of the catalogue label of the trimmed key, else the trimmed key.
export function labelName(key: string, catalogue: CatalogueEntry[]): string {
  const trimmed = key.trim();
  return catalogue.find((l) => l.key === trimmed)?.name ?? trimmed;
}

export function correctionOpening(
  texts: TeamFeedbackTexts,
  labels: string[],
  flowName: string | null | undefined,
  catalogue: CatalogueEntry[],
): string {
  const names = labels.map((key) => labelName(key, catalogue)).filter((name) => name !== "");
  const rule = typeof flowName === "string" && flowName.trim() !== "" ? flowName : null;
  return texts.opening(names, rule);
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

// The chat's "proposal" as the dialog edits it; null for none.
export function planFrom(value: unknown): FeedbackPlan | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const given = value as Record<string, unknown>;
  const type = issueTypes.includes(given.issueType as IssueType) ? (given.issueType as IssueType) : "classification";
  const labels = Array.isArray(given.labels) ? given.labels.filter((k): k is string => typeof k === "string") : [];
  const rawLabel = given.newLabel as Record<string, unknown> | null | undefined;
  const newLabel =
    typeof rawLabel === "object" && rawLabel !== null ? { name: text(rawLabel.name), description: text(rawLabel.description) } : null;
  const rawFlow = (typeof given.workflow === "object" && given.workflow !== null ? given.workflow : {}) as Record<string, unknown>;
  let workflow: RuleChoice = { mode: "keep" };
  if (rawFlow.mode === "add" && typeof rawFlow.ruleId === "string") workflow = { mode: "add", ruleId: rawFlow.ruleId };
  if (rawFlow.mode === "create") {
    workflow = { mode: "create", name: text(rawFlow.name), assigneeProfileId: text(rawFlow.assigneeProfileId) };
  }
  return {
    issueType: type,
    labels: labels.slice(0, mostLabels),
    newLabel,
    workflow,
    classificationInstruction: text(given.classificationInstruction),
    importanceActionInstruction: text(given.importanceActionInstruction),
    workflowInstruction: text(given.workflowInstruction),
    subjectHint: text(given.subjectHint),
  };
}

export function flowsFrom(value: unknown): Flow[] | null {
  if (!Array.isArray(value)) return null;
  return value
    .filter((f): f is Record<string, unknown> => typeof f === "object" && f !== null && typeof f.id === "string")
    .map((f) => ({
      id: f.id as string,
      name: text(f.name),
      enabled: f.enabled !== false,
      priority: typeof f.priority === "number" ? f.priority : 0,
      labelKeys: Array.isArray(f.labelKeys) ? f.labelKeys.filter((k): k is string => typeof k === "string") : [],
    }));
}

// A chip toggles its key; a sixth key is not added.
export function toggleLabel(labels: string[], key: string): string[] {
  if (labels.includes(key)) return labels.filter((k) => k !== key);
  return labels.length >= mostLabels ? labels : [...labels, key];
}

// The enabled rule before the chosen one (by priority, equal ones in their order) that catches
// the mail first: one without label keys, or one sharing a label with the plan.
export function shadowingRule(flows: Flow[], ruleId: string, labels: string[]): { name: string; anyLabel: boolean } | null {
  const ordered = flows
    .map((flow, at) => ({ flow, at }))
    .filter(({ flow }) => flow.enabled)
    .sort((a, b) => a.flow.priority - b.flow.priority || a.at - b.at)
    .map(({ flow }) => flow);
  for (const flow of ordered) {
    if (flow.id === ruleId) return null;
    if (flow.labelKeys.length === 0) return { name: flow.name, anyLabel: true };
    if (flow.labelKeys.some((k) => labels.includes(k))) return { name: flow.name, anyLabel: false };
  }
  return null;
}

const covers = (type: IssueType, strand: IssueType) => type === strand || type === "mixed";

// The first guard the plan fails, or null when it may be sent.
export function confirmGuard(plan: FeedbackPlan, canManageTeam: boolean, texts: TeamFeedbackTexts): string | null {
  const type = plan.issueType;
  const classification = covers(type, "classification") && plan.classificationInstruction.trim() !== "";
  const importance = covers(type, "importance_action") && plan.importanceActionInstruction.trim() !== "";
  const workflow = covers(type, "workflow") && plan.workflowInstruction.trim() !== "" && plan.workflow.mode !== "keep";
  const filled = [classification, importance, workflow].filter(Boolean).length;
  const own = type === "classification" ? classification : type === "importance_action" ? importance : type === "workflow" ? workflow : filled >= 2;
  if (!own) return texts.strandsMissing;
  if (canManageTeam && covers(type, "workflow") && plan.workflow.mode === "create") {
    if (plan.workflow.name.trim() === "" || plan.workflow.assigneeProfileId === "") return texts.ruleIncomplete;
  }
  if (covers(type, "classification") && plan.newLabel !== null) {
    if (plan.newLabel.name.trim() === "" || plan.newLabel.description.trim() === "") return texts.labelIncomplete;
  }
  return null;
}

// The confirm's body: the member's rule choice is always sent as keep; texts as they stand.
export function confirmBody(emailId: string, plan: FeedbackPlan, canManageTeam: boolean): Record<string, unknown> {
  return {
    emailId,
    issueType: plan.issueType,
    labels: plan.labels,
    newLabel: plan.newLabel,
    workflow: canManageTeam ? plan.workflow : { mode: "keep" },
    classificationInstruction: plan.classificationInstruction,
    importanceActionInstruction: plan.importanceActionInstruction,
    workflowInstruction: plan.workflowInstruction,
    subjectHint: plan.subjectHint,
  };
}
