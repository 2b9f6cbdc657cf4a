// The AI guidance page's pure logic: the overview as the page reads it, the rule entries of the
// list, the item key the back end computes the same way, the detail line, the length counters and
// the page's one request function.
import { requestRaw } from "../../bridge/jsonRequest";
import type { GuidanceTexts } from "./texts";

export interface GuidanceExample {
  sender_domain: string;
  subject: string;
  expected: { note: string; action_type?: string; importance?: string };
}

export interface GuidanceVersion {
  id: string;
  revision: number;
  content: { examples: GuidanceExample[] };
  publishBlock: string | null;
  looserNeedsConfirm: boolean;
}

export interface ValueLabel {
  value: string;
  label: string;
}

export interface GuidanceOverview {
  team: { id: string; name: string; teamType: string };
  canManage: boolean;
  canAct: boolean;
  canManageTenant: boolean;
  active: GuidanceVersion | null;
  draft: GuidanceVersion | null;
  pendingSuggestions: number;
  rescreenLimit: number;
  testLimit: number;
  limits: Record<string, number>;
  actionTypes: ValueLabel[];
  importances: ValueLabel[];
  labels: unknown[];
}

const limitKeys = [
  "background",
  "legacyBackground",
  "senderNotes",
  "senderNote",
  "strictPrefs",
  "examples",
  "exampleSubject",
  "exampleNote",
  "injectedExamples",
  "injectionTotal",
];

// What the page works with after a failed first load.
export function emptyOverview(): GuidanceOverview {
  return {
    team: { id: "", name: "", teamType: "" },
    canManage: false,
    canAct: false,
    canManageTenant: false,
    active: null,
    draft: null,
    pendingSuggestions: 0,
    rescreenLimit: 0,
    testLimit: 0,
    limits: Object.fromEntries(limitKeys.map((key) => [key, 0])),
    actionTypes: [],
    importances: [],
    labels: [],
  };
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

function readExample(value: unknown): GuidanceExample | null {
  if (typeof value !== "object" || value === null) return null;
  const raw = value as Record<string, unknown>;
  const expected = (typeof raw.expected === "object" && raw.expected !== null ? raw.expected : {}) as Record<
    string,
    unknown
  >;
  const example: GuidanceExample = {
    sender_domain: text(raw.sender_domain),
    subject: text(raw.subject),
    expected: { note: text(expected.note) },
  };
  if (text(expected.action_type) !== "") example.expected.action_type = text(expected.action_type);
  if (text(expected.importance) !== "") example.expected.importance = text(expected.importance);
  return example;
}

function readVersion(value: unknown): GuidanceVersion | null {
  if (typeof value !== "object" || value === null) return null;
  const raw = value as Record<string, unknown>;
  const content = (typeof raw.content === "object" && raw.content !== null ? raw.content : {}) as Record<string, unknown>;
  const examples = Array.isArray(content.examples) ? content.examples : [];
  return {
    id: text(raw.id),
    revision: typeof raw.revision === "number" ? raw.revision : 0,
    content: { examples: examples.map(readExample).filter((e): e is GuidanceExample => e !== null) },
    publishBlock: typeof raw.publishBlock === "string" ? raw.publishBlock : null,
    looserNeedsConfirm: raw.looserNeedsConfirm === true,
  };
}

const list = (value: unknown): ValueLabel[] =>
  Array.isArray(value)
    ? value
        .filter((v): v is Record<string, unknown> => typeof v === "object" && v !== null)
        .map((v) => ({ value: text(v.value), label: text(v.label) }))
    : [];

// The reply of GET "/api/ai-guidance" as the page reads it; missing parts as in the empty overview.
export function readOverview(data: Record<string, unknown>): GuidanceOverview {
  const empty = emptyOverview();
  const team = (typeof data.team === "object" && data.team !== null ? data.team : {}) as Record<string, unknown>;
  const limits = (typeof data.limits === "object" && data.limits !== null ? data.limits : {}) as Record<string, unknown>;
  const number = (value: unknown) => (typeof value === "number" ? value : 0);
  return {
    team: { id: text(team.id), name: text(team.name), teamType: text(team.teamType) },
    canManage: data.canManage === true,
    canAct: data.canAct === true,
    canManageTenant: data.canManageTenant === true,
    active: readVersion(data.active),
    draft: readVersion(data.draft),
    pendingSuggestions: number(data.pendingSuggestions),
    rescreenLimit: number(data.rescreenLimit),
    testLimit: number(data.testLimit),
    limits: Object.fromEntries(limitKeys.map((key) => [key, number(limits[key] ?? empty.limits[key])])),
    actionTypes: list(data.actionTypes),
    importances: list(data.importances),
    labels: Array.isArray(data.labels) ? data.labels : [],
  };
}

// The item's identity, as the back end computes it: domain (trimmed, lower case), subject
// (trimmed), action type, importance and note (trimmed), joined by U+0001.
export function itemKey(example: GuidanceExample): string {
  return [
    example.sender_domain.trim().toLowerCase(),
    example.subject.trim(),
    example.expected.action_type ?? "",
    example.expected.importance ?? "",
    example.expected.note.trim(),
  ].join("\u0001");
}

export interface RuleEntry {
  key: string;
  example: GuidanceExample;
  status: "published" | "draft";
}

// Draft entries first, then published ones, each in content order; a key listed once.
export function ruleEntries(overview: GuidanceOverview): RuleEntry[] {
  const published = (overview.active?.content.examples ?? []).map((example) => ({
    key: itemKey(example),
    example,
    status: "published" as const,
  }));
  const publishedKeys = new Set(published.map((entry) => entry.key));
  const drafts = (overview.draft?.content.examples ?? [])
    .map((example) => ({ key: itemKey(example), example, status: "draft" as const }))
    .filter((entry) => !publishedKeys.has(entry.key));
  const seen = new Set<string>();
  return [...drafts, ...published].filter((entry) => {
    if (seen.has(entry.key)) return false;
    seen.add(entry.key);
    return true;
  });
}

function word(code: string, own: Record<string, string>, fallback: ValueLabel[]): string {
  return own[code] ?? fallback.find((entry) => entry.value === code)?.label ?? code;
}

export function actionWord(code: string, texts: GuidanceTexts, overview: GuidanceOverview): string {
  return word(code, texts.actionWords, overview.actionTypes);
}

export function importanceWord(code: string, texts: GuidanceTexts, overview: GuidanceOverview): string {
  return word(code, texts.importanceWords, overview.importances);
}

export function detailLine(example: GuidanceExample, texts: GuidanceTexts, overview: GuidanceOverview): string {
  const parts: string[] = [];
  if (example.sender_domain !== "") parts.push(texts.sender(example.sender_domain));
  if (example.subject !== "") parts.push(texts.subject(example.subject));
  if (example.expected.action_type) parts.push(actionWord(example.expected.action_type, texts, overview));
  if (example.expected.importance) parts.push(importanceWord(example.expected.importance, texts, overview));
  return parts.length === 0 ? texts.anything : parts.join(texts.separator);
}

export type CounterTone = "plain" | "amber" | "red";

// The length in characters (code points) against the maximum; red above it, amber above nine
// tenths of it. It never blocks saving.
export function counter(value: string, max: number): { text: string; tone: CounterTone } {
  const length = [...value].length;
  const tone: CounterTone = length > max ? "red" : length > max * 0.9 ? "amber" : "plain";
  return { text: `${length}/${max}`, tone };
}

export interface GuidanceReply {
  ok: boolean;
  status: number;
  data: Record<string, unknown>;
}

// The page's one request: no-store, JSON in and out, with the page's three error texts.
export async function guidanceRequest(
  texts: GuidanceTexts,
  method: string,
  path: string,
  body?: unknown,
): Promise<GuidanceReply> {
  const reply = await requestRaw(method, path, body);
  if (reply === null) return { ok: false, status: 0, data: { error: texts.network } };
  const ok = reply.status >= 200 && reply.status < 300;
  if (reply.body === null) {
    // An empty body of a success reads as an empty object; anything else unreadable is refused.
    return ok ? { ok, status: reply.status, data: {} } : { ok, status: reply.status, data: { error: texts.unparsable(reply.status) } };
  }
  const data = reply.body;
  if (!ok && !(typeof data.error === "string" && data.error !== "")) {
    return { ok, status: reply.status, data: { ...data, error: texts.failedStatus(reply.status) } };
  }
  return { ok, status: reply.status, data };
}

export function errorOf(reply: GuidanceReply, fallback: string): string {
  const error = reply.data.error;
  return typeof error === "string" && error !== "" ? error : fallback;
}
