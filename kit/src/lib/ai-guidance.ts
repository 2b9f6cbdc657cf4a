// A team's published AI guidance, as the rule jobs give it to the AI before they apply a rule.

import { ACTION_TYPES } from "./inbox-state";
import { orviaDbFetch } from "./orvia-db";

export interface SenderNote {
  domain: string;
  note: string;
}

export interface GuidanceExample {
  sender_domain: string;
  subject: string;
  expected: { note: string; action_type?: string; importance?: string };
  source_suggestion_id?: string;
}

export interface GuidanceContent {
  background: string;
  sender_notes: SenderNote[];
  strict_prefs: string;
  examples: GuidanceExample[];
}

export interface ActiveGuidance {
  id: string;
  versionNo: number;
  content: GuidanceContent;
}

const IMPORTANCE = ["urgent", "high", "medium", "low"];
export const GUIDANCE_CACHE_MAX = 200;

// The markers that wrap the material in the AI's prompt; a text must not forge them.
const PROMPT_MARKER = /【\s*(?:参考资料|团队参考|邮件内容)[^】]*】/g;

export function cleanGuidanceText(value: unknown, max: number): string {
  if (typeof value !== "string") return "";
  const text = value
    .replace(/\r\n?/g, "\n")
    .replace(/[\u0000-\u0008\u000B-\u001F\u007F]/g, "")
    .replace(PROMPT_MARKER, "")
    .replace(/\n{3,}/g, "\n\n")
    .trim();
  return Array.from(text).slice(0, max).join("");
}

const DOMAIN_LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;

export function normalizeSenderDomain(value: unknown): string {
  if (typeof value !== "string") return "";
  let domain = value.trim().toLowerCase();
  const at = domain.lastIndexOf("@");
  if (at >= 0) domain = domain.slice(at + 1);
  if (domain.startsWith("*.")) domain = domain.slice(2);
  domain = domain.replace(/^\.+/, "").replace(/\.+$/, "");
  if (domain.endsWith(">")) domain = domain.slice(0, -1);
  if (domain.length < 1 || domain.length > 253) return "";
  const labels = domain.split(".");
  if (labels.length < 2 || !labels.every((label) => DOMAIN_LABEL.test(label))) return "";
  return domain;
}

export function senderDomainOf(address: unknown): string {
  return normalizeSenderDomain(address);
}

export function domainMatches(senderDomain: string, ruleDomain: string): boolean {
  return senderDomain !== "" && ruleDomain !== "" && (senderDomain === ruleDomain || senderDomain.endsWith("." + ruleDomain));
}

function readExample(value: unknown): GuidanceExample | null {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const raw = value as Record<string, unknown>;
  const given =
    raw.expected !== null && typeof raw.expected === "object" && !Array.isArray(raw.expected)
      ? (raw.expected as Record<string, unknown>)
      : {};
  const expected: GuidanceExample["expected"] = { note: cleanGuidanceText(given.note, 300) };
  if (typeof given.action_type === "string" && (ACTION_TYPES as readonly string[]).includes(given.action_type)) {
    expected.action_type = given.action_type;
  }
  if (typeof given.importance === "string" && IMPORTANCE.includes(given.importance)) {
    expected.importance = given.importance;
  }
  if (expected.action_type === undefined && expected.importance === undefined && expected.note === "") return null;
  const example: GuidanceExample = {
    sender_domain: normalizeSenderDomain(raw.sender_domain),
    subject: cleanGuidanceText(raw.subject, 200),
    expected,
  };
  if (typeof raw.source_suggestion_id === "string" && raw.source_suggestion_id !== "") {
    example.source_suggestion_id = raw.source_suggestion_id.slice(0, 64);
  }
  return example;
}

export function readGuidanceContent(value: unknown): GuidanceContent {
  if (value === null || typeof value !== "object" || Array.isArray(value)) {
    return { background: "", sender_notes: [], strict_prefs: "", examples: [] };
  }
  const raw = value as Record<string, unknown>;
  const senderNotes: SenderNote[] = [];
  for (const entry of Array.isArray(raw.sender_notes) ? raw.sender_notes : []) {
    if (entry === null || typeof entry !== "object") continue;
    const domain = normalizeSenderDomain((entry as Record<string, unknown>).domain);
    const note = cleanGuidanceText((entry as Record<string, unknown>).note, 300);
    if (domain !== "" && note !== "") senderNotes.push({ domain, note });
  }
  const examples: GuidanceExample[] = [];
  for (const entry of Array.isArray(raw.examples) ? raw.examples : []) {
    const example = readExample(entry);
    if (example !== null) examples.push(example);
  }
  return {
    background: cleanGuidanceText(raw.background, 2000),
    sender_notes: senderNotes.slice(0, 50),
    strict_prefs: cleanGuidanceText(raw.strict_prefs, 500),
    examples: examples.slice(0, 20),
  };
}

const cache = new Map<string, ActiveGuidance>();

export async function getActiveGuidance(teamId: string): Promise<ActiveGuidance | null> {
  const active = await orviaDbFetch<Array<{ id: string; version_no: number }> | undefined>("ai_guidance_versions", {
    query: { select: "id,version_no", "team_id.eq": teamId, "status.eq": "active", limit: 1 },
  });
  const head = Array.isArray(active) ? active[0] : undefined;
  if (head === undefined) return null;
  const known = cache.get(head.id);
  if (known !== undefined) return known;
  const full = await orviaDbFetch<Array<{ id: string; version_no: number; content: unknown }> | undefined>(
    "ai_guidance_versions",
    { query: { select: "id,version_no,content", "id.eq": head.id, limit: 1 } },
  );
  const row = Array.isArray(full) ? full[0] : undefined;
  if (row === undefined) return null;
  const guidance: ActiveGuidance = { id: row.id, versionNo: row.version_no, content: readGuidanceContent(row.content) };
  if (cache.size >= GUIDANCE_CACHE_MAX) cache.clear();
  cache.set(row.id, guidance);
  return guidance;
}

