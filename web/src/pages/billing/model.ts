// What the billing home shows, worked out from the overview the back end answers: the balance
// card, its notices, the rows of the pack list and the profile summary.
import type { Language } from "../../bridge/language";
import { format_long_date, format_money, format_tokens } from "./format";
import type { BillingTexts } from "./texts";

type Json = Record<string, unknown>;

export interface BillingOverview {
  balance: { granted: number; used: number; remaining: number; periods: Json[] };
  packs: Json[];
  orders: Json[];
  freePlan: Json | null;
  legacySubscription: Json | null;
  profile: Json | null;
}

export const defaultOverview: BillingOverview = {
  balance: { granted: 0, used: 0, remaining: 0, periods: [] },
  packs: [],
  orders: [],
  freePlan: null,
  legacySubscription: null,
  profile: null,
};

const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const num = (value: unknown): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

// The defaults overlaid with the answer's top-level keys.
export function overview_from(answer: unknown): BillingOverview {
  if (!isObject(answer)) return defaultOverview;
  const merged = { ...defaultOverview, ...answer } as Json;
  const balance = isObject(merged.balance) ? merged.balance : defaultOverview.balance;
  return {
    balance: {
      granted: num(balance.granted),
      used: num(balance.used),
      remaining: num(balance.remaining),
      periods: Array.isArray(balance.periods) ? balance.periods.filter(isObject) : [],
    },
    packs: Array.isArray(merged.packs) ? merged.packs.filter(isObject) : [],
    orders: Array.isArray(merged.orders) ? merged.orders.filter(isObject) : [],
    freePlan: isObject(merged.freePlan) ? merged.freePlan : null,
    legacySubscription: isObject(merged.legacySubscription) ? merged.legacySubscription : null,
    profile: isObject(merged.profile) ? merged.profile : null,
  };
}

export type PackState = "active" | "used" | "expired" | "refunded" | "failed";

export function pack_state(order: Json, now: number): PackState {
  const status = order.status;
  if (status === "failed" || status === "refunded") return status;
  if (status !== "fulfilled") return "failed";
  const end = typeof order.periodEnd === "string" ? Date.parse(order.periodEnd) : Number.NaN;
  if (order.periodEnd !== undefined && order.periodEnd !== null && !Number.isNaN(end) && end <= now) return "expired";
  if (order.remaining === 0) return "used";
  return "active";
}

export interface PackRow {
  id: string;
  when: string;
  item: string;
  amount: string;
  remaining: string;
  percent: number | null;
  expires: string;
  state: PackState;
  status: string;
  note: string;
  hostedInvoiceUrl: string | null;
  invoicePdfUrl: string | null;
}

export interface BillingHomeModel {
  balance: string;
  used: string;
  showBuy: boolean;
  freePlan: string[];
  notices: string[];
  rows: PackRow[];
  profileRows: { label: string; value: string }[];
}

const DAY_MS = 86_400_000;

export function billing_overview_model(
  overview: BillingOverview,
  texts: BillingTexts,
  locale: string,
  language: Language,
  now: number,
): BillingHomeModel {
  const tokens = (n: unknown) => format_tokens(n, language);
  const date = (value: unknown) => format_long_date(value, locale);
  const name = (row: Json) => text(language === "zh" ? row.nameZh : row.nameEn);
  const periods = overview.balance.periods;
  const free = periods.filter((p) => p.source === "free");
  const others = periods.filter((p) => p.source === "other" && num(p.remaining) > 0);
  const expiring = periods.find((p) => {
    if (p.source === "free" || num(p.remaining) <= 0) return false;
    const end = typeof p.periodEnd === "string" ? Date.parse(p.periodEnd) : Number.NaN;
    return !Number.isNaN(end) && end - now <= 30 * DAY_MS;
  });

  const notices: string[] = [];
  if (expiring) notices.push(texts.expiringSoon({ tokens: tokens(expiring.remaining), date: date(expiring.periodEnd) }));
  if (others.length > 0) {
    const sum = others.reduce((total, p) => total + num(p.remaining), 0);
    notices.push(texts.otherGrants({ tokens: tokens(sum), date: date(others[0]!.periodEnd) }));
  }
  const legacy = overview.legacySubscription;
  if (legacy) {
    const values = { name: name(legacy), date: date(legacy.currentPeriodEnd) };
    notices.push(legacy.cancelAtPeriodEnd === true ? texts.legacyEnding(values) : texts.legacyRenewing(values));
  }

  const percentOf = (remaining: number, granted: number) => (granted === 0 ? null : Math.round((remaining / granted) * 100));
  const freeRows: PackRow[] = free.map((p) => ({
    id: `free:${text(p.periodStart)}`,
    when: date(p.periodStart),
    item: texts.freeItem,
    amount: texts.freeAmount,
    remaining: texts.orderRemainingOf({ remaining: tokens(p.remaining), granted: tokens(p.granted) }),
    percent: percentOf(num(p.remaining), num(p.granted)),
    expires: date(p.periodEnd),
    state: num(p.remaining) > 0 ? "active" : "used",
    status: texts.packStates[num(p.remaining) > 0 ? "active" : "used"],
    note: texts.freeResets,
    hostedInvoiceUrl: null,
    invoicePdfUrl: null,
  }));
  const orderRows: PackRow[] = overview.orders.map((order) => {
    const state = pack_state(order, now);
    const hasRemaining = order.remaining !== null && order.remaining !== undefined && state !== "failed";
    const notes: string[] = [];
    if (num(order.amountRefunded) > 0) notes.push(texts.orderRefunded({ amount: format_money(order.amountRefunded, order.currency, locale) }));
    if (num(order.tokensRevoked) > 0) notes.push(texts.orderRevoked({ tokens: tokens(order.tokensRevoked) }));
    return {
      id: text(order.id),
      when: date(order.createdAt),
      item: order.kind === "subscription" ? texts.legacyOrder({ name: name(order) }) : name(order),
      amount: format_money(order.amount, order.currency, locale),
      remaining: hasRemaining ? texts.orderRemainingOf({ remaining: tokens(order.remaining), granted: tokens(order.tokens) }) : "",
      percent: hasRemaining ? percentOf(num(order.remaining), num(order.tokens)) : null,
      expires: state === "active" || state === "used" || state === "expired" ? date(order.periodEnd) : "",
      state,
      status: texts.packStates[state],
      note: notes.join(" · "),
      hostedInvoiceUrl: typeof order.hostedInvoiceUrl === "string" ? order.hostedInvoiceUrl : null,
      invoicePdfUrl: typeof order.invoicePdfUrl === "string" ? order.invoicePdfUrl : null,
    };
  });
  const rows = [...freeRows, ...orderRows.filter((r) => r.state === "active"), ...orderRows.filter((r) => r.state !== "active")];

  const freePlan: string[] = [];
  const plan = overview.freePlan;
  if (plan && free.length === 0) {
    if (num(plan.monthlyTokens) > 0) {
      freePlan.push(texts.freeMonthly({ tokens: tokens(plan.monthlyTokens) }));
      freePlan.push(plan.nextGrantAt ? texts.freeNextGrant({ date: date(plan.nextGrantAt) }) : texts.freePending);
    } else {
      freePlan.push(texts.freeOff);
    }
  }

  const profileRows: { label: string; value: string }[] = [];
  const profile = overview.profile;
  if (profile) {
    const address = ["addressLine1", "addressLine2", "city", "state", "postalCode"]
      .map((key) => text(profile[key]).trim())
      .filter((part) => part !== "")
      .join(" ");
    const code = text(profile.countryCode);
    const country = /^[A-Z]{2}$/.test(code) ? regionName(code, locale) : code;
    for (const [label, value] of [
      [texts.legalName, text(profile.legalName)],
      [texts.billingEmail, text(profile.billingEmail)],
      [texts.address1, address],
      [texts.country, country],
    ] as const) {
      if (value.trim() !== "") profileRows.push({ label, value });
    }
  }

  return {
    balance: tokens(overview.balance.remaining),
    used: overview.balance.granted > 0 ? texts.usedSummary({ tokens: tokens(overview.balance.used) }) : "",
    showBuy: overview.packs.length > 0,
    freePlan,
    notices,
    rows,
    profileRows,
  };
}

// A region's name in the locale, or the code when the platform has none.
export function regionName(code: string, locale: string): string {
  try {
    return new Intl.DisplayNames([locale], { type: "region" }).of(code) ?? code;
  } catch {
    return code;
  }
}
