// Which handling controls a mail gets: the run conditions, the group a change may reach, the
// panel's buttons, the move menu's blocked targets and the sender-rule flow. Pure over the detail.
import type { Answer } from "../inboxRequests";
import type { BatchReply } from "../actionRequests";
import { suggestsNoAction } from "../actions";
import type { InboxItem } from "../listState";
import type { HandlingTexts } from "./texts";

export interface MailWorkflow {
  runId?: string | null;
  runType?: string | null;
  status?: string | null;
  isMerged?: boolean;
  name?: string | null;
  assignee?: string | null;
}

export interface Stage {
  state?: string | null;
  label?: string | null;
}

export interface PanelItem extends Omit<InboxItem, "mailWorkflow" | "workflow"> {
  workflow?: { stages?: Stage[] } | null;
  mailWorkflow?: MailWorkflow | null;
}

export interface Run {
  id?: string | null;
  status?: string | null;
  alert_no?: string | null;
}

export interface Work {
  id?: string | null;
  status?: string | null;
  emailCount?: number;
  title?: string | null;
  dueAt?: string | null;
  suggestClose?: boolean;
  suggestCloseReason?: string | null;
}

export interface PanelInput {
  item: PanelItem;
  run: Run | null;
  canAct: boolean;
  canManageTeam: boolean;
  isOwner: boolean;
  related: PanelItem[];
  work: Work | null;
  personal: boolean;
}

export const openRun = (run: Run | null) =>
  run !== null && ["pending", "assigned", "in_progress"].includes(run.status ?? "");
export const closedRun = (run: Run | null) => run !== null && ["resolved", "cancelled"].includes(run.status ?? "");
export const runManager = (input: PanelInput) => input.canManageTeam || input.isOwner;
export const handleable = (state: string | null | undefined) =>
  state === "triaging" || state === "open" || state === "snoozed";
export const aiSuggestsSkip = (item: PanelItem) => suggestsNoAction(item as InboxItem);

export type GroupKind = "work" | "matter" | "conversation";
export interface GroupScope {
  kind: GroupKind;
  count: number;
  choice: boolean;
}

const pendingAssignment = (flow: MailWorkflow | null | undefined) =>
  !!flow && flow.runType === "assignment" && flow.status === "pending";

// The group a change of this mail may reach; the first rule that applies decides.
export function groupScopeOf(input: PanelInput): GroupScope | null {
  const { item, related, work } = input;
  if (work) {
    const count = work.emailCount ?? 0;
    return work.status === "todo" && count > 1 ? { kind: "work", count, choice: true } : null;
  }
  if (related.length < 2) return null;
  if (item.mailWorkflow) {
    return pendingAssignment(item.mailWorkflow)
      ? { kind: "matter", count: related.length, choice: item.mailWorkflow.isMerged === true }
      : null;
  }
  const runId = item.conversation?.runId;
  if (runId) {
    const owner = related.find((mail) => mail.mailWorkflow?.runId === runId);
    return owner && pendingAssignment(owner.mailWorkflow) ? { kind: "matter", count: related.length, choice: true } : null;
  }
  if (item.conversation && related.some((mail) => handleable(mail.handlingState))) {
    return { kind: "conversation", count: related.length, choice: true };
  }
  return null;
}

export type Button =
  | "confirm_skip"
  | "needs_action"
  | "done_form"
  | "no_action_form"
  | "reopen"
  | "close_form"
  | "reopen_run"
  | "more"
  | "owner_note";

export type MenuEntry = "label_rule" | "sender_rule";

export function menuEntries(input: PanelInput): MenuEntry[] {
  const { item, run } = input;
  const entries: MenuEntry[] = [];
  if (run === null && handleable(item.handlingState) && !input.personal && input.canManageTeam && (item.labels ?? [])[0])
    entries.push("label_rule");
  if (run === null && input.canManageTeam && item.senderAddress) entries.push("sender_rule");
  return entries;
}

// The panel's buttons in their order.
export function panelButtons(input: PanelInput): Button[] {
  const { item, run } = input;
  const state = item.handlingState;
  const skip = aiSuggestsSkip(item);
  const out: Button[] = [];
  if (skip) out.push("confirm_skip");
  if (run === null && state === "triaging") out.push("needs_action");
  if (run === null && handleable(state)) out.push("done_form");
  if (run === null && !skip && handleable(state)) out.push("no_action_form");
  if (run === null && (state === "no_action" || state === "done")) out.push("reopen");
  if (openRun(run) && runManager(input) && !item.isMergedEmail) out.push("close_form");
  if (closedRun(run) && runManager(input)) out.push("reopen_run");
  if (menuEntries(input).length > 0) out.push("more");
  if (openRun(run) && !runManager(input)) out.push("owner_note");
  return out;
}

export type Target = "triage" | "reopen" | "no_action" | "done";
export const targets: Target[] = ["triage", "reopen", "no_action", "done"];
const targetState: Record<Target, string> = { triage: "triaging", reopen: "open", no_action: "no_action", done: "done" };

export interface TargetRow {
  target: Target;
  current: boolean;
  blocked: string | null;
  hint: string | null;
}

// The move menu's rows: the current state marked, blocked targets with their reason.
export function moveRows(texts: HandlingTexts, input: PanelInput): TargetRow[] {
  const { item, run } = input;
  const no = run?.alert_no ?? null;
  const group = groupScopeOf(input);
  const groupReason =
    group === null
      ? null
      : group.kind === "conversation"
        ? texts.blockedConversation(group.count)
        : texts.blockedMatter(group.count);
  return targets.map((target) => {
    let blocked: string | null = null;
    let hint: string | null = null;
    if (target === "triage" && run !== null) blocked = texts.blockedTriage(no);
    if (target === "reopen" && closedRun(run)) {
      if (!runManager(input)) blocked = texts.blockedReopen(no);
      else hint = texts.reopenHint(no);
    }
    if (target === "no_action") blocked = openRun(run) ? texts.blockedOpenRun(no) : groupReason;
    if (target === "done") blocked = openRun(run) ? texts.blockedDoneRun(no) : groupReason;
    return { target, current: item.handlingState === targetState[target], blocked, hint };
  });
}

// The state reason as shown: in a personal space three reasons have texts of their own.
export function reasonText(texts: HandlingTexts, reason: string | null | undefined, personal: boolean): string {
  if (!reason) return "";
  return personal ? (texts.personalReasons[reason] ?? reason) : reason;
}

export interface AutoRule {
  enabled?: boolean;
  conditions?: { senderAddresses?: string[]; senderDomains?: string[]; labels?: string[]; subjectKeywords?: string[] };
}

// A rule for exactly this sender: enabled, naming the address (trimmed, any case), and nothing else.
export function hasSenderRule(rules: AutoRule[], address: string): boolean {
  const wanted = address.trim().toLowerCase();
  if (wanted === "") return false;
  return rules.some((rule) => {
    if (rule.enabled === false) return false;
    const c = rule.conditions ?? {};
    if ((c.senderDomains ?? []).length || (c.labels ?? []).length || (c.subjectKeywords ?? []).length) return false;
    return (c.senderAddresses ?? []).some((a) => typeof a === "string" && a.trim().toLowerCase() === wanted);
  });
}

export const confirmRounds = 20;

export interface SenderRuleSteps {
  createRule: () => Promise<Answer<{ existed?: boolean }>>;
  markThis: (() => Promise<Answer<unknown>>) | null;
  confirmWaiting: (() => Promise<Answer<BatchReply>>) | null;
}

export interface SenderRuleResult {
  ok: boolean;
  notice: string;
  error: string;
}

const errorText = (answer: Answer<unknown>, fallback: string) => {
  const error = answer.body?.error;
  return typeof error === "string" && error !== "" ? error : fallback;
};
const fine = (answer: Answer<unknown>) => answer.status >= 200 && answer.status <= 299;

// The rule, then this mail, then up to 20 rounds over the sender's waiting mails; the notice says
// what was done, followed by the failure, if any.
export async function runSenderRule(
  texts: HandlingTexts,
  steps: SenderRuleSteps,
  withRun: boolean,
): Promise<SenderRuleResult> {
  const rule = await steps.createRule();
  if (!fine(rule)) return { ok: false, notice: "", error: errorText(rule, texts.ruleFailed) };
  let notice = rule.body?.existed === true ? texts.ruleExisted : texts.ruleCreated;
  let failure = "";
  if (steps.markThis) {
    const marked = await steps.markThis();
    if (fine(marked)) notice += texts.alsoThis + (withRun ? texts.alsoRun : "");
    else failure = errorText(marked, texts.confirmFailed);
  }
  if (failure === "" && steps.confirmWaiting) {
    let confirmed = 0;
    for (let round = 0; round < confirmRounds; round++) {
      const answer = await steps.confirmWaiting();
      if (!fine(answer) || answer.body === null) {
        failure = errorText(answer, texts.confirmFailed);
        break;
      }
      const done = answer.body.succeeded ?? 0;
      confirmed += done;
      if (answer.body.more !== true || done === 0) break;
    }
    if (confirmed > 0) notice += texts.alsoWaiting(confirmed);
  }
  return { ok: true, notice, error: failure };
}
