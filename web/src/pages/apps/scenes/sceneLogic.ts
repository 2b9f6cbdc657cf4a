// The scene editor's rules that need no screen: the page's reading of a scene item, sender lines
// and the sender-text parsing (the same domain rules as the back end, on the same public mailbox
// list), the first choice of samples for an existing scene, checking and unchecking samples,
// and the feature chips of a card.
import publicMailDomains from "../../../../../data/public_mail_domains.json";
import { trimWhiteSpace } from "../../../text";

export const sceneIcons = [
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
export type SceneIcon = (typeof sceneIcons)[number];

export const mostSamples = 10;

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };
export type Definition = Record<string, Json>;

export interface SceneEntry {
  id: string;
  name: string;
  description: string;
  prompt: string;
  icon: SceneIcon;
  status: string;
  enabled: boolean;
  mine: boolean;
  canEnable: boolean;
  canEdit: boolean;
  origin: "mine" | "colleague" | "community";
  hasUpdate: boolean;
  publicVersionId: string | null;
  definition: Definition;
}

export interface Sample {
  id: string;
  subject: string;
  senderAddress: string;
  senderName: string;
  old: boolean;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function iconOf(value: unknown): SceneIcon {
  return (sceneIcons as readonly string[]).includes(text(value)) ? (value as SceneIcon) : "Tags";
}

// The page's reading of a scene item of a list or detail reply.
export function sceneEntry(item: Record<string, unknown>): SceneEntry {
  const mine = item.mine !== false;
  const origin = item.origin === "mine" || item.origin === "colleague" || item.origin === "community"
    ? item.origin
    : mine
      ? "mine"
      : "community";
  return {
    id: text(item.id),
    name: text(item.name),
    description: text(item.description),
    prompt: text(item.prompt),
    icon: iconOf(item.icon),
    status: text(item.status),
    enabled: item.enabled === true,
    mine,
    canEnable: item.canEnable !== false,
    canEdit: item.canEdit !== false,
    origin,
    hasUpdate: item.hasUpdate === true,
    publicVersionId: typeof item.publicVersionId === "string" ? item.publicVersionId : null,
    definition: isObject(item.definition) ? (item.definition as Definition) : {},
  };
}

export function sampleOf(item: Record<string, unknown>): Sample {
  return {
    id: text(item.id),
    subject: text(item.subject),
    senderAddress: text(item.senderAddress),
    senderName: text(item.senderName),
    old: item.old === true,
  };
}

export function textList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
}

// "Name <address>", or the address alone; the name loses what would break a sender line.
export function senderLine(sample: Pick<Sample, "senderName" | "senderAddress">): string {
  const name = trimWhiteSpace(sample.senderName.replace(/[,;<>"\r\n]/g, " ").replace(/\s+/g, " "));
  return name === "" ? sample.senderAddress : `${name} <${sample.senderAddress}>`;
}

const publicDomains: readonly string[] = publicMailDomains;

function isDottedIpv4(domain: string): boolean {
  return /^\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}$/.test(domain);
}

// The domain a sender piece names, or null.
export function pieceDomain(piece: string): string | null {
  let value = trimWhiteSpace(piece);
  if (value.endsWith(">")) {
    const open = value.lastIndexOf("<");
    if (open >= 0) value = value.slice(open + 1, -1);
  }
  const at = value.lastIndexOf("@");
  if (at >= 0) value = value.slice(at + 1);
  value = trimWhiteSpace(value.toLowerCase()).replace(/\.+$/, "");
  if (value === "" || /[*@/]/.test(value) || !value.includes(".") || isDottedIpv4(value)) return null;
  if (value.split(".").some((label) => label.length === 0 || label.length > 63)) return null;
  if (!/^[a-z0-9.-]+$/.test(value)) return null;
  return value;
}

export function isPublicDomain(domain: string): boolean {
  return publicDomains.some((known) => domain === known || domain.endsWith(`.${known}`));
}

// The pieces of a sender text: split at line breaks, commas and semicolons; a piece with "<"
// stays whole, any other is split at white space.
export function senderPieces(senderText: string): string[] {
  const pieces: string[] = [];
  for (const part of senderText.split(/[\r\n,;]/)) {
    const trimmed = trimWhiteSpace(part);
    if (trimmed === "") continue;
    if (trimmed.includes("<")) pieces.push(trimmed);
    else pieces.push(...trimmed.split(/\s+/).filter((p) => p !== ""));
  }
  return pieces;
}

export interface ParsedSenders {
  pieces: string[];
  domains: string[];
  dropped: string[];
}

export function parseSenders(senderText: string): ParsedSenders {
  const pieces = senderPieces(senderText);
  const domains: string[] = [];
  const dropped: string[] = [];
  for (const piece of pieces) {
    const domain = pieceDomain(piece);
    if (domain === null) continue;
    const list = isPublicDomain(domain) ? dropped : domains;
    if (!list.includes(domain)) list.push(domain);
  }
  return { pieces, domains, dropped };
}

function hostOf(address: string): string {
  const at = address.lastIndexOf("@");
  return trimWhiteSpace(address.slice(at + 1)).toLowerCase();
}

// The sender field's text of stored sender lines: one line per sender, so a display-name form of
// an address already listed ("Name <a@x>" beside "a@x") is not shown as a second sender.
export function senderTextOf(stored: string[]): string {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const line of stored) {
    const value = trimWhiteSpace(line);
    if (value === "") continue;
    const bare = value.endsWith(">") && value.lastIndexOf("<") >= 0 ? value.slice(value.lastIndexOf("<") + 1, -1) : value;
    const key = trimWhiteSpace(bare).toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(value);
  }
  return out.join("\n");
}

export interface FirstChoice {
  checked: string[];
  senderText: string;
}

// The first samples reply of an existing scene: the picked mails, else the candidates from the
// definition's senders or domains (at most 10); the sender text from the stored addresses, else
// those samples' lines, else the domains.
export function firstSamplesChoice(definition: Definition, items: Sample[], picked: Sample[]): FirstChoice {
  const addresses = textList(definition.senderAddresses);
  const domains = textList(definition.domains).map((d) => d.toLowerCase());
  const lowerAddresses = addresses.map((a) => a.toLowerCase());
  let chosen = picked.slice(0, mostSamples);
  if (chosen.length === 0) {
    chosen = items
      .filter((sample) => {
        const address = sample.senderAddress.toLowerCase();
        const host = hostOf(sample.senderAddress);
        return (
          lowerAddresses.includes(address) || domains.some((domain) => host === domain || host.endsWith(`.${domain}`))
        );
      })
      .slice(0, mostSamples);
  }
  let senderText: string;
  if (addresses.length > 0) senderText = senderTextOf(addresses);
  else if (chosen.length > 0) senderText = senderTextOf(chosen.map(senderLine));
  else senderText = senderTextOf(textList(definition.domains));
  return { checked: chosen.map((s) => s.id), senderText };
}

function lines(senderText: string): string[] {
  return senderText.split(/\r?\n/);
}

function hasLine(senderText: string, line: string): boolean {
  const wanted = line.toLowerCase();
  return lines(senderText).some((l) => trimWhiteSpace(l).toLowerCase() === wanted);
}

function appendLine(senderText: string, line: string): string {
  if (line === "" || hasLine(senderText, line)) return senderText;
  return trimWhiteSpace(senderText) === "" ? line : `${senderText.replace(/\s+$/, "")}\n${line}`;
}

export interface CheckState {
  checked: string[];
  senderText: string;
}

// Checking adds the sample (at most 10) and its sender line; an eleventh does nothing.
export function checkSample(state: CheckState, sample: Sample): CheckState {
  if (state.checked.includes(sample.id) || state.checked.length >= mostSamples) return state;
  return { checked: [...state.checked, sample.id], senderText: appendLine(state.senderText, senderLine(sample)) };
}

// Unchecking removes its line and its bare address, unless another checked sample has the same.
export function uncheckSample(state: CheckState, sample: Sample, known: Map<string, Sample>): CheckState {
  const checked = state.checked.filter((id) => id !== sample.id);
  const others = checked.map((id) => known.get(id)).filter((s): s is Sample => s !== undefined);
  const line = senderLine(sample).toLowerCase();
  const address = sample.senderAddress.toLowerCase();
  const keepLine = others.some((s) => senderLine(s).toLowerCase() === line);
  const keepAddress = others.some((s) => s.senderAddress.toLowerCase() === address);
  const kept = lines(state.senderText).filter((l) => {
    const value = trimWhiteSpace(l).toLowerCase();
    if (value === line && !keepLine) return false;
    if (value === address && !keepAddress) return false;
    return true;
  });
  return { checked, senderText: kept.join("\n") };
}

// A whole e-mail address: something, "@", something, ".", something, no blanks.
export function isWholeAddress(value: string): boolean {
  return /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(value);
}

export function withSearchedAddress(senderText: string, search: string): string {
  const value = trimWhiteSpace(search);
  if (!isWholeAddress(value)) return senderText;
  const present = senderPieces(senderText).some((piece) => piece.toLowerCase() === value.toLowerCase());
  return present ? senderText : appendLine(senderText, value);
}

export type FeatureChip = "featureObjectHouse" | "featurePerPeriod" | "featureNewPeriod" | "featureByObject";

const houseWords = ["房子", "小区", "物业", "运营商", "电话卡", "缴费", "手机", "宽带", "房租", "house", "carrier", "property fee"];

function fieldsOf(definition: Definition): Array<Record<string, unknown>> {
  const fields: unknown = definition.fields;
  return Array.isArray(fields) ? fields.filter(isObject) : [];
}

export function isPerPeriod(entry: Pick<SceneEntry, "description" | "definition">): boolean {
  const matterKey = textList(entry.definition.matterKey);
  if (matterKey.includes("period")) return true;
  if (fieldsOf(entry.definition).some((field) => field.name === "period")) return true;
  return ["每期", "账期", "不并"].some((word) => entry.description.includes(word));
}

// Up to three chips that say how the scene files its works.
export function featureChips(entry: Pick<SceneEntry, "description" | "definition">): FeatureChip[] {
  const parts = [entry.description];
  for (const field of fieldsOf(entry.definition)) parts.push(text(field.label), text(field.hint));
  const all = parts.join("\n").toLowerCase();
  const perPeriod = isPerPeriod(entry);
  if (houseWords.some((word) => all.includes(word))) {
    return perPeriod ? ["featureObjectHouse", "featurePerPeriod", "featureNewPeriod"] : ["featureObjectHouse"];
  }
  return perPeriod ? ["featureByObject", "featurePerPeriod"] : ["featureByObject"];
}

// The backfill numbers of an enable reply, when it carries them.
export function backfillCounts(
  value: unknown,
): { days: number; matched: number; older: number; decided: number } | null {
  if (!isObject(value)) return null;
  const n = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
  return { days: n(value.days), matched: n(value.matched), older: n(value.older), decided: n(value.decided) };
}
