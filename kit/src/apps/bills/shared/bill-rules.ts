// The bills app's rules: which mail is a bill (sender bank and subject words only), how the AI's
// reading becomes the bill's fields, the matter key of one card and period, and how a bill and
// a month of bills are shown. Pure; the page uses the same module.
import type { Lang, ScenePresentation, SceneExtraction, WorkFact } from "../../define";
import { type FieldSchema, isDateOnly } from "../../../lib/works/claim-rules";
import { BANKS, type Bank } from "./banks";
import { billsText } from "./i18n";

export const BILL_KEYWORDS_ZH = ["账单", "还款提醒", "到期还款", "还款日", "最低还款", "还款成功", "已还款", "还款已入账"];
export const BILL_KEYWORDS_EN = ["statement", "payment due", "payment reminder", "payment received", "payment confirmation"];
export const PAID_KEYWORDS = ["还款成功", "已还款", "还款已入账", "payment received", "payment confirmation", "thank you for your payment"];
export const REMINDER_KEYWORDS = ["还款提醒", "到期还款", "还款日", "最低还款", "payment due", "payment reminder"];

export const BILL_FIELDS: FieldSchema = {
  mailType: "text",
  bank: "text",
  last4: "text",
  period: "text",
  amountDue: "money",
  minimumDue: "money",
  dueDate: "date",
  paidOn: "date",
};

// The fields a bill's row shows first.
export const BILL_HIGHLIGHT: readonly string[] = ["amountDue", "dueDate"];

export type BillKind = "statement" | "reminder" | "paid";
export type MailType = BillKind | "other";
export interface Money {
  amount: number;
  currency: string;
}
export type BillFields = Record<string, unknown>;

const MAIL_TYPES: readonly string[] = ["statement", "reminder", "paid", "other"];

function containsAny(subject: unknown, words: readonly string[]): boolean {
  const text = typeof subject === "string" ? subject.toLowerCase() : "";
  return words.some((word) => text.includes(word));
}

export function senderDomain(address: unknown): string | null {
  if (typeof address !== "string") return null;
  const at = address.lastIndexOf("@");
  if (at < 0) return null;
  const domain = address.slice(at + 1).trim().split(/[>\s]/)[0].toLowerCase();
  return domain === "" ? null : domain;
}

export function bankOfSender(address: unknown): Bank | null {
  const domain = senderDomain(address);
  if (domain === null) return null;
  return BANKS.find((bank) => bank.domains.some((d) => domain === d || domain.endsWith(`.${d}`))) ?? null;
}

export function looksLikeBill(subject: unknown): boolean {
  return containsAny(subject, BILL_KEYWORDS_ZH) || containsAny(subject, BILL_KEYWORDS_EN);
}

export function billKindOfSubject(subject: unknown): BillKind {
  if (containsAny(subject, PAID_KEYWORDS)) return "paid";
  if (containsAny(subject, REMINDER_KEYWORDS)) return "reminder";
  return "statement";
}

// ---- reading the AI's answer ------------------------------------------------------------------

const CURRENCY_ALIASES: Record<string, string> = {
  "¥": "CNY",
  "￥": "CNY",
  RMB: "CNY",
  人民币: "CNY",
  元: "CNY",
  $: "USD",
  US$: "USD",
  美元: "USD",
  美金: "USD",
  HK$: "HKD",
  港币: "HKD",
  港元: "HKD",
  "€": "EUR",
  欧元: "EUR",
  "£": "GBP",
  英镑: "GBP",
  日元: "JPY",
};

export function currencyCode(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const text = value.trim();
  const alias = CURRENCY_ALIASES[text] ?? CURRENCY_ALIASES[text.toUpperCase()];
  if (alias !== undefined) return alias;
  return /^[A-Za-z]{3}$/.test(text) ? text.toUpperCase() : null;
}

export function amountOf(value: unknown): number {
  if (typeof value === "number") return value;
  if (typeof value !== "string") return Number.NaN;
  const text = value.replace(/,/g, "").trim();
  return text === "" ? Number.NaN : Number(text);
}

export function readMoney(value: unknown, codeOf: (currency: unknown) => string | null = currencyCode): Money[] | null {
  const items = Array.isArray(value) ? value : value !== null && typeof value === "object" ? [value] : [];
  const out: Money[] = [];
  for (const item of items) {
    if (item === null || typeof item !== "object") continue;
    const { amount, currency } = item as Record<string, unknown>;
    const number = amountOf(amount);
    const code = codeOf(currency);
    if (!Number.isFinite(number) || code === null || out.some((m) => m.currency === code)) continue;
    out.push({ amount: number, currency: code });
  }
  return out.length > 0 ? out : null;
}

export function readLast4(value: unknown): string | null {
  if (typeof value !== "string" && typeof value !== "number") return null;
  const digits = String(value).replace(/\D/g, "");
  return digits.length >= 4 ? digits.slice(-4) : null;
}

export function normalizePeriod(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const match = /^(\d{4})-(\d{1,2})$/.exec(value.trim());
  if (match === null) return null;
  const month = Number(match[2]);
  return month >= 1 && month <= 12 ? `${match[1]}-${String(month).padStart(2, "0")}` : null;
}

function receivedDay(receivedAt: unknown): string | null {
  const day = typeof receivedAt === "string" ? receivedAt.slice(0, 10) : "";
  return isDateOnly(day) ? day : null;
}

export function billMatterKey(fields: BillFields): string | null {
  const { bank, last4, period } = fields;
  if (typeof bank !== "string" || bank === "" || typeof last4 !== "string" || typeof period !== "string") return null;
  if (!/^\d{4}$/.test(last4) || normalizePeriod(period) !== period) return null;
  return `${bank}:${last4}:${period}`;
}

export function billExtraction(answer: unknown, context: { bank: string; receivedAt?: unknown }): SceneExtraction {
  const raw = answer !== null && typeof answer === "object" && !Array.isArray(answer) ? (answer as Record<string, unknown>) : {};
  const mailType = (typeof raw.mailType === "string" && MAIL_TYPES.includes(raw.mailType) ? raw.mailType : "other") as MailType;
  const fields: BillFields = {
    mailType,
    bank: context.bank,
    last4: readLast4(raw.last4),
    period: normalizePeriod(raw.period),
    amountDue: readMoney(raw.amountDue),
    minimumDue: readMoney(raw.minimumDue),
    dueDate: isDateOnly(raw.dueDate) ? raw.dueDate : null,
    paidOn: mailType === "paid" ? (isDateOnly(raw.paidOn) ? raw.paidOn : receivedDay(context.receivedAt)) : null,
  };
  const disposition =
    mailType === "statement"
      ? "create"
      : mailType === "reminder"
        ? billMatterKey(fields) !== null
          ? "create"
          : "attach"
        : mailType === "paid"
          ? "attach"
          : "ignore";
  return { disposition, fields };
}

export function billFallbackExtraction(input: { bank: string; kind: BillKind; receivedAt?: unknown }): SceneExtraction {
  return {
    disposition: input.kind === "paid" ? "attach" : "create",
    fields: {
      mailType: input.kind,
      bank: input.bank,
      last4: null,
      period: null,
      amountDue: null,
      minimumDue: null,
      dueDate: null,
      paidOn: input.kind === "paid" ? receivedDay(input.receivedAt) : null,
    },
  };
}

// ---- showing a bill ---------------------------------------------------------------------------

const SYMBOLS: Record<string, string> = { CNY: "¥", USD: "$", HKD: "HK$", EUR: "€", GBP: "£" };

export function groupDigits(amount: number): string {
  const fixed = Number.isInteger(amount) ? String(amount) : amount.toFixed(2);
  const [whole, fraction] = fixed.split(".");
  const grouped = whole.replace(/\B(?=(\d{3})+(?!\d))/g, ",");
  return fraction === undefined ? grouped : `${grouped}.${fraction}`;
}

// Each amount after its currency's sign, or after its code and a blank where `symbols` has none.
export function formatMoney2(money: readonly Money[], symbols: Readonly<Record<string, string>> = SYMBOLS): string {
  return money
    .map(({ amount, currency }) => {
      const sign = amount < 0 ? "-" : "";
      const number = groupDigits(Math.abs(amount));
      const symbol = symbols[currency];
      return symbol !== undefined ? `${sign}${symbol}${number}` : `${currency} ${sign}${number}`;
    })
    .join(" + ");
}

export function bankName(bank: unknown, lang: Lang): string {
  const known = BANKS.find((b) => b.id === bank);
  if (known !== undefined) return lang === "en" ? known.en : known.zh;
  return typeof bank === "string" && bank.trim() !== "" ? bank : billsText(lang).bankFallback;
}

function dayText(date: string, lang: Lang): string {
  const [, month, day] = date.split("-").map(Number);
  return billsText(lang).day(month, day);
}

function last4Of(fields: BillFields): string | null {
  return typeof fields.last4 === "string" && fields.last4 !== "" ? fields.last4 : null;
}

export function cardText(fields: BillFields, lang: Lang): string {
  return billsText(lang).card(bankName(fields.bank, lang), last4Of(fields));
}

function moneyOf(value: unknown): Money[] {
  return readMoney(value) ?? [];
}

function nothingDue(fields: BillFields): boolean {
  const amounts = moneyOf(fields.amountDue);
  return amounts.length > 0 && amounts.every((m) => m.amount <= 0);
}

function shownAmounts(value: unknown): Money[] {
  const all = moneyOf(value);
  const positive = all.filter((m) => m.amount > 0);
  return positive.length > 0 ? positive : all;
}

export function presentBill(fields: BillFields, lang: Lang): ScenePresentation {
  const text = billsText(lang);
  const dueDate = isDateOnly(fields.dueDate) ? fields.dueDate : null;
  const paidOn = isDateOnly(fields.paidOn) ? fields.paidOn : null;
  const positive = moneyOf(fields.amountDue).filter((m) => m.amount > 0);
  const none = nothingDue(fields);
  const nextStep = none
    ? text.nothingDue
    : positive.length > 0
      ? dueDate
        ? text.payBy(formatMoney2(positive), dayText(dueDate, lang))
        : text.payWithoutDate(formatMoney2(positive))
      : dueDate
        ? text.amountMissing(dayText(dueDate, lang))
        : text.nothingRead;
  const suggestClose = paidOn ? text.paid(dayText(paidOn, lang)) : none ? text.nothingDue : null;

  const bank = bankName(fields.bank, lang);
  const last4 = last4Of(fields);
  const card = text.card(bank, last4);
  const period = normalizePeriod(fields.period);
  const title = period ? text.titleWithPeriod(card, Number(period.slice(5))) : text.titleWithoutPeriod(card, bank, last4 !== null);

  const facts: WorkFact[] = [];
  const fact = (field: keyof BillsLabels, value: string | null) => {
    if (value) facts.push({ field, label: text.labels[field], value });
  };
  if (billMatterKey(fields) === null) fact("notice", text.cardNotRecognised);
  fact("bank", typeof fields.bank === "string" && fields.bank !== "" ? bank : null);
  fact("last4", last4);
  fact("period", period ? text.period(Number(period.slice(0, 4)), Number(period.slice(5))) : null);
  for (const field of ["amountDue", "minimumDue"] as const) {
    const shown = shownAmounts(fields[field]);
    fact(field, shown.length > 0 ? formatMoney2(shown) : null);
  }
  fact("dueDate", dueDate ? dayText(dueDate, lang) : null);
  fact("paidOn", paidOn ? dayText(paidOn, lang) : null);
  return { title, nextStep, dueDate, suggestClose, doneLabel: text.doneLabel, facts };
}

type BillsLabels = ReturnType<typeof billsText>["labels"];

export interface BillSummaryWork {
  fields: BillFields;
  dueDate: string | null;
  overdue: boolean;
}

export function summarizeBills(works: readonly BillSummaryWork[], options: { lang: Lang; today: string }): string | null {
  const { lang, today } = options;
  const text = billsText(lang);
  const month = today.slice(0, 7);
  const owing = works.filter((work) => !nothingDue(work.fields ?? {}));
  const dueMonth = (work: BillSummaryWork) => (work.dueDate ? work.dueDate.slice(0, 7) : null);
  const thisMonth = owing.filter((work) => work.overdue || (dueMonth(work) !== null && dueMonth(work)! <= month));
  const later = owing.filter((work) => !work.overdue && dueMonth(work) !== null && dueMonth(work)! > month);
  const noDue = owing.filter((work) => !work.overdue && !work.dueDate);
  if (thisMonth.length === 0 && later.length === 0 && noDue.length === 0) return null;

  const tails: string[] = [];
  if (later.length > 0) tails.push(text.later(later.length));
  if (noDue.length > 0) tails.push(text.noDue(noDue.length));
  if (thisMonth.length === 0) return [text.none, ...tails].join(text.join);

  const sorted = [...thisMonth].sort((a, b) => (a.dueDate ?? "9999").localeCompare(b.dueDate ?? "9999"));
  const cards: string[] = [];
  const banks: string[] = [];
  for (const work of sorted) {
    const card = cardText(work.fields ?? {}, lang);
    const bank = bankName(work.fields?.bank, lang);
    if (!cards.includes(card)) cards.push(card);
    if (!banks.includes(bank)) banks.push(bank);
  }
  const overdue = sorted.filter((work) => work.overdue).length;
  const list = cards.length <= 3 ? text.cards(cards) : text.banks(banks, cards.length);
  const head = [text.thisMonth(sorted.length, overdue, list)];

  const totals: Money[] = [];
  for (const work of sorted) {
    for (const { amount, currency } of moneyOf(work.fields?.amountDue)) {
      if (amount <= 0) continue;
      const entry = totals.find((m) => m.currency === currency);
      if (entry === undefined) totals.push({ amount, currency });
      else entry.amount += amount;
    }
  }
  if (totals.length > 0) {
    head.push(text.total(formatMoney2(totals.map((m) => ({ ...m, amount: Math.round(m.amount * 100) / 100 })))));
  }
  const next = sorted.find((work) => !work.overdue && work.dueDate !== null && work.dueDate >= today);
  if (next !== undefined && next.dueDate !== null) {
    const day = dayText(next.dueDate, lang);
    head.push(sorted.length === 1 ? text.dueOn(day) : text.nearest(day, cards.length > 1 ? cardText(next.fields ?? {}, lang) : null));
  }
  return [head.join(text.comma), ...tails].join(text.join);
}

export function billReminderText(fields: BillFields, daysBefore: number, lang: Lang): string {
  return billsText(lang).reminder(bankName(fields.bank, lang), last4Of(fields), daysBefore);
}
