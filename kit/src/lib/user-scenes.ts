// Users' own scenes (自定义插件): reading and repairing a stored definition, compiling it into a
// life-scene plug-in like the built-in apps, and choosing among several scenes that want a mail.
//
// A definition may come from another organization's published scene: it is data only. Its
// templates are filled by plain placeholder substitution, its hints and purpose go to the
// extraction workflow as input fields, and nothing in it ever becomes code, a pattern or a format.

import publicMailDomains from "../../../data/public_mail_domains.json";
import { amountOf, formatMoney2, readMoney } from "../apps/bills/shared/bill-rules";
import {
  type AppManifest,
  type AppScene,
  type Lang,
  type SceneEntry,
  type SceneExtraction,
  type SceneMailHeader,
  type ScenePresentation,
  type WorkFact,
  defineApp,
  defineScene,
} from "../apps/define";
import { extractionEmail, type SceneMail } from "../apps/scene-mail";
import type { FieldSchema, FieldType, FieldValue, Money } from "./works/claim-rules";
import { containsMoney } from "./works/reminder-rules";
import { NO_DIRECT_MODEL } from "./stonewick-ai-workflows";

export const USER_SCENE_PREFIX = "us:";
export const USER_SCENE_MAX_DOMAINS = 200;
export const USER_SCENE_MAX_SENDERS = 200;
export const USER_SCENE_MAX_SAMPLES = 10;
export const MAX_KEYWORDS = 30;
export const MAX_FIELDS = 12;
export const MAX_HINT = 80;
export const MAX_REMINDERS = 5;
export const MAX_DAYS_BEFORE = 30;
export const USER_SCENE_LIMIT = 20;
export const USER_SCENE_CATALOG_LIMIT = 200;
/** Enable rows read per space: the scenes owned plus those taken from the catalogue. */
export const USER_SCENE_ENABLE_LIMIT = USER_SCENE_LIMIT + USER_SCENE_CATALOG_LIMIT;
export const USER_SCENE_ICONS = [
  "BellRing",
  "CircleDollarSign",
  "FileCheck2",
  "Inbox",
  "MailCheck",
  "Plane",
  "ReceiptText",
  "Tags",
  "Workflow",
] as const;

const PUBLIC_MAIL_DOMAINS: readonly string[] = publicMailDomains;
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const FIELD_NAME = /^[a-zA-Z][a-zA-Z0-9]{0,39}$/;
const PLACEHOLDER = /\{([a-zA-Z][a-zA-Z0-9]{0,39})\}/g;
const FIELD_TYPES: readonly FieldType[] = ["text", "number", "date", "money"];
const KEYWORD_MAX = 40;
const KEYWORD_MIN = 2;
const TEMPLATE_MAX = 200;
const LABEL_MAX = 40;
const DONE_LABEL_MAX = 20;
const EQUALS_MAX = 80;
const SENDER_NAME_MAX = 80;
const SENDERS_MAX = 10;
const REMINDER_TEXT_MAX = 120;
const TEXT_VALUE_MAX = 500;

// ---- app ids ------------------------------------------------------------------------------------

export function userSceneAppId(sceneId: string): string {
  return USER_SCENE_PREFIX + sceneId;
}

export function parseUserSceneId(appId: unknown): string | null {
  if (typeof appId !== "string" || !appId.startsWith(USER_SCENE_PREFIX)) return null;
  const id = appId.slice(USER_SCENE_PREFIX.length);
  return UUID.test(id) ? id : null;
}

export function isUserSceneAppId(appId: unknown): boolean {
  return parseUserSceneId(appId) !== null;
}

// ---- domains and addresses ----------------------------------------------------------------------

export function normalizeDomain(value: unknown): string | null {
  if (typeof value !== "string") return null;
  const domain = value.trim().toLowerCase().replace(/\.+$/, "");
  if (domain === "" || /[*@/]/.test(domain) || !domain.includes(".")) return null;
  if (/^\d+\.\d+\.\d+\.\d+$/.test(domain)) return null;
  if (!/^[a-z0-9.-]+$/.test(domain)) return null;
  if (domain.split(".").some((label) => label === "" || label.length > 63)) return null;
  return domain;
}

export function isPublicMailDomain(domain: string): boolean {
  return PUBLIC_MAIL_DOMAINS.some((d) => domain === d || domain.endsWith(`.${d}`));
}

// Own members only: a field or currency called "constructor" must not find the prototype's.
function hasOwn(object: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, key);
}

function collapse(value: unknown): string {
  return typeof value === "string" ? value.replace(/\s+/g, " ").trim() : "";
}

function charCount(text: string): number {
  return Array.from(text).length;
}

// The first `max` characters, counted as the back end counts them when it stores a definition
// (Unicode scalar values), so that the engine reads a stored definition exactly as it was saved.
function cutCharacters(text: string, max: number): string {
  if (text.length <= max) return text;
  return Array.from(text).slice(0, max).join("");
}

/** The bare address of "Name <address>" or of an address alone. */
function bareAddress(value: string): string {
  const open = value.lastIndexOf("<");
  if (open >= 0) {
    const close = value.indexOf(">", open);
    if (close > open) return value.slice(open + 1, close);
  }
  return value;
}

function addressDomain(address: string): string | null {
  const at = address.lastIndexOf("@");
  return at < 0 ? null : normalizeDomain(address.slice(at + 1));
}

function isPrivateAddress(address: string): boolean {
  const domain = addressDomain(address);
  return domain !== null && !isPublicMailDomain(domain);
}

// ---- the definition -----------------------------------------------------------------------------

export interface UserSceneField {
  name: string;
  type: FieldType;
  hint: string;
  label: string;
}

export interface UserSceneSender {
  address: string;
  name: string | null;
}

export interface UserSceneDefinition {
  domains: string[];
  senderAddresses: string[];
  senders: UserSceneSender[];
  sampleEmailIds: string[];
  keywords: string[];
  fields: UserSceneField[];
  matterKey: string[];
  titleTemplate: string;
  nextStepTemplate: string;
  dueDateField: string | null;
  doneLabel: string | null;
  suggestClose: { field: string; equals: string } | null;
  highlight: string[];
  reminders: { daysBefore: number[]; textTemplate: string } | null;
}

export function repairDefinition(): UserSceneDefinition {
  return {
    domains: [],
    senderAddresses: [],
    senders: [],
    sampleEmailIds: [],
    keywords: [],
    fields: [{ name: "title", type: "text", hint: "名称", label: "名称" }],
    matterKey: ["title"],
    titleTemplate: "{title}",
    nextStepTemplate: "",
    dueDateField: null,
    doneLabel: null,
    suggestClose: null,
    highlight: [],
    reminders: null,
  };
}

class Rejected extends Error {}

function reject(reason: string): never {
  throw new Rejected(reason);
}

function list(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function readDomains(value: unknown): string[] {
  const domains: string[] = [];
  for (const entry of list(value)) {
    if (typeof entry !== "string") continue;
    const at = entry.lastIndexOf("@");
    const domain = normalizeDomain(at >= 0 ? entry.slice(at + 1) : entry);
    if (domain === null) continue;
    if (isPublicMailDomain(domain)) reject("发件域名不能是公共邮箱：" + domain);
    if (!domains.includes(domain)) domains.push(domain);
  }
  if (domains.length > USER_SCENE_MAX_DOMAINS) reject("发件域名太多");
  return domains;
}

function readKeywords(value: unknown): string[] {
  const keywords: string[] = [];
  for (const entry of list(value)) {
    const keyword = cutCharacters(collapse(entry), KEYWORD_MAX);
    if (charCount(keyword) < KEYWORD_MIN || keywords.includes(keyword)) continue;
    keywords.push(keyword);
  }
  if (keywords.length > MAX_KEYWORDS) reject("关键词太多");
  return keywords;
}

function readSenderAddresses(value: unknown): string[] {
  const addresses: string[] = [];
  const seen = new Set<string>();
  for (const entry of list(value)) {
    if (addresses.length >= USER_SCENE_MAX_SENDERS) break;
    if (typeof entry !== "string") continue;
    const address = entry.trim();
    if (address === "" || seen.has(address.toLowerCase())) continue;
    if (!isPrivateAddress(bareAddress(address).trim())) continue;
    seen.add(address.toLowerCase());
    addresses.push(address);
  }
  return addresses;
}

function readSampleIds(value: unknown): string[] {
  const ids: string[] = [];
  for (const entry of list(value)) {
    if (ids.length >= USER_SCENE_MAX_SAMPLES) break;
    if (typeof entry === "string" && UUID.test(entry) && !ids.includes(entry)) ids.push(entry);
  }
  return ids;
}

const sameName = (a: string | null, b: string | null) => (a ?? "").toLowerCase() === (b ?? "").toLowerCase();

function readSenders(value: unknown): UserSceneSender[] {
  const senders: UserSceneSender[] = [];
  for (const entry of list(value)) {
    if (senders.length >= SENDERS_MAX) break;
    if (!isObject(entry) || typeof entry.address !== "string") continue;
    const address = bareAddress(entry.address).trim().toLowerCase();
    if (!address.includes("@") || !isPrivateAddress(address)) continue;
    const name = cutCharacters(collapse(entry.name), SENDER_NAME_MAX) || null;
    const repeated = senders.some((s) => s.address === address && (name === null || sameName(s.name, name)));
    if (!repeated) senders.push({ address, name });
  }
  return senders;
}

function readFields(value: unknown): UserSceneField[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > MAX_FIELDS) reject("字段要有 1 到 12 个");
  const fields: UserSceneField[] = [];
  for (const entry of value) {
    if (!isObject(entry)) reject("字段格式不对");
    const name = typeof entry.name === "string" ? entry.name.trim() : "";
    if (!FIELD_NAME.test(name) || fields.some((f) => f.name === name)) reject("字段名不合法或重复：" + name);
    const type = entry.type as FieldType;
    if (!FIELD_TYPES.includes(type)) reject("字段类型不对：" + name);
    const hint = cutCharacters(collapse(entry.hint), MAX_HINT);
    if (hint === "") reject("字段说明不能为空：" + name);
    const label = cutCharacters(collapse(entry.label), LABEL_MAX) || name;
    fields.push({ name, type, hint, label });
  }
  return fields;
}

function knownNames(value: unknown, names: readonly string[]): string[] {
  const picked: string[] = [];
  for (const entry of list(value)) {
    if (typeof entry === "string" && names.includes(entry) && !picked.includes(entry)) picked.push(entry);
  }
  return picked;
}

export function placeholders(template: string): string[] {
  return Array.from(template.matchAll(PLACEHOLDER), (match) => match[1]);
}

function readTemplate(value: unknown, max: number, allowed: readonly string[]): string {
  const template = cutCharacters(collapse(value), max);
  for (const name of placeholders(template)) if (!allowed.includes(name)) reject("模板里有不认识的占位符：" + name);
  return template;
}

function readReminders(value: unknown, allowed: readonly string[]): UserSceneDefinition["reminders"] {
  if (!isObject(value)) return null;
  const seen = new Set<string>();
  const days: number[] = [];
  for (const entry of list(value.daysBefore)) {
    const key = String(entry);
    if (seen.has(key)) continue;
    seen.add(key);
    const day = typeof entry === "number" ? entry : typeof entry === "string" && entry.trim() !== "" ? Number(entry) : Number.NaN;
    if (Number.isInteger(day) && day >= 0 && day <= MAX_DAYS_BEFORE) days.push(day);
  }
  if (days.length < 1 || days.length > MAX_REMINDERS) reject("提醒要有 1 到 5 个提前天数");
  const textTemplate = cutCharacters(collapse(value.textTemplate), REMINDER_TEXT_MAX);
  if (textTemplate === "") reject("提醒文案不能为空");
  if (containsMoney(textTemplate)) reject("提醒文案不能带金额");
  readTemplate(textTemplate, REMINDER_TEXT_MAX, allowed);
  return { daysBefore: days, textTemplate };
}

function readDefinition(raw: Record<string, unknown>): UserSceneDefinition {
  const domains = readDomains(raw.domains);
  const keywords = readKeywords(raw.keywords);
  const senderAddresses = readSenderAddresses(raw.senderAddresses);
  const sampleEmailIds = readSampleIds(raw.sampleEmailIds);
  const senders = readSenders(raw.senders);
  const fields = readFields(raw.fields);
  const names = fields.map((f) => f.name);
  const matterKey = knownNames(raw.matterKey, names);
  if (matterKey.length === 0) reject("事务键至少要一个字段");
  const allowed = ["name", ...names];
  const titleTemplate = readTemplate(raw.titleTemplate, TEMPLATE_MAX, allowed);
  const nextStepTemplate = readTemplate(raw.nextStepTemplate, TEMPLATE_MAX, allowed);
  let dueDateField: string | null = null;
  if (typeof raw.dueDateField === "string" && raw.dueDateField !== "") {
    if (fields.find((f) => f.name === raw.dueDateField)?.type !== "date") reject("截止日字段必须是日期字段");
    dueDateField = raw.dueDateField;
  }
  const doneLabel = cutCharacters(collapse(raw.doneLabel), DONE_LABEL_MAX) || null;
  let suggestClose: UserSceneDefinition["suggestClose"] = null;
  if (isObject(raw.suggestClose)) {
    const field = raw.suggestClose.field;
    const equals = cutCharacters(collapse(raw.suggestClose.equals), EQUALS_MAX);
    if (typeof field !== "string" || !names.includes(field) || equals === "") reject("建议关闭的条件不对");
    suggestClose = { field, equals };
  }
  const highlight = knownNames(raw.highlight, names);
  const reminders = readReminders(raw.reminders, allowed);
  return {
    domains,
    senderAddresses,
    senders,
    sampleEmailIds,
    keywords,
    fields,
    matterKey,
    titleTemplate,
    nextStepTemplate,
    dueDateField,
    doneLabel,
    suggestClose,
    highlight,
    reminders,
  };
}

export type DefinitionCheck = { ok: true; definition: UserSceneDefinition } | { ok: false; reason: string };

/** The definition accepted and normalised, or the first rule it breaks. */
export function checkUserSceneDefinition(raw: unknown): DefinitionCheck {
  if (!isObject(raw)) return { ok: false, reason: "定义不是对象" };
  try {
    return { ok: true, definition: readDefinition(raw) };
  } catch (error) {
    if (error instanceof Rejected) return { ok: false, reason: error.message };
    throw error;
  }
}

/** A stored definition as the engine uses it: a broken one becomes the repair definition. */
export function validateUserSceneDefinition(raw: unknown): UserSceneDefinition {
  const check = checkUserSceneDefinition(raw);
  return check.ok ? check.definition : repairDefinition();
}

// ---- values and templates -----------------------------------------------------------------------

const CUSTOM_CURRENCIES: Record<string, string> = {
  "¥": "CNY",
  "￥": "CNY",
  RMB: "CNY",
  人民币: "CNY",
  元: "CNY",
  $: "USD",
  US$: "USD",
  美元: "USD",
  HK$: "HKD",
  港币: "HKD",
  "€": "EUR",
  欧元: "EUR",
};

function customCurrency(value: unknown): string | null {
  if (typeof value !== "string") return null;
  for (const key of [value, value.toUpperCase()]) if (hasOwn(CUSTOM_CURRENCIES, key)) return CUSTOM_CURRENCIES[key];
  return /^[A-Za-z]{3}$/.test(value) ? value.toUpperCase() : null;
}

function customValue(type: FieldType, value: unknown): FieldValue {
  switch (type) {
    case "money":
      return readMoney(value, customCurrency);
    case "number": {
      const number = typeof value === "number" ? value : typeof value === "string" ? amountOf(value) : Number.NaN;
      return Number.isFinite(number) ? number : null;
    }
    case "date":
      return typeof value === "string" && /^\d{4}-\d{2}-\d{2}$/.test(value) ? value : null;
    default: {
      if (typeof value !== "string") return null;
      const text = value.trim();
      return text === "" || text.toLowerCase() === "null" ? null : cutCharacters(text, TEXT_VALUE_MAX);
    }
  }
}

export function normalizeCustomExtraction(answer: unknown, fields: readonly UserSceneField[]): SceneExtraction {
  const reply = isObject(answer) ? answer : {};
  const nested = isObject(reply.fields) ? reply.fields : {};
  const disposition =
    reply.disposition === "attach" || reply.disposition === "ignore"
      ? reply.disposition
      : reply.mailType === "other"
        ? "ignore"
        : "create";
  const values: Record<string, FieldValue> = {};
  for (const field of fields) {
    const raw = hasOwn(reply, field.name) ? reply[field.name] : hasOwn(nested, field.name) ? nested[field.name] : undefined;
    values[field.name] = customValue(field.type, raw);
  }
  return { disposition, fields: values };
}

const MONEY_SYMBOLS: Record<string, string> = { CNY: "¥", USD: "$", HKD: "HK$" };
const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

function moneyText(money: readonly Money[]): string | null {
  return money.length === 0 ? null : formatMoney2(money, MONEY_SYMBOLS);
}

export function formatSceneDate(value: string, lang: Lang): string {
  if (!/^\d{4}-\d{2}-\d{2}$/.test(value)) return value;
  const month = Number(value.slice(5, 7));
  const day = Number(value.slice(8, 10));
  if (lang === "en") return `${MONTHS[month - 1] ?? String(month)} ${day}`;
  return `${month}月${day}日`;
}

/** A field value as display text; dates formatted only when a language is given. */
export function fieldText(value: unknown, type: FieldType, lang?: Lang): string | null {
  if (value === null || value === undefined) return null;
  if (type === "money") return Array.isArray(value) ? moneyText(value as Money[]) : null;
  if (type === "number") return typeof value === "number" && Number.isFinite(value) ? String(value) : null;
  const text = typeof value === "string" ? value.trim() : typeof value === "number" ? String(value) : "";
  if (text === "") return null;
  return type === "date" && lang !== undefined ? formatSceneDate(text, lang) : text;
}

/** Each placeholder replaced by its value as plain text (nothing for a missing value), blanks collapsed. */
export function applyTemplate(template: string, values: Readonly<Record<string, string | null | undefined>>): string {
  const filled = template.replace(PLACEHOLDER, (_whole, name: string) => (hasOwn(values, name) ? (values[name] ?? "") : ""));
  return collapse(filled);
}

function displayValues(
  definition: UserSceneDefinition,
  fields: Readonly<Record<string, unknown>>,
  lang?: Lang,
): Record<string, string | null> {
  const values: Record<string, string | null> = {};
  for (const field of definition.fields) values[field.name] = fieldText(fields[field.name], field.type, lang);
  return values;
}

export function presentUserScene(
  definition: UserSceneDefinition,
  name: string,
  fields: Readonly<Record<string, unknown>>,
  lang: Lang,
): ScenePresentation {
  const shown = displayValues(definition, fields, lang);
  const values = { name, ...shown };
  let title = applyTemplate(definition.titleTemplate, values);
  const nextStep = applyTemplate(definition.nextStepTemplate, values) || null;
  const dueField = definition.dueDateField;
  const stored = dueField === null ? null : fields[dueField];
  const dueDate = typeof stored === "string" && /^\d{4}-\d{2}-\d{2}$/.test(stored) ? stored : null;
  if (dueField !== null && dueDate !== null) {
    // The date is the work's due time already; a title ending in it says it twice.
    for (const shownDate of [shown[dueField], dueDate]) {
      if (shownDate && title.endsWith(shownDate)) {
        title = collapse(title.slice(0, title.length - shownDate.length));
        break;
      }
    }
  }
  const close = definition.suggestClose;
  const suggestClose =
    close !== null && shown[close.field] === close.equals ? (lang === "en" ? "This may already be done" : "可能已经办完") : null;
  const facts: WorkFact[] = [];
  for (const field of definition.fields) {
    const value = shown[field.name];
    if (value) facts.push({ field: field.name, label: field.label, value });
  }
  return { title, nextStep, dueDate, suggestClose, doneLabel: definition.doneLabel, facts };
}

export function defaultHighlight(fields: readonly UserSceneField[]): string[] {
  const object = fields.find((f) => f.name === "title") ?? fields.find((f) => f.type === "text");
  const dated = fields.filter((f) => f.type === "date" || f.type === "money");
  if (dated.length > 0) {
    const names = object === undefined ? [] : [object.name];
    for (const f of dated) if (!names.includes(f.name)) names.push(f.name);
    return names;
  }
  return fields
    .filter((f) => f.name !== object?.name)
    .slice(0, 2)
    .map((f) => f.name);
}

export function userSceneReminderText(
  definition: UserSceneDefinition,
  name: string,
  work: { title?: unknown; fields?: unknown },
  lang: Lang,
): string {
  const template = definition.reminders?.textTemplate ?? "";
  const fields = isObject(work.fields) ? work.fields : {};
  const title = typeof work.title === "string" ? work.title.trim() : "";
  const filled = applyTemplate(template, { name, title, ...displayValues(definition, fields) });
  const bare = collapse(template.replace(PLACEHOLDER, ""));
  if (filled !== "" && filled !== bare) return filled;
  const subject = title || name;
  return lang === "en" ? `${subject} has 1 item to handle` : `${subject} 有 1 项要处理`;
}

export function userSceneSummary(works: ReadonlyArray<{ dueDate: string | null }>, lang: Lang): string | null {
  if (works.length === 0) return null;
  let nearest: string | null = null;
  for (const work of works) if (work.dueDate && (nearest === null || work.dueDate < nearest)) nearest = work.dueDate;
  const n = works.length;
  if (lang === "en") return nearest === null ? `${n} open` : `${n} open, next ${nearest}`;
  return nearest === null ? `待处理 ${n} 项` : `待处理 ${n} 项，最近一笔 ${nearest}`;
}

// ---- compiling ----------------------------------------------------------------------------------

export interface CompiledUserScene extends SceneEntry {
  domains: string[];
  senders: UserSceneSender[];
  keywords: string[];
  enabledAt: string | null;
}

export function userSceneManifest(sceneId: string, name: string, purpose: string, icon: unknown): AppManifest {
  const description = purpose.trim() || name;
  return defineApp({
    id: userSceneAppId(sceneId),
    name: { zh: name, en: name },
    description: { zh: description, en: description },
    category: "life",
    icon: typeof icon === "string" && (USER_SCENE_ICONS as readonly string[]).includes(icon) ? icon : "Tags",
    color: "bg-teal-50 text-teal-700",
    status: "available",
    features: [],
    suitableFor: { zh: "", en: "" },
    spaces: ["personal"],
    disableNote: {
      zh: "停用后，新邮件不再变成这类工作，到点的提醒也不再发；已有工作留下，可以手动关闭。重新启用后，最近 30 天会再补一遍。",
      en: "New mail won't become this kind of work and pending reminders won't be sent. Existing work stays. Re-enabling picks up the last 30 days again.",
    },
  });
}

function senderDomainOf(address: unknown): string {
  if (typeof address !== "string") return "";
  return address.slice(address.lastIndexOf("@") + 1).trim().toLowerCase();
}

function domainMatches(domain: string, wanted: string): boolean {
  return domain === wanted || domain.endsWith(`.${wanted}`);
}

interface CustomContext {
  ai: { extractCustom(input: unknown, options?: { mode?: string }): Promise<unknown> };
}

export function compileCustomScene(
  sceneId: string,
  name: string,
  purpose: string,
  icon: unknown,
  definition: UserSceneDefinition,
  enabledAt: string | null,
): CompiledUserScene {
  const schema: FieldSchema = {};
  for (const field of definition.fields) schema[field.name] = field.type;
  const typeOf = (fieldName: string) => definition.fields.find((f) => f.name === fieldName)?.type ?? "text";
  const extractPurpose = purpose.trim() || name;
  const scene: AppScene = defineScene({
    claim: {
      match: (mail: SceneMailHeader) => {
        if (definition.domains.length === 0) return false;
        const domain = senderDomainOf(mail.senderAddress);
        return domain !== "" && definition.domains.some((d) => domainMatches(domain, d));
      },
    },
    fields: schema,
    async extract(mail, context) {
      const read = mail as SceneMail;
      const answer = await (context as CustomContext).ai.extractCustom(
        {
          email: extractionEmail(read),
          attachments: read.attachments ?? [],
          fields: definition.fields.map(({ name: fieldName, type, hint }) => ({ name: fieldName, type, hint })),
          purpose: extractPurpose,
        },
        { mode: "execute" },
      );
      if (answer === undefined || answer === null) throw new Error(NO_DIRECT_MODEL);
      return normalizeCustomExtraction(answer, definition.fields);
    },
    extractFallback: () => ({
      disposition: "create",
      fields: Object.fromEntries(definition.fields.map((f) => [f.name, null])),
    }),
    matterKey(fields) {
      const parts: string[] = [];
      for (const key of definition.matterKey) {
        const text = fieldText(fields[key], typeOf(key));
        if (text === null) return null;
        parts.push(text);
      }
      return parts.join(":");
    },
    present: (fields, lang) => presentUserScene(definition, name, fields, lang),
    highlight: definition.highlight.length > 0 ? [...definition.highlight] : defaultHighlight(definition.fields),
    reminders:
      definition.reminders === null
        ? undefined
        : {
            daysBefore: [...definition.reminders.daysBefore],
            text: (work, lang) => userSceneReminderText(definition, name, (work ?? {}) as { title?: unknown; fields?: unknown }, lang),
          },
    summary: (works, options) => userSceneSummary(works, options.lang),
  });
  if (scene.reminders === undefined) delete scene.reminders;
  return {
    app: userSceneManifest(sceneId, name, purpose, icon),
    scene,
    domains: [...definition.domains],
    senders: definition.senders.map((s) => ({ ...s })),
    keywords: [...definition.keywords],
    enabledAt,
  };
}

// ---- choosing among scenes ----------------------------------------------------------------------

function senderScore(scene: CompiledUserScene, mail: SceneMailHeader): number {
  const address = bareAddress(mail.senderAddress ?? "").trim().toLowerCase();
  const name = collapse(mail.senderName).toLowerCase();
  let score = 0;
  for (const sender of scene.senders) {
    if (sender.address !== address) continue;
    if (sender.name !== null && collapse(sender.name).toLowerCase() === name) return 2;
    if (sender.name === null) score = 1;
  }
  return score;
}

function domainDepth(scene: CompiledUserScene, mail: SceneMailHeader): number {
  const domain = senderDomainOf(mail.senderAddress);
  let best = 0;
  for (const d of scene.domains) if (domainMatches(domain, d)) best = Math.max(best, d.split(".").length);
  return best;
}

function enabledTime(scene: CompiledUserScene): number {
  const at = scene.enabledAt === null ? Number.NaN : Date.parse(scene.enabledAt);
  return Number.isFinite(at) ? at : Number.POSITIVE_INFINITY;
}

export function pickCustomScene(scenes: readonly CompiledUserScene[], mail: SceneMailHeader): CompiledUserScene | null {
  const matching = scenes.filter((entry) => {
    try {
      return entry.scene.claim.match?.({ ...mail }) === true;
    } catch {
      return false;
    }
  });
  const ranked = matching.map((entry) => ({
    entry,
    sender: senderScore(entry, mail),
    depth: domainDepth(entry, mail),
    keywords: entry.keywords.length,
    enabled: enabledTime(entry),
  }));
  ranked.sort(
    (a, b) =>
      b.sender - a.sender ||
      b.depth - a.depth ||
      b.keywords - a.keywords ||
      (a.enabled === b.enabled ? 0 : a.enabled < b.enabled ? -1 : 1) ||
      (a.entry.app.id < b.entry.app.id ? -1 : a.entry.app.id > b.entry.app.id ? 1 : 0),
  );
  return ranked[0]?.entry ?? null;
}

