// What the works pages (works page, work detail, dashboard) share: how a due time is classified
// and worded, how the works page's state lives in the address and becomes a list request, the one
// line under a work's title, field values, sizes, week groups, the greeting, range selection and
// the previous/next neighbour. Pure functions of their arguments (the clock is passed in).
import type { Language } from "../../bridge/language";
import { localeOf } from "../../i18n/dates";
import { trimWhiteSpace } from "../../text";
import type { WorksTexts } from "./texts";
import type { WorkFact, WorkItem, WorksSummary } from "./workTypes";

const dayMs = 86_400_000;
export const soonMs = 259_200_000;
export const worksPageSize = 50;
export const searchDebounceMs = 300;
export const searchMaxLength = 50;

// ---- due times --------------------------------------------------------------------------------

export type WorkDueKind =
  | { kind: "none" }
  | { kind: "overdue"; days: number }
  | { kind: "today" }
  | { kind: "tomorrow" }
  | { kind: "weekday"; at: number }
  | { kind: "date"; at: number; sameYear: boolean };

export type WorkDueTone = "none" | "overdue" | "soon" | "normal";

function instantOf(value: unknown): number | null {
  if (typeof value !== "string" || value === "") return null;
  const ms = Date.parse(value);
  return Number.isNaN(ms) ? null : ms;
}

// The calendar day of an instant in a time zone, as a count of days since 1970-01-01, with its
// year; every due day below is counted in the space's zone (see spaceZone.ts), so the machine's
// own zone and its daylight-saving days play no part.
const dayFormats = new Map<string, Intl.DateTimeFormat>();

function dayFormat(zone: string): Intl.DateTimeFormat {
  let format = dayFormats.get(zone);
  if (!format) {
    format = new Intl.DateTimeFormat("en-US", { timeZone: zone, year: "numeric", month: "numeric", day: "numeric" });
    dayFormats.set(zone, format);
  }
  return format;
}

function zoneDay(ms: number, zone: string): { day: number; year: number } {
  const parts = dayFormat(zone).formatToParts(new Date(ms));
  const part = (type: string) => Number(parts.find((entry) => entry.type === type)?.value);
  const year = part("year");
  return { day: Math.round(Date.UTC(year, part("month") - 1, part("day")) / dayMs), year };
}

// Whole calendar days from `now`'s day to `at`'s, both seen in `zone`.
function calendarDays(at: number, now: number, zone: string): number {
  return zoneDay(at, zone).day - zoneDay(now, zone).day;
}

export function work_due_kind(dueAt: unknown, now: number, zone: string): WorkDueKind {
  const at = instantOf(dueAt);
  if (at === null) return { kind: "none" };
  const days = calendarDays(at, now, zone);
  if (at < now) return { kind: "overdue", days: Math.max(0, -days) };
  if (days <= 0) return { kind: "today" };
  if (days === 1) return { kind: "tomorrow" };
  if (days <= 6) return { kind: "weekday", at };
  return { kind: "date", at, sameYear: zoneDay(at, zone).year === zoneDay(now, zone).year };
}

export function is_urgent(due: WorkDueKind): boolean {
  return due.kind === "overdue" || due.kind === "today" || due.kind === "tomorrow";
}

export function work_due_tone(dueAt: unknown, now: number): WorkDueTone {
  const at = instantOf(dueAt);
  if (at === null) return "none";
  if (at < now) return "overdue";
  return at <= now + soonMs ? "soon" : "normal";
}

export function due_text(due: WorkDueKind, texts: WorksTexts, language: Language, zone: string): string {
  const locale = localeOf(language);
  switch (due.kind) {
    case "none":
      return "";
    case "overdue":
      return texts.due.overdue(due.days);
    case "today":
      return texts.due.today;
    case "tomorrow":
      return texts.due.tomorrow;
    case "weekday":
      return texts.due.on(new Intl.DateTimeFormat(locale, { weekday: "short", timeZone: zone }).format(new Date(due.at)));
    case "date":
      return texts.due.on(
        new Intl.DateTimeFormat(
          locale,
          due.sameYear ? { month: "short", day: "numeric", timeZone: zone } : { dateStyle: "medium", timeZone: zone },
        ).format(new Date(due.at)),
      );
  }
}

// Month, day, hour and minute of a time text, the hour written as the inbox writes it in each
// language ("12月18日 19:05", "Dec 18, 7:05 PM"), so the works and the mails beside them read
// alike; "" when it does not read as a time. In the computer's zone unless `zone` is given.
export function month_day_time(value: unknown, language: Language, zone?: string): string {
  const at = instantOf(value);
  if (at === null) return "";
  return new Intl.DateTimeFormat(localeOf(language), {
    month: "short",
    day: "numeric",
    hour: language === "zh" ? "2-digit" : "numeric",
    minute: "2-digit",
    ...(zone === undefined ? {} : { timeZone: zone }),
  }).format(new Date(at));
}

function offsetName(ms: number, zone?: string): string {
  const parts = new Intl.DateTimeFormat("en-US", {
    timeZoneName: "shortOffset",
    ...(zone === undefined ? {} : { timeZone: zone }),
  }).formatToParts(new Date(ms));
  return parts.find((part) => part.type === "timeZoneName")?.value ?? "";
}

// A due time as "截止" lines show it: month, day, hour and minute in the space's zone, followed
// by that zone's name in the page's language ("（中国时间）", " (China Time)") when the computer's
// clock stands elsewhere at that instant, so the hour read is never taken for the computer's own.
export function due_time_text(value: unknown, language: Language, zone: string): string {
  const text = month_day_time(value, language, zone);
  const at = instantOf(value);
  if (text === "" || at === null || offsetName(at, zone) === offsetName(at)) return text;
  const name =
    new Intl.DateTimeFormat(localeOf(language), { timeZone: zone, timeZoneName: "shortGeneric" })
      .formatToParts(new Date(at))
      .find((part) => part.type === "timeZoneName")?.value ?? zone;
  return language === "zh" ? `${text}（${name}）` : `${text} (${name})`;
}

export function month_day(value: unknown, language: Language): string {
  const at = instantOf(value);
  if (at === null) return "";
  return new Intl.DateTimeFormat(localeOf(language), { month: "short", day: "numeric" }).format(new Date(at));
}

// The time a list row shows: an open work its due text, else when its last mail came; a closed
// work the day it was closed.
export function row_time_text(
  work: WorkItem,
  now: number,
  texts: WorksTexts,
  language: Language,
  zone: string,
): string {
  if (work.status !== "todo") return month_day(work.closedAt, language);
  const due = work_due_kind(work.dueAt, now, zone);
  return due.kind === "none" ? month_day_time(work.lastEmailAt, language) : due_text(due, texts, language, zone);
}

// ---- the works page's address and list requests -----------------------------------------------

export type WorkListStatus = "todo" | "done" | "dismissed";
export type WorkListDue = "all" | "focus" | "later" | "none";
export type WorkOwnerScope = "me" | "unassigned" | "all";

export interface WorkListState {
  q: string;
  status: WorkListStatus;
  due: WorkListDue;
  app: string;
}

export const defaultWorkListState: WorkListState = { q: "", status: "todo", due: "all", app: "all" };

const statuses: readonly string[] = ["todo", "done", "dismissed"];
const dues: readonly string[] = ["all", "focus", "later", "none"];
const appIdPattern = /^[a-z0-9][a-z0-9-]{0,63}$/;
const uuidText = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
const uuidPattern = new RegExp(`^${uuidText}$`, "i");
const sceneAppPattern = new RegExp(`^us:${uuidText}$`, "i");

export function is_uuid(value: unknown): value is string {
  return typeof value === "string" && uuidPattern.test(value);
}

export function is_scene_app_id(value: string): boolean {
  return sceneAppPattern.test(value);
}

// `all`, `generic`, a built-in app id or a user scene's "us:" id.
export function is_allowed_app(value: string): boolean {
  return appIdPattern.test(value) || sceneAppPattern.test(value);
}

function cutChars(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length <= max ? text : chars.slice(0, max).join("");
}

function paramsOf(search: string | URLSearchParams): URLSearchParams {
  return typeof search === "string" ? new URLSearchParams(search) : search;
}

export function read_work_list_state(search: string | URLSearchParams): WorkListState {
  const params = paramsOf(search);
  const status = params.get("status") ?? "";
  const due = params.get("due") ?? "";
  const app = params.get("app") ?? "";
  return {
    q: cutChars(params.get("q") ?? "", searchMaxLength),
    status: (statuses.includes(status) ? status : "todo") as WorkListStatus,
    due: (dues.includes(due) ? due : "all") as WorkListDue,
    app: is_allowed_app(app) ? app : "all",
  };
}

export function read_owner_scope(search: string | URLSearchParams): WorkOwnerScope {
  const owner = paramsOf(search).get("owner");
  return owner === "unassigned" || owner === "all" ? owner : "me";
}

// The open work of the address: key `work`, only when it holds a UUID.
export function read_open_work(search: string | URLSearchParams): string | null {
  const work = paramsOf(search).get("work");
  return is_uuid(work) ? work : null;
}

// The query string with the open work set (or cleared with null), every other key kept.
export function with_open_work(search: string | URLSearchParams, workId: string | null): string {
  const params = new URLSearchParams(paramsOf(search));
  if (workId === null) params.delete("work");
  else params.set("work", workId);
  return queryOf([...params.entries()]);
}

function queryOf(pairs: [string, string][]): string {
  if (pairs.length === 0) return "";
  return `?${pairs.map(([key, value]) => `${encodeURIComponent(key)}=${encodeURIComponent(value)}`).join("&")}`;
}

// The search, due and app keys, each only when it differs from its default.
function qPair(state: WorkListState): [string, string][] {
  const pairs: [string, string][] = [];
  const q = trimWhiteSpace(state.q);
  if (q !== "") pairs.push(["q", q]);
  return pairs;
}

function duePair(state: WorkListState): [string, string][] {
  return state.status === "todo" && state.due !== "all" ? [["due", state.due]] : [];
}

function appPair(state: WorkListState): [string, string][] {
  return state.app !== "all" ? [["app", state.app]] : [];
}

// The works page's query string: owner (when given), q, status, due, app and the open work, each
// only when it differs from its default; "" when nothing is left.
export function works_list_url(state: WorkListState, openWorkId: string | null, owner?: string | null): string {
  const pairs: [string, string][] = [];
  if (owner) pairs.push(["owner", owner]);
  pairs.push(...qPair(state));
  if (state.status !== "todo") pairs.push(["status", state.status]);
  pairs.push(...duePair(state), ...appPair(state));
  if (openWorkId) pairs.push(["work", openWorkId]);
  return queryOf(pairs);
}

// A link to the works page's open works with a due choice and an app ("all" when the app is not
// one the page accepts).
export function works_page_link(due: WorkListDue, app: string): string {
  const state: WorkListState = { q: "", status: "todo", due, app: is_allowed_app(app) ? app : "all" };
  return `/works${works_list_url(state, null)}`;
}

// One page of the list: status, limit and offset, then owner (when given), q, due and app.
export function works_api_url(state: WorkListState, offset: number, owner?: string | null): string {
  const pairs: [string, string][] = [
    ["status", state.status],
    ["limit", String(worksPageSize)],
    ["offset", String(offset)],
  ];
  if (owner) pairs.push(["owner", owner]);
  pairs.push(...qPair(state), ...duePair(state), ...appPair(state));
  return `/api/works${queryOf(pairs)}`;
}

export function active_filter_count(state: WorkListState): number {
  return duePair(state).length + appPair(state).length;
}

// Offset 0 replaces the list; a later page adds the items not listed yet.
export function merge_pages<T extends { id: string }>(loaded: readonly T[], page: readonly T[], offset: number): T[] {
  if (offset === 0) return [...page];
  const known = new Set(loaded.map((item) => item.id));
  return [...loaded, ...page.filter((item) => !known.has(item.id))];
}

export interface AppOption {
  value: string;
  label: string;
}

// The source choice: all, generic, the enabled plug-ins, the apps with works, and the current
// value when it is allowed and not listed yet; user scenes before the other apps.
export function app_filter_options(summary: WorksSummary | null, current: string, texts: WorksTexts): AppOption[] {
  const apps: AppOption[] = [];
  const add = (value: unknown, name: unknown) => {
    if (typeof value !== "string" || value === "" || value === "all" || value === "generic") return;
    if (apps.some((option) => option.value === value)) return;
    apps.push({ value, label: typeof name === "string" && name !== "" ? name : value });
  };
  for (const plugin of summary?.plugins ?? []) add(plugin?.appId, plugin?.appName);
  for (const entry of summary?.apps ?? []) add(entry?.appId, entry?.appName);
  if (is_allowed_app(current)) add(current, current);
  const scenes = apps.filter((option) => option.value.startsWith("us:"));
  const others = apps.filter((option) => !option.value.startsWith("us:"));
  return [
    { value: "all", label: texts.list.all },
    { value: "generic", label: texts.source(null) },
    ...scenes,
    ...others,
  ];
}

// ---- the line under a title --------------------------------------------------------------------

function textOf(value: unknown): string {
  return typeof value === "string" ? trimWhiteSpace(value) : "";
}

function usableFacts(work: WorkItem): WorkFact[] {
  const facts = Array.isArray(work.facts) ? work.facts : [];
  return facts.filter(
    (fact) =>
      fact !== null &&
      typeof fact === "object" &&
      typeof fact.field === "string" &&
      typeof fact.label === "string" &&
      typeof fact.value === "string",
  );
}

const amountOrDateField = /amount|due|date|money/i;

function looksLikeAmountOrDate(fact: WorkFact): boolean {
  return amountOrDateField.test(fact.field) || /金额|日期|截止/.test(fact.label);
}

export function work_line_text(work: WorkItem): string {
  if (work.status !== "todo") {
    const note = textOf(work.closeNote);
    if (note !== "") return note;
  }
  const title = textOf(work.title);
  let facts = usableFacts(work).filter((fact) => {
    const value = textOf(fact.value);
    if (value === "" || value === title) return false;
    return !(Array.from(value).length >= 4 && title.includes(value));
  });
  if (facts.length > 1) facts = facts.filter((fact) => fact.field !== "summary");
  const highlight = Array.isArray(work.highlight) ? work.highlight : [];
  const rank = (fact: WorkFact) => {
    const at = highlight.indexOf(fact.field);
    return at < 0 ? highlight.length : at;
  };
  facts = facts
    .map((fact, index) => ({ fact, index }))
    .sort((a, b) => rank(a.fact) - rank(b.fact) || a.index - b.index)
    .map(({ fact }) => fact);
  const factsLine = facts.map((fact) => `${textOf(fact.label)} ${textOf(fact.value)}`).join(" · ");
  const summary = textOf(work.summary);
  const summaryFits = summary !== "" && summary !== title && summary.length > factsLine.length;
  if ((facts.length <= 1 || facts.every(looksLikeAmountOrDate)) && summaryFits) return summary;
  for (const candidate of [factsLine, summary, textOf(work.nextStep)]) {
    if (candidate !== "" && candidate !== title) return candidate;
  }
  return "";
}

// The summary a detail without facts shows: only when it says something title and next step do not.
export function detail_summary(work: WorkItem): string | null {
  const summary = textOf(work.summary);
  if (summary === "" || summary === textOf(work.title) || summary === textOf(work.nextStep)) return null;
  return summary;
}

// ---- field values, sizes -----------------------------------------------------------------------

function isMoneyList(value: unknown): value is { amount: number; currency: string }[] {
  return (
    Array.isArray(value) &&
    value.length > 0 &&
    value.every(
      (entry) =>
        entry !== null &&
        typeof entry === "object" &&
        typeof (entry as { amount?: unknown }).amount === "number" &&
        typeof (entry as { currency?: unknown }).currency === "string",
    )
  );
}

export function money_text(money: readonly { amount: number; currency: string }[], language: Language): string {
  const locale = localeOf(language);
  return money
    .map(({ amount, currency }) => {
      try {
        return new Intl.NumberFormat(locale, { style: "currency", currency }).format(amount);
      } catch {
        return `${currency} ${new Intl.NumberFormat(locale).format(amount)}`;
      }
    })
    .join(" / ");
}

// A field's value as the detail shows it, or null for nothing to show.
export function field_value_text(value: unknown, language: Language): string | null {
  if (value === null || value === undefined) return null;
  if (typeof value === "string") {
    const text = trimWhiteSpace(value);
    return text === "" ? null : text;
  }
  if (typeof value === "number") return new Intl.NumberFormat(localeOf(language)).format(value);
  if (typeof value === "boolean") return String(value);
  if (Array.isArray(value) && value.length === 0) return null;
  if (isMoneyList(value)) return money_text(value, language);
  return JSON.stringify(value);
}

export interface DetailField {
  field: string;
  label: string;
  value: string;
  updated: boolean;
}

// The detail's fields list: the work's facts, or its raw fields (labelled by key) when it has
// none; empty values left out; a field changed since is marked.
export function detail_fields(work: WorkItem, language: Language): DetailField[] {
  const changed = new Set(
    (Array.isArray(work.fieldChanges) ? work.fieldChanges : [])
      .map((change) => change?.field)
      .filter((field): field is string => typeof field === "string"),
  );
  const facts = usableFacts(work);
  const rows: DetailField[] = [];
  if (facts.length > 0) {
    for (const fact of facts) {
      const value = field_value_text(fact.value, language);
      if (value !== null) rows.push({ field: fact.field, label: fact.label, value, updated: changed.has(fact.field) });
    }
    return rows;
  }
  const fields = work.fields !== null && typeof work.fields === "object" && !Array.isArray(work.fields) ? work.fields : {};
  for (const [key, raw] of Object.entries(fields)) {
    const value = field_value_text(raw, language);
    if (value !== null) rows.push({ field: key, label: key, value, updated: changed.has(key) });
  }
  return rows;
}

// "n B", "n KB" or "n MB" with at most one fraction digit; "" for no size.
export function file_size_text(bytes: unknown): string {
  if (typeof bytes !== "number" || !Number.isFinite(bytes) || bytes < 0) return "";
  const oneDigit = (n: number) => String(Math.round(n * 10) / 10);
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${oneDigit(bytes / 1024)} KB`;
  return `${oneDigit(bytes / 1_048_576)} MB`;
}

// ---- weeks, totals, greeting -------------------------------------------------------------------

// The Monday of an instant's week in `zone`, as a day count (1970-01-01 was a Thursday).
function mondayOf(ms: number, zone: string): number {
  const day = zoneDay(ms, zone).day;
  return day - ((day + 3) % 7);
}

export interface WeekBuckets<T> {
  thisWeek: T[];
  nextWeek: T[];
  later: T[];
}

// Weeks start on Monday in the space's zone; this week holds the earlier weeks and undated items.
export function week_bucket<T extends { dueAt: unknown }>(items: readonly T[], now: number, zone: string): WeekBuckets<T> {
  const thisMonday = mondayOf(now, zone);
  const nextMonday = thisMonday + 7;
  const buckets: WeekBuckets<T> = { thisWeek: [], nextWeek: [], later: [] };
  for (const item of items) {
    const at = instantOf(item.dueAt);
    const monday = at === null ? thisMonday : mondayOf(at, zone);
    if (monday <= thisMonday) buckets.thisWeek.push(item);
    else if (monday === nextMonday) buckets.nextWeek.push(item);
    else buckets.later.push(item);
  }
  return buckets;
}

export interface SectionTotals {
  focus: number;
  upcoming: number;
  anytime: number;
}

// The dashboard's section counts: the summary's (of the app filter's entry when there is one,
// `generic` being the entry without an app), never fewer than the items loaded.
export function section_totals(
  summary: WorksSummary | null,
  app: string,
  loaded: { focus: number; upcoming: number; anytime: number },
): SectionTotals {
  let counts: { overdue: number; dueSoon: number; upcoming: number; anytime: number } | null = summary;
  if (summary && app !== "all") {
    const entry = (summary.apps ?? []).find((candidate) =>
      app === "generic" ? candidate.appId === null : candidate.appId === app,
    );
    counts = entry ?? { overdue: 0, dueSoon: 0, upcoming: 0, anytime: 0 };
  }
  const count = (value: unknown) => (typeof value === "number" && Number.isFinite(value) ? value : 0);
  return {
    focus: Math.max(count(counts?.overdue) + count(counts?.dueSoon), loaded.focus),
    upcoming: Math.max(count(counts?.upcoming), loaded.upcoming),
    anytime: Math.max(count(counts?.anytime), loaded.anytime),
  };
}

const phoneLike = /^[\d\s+()-]+$/;

// A name fit to greet by: not empty, no address, not a phone number.
export function greeting_name(name: unknown): string | null {
  const text = textOf(name);
  if (text === "" || text.includes("@")) return null;
  if (phoneLike.test(text) && (text.match(/\d/g)?.length ?? 0) >= 5) return null;
  return text;
}

export function greeting_text(hour: number, name: unknown, texts: WorksTexts): string {
  const shown = greeting_name(name);
  if (hour >= 5 && hour <= 11) return texts.greeting.morning(shown);
  if (hour >= 12 && hour <= 17) return texts.greeting.afternoon(shown);
  return texts.greeting.evening(shown);
}

// ---- selection and neighbours ------------------------------------------------------------------

// Every id between the anchor and the target, both included; only the target when either is not
// in the order.
export function range_selection(order: readonly string[], anchor: string | null, target: string): string[] {
  const from = anchor === null ? -1 : order.indexOf(anchor);
  const to = order.indexOf(target);
  if (from < 0 || to < 0) return [target];
  return order.slice(Math.min(from, to), Math.max(from, to) + 1);
}

// The previous (-1) or next (+1) id from the open work; when it has just left the list, from the
// place it stood (`formerIndex`), where the row after it now stands.
export function neighbour_id(
  order: readonly string[],
  openId: string | null,
  formerIndex: number | null,
  step: -1 | 1,
): string | null {
  const at = openId === null ? -1 : order.indexOf(openId);
  let index: number;
  if (at >= 0) index = at + step;
  else if (formerIndex !== null) index = step === 1 ? formerIndex : formerIndex - 1;
  else return null;
  return index >= 0 && index < order.length ? order[index] : null;
}

// ---- team spaces -------------------------------------------------------------------------------

export interface TeamMember {
  id: string;
  name: string;
  me: boolean;
}

// In a personal space the user may always act; in a team space only on an owned work, as its
// owner or as a manager of the team. Unowned works are claimed first.
export function can_act_on_work(
  work: Pick<WorkItem, "ownerId">,
  team: { canManage: boolean; meId: string | null } | null,
): boolean {
  if (team === null) return true;
  if (typeof work.ownerId !== "string" || work.ownerId === "") return false;
  return team.canManage || (team.meId !== null && work.ownerId === team.meId);
}

// ---- the detail's timeline ---------------------------------------------------------------------

// The text of one timeline event. A change of fields names them by the work's fact labels, else
// by their keys.
export function work_event_text(
  event: { kind: unknown; detail?: unknown },
  work: Pick<WorkItem, "facts">,
  texts: WorksTexts,
): string {
  const detail = event.detail !== null && typeof event.detail === "object" ? (event.detail as Record<string, unknown>) : {};
  switch (event.kind) {
    case "created":
    case "email_added":
    case "email_removed":
    case "closed":
    case "reopened":
      return texts.events[event.kind];
    case "moved":
      return texts.events.moved(textOf(detail.toAppName) || null);
    case "fields_changed": {
      const facts = usableFacts(work as WorkItem);
      const changes = Array.isArray(detail.changes) ? detail.changes : [];
      const names = changes
        .map((change) => (change !== null && typeof change === "object" ? (change as { field?: unknown }).field : undefined))
        .filter((field): field is string => typeof field === "string" && field !== "")
        .map((field) => facts.find((fact) => fact.field === field)?.label || field);
      return texts.events.fields_changed(names.join(", "));
    }
    case "reminded": {
      const days = detail.daysBefore;
      return typeof days === "number" && Number.isFinite(days) ? texts.events.reminded(days) : texts.events.other;
    }
    default:
      return texts.events.other;
  }
}
