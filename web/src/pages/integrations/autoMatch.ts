import { type AlertMember, type ChatProvider, memberName, readSkipped, skippedLines } from "./members";
import type { IntegrationsTexts } from "./texts";

// The lines of an auto-match result: the headline, up to eight skipped members with their reason,
// how many more were skipped, and the hints that apply.
export interface MatchResult {
  lines: string[];
  tone: "success" | "alert";
}

function nameOf(texts: IntegrationsTexts, members: AlertMember[], profileId: string): string {
  const member = members.find((entry) => entry.id === profileId);
  return member === undefined ? profileId || texts.accounts.memberFallback : memberName(member, texts.accounts.memberFallback);
}

function count(value: unknown): number {
  return typeof value === "number" && Number.isFinite(value) ? value : 0;
}

export function orviaMatchLines(texts: IntegrationsTexts, data: Record<string, unknown>, members: AlertMember[]): MatchResult {
  const skipped = readSkipped(data.skipped);
  const { shown, more } = skippedLines(skipped);
  const reasons = texts.accounts.skip.orvia;
  const lines = [texts.accounts.autoOrviaResult(count(data.bound), count(data.departed))];
  for (const entry of shown) lines.push(texts.accounts.skippedLine(nameOf(texts, members, entry.profileId), reasons[entry.reason] ?? entry.reason));
  if (more > 0) lines.push(texts.accounts.moreUnbound(more));
  return { lines, tone: "success" };
}

function accountReason(texts: IntegrationsTexts, provider: ChatProvider, reason: string): string {
  const skip = texts.accounts.skip;
  const name = texts.providers[provider];
  if (reason === "no_email") return skip.no_email;
  if (reason === "no_match") return provider === "feishu" ? skip.feishuNoMatch : skip.noMatch(name);
  if (reason === "taken") return skip.taken(name);
  if (reason === "limited") return skip.limited(name);
  if (reason === "manual") return skip.manual;
  return reason;
}

export function accountMatchLines(
  texts: IntegrationsTexts,
  provider: ChatProvider,
  data: Record<string, unknown>,
  members: AlertMember[],
): MatchResult {
  const skipped = readSkipped(data.skipped);
  const manual = skipped.filter((entry) => entry.reason === "manual");
  const others = skipped.filter((entry) => entry.reason !== "manual");
  const { shown, more } = skippedLines(others);
  let headline = texts.accounts.autoBound(count(data.bound));
  if (manual.length > 0) headline += texts.accounts.manualKept(manual.length);
  const lines = [headline];
  for (const entry of shown) {
    lines.push(texts.accounts.skippedLine(nameOf(texts, members, entry.profileId), accountReason(texts, provider, entry.reason)));
  }
  if (more > 0) lines.push(texts.accounts.moreUnbound(more));
  if (others.length > 0) lines.push(texts.accounts.bindByMobileHint);
  if (provider === "wecom" && others.some((entry) => entry.reason === "no_match" || entry.reason === "limited")) {
    lines.push(texts.accounts.wecomLimitHint);
  }
  return { lines, tone: "success" };
}
