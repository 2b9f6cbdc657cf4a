// The feedback chat's logic, apart from the dialog that shows it: the opening pair of messages
// for what the user just did, the proposal as the user edits it, when it can be tried and
// confirmed, the bodies of the three requests, the character difference of a rewritten rule, and
// which answers arrive too late to count.
import type { FeedbackTexts } from "./texts";

// What the dialog is opened for: skipping (with the dismissed work's title), handling, or a
// label change (with the label names before and after).
export type FeedbackIntent =
  | { kind: "skip"; title?: string }
  | { kind: "handle" }
  | { kind: "label"; from: string[]; to: string[] };

export interface ChatMessage {
  role: "user" | "assistant";
  content: string;
}

export interface LabelRewrite {
  labelKey: string;
  description: string;
  original: string;
}

export interface HandlingProposal {
  issue: "handling";
  handling: "handle" | "skip";
  rule: string;
  scope: "domain" | "any";
  senderDomain: string;
  subjectHint: string;
  conflicts: number[];
  baseVersionId: string | null;
}

export interface LabelProposal {
  issue: "label";
  labels: string[];
  rewrites: LabelRewrite[];
  noFit: boolean;
}

export type Proposal = HandlingProposal | LabelProposal;

// What the chat route tells about the mail.
export interface ChatView {
  senderDomain: string;
  labels: { key: string; name: string }[];
  labelKeys: string[];
  labelsBefore: string[];
  rules: { id: number; senderDomain: string; handling: string; note: string }[];
}

export const mostLabels = 5;
export const ruleChars = 300;
export const descriptionChars = 500;

export function introMessages(intent: FeedbackIntent, t: FeedbackTexts): [ChatMessage, ChatMessage] {
  switch (intent.kind) {
    case "skip":
      return [
        { role: "assistant", content: intent.title ? t.intro.skipWork(intent.title) : t.intro.skipMail },
        { role: "user", content: t.intro.skipAnswer },
      ];
    case "handle":
      return [
        { role: "assistant", content: t.intro.handle },
        { role: "user", content: t.intro.handleAnswer },
      ];
    case "label":
      return [
        {
          role: "assistant",
          content:
            intent.from.length > 0
              ? t.intro.labelMoved(intent.from.join(t.listSep), intent.to.join(t.listSep))
              : t.intro.labelFiled(intent.to.join(t.listSep)),
        },
        { role: "user", content: t.intro.labelAnswer },
      ];
  }
}

// The issue the chat route is asked about.
export const issueOf = (intent: FeedbackIntent): "label" | "handling" => (intent.kind === "label" ? "label" : "handling");

export function proposalKey(proposal: Proposal): string {
  if (proposal.issue === "handling")
    return JSON.stringify(["handling", proposal.handling, proposal.rule.trim(), proposal.scope, proposal.conflicts]);
  return JSON.stringify([
    "label",
    [...proposal.labels].sort(),
    proposal.rewrites.map((r) => [r.labelKey, r.description.trim()]),
    proposal.noFit,
  ]);
}

// The rewrites of labels the plan, the mail or its last manual edit concern.
export function keptRewrites(proposal: LabelProposal, view: ChatView): LabelRewrite[] {
  const concerned = new Set([...proposal.labels, ...view.labelKeys, ...view.labelsBefore]);
  return proposal.rewrites.filter((r) => concerned.has(r.labelKey));
}

export function canTry(proposal: Proposal | null, view: ChatView | null): boolean {
  if (!proposal || !view) return false;
  if (proposal.issue === "handling") return proposal.rule.trim() !== "";
  if (proposal.noFit || proposal.labels.length === 0) return false;
  return keptRewrites(proposal, view).some((r) => r.description.trim() !== "" && r.description.trim() !== r.original.trim());
}

export interface StoredTrial {
  key: string;
  result: TrialResult;
}

export interface TrialSide {
  becomesWork?: boolean;
  labels?: { key: string; name: string }[];
}

export interface TrialSample {
  emailId: string;
  subject: string;
  senderAddress: string;
  current: boolean;
  before: TrialSide | null;
  after: TrialSide | null;
  changed: boolean;
  failed: boolean;
}

export interface TrialResult {
  samples: TrialSample[];
  conclusion: { tried: number; changed: number; failed: number; sentence: string };
  sameKind: { sentence: string };
}

export const trialCurrent = (proposal: Proposal | null, trial: StoredTrial | null): boolean =>
  !!proposal && !!trial && trial.key === proposalKey(proposal);

export function canConfirm(state: {
  proposal: Proposal | null;
  view: ChatView | null;
  trial: StoredTrial | null;
  busy: boolean;
  trialing: boolean;
}): boolean {
  return (
    !state.busy &&
    !state.trialing &&
    canTry(state.proposal, state.view) &&
    trialCurrent(state.proposal, state.trial) &&
    (state.trial?.result.conclusion.tried ?? 0) > 0
  );
}

// The proposal as the routes get it: a label plan carries only its kept rewrites.
export function sentProposal(proposal: Proposal, view: ChatView): Proposal {
  return proposal.issue === "label" ? { ...proposal, rewrites: keptRewrites(proposal, view) } : proposal;
}

export const previewBody = (emailId: string, proposal: Proposal, view: ChatView) => ({
  emailId,
  proposal: sentProposal(proposal, view),
});

export const confirmBody = (emailId: string, proposal: Proposal, view: ChatView) => ({
  emailId,
  proposal: sentProposal(proposal, view),
  confirmLooser: proposal.issue === "handling" && proposal.handling === "skip",
});

export type DiffPart = { kind: "same" | "removed" | "added"; text: string };

// The character difference of two texts by their longest common subsequence, over code points so
// that a surrogate pair is never split; neighbouring characters of one kind make one part.
export function characterDiff(before: string, after: string): DiffPart[] {
  const a = Array.from(before);
  const b = Array.from(after);
  const lengths: number[][] = Array.from({ length: a.length + 1 }, () => new Array<number>(b.length + 1).fill(0));
  for (let i = a.length - 1; i >= 0; i--)
    for (let j = b.length - 1; j >= 0; j--)
      lengths[i]![j] = a[i] === b[j] ? lengths[i + 1]![j + 1]! + 1 : Math.max(lengths[i + 1]![j]!, lengths[i]![j + 1]!);
  const parts: DiffPart[] = [];
  const push = (kind: DiffPart["kind"], ch: string) => {
    const last = parts[parts.length - 1];
    if (last && last.kind === kind) last.text += ch;
    else parts.push({ kind, text: ch });
  };
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      push("same", a[i]!);
      i++;
      j++;
    } else if (lengths[i + 1]![j]! >= lengths[i]![j + 1]!) {
      push("removed", a[i++]!);
    } else {
      push("added", b[j++]!);
    }
  }
  while (i < a.length) push("removed", a[i++]!);
  while (j < b.length) push("added", b[j++]!);
  return parts;
}

// Request numbers: an answer counts only while its number is the latest and the dialog is open.
export class LatestRequest {
  private latest = 0;
  private closed = false;
  next(): number {
    return ++this.latest;
  }
  // A new proposal, or clearing it, drops every answer still on its way.
  drop(): void {
    this.latest++;
  }
  close(): void {
    this.closed = true;
  }
  counts(number: number): boolean {
    return !this.closed && number === this.latest;
  }
  get isClosed(): boolean {
    return this.closed;
  }
}

// A proposal object from the chat's answer, or null when it is not one.
export function readProposal(value: unknown): Proposal | null {
  if (typeof value !== "object" || value === null) return null;
  const p = value as Record<string, unknown>;
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  if (p.issue === "handling" && (p.handling === "handle" || p.handling === "skip")) {
    return {
      issue: "handling",
      handling: p.handling,
      rule: typeof p.rule === "string" ? p.rule : "",
      scope: p.scope === "domain" ? "domain" : "any",
      senderDomain: typeof p.senderDomain === "string" ? p.senderDomain : "",
      subjectHint: typeof p.subjectHint === "string" ? p.subjectHint : "",
      conflicts: Array.isArray(p.conflicts) ? p.conflicts.filter((x): x is number => typeof x === "number") : [],
      baseVersionId: typeof p.baseVersionId === "string" ? p.baseVersionId : null,
    };
  }
  if (p.issue === "label") {
    const rewrites = Array.isArray(p.rewrites)
      ? p.rewrites
          .filter((r): r is Record<string, unknown> => typeof r === "object" && r !== null)
          .map((r) => ({
            labelKey: typeof r.labelKey === "string" ? r.labelKey : "",
            description: typeof r.description === "string" ? r.description : "",
            original: typeof r.original === "string" ? r.original : "",
          }))
      : [];
    return { issue: "label", labels: texts(p.labels), rewrites, noFit: p.noFit === true };
  }
  return null;
}

export function readView(data: Record<string, unknown>): ChatView {
  const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  const objects = (v: unknown) =>
    Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => typeof x === "object" && x !== null) : [];
  return {
    senderDomain: typeof data.senderDomain === "string" ? data.senderDomain : "",
    labels: objects(data.labels).map((l) => ({ key: String(l.key ?? ""), name: String(l.name ?? "") })),
    labelKeys: texts(data.labelKeys),
    labelsBefore: texts(data.labelsBefore),
    rules: objects(data.rules).map((r) => ({
      id: typeof r.id === "number" ? r.id : -1,
      senderDomain: typeof r.senderDomain === "string" ? r.senderDomain : "",
      handling: typeof r.handling === "string" ? r.handling : "",
      note: typeof r.note === "string" ? r.note : "",
    })),
  };
}

// The preview's answer as the trial panel shows it; missing parts read as empty.
export function readTrial(data: Record<string, unknown>): TrialResult {
  const object = (v: unknown) => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Record<string, unknown>) : {});
  const count = (v: unknown) => (typeof v === "number" ? v : 0);
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const side = (v: unknown): TrialSide | null => {
    if (typeof v !== "object" || v === null) return null;
    const s = v as Record<string, unknown>;
    return {
      ...(typeof s.becomesWork === "boolean" ? { becomesWork: s.becomesWork } : {}),
      ...(Array.isArray(s.labels)
        ? { labels: s.labels.map(object).map((l) => ({ key: text(l.key), name: text(l.name) || text(l.key) })) }
        : {}),
    };
  };
  const conclusion = object(data.conclusion);
  const samples = Array.isArray(data.samples) ? data.samples.map(object) : [];
  return {
    samples: samples.map((s) => ({
      emailId: text(s.emailId),
      subject: text(s.subject),
      senderAddress: text(s.senderAddress),
      current: s.current === true,
      before: side(s.before),
      after: side(s.after),
      changed: s.changed === true,
      failed: s.failed === true,
    })),
    conclusion: {
      tried: count(conclusion.tried),
      changed: count(conclusion.changed),
      failed: count(conclusion.failed),
      sentence: text(conclusion.sentence),
    },
    sameKind: { sentence: text(object(data.sameKind).sentence) },
  };
}
