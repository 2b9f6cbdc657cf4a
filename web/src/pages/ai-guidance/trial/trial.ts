// The trial panel's pure logic: reading a tried mail's result, which columns got looser, the
// values as words, the rewording of looser reasons, the looser box, the publish button's state,
// and the run itself (one mail after the other, each step carrying the last run id).
import type { Language } from "../../../bridge/language";
import { localeOf } from "../../../i18n/dates";
import type { TrialTexts } from "./texts";

export interface FinanceEvent {
  amount: number | null;
  currency: string;
}

export interface TrialSide {
  actionType: string | null;
  importance: string | null;
  labels: string[];
  // Null when the side says nothing about money.
  finance: FinanceEvent[] | null;
  destination: string;
  summary: string;
}

export interface TrialResult {
  emailId: string;
  subject: string;
  looserReasons: string[];
  error: string | null;
  before: TrialSide | null;
  after: TrialSide | null;
}

export type RowState = "waiting" | "running" | "done" | "error";

export interface TrialRow {
  emailId: string;
  subject: string;
  state: RowState;
  error: string;
  result: TrialResult | null;
}

export interface TrialMail {
  id: string;
  subject: string;
  senderName: string;
  senderAddress: string;
  receivedAt: string;
  actionType: string;
}

type Json = Record<string, unknown>;

const objectOf = (value: unknown): Json | null =>
  typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Json) : null;
const textOf = (value: unknown): string => (typeof value === "string" ? value : "");
const optionalText = (value: unknown): string | null => (typeof value === "string" && value !== "" ? value : null);

function labelsOf(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((entry): entry is string => typeof entry === "string") : [];
}

function eventsOf(finance: Json | null): FinanceEvent[] | null {
  if (finance === null) return null;
  const events = Array.isArray(finance.events) ? finance.events : [];
  return events
    .map(objectOf)
    .filter((event): event is Json => event !== null)
    .map((event) => ({
      amount: typeof event.amount === "number" && Number.isFinite(event.amount) ? event.amount : null,
      currency: textOf(event.currency),
    }));
}

// One side of a result: the detail's screening and finance when the reply's `details` holds
// either, each falling back to the plain side; else the plain side, or none when it has neither.
export function readSide(plain: unknown, detail: unknown): TrialSide | null {
  const side = objectOf(plain);
  const screening = objectOf(side?.screening);
  const finance = objectOf(side?.finance);
  const more = objectOf(detail);
  const moreScreening = objectOf(more?.screening);
  const moreFinance = objectOf(more?.finance);
  if (moreScreening !== null || moreFinance !== null) {
    return {
      actionType: optionalText(moreScreening?.actionType) ?? optionalText(screening?.actionType),
      importance: optionalText(moreScreening?.importance) ?? optionalText(screening?.importance),
      labels: Array.isArray(moreScreening?.labels) ? labelsOf(moreScreening?.labels) : labelsOf(screening?.labels),
      finance: eventsOf(moreFinance ?? finance),
      destination: textOf(moreScreening?.destination),
      summary: textOf(moreScreening?.summary),
    };
  }
  if (screening === null && finance === null) return null;
  return {
    actionType: optionalText(screening?.actionType),
    importance: optionalText(screening?.importance),
    labels: labelsOf(screening?.labels),
    finance: eventsOf(finance),
    destination: "",
    summary: "",
  };
}

export function readResult(value: unknown): TrialResult | null {
  const result = objectOf(value);
  if (result === null) return null;
  const details = objectOf(result.details);
  return {
    emailId: textOf(result.emailId),
    subject: textOf(result.subject),
    looserReasons: labelsOf(result.looserReasons),
    error: optionalText(result.error),
    before: readSide(result.before, details?.before),
    after: readSide(result.after, details?.after),
  };
}

export function readMails(value: unknown): TrialMail[] {
  if (!Array.isArray(value)) return [];
  return value
    .map(objectOf)
    .filter((mail): mail is Json => mail !== null && typeof mail.id === "string")
    .map((mail) => ({
      id: textOf(mail.id),
      subject: textOf(mail.subject),
      senderName: textOf(mail.senderName),
      senderAddress: textOf(mail.senderAddress),
      receivedAt: textOf(mail.receivedAt),
      actionType: textOf(mail.actionType),
    }));
}

const strict = new Set(["reply_required", "action_required"]);
const loose = new Set(["fyi", "noise"]);
const importanceRank: Record<string, number> = { low: 0, medium: 1, high: 2, urgent: 3 };

export function handlingLooser(before: string | null, after: string | null): boolean {
  return before !== null && after !== null && strict.has(before) && loose.has(after);
}

export function importanceLooser(before: string | null, after: string | null): boolean {
  if (before === null || after === null) return false;
  const from = importanceRank[before];
  const to = importanceRank[after];
  return from !== undefined && to !== undefined && to < from;
}

const withAmount = (events: FinanceEvent[] | null) => (events ?? []).filter((event) => event.amount !== null).length;

export function financeLooser(before: FinanceEvent[] | null, after: FinanceEvent[] | null): boolean {
  return (after ?? []).length < (before ?? []).length || withAmount(after) < withAmount(before);
}

export function hasFinance(rows: TrialRow[]): boolean {
  return rows.some((row) => row.result?.before?.finance != null || row.result?.after?.finance != null);
}

export interface Words {
  action: (code: string) => string;
  importance: (code: string) => string;
  label: (key: string) => string;
}

export function valueWord(code: string | null, word: (code: string) => string, texts: TrialTexts): string {
  return code === null ? texts.noValue : word(code);
}

export function labelsText(keys: string[], words: Words, texts: TrialTexts): string {
  return keys.length === 0 ? texts.noLabels : keys.map(words.label).join(texts.listSeparator);
}

export function financeText(events: FinanceEvent[] | null, texts: TrialTexts): string {
  if (events === null) return texts.noFinance;
  if (events.length === 0) return texts.financeCount(0);
  const amounts = events.map((event) =>
    event.amount === null ? texts.amountNotRead : `${event.amount.toFixed(2)}${event.currency === "" ? "" : ` ${event.currency}`}`,
  );
  return texts.financeDetails(events.length, amounts.join(texts.listSeparator));
}

// The Chinese words the back end may write into a reason, as their codes.
const chineseCodes: Record<string, string> = {
  需要回复: "reply_required",
  需要内部处理: "action_required",
  仅知会: "fyi",
  无关信息: "noise",
  紧急: "urgent",
  重要: "high",
  普通: "medium",
  低: "low",
};

const chineseKinds: Record<string, ReasonKind> = {
  要不要处理: "handling",
  重要性: "importance",
  资金事件: "finance",
  带金额的资金事件: "financeWithAmount",
};

type ReasonKind = "handling" | "importance" | "finance" | "financeWithAmount";

function countOf(value: string): number | null {
  const bare = value.trim().replace(/条$/, "").trim();
  return /^\d+$/.test(bare) ? Number(bare) : null;
}

// A looser reason as the panel shows it: "{word}: {before} → {after}"; a reason of neither known
// form is shown as it came.
export function rewordReason(reason: string, words: Words, texts: TrialTexts): string {
  let kind: ReasonKind | undefined;
  let before = "";
  let after = "";
  const plain = /^(handling|importance|finance|financeWithAmount):(.*?)->(.*)$/.exec(reason);
  const chinese = /^(要不要处理|重要性|资金事件|带金额的资金事件)：(.*?)→(.*?)(（金额丢失）)?$/.exec(reason);
  if (plain !== null) {
    kind = plain[1] as ReasonKind;
    before = plain[2];
    after = plain[3];
  } else if (chinese !== null) {
    kind = chineseKinds[chinese[1]];
    before = chinese[2];
    after = chinese[3];
  }
  if (kind === undefined) return reason;
  const word = texts.reasonWords[kind];
  if (kind === "handling" || kind === "importance") {
    const name = kind === "handling" ? words.action : words.importance;
    const shown = (value: string) => name(chineseCodes[value.trim()] ?? value.trim());
    return `${word}: ${shown(before)} → ${shown(after)}`;
  }
  const from = countOf(before);
  const to = countOf(after);
  if (from === null || to === null) return reason;
  const lost = kind === "financeWithAmount" ? ` (${texts.reasonWords.amountLost})` : "";
  return `${word}: ${texts.reasonCount(from)} → ${texts.reasonCount(to)}${lost}`;
}

export function looserRows(rows: TrialRow[]): TrialRow[] {
  return rows.filter((row) => (row.result?.looserReasons.length ?? 0) > 0);
}

export function looserTitle(rows: TrialRow[], texts: TrialTexts): string {
  const count = looserRows(rows).length;
  return texts.looserTitle(count === 0 ? texts.looserSome : String(count));
}

export function chipText(row: TrialRow, texts: TrialTexts): string {
  const chars = Array.from(row.subject);
  const subject = chars.length > 16 ? `${chars.slice(0, 16).join("")}…` : row.subject;
  return texts.stateChip(subject, row.state === "error" ? row.error : texts.states[row.state]);
}

export function publishState(
  { running, publishing, boxShown, ticked }: { running: boolean; publishing: boolean; boxShown: boolean; ticked: boolean },
): { disabled: boolean; blocked: boolean; confirmLooser: boolean } {
  const blocked = boxShown && !ticked;
  return { disabled: running || publishing || blocked, blocked, confirmLooser: boxShown && ticked };
}

// Choosing a listed mail: ticking a chosen one removes it; another is added while fewer than
// `limit` are chosen.
export function toggleChosen(chosen: TrialMail[], mail: TrialMail, limit: number): TrialMail[] {
  if (chosen.some((entry) => entry.id === mail.id)) return chosen.filter((entry) => entry.id !== mail.id);
  return chosen.length < limit ? [...chosen, mail] : chosen;
}

// The received time in the interface's locale: short month, day, hour and minute, with the year
// only when it is not the current one. A text that is no time is shown as it came.
export function receivedText(value: string, language: Language, now = new Date()): string {
  const ms = Date.parse(value);
  if (Number.isNaN(ms)) return value;
  const date = new Date(ms);
  return new Intl.DateTimeFormat(localeOf(language), {
    ...(date.getFullYear() === now.getFullYear() ? {} : { year: "numeric" }),
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    hour12: false,
  }).format(date);
}

export interface StepReply {
  ok: boolean;
  status: number;
  data: Record<string, unknown>;
}

export interface RunOutcome {
  reviewed: boolean;
  looser: boolean;
  restart: string;
  // The draft revision the run's answers were judged on, when they said.
  testedRevision: number | null;
}

// One run over the chosen mails, strictly one after the other. Each step after an answered one
// carries the last run id; a 409 stops the run with the restart text, any other failure marks the
// row and goes on. `update` receives every change of the rows.
export async function runTrial(
  mails: { id: string; subject: string }[],
  itemKey: string,
  send: (body: Record<string, unknown>) => Promise<StepReply>,
  update: (rows: TrialRow[]) => void,
  texts: TrialTexts,
): Promise<RunOutcome> {
  let rows: TrialRow[] = mails.map((mail) => ({ emailId: mail.id, subject: mail.subject, state: "waiting", error: "", result: null }));
  const set = (index: number, change: Partial<TrialRow>) => {
    rows = rows.map((row, at) => (at === index ? { ...row, ...change } : row));
    update(rows);
  };
  update(rows);
  let runId = "";
  const outcome: RunOutcome = { reviewed: false, looser: false, restart: "", testedRevision: null };
  for (let index = 0; index < mails.length; index++) {
    set(index, { state: "running" });
    const body: Record<string, unknown> = { emailId: mails[index].id, itemKey };
    if (runId !== "") body.runId = runId;
    const reply = await send(body);
    if (!reply.ok) {
      const error = typeof reply.data.error === "string" && reply.data.error !== "" ? reply.data.error : "";
      set(index, { state: "error", error: error || texts.mailFailed });
      if (reply.status === 409) {
        outcome.restart = texts.restart(error || texts.runExpired, mails.length);
        return outcome;
      }
      continue;
    }
    if (typeof reply.data.runId === "string" && reply.data.runId !== "") runId = reply.data.runId;
    const summary = objectOf(reply.data.summary);
    if (summary?.canPublish === true) outcome.reviewed = true;
    if (summary?.looser === true) outcome.looser = true;
    if (typeof summary?.testedRevision === "number") outcome.testedRevision = summary.testedRevision;
    const result = readResult(reply.data.result);
    const subject = result?.subject || mails[index].subject;
    if (result?.error) set(index, { state: "error", error: result.error, result, subject });
    else set(index, { state: "done", result, subject });
  }
  return outcome;
}
