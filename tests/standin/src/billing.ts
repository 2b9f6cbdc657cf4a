// Billing: the organization's billing profile, its AI token balance and the packs on sale, and a
// hosted checkout whose payment page the stand-in serves itself (`<base>/pay/<session id>`), a
// plain page marked as the local gateway's: its button fulfils the order, as the payment
// provider's confirmation would. No payment provider is ever called.
//
// The four named functions answer only the owner of the organization of the caller's space
// (refused before any scripted reply). Everything lives in tables, so the state file keeps it:
// `organization_billing_profiles` (organization scope: the owner reads it, only the profile
// function writes it), `standin_billing_orders` and `standin_billing_grants` (read only through
// the functions). Every organization gets a monthly free grant the first time its billing is read.

import { randomBytes } from "node:crypto";

import { Exchange, sendText } from "./http.js";
import { TABLES, TableOptions } from "./schema.js";
import { activeSpaceOf, tenantRole } from "./spaces.js";
import { State } from "./state.js";
import { insertRows } from "./tables.js";
import { Json, JsonObject, Row, dbTimestamp, uuid } from "./util.js";
import { Answer, registerWorkflow, registerWorkflowGuard } from "./workflows.js";

export const PAY_PREFIX = "/pay/";

const FREE_MONTHLY_TOKENS = 200_000;
const PACK_DAYS = 365;
const DAY_MS = 86_400_000;

interface Pack {
  priceId: string;
  nameZh: string;
  nameEn: string;
  descriptionZh: string;
  descriptionEn: string;
  recommended: boolean;
  unitAmount: number;
  currency: string;
  tokens: number;
}

const PACKS: Pack[] = [
  {
    priceId: "price_standin_small",
    nameZh: "小流量包",
    nameEn: "Small pack",
    descriptionZh: "适合个人试用\n一年内有效",
    descriptionEn: "For trying it out\nValid for one year",
    recommended: false,
    unitAmount: 4900,
    currency: "cny",
    tokens: 1_000_000,
  },
  {
    priceId: "price_standin_large",
    nameZh: "大流量包",
    nameEn: "Large pack",
    descriptionZh: "适合每天处理大量邮件\n一年内有效",
    descriptionEn: "For a busy inbox\nValid for one year",
    recommended: true,
    unitAmount: 19900,
    currency: "cny",
    tokens: 5_000_000,
  },
];

const BILLING_TABLES: TableOptions[] = [
  {
    name: "organization_billing_profiles",
    scope: "organization",
    primaryKey: ["organization_id"],
    accessRule: (state, actor) => (row) =>
      typeof row.organization_id === "string" && tenantRole(state, actor.profileId, row.organization_id) === "owner"
        ? "read"
        : "none",
  },
  { name: "standin_billing_orders", scope: "open", accessRule: () => () => "none" },
  { name: "standin_billing_grants", scope: "open", accessRule: () => () => "none" },
];

for (const table of BILLING_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}

const PROFILE_COLUMNS: Array<[string, string]> = [
  ["legalName", "legal_name"],
  ["countryCode", "country_code"],
  ["taxIdType", "tax_id_type"],
  ["taxIdValue", "tax_id_value"],
  ["addressLine1", "address_line1"],
  ["addressLine2", "address_line2"],
  ["city", "city"],
  ["state", "state"],
  ["postalCode", "postal_code"],
  ["billingEmail", "billing_email"],
  ["contactName", "contact_name"],
];

const ok = (body: JsonObject): Answer => ({ status: 200, body: { success: true, ...body } });
const refused = (status: number, code: string, error: string): Answer => ({ status, body: { success: false, code, error } });
const num = (value: Json | undefined): number => (typeof value === "number" && Number.isFinite(value) ? value : 0);
const iso = (ms: number): string => new Date(ms).toISOString();

/** The organization of the caller's space when the caller owns it. */
function ownedOrganization(state: State, input: JsonObject, profileId: string): string | undefined {
  const space = activeSpaceOf(state, input, profileId);
  if ("status" in space) return undefined;
  const org = space.membership.organization_id;
  return tenantRole(state, profileId, org) === "owner" ? org : undefined;
}

for (const name of ["desktop-billing-overview", "desktop-billing-profile-save", "desktop-billing-checkout", "desktop-billing-checkout-result"]) {
  registerWorkflowGuard(name, ({ state, input, actor }) =>
    ownedOrganization(state, input, actor.profileId) === undefined
      ? refused(403, "FORBIDDEN", "只有账号所有者可以管理账单")
      : undefined,
  );
}

function table(state: State, name: string) {
  return state.tables.get(name)!;
}

/** The organization's free grant of this month, made or renewed when it is missing or over. */
function freeGrant(state: State, org: string): Row {
  const now = state.nowMs();
  const start = new Date(now);
  const periodStart = Date.UTC(start.getUTCFullYear(), start.getUTCMonth(), 1);
  const periodEnd = Date.UTC(start.getUTCFullYear(), start.getUTCMonth() + 1, 1);
  const rows = state.tableRows("standin_billing_grants");
  const existing = rows.find((r) => r.organization_id === org && r.source === "free");
  if (existing !== undefined && Date.parse(String(existing.period_end)) > now) return existing;
  const grant = { period_start: iso(periodStart), period_end: iso(periodEnd), granted: FREE_MONTHLY_TOKENS, remaining: FREE_MONTHLY_TOKENS };
  if (existing !== undefined) return Object.assign(existing, grant);
  const [written] = insertRows(state, table(state, "standin_billing_grants"), [{ id: uuid(), organization_id: org, source: "free", ...grant }], undefined);
  return written!;
}

/** A text's tokens as a model roughly counts them: one per Chinese character, one per four other characters. */
export function textTokens(text: string): number {
  const chinese = [...text].filter((c) => /[\u3400-\u9fff\uf900-\ufaff]/u.test(c)).length;
  return chinese + Math.ceil(([...text].length - chinese) / 4);
}

/**
 * Debits what the local AI read and wrote for one call from the organization's credit, the
 * credit that expires first first, as the gateway debits a model's tokens: so the billing page's
 * "used" counts the AI actions the local gateway answered. Credit never goes below zero; an
 * organization nobody belongs to is not charged. Answers the tokens counted.
 */
export function chargeAiCall(state: State, organizationId: unknown, read: Json, wrote: Json): number {
  if (typeof organizationId !== "string" || !state.memberships.some((m) => m.organization_id === organizationId)) return 0;
  const tokens = textTokens(JSON.stringify(read) ?? "") + textTokens(JSON.stringify(wrote) ?? "");
  freeGrant(state, organizationId);
  const credits: Row[] = [
    ...state.tableRows("standin_billing_grants").filter((g) => g.organization_id === organizationId),
    ...state.tableRows("standin_billing_orders").filter((o) => o.organization_id === organizationId && o.status === "fulfilled"),
  ]
    .filter((c) => Date.parse(String(c.period_end)) > state.nowMs())
    .sort((a, b) => Date.parse(String(a.period_end)) - Date.parse(String(b.period_end)));
  let left = tokens;
  for (const credit of credits) {
    const taken = Math.min(left, num(credit.remaining));
    credit.remaining = num(credit.remaining) - taken;
    left -= taken;
    if (left === 0) break;
  }
  return tokens;
}

function orderForPage(order: Row): JsonObject {
  return {
    id: order.id as string,
    nameZh: order.name_zh as string,
    nameEn: order.name_en as string,
    kind: "pack",
    status: order.status as string,
    createdAt: order.created_at as string,
    periodEnd: (order.period_end as string | null) ?? null,
    remaining: num(order.remaining),
    tokens: num(order.tokens),
    amount: num(order.amount),
    currency: order.currency as string,
    amountRefunded: 0,
    tokensRevoked: 0,
    hostedInvoiceUrl: (order.hosted_invoice_url as string | null) ?? null,
    invoicePdfUrl: (order.invoice_pdf_url as string | null) ?? null,
  };
}

registerWorkflow("desktop-billing-overview", ({ state, input, actor }) => {
  const org = ownedOrganization(state, input, actor.profileId)!;
  const free = freeGrant(state, org);
  const orders = state.tableRows("standin_billing_orders").filter((o) => o.organization_id === org && o.status === "fulfilled");
  const periods: JsonObject[] = [
    { source: "free", granted: num(free.granted), remaining: num(free.remaining), periodStart: free.period_start as string, periodEnd: free.period_end as string },
    ...orders.map((o) => ({
      source: "pack",
      granted: num(o.tokens),
      remaining: num(o.remaining),
      periodStart: o.fulfilled_at as string,
      periodEnd: o.period_end as string,
    })),
  ];
  const granted = periods.reduce((sum, p) => sum + num(p.granted), 0);
  const remaining = periods.reduce((sum, p) => sum + num(p.remaining), 0);
  const profile = state.tableRows("organization_billing_profiles").find((r) => r.organization_id === org) ?? null;
  return ok({
    balance: { granted, used: granted - remaining, remaining, periods },
    packs: PACKS as unknown as Json[],
    orders: orders.map(orderForPage),
    freePlan: { monthlyTokens: FREE_MONTHLY_TOKENS, nextGrantAt: free.period_end as string },
    legacySubscription: null,
    profile,
  });
});

registerWorkflow("desktop-billing-profile-save", ({ state, input, actor }) => {
  const org = ownedOrganization(state, input, actor.profileId)!;
  const text = (key: string): string => (typeof input[key] === "string" ? (input[key] as string).trim() : "");
  const email = text("billingEmail");
  if (!/^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(email)) return refused(400, "INVALID_BILLING_EMAIL", "请填写有效的账单邮箱");
  const country = text("countryCode");
  if (country !== "" && !/^[A-Z]{2}$/.test(country)) return refused(400, "INVALID_COUNTRY", "国家或地区代码不对");
  const row: Row = { organization_id: org, updated_at: dbTimestamp(state.nowMs()) };
  for (const [key, column] of PROFILE_COLUMNS) {
    const value = input[key];
    row[column] = typeof value === "string" ? value.trim() : null;
  }
  const stored = state.tableRows("organization_billing_profiles");
  const at = stored.findIndex((r) => r.organization_id === org);
  if (at >= 0) stored[at] = row;
  else insertRows(state, table(state, "organization_billing_profiles"), [row], undefined);
  const profile: JsonObject = {};
  for (const [key, column] of PROFILE_COLUMNS) profile[key] = row[column] ?? null;
  return ok({ profile });
});

registerWorkflow("desktop-billing-checkout", ({ state, input, actor, base }) => {
  const org = ownedOrganization(state, input, actor.profileId)!;
  const pack = PACKS.find((p) => p.priceId === input.price_id);
  if (pack === undefined) return refused(400, "UNKNOWN_PRICE", "没有这个流量包");
  const sessionId = `cs_standin_${randomBytes(12).toString("hex")}`;
  const orderId = uuid();
  insertRows(state, table(state, "standin_billing_orders"), [{
    id: orderId,
    organization_id: org,
    session_id: sessionId,
    price_id: pack.priceId,
    status: "open",
    name_zh: pack.nameZh,
    name_en: pack.nameEn,
    tokens: pack.tokens,
    remaining: pack.tokens,
    amount: pack.unitAmount,
    currency: pack.currency,
    created_at: iso(state.nowMs()),
    fulfilled_at: null,
    period_end: null,
    hosted_invoice_url: null,
    invoice_pdf_url: null,
  }], undefined);
  return ok({ url: `${base}${PAY_PREFIX}${sessionId}`, orderId, sessionId });
});

registerWorkflow("desktop-billing-checkout-result", ({ state, input, actor }) => {
  const org = ownedOrganization(state, input, actor.profileId)!;
  const order = state.tableRows("standin_billing_orders").find((o) => o.organization_id === org && o.session_id === input.session_id);
  if (order === undefined) return refused(404, "CHECKOUT_NOT_FOUND", "没有找到这次付款");
  const fulfilled = order.status === "fulfilled";
  return ok({
    state: fulfilled ? "fulfilled" : "open",
    orderId: order.id as string,
    tokensGranted: fulfilled ? num(order.tokens) : null,
    periodEnd: fulfilled ? (order.period_end as string) : null,
  });
});

const escapeHtml = (text: string): string =>
  text.replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]!);

function page(title: string, body: string): string {
  return `<!doctype html><html lang="zh"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title></head>` +
    `<body><p data-standin="local-gateway">本地网关的付款页，不会真的扣款 · Local gateway payment page, no real payment</p>${body}</body></html>`;
}

/** GET shows the order with a pay button; POST (the button) fulfils it. */
export function handlePayPage(state: State, ex: Exchange): void {
  const sessionId = ex.path.slice(PAY_PREFIX.length);
  const order = state.tableRows("standin_billing_orders").find((o) => o.session_id === sessionId);
  if (order === undefined) {
    sendText(ex.res, 404, page("付款页不存在", "<h1>付款页不存在 · No such payment</h1>"), "text/html; charset=utf-8");
    return;
  }
  if (ex.method === "POST" && order.status === "open") {
    const now = state.nowMs();
    Object.assign(order, {
      status: "fulfilled",
      fulfilled_at: iso(now),
      period_end: iso(now + PACK_DAYS * DAY_MS),
      remaining: order.tokens,
      hosted_invoice_url: `https://invoices.standin.invalid/${order.id as string}`,
      invoice_pdf_url: `https://invoices.standin.invalid/${order.id as string}.pdf`,
    });
  } else if (ex.method !== "GET" && ex.method !== "POST") {
    sendText(ex.res, 405, page("不支持", "<h1>405</h1>"), "text/html; charset=utf-8");
    return;
  }
  const name = `${order.name_zh as string} · ${order.name_en as string}`;
  const amount = `${(num(order.amount) / 100).toFixed(2)} ${String(order.currency).toUpperCase()}`;
  const body =
    order.status === "fulfilled"
      ? `<h1 id="paid">已付款 · Paid</h1><p>${escapeHtml(name)}，${escapeHtml(amount)}</p>`
      : `<h1>${escapeHtml(name)}</h1><p>${escapeHtml(amount)}</p>` +
        `<form method="post"><button id="pay" type="submit">付款 · Pay</button></form>`;
  sendText(ex.res, 200, page("付款 · Pay", body), "text/html; charset=utf-8");
}
