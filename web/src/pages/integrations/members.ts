// What the messaging tab derives from the alert configuration, the members and the rules: who is
// bound where, how each member is reached, who owns work, and what each row shows. Plain functions
// so the tables of cases run without a page.

export const messagingPlatforms = ["orvia", "feishu", "dingtalk", "wecom"] as const;
export type Platform = (typeof messagingPlatforms)[number];
export type ChatProvider = Exclude<Platform, "orvia">;
export type Reach = Platform | "email" | "none";

export interface MemberAccount {
  matchedBy: string;
  matchedValue: string;
  source: string;
}

export interface AlertMember {
  id: string;
  display_name: string;
  email: string;
  orviaName: string;
  matchedBy: string | null;
  isDeparted: boolean;
  accounts: Partial<Record<ChatProvider, MemberAccount>>;
}

export type Configuration = Record<string, unknown>;

export interface AlertRule {
  enabled?: unknown;
  assignee_profile_id?: unknown;
  task_mode?: unknown;
}

const dmSwitch: Record<Platform, string> = {
  orvia: "imEnabled",
  feishu: "feishuDmEnabled",
  dingtalk: "dingtalkDmEnabled",
  wecom: "wecomDmEnabled",
};

function objectOf(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function textOf(value: unknown): string {
  return typeof value === "string" ? value : typeof value === "number" ? String(value) : "";
}

// One member of the reply, with every field the page reads in its expected type.
export function readMember(value: unknown): AlertMember | null {
  const raw = objectOf(value);
  if (raw === null) return null;
  const accounts: Partial<Record<ChatProvider, MemberAccount>> = {};
  const rawAccounts = objectOf(raw.accounts) ?? {};
  for (const provider of ["feishu", "dingtalk", "wecom"] as const) {
    const entry = objectOf(rawAccounts[provider]);
    if (entry === null) continue;
    accounts[provider] = {
      matchedBy: textOf(entry.matchedBy),
      matchedValue: textOf(entry.matchedValue),
      source: textOf(entry.source),
    };
  }
  return {
    id: textOf(raw.id),
    display_name: textOf(raw.display_name),
    email: textOf(raw.email),
    orviaName: textOf(raw.orviaName),
    matchedBy: typeof raw.matchedBy === "string" ? raw.matchedBy : null,
    isDeparted: raw.isDeparted === true,
    accounts,
  };
}

export function readMembers(value: unknown): AlertMember[] {
  if (!Array.isArray(value)) return [];
  return value.map(readMember).filter((member): member is AlertMember => member !== null);
}

export function memberName(member: AlertMember, fallback: string): string {
  return member.display_name.trim() || member.email.trim() || fallback;
}

export function isBound(member: AlertMember, platform: Platform): boolean {
  return platform === "orvia" ? member.matchedBy !== null : member.accounts[platform] !== undefined;
}

export function dmEnabled(config: Configuration, platform: Platform): boolean {
  return config[dmSwitch[platform]] === true;
}

// A platform is ready when the back end can send on it: Orvia when its key is configured, a chat
// app when the account has it configured and switched on.
export function isReady(config: Configuration, platform: Platform): boolean {
  const info = objectOf(config.platform) ?? {};
  if (platform === "orvia") return info.imConfigured === true;
  const app = objectOf(objectOf(info.imApps)?.[platform]);
  return app !== null && app.configured === true && app.enabled === true;
}

export function reachOf(config: Configuration, member: AlertMember): Reach {
  for (const platform of messagingPlatforms) {
    if (dmEnabled(config, platform) && isReady(config, platform) && isBound(member, platform)) return platform;
  }
  return config.emailFallbackEnabled === true && member.email.trim() !== "" ? "email" : "none";
}

export function ownerIds(config: Configuration, rules: AlertRule[]): Set<string> {
  const owners = new Set<string>();
  const fallback = textOf(config.defaultOwnerProfileId);
  if (fallback !== "") owners.add(fallback);
  for (const rule of rules) {
    const assignee = textOf(rule.assignee_profile_id);
    if (rule.enabled === true && assignee !== "") owners.add(assignee);
  }
  return owners;
}

export function tasksInUse(config: Configuration, rules: AlertRule[]): boolean {
  const inherited = config.taskEnabled === true;
  if (inherited) return true;
  return rules.some((rule) => rule.enabled === true && (rule.task_mode === "on" || (rule.task_mode !== "off" && inherited)));
}

export function isUsable(config: Configuration, rules: AlertRule[], platform: Platform): boolean {
  return isReady(config, platform) || (platform === "orvia" && tasksInUse(config, rules));
}

export function boundCount(members: AlertMember[], platform: Platform): { bound: number; total: number } {
  const present = members.filter((member) => !member.isDeparted);
  return { bound: present.filter((member) => isBound(member, platform)).length, total: present.length };
}

export type MemberFilter = "all" | "owners" | "unbound" | "departed";
export const memberFilters: MemberFilter[] = ["all", "owners", "unbound", "departed"];

function passes(filter: MemberFilter, member: AlertMember, platform: Platform, owners: Set<string>): boolean {
  if (filter === "owners") return owners.has(member.id);
  if (filter === "unbound") return !member.isDeparted && !isBound(member, platform);
  if (filter === "departed") return member.isDeparted;
  return true;
}

export function filterCounts(members: AlertMember[], platform: Platform, owners: Set<string>): Record<MemberFilter, number> {
  const counts = { all: 0, owners: 0, unbound: 0, departed: 0 };
  for (const filter of memberFilters) counts[filter] = members.filter((member) => passes(filter, member, platform, owners)).length;
  return counts;
}

// The chips shown: "all" always, the others only while they match somebody.
export function visibleFilters(counts: Record<MemberFilter, number>): MemberFilter[] {
  return memberFilters.filter((filter) => filter === "all" || counts[filter] > 0);
}

// A chosen chip whose count dropped to 0 is no longer shown, so the list falls back to everyone.
export function effectiveFilter(chosen: MemberFilter, counts: Record<MemberFilter, number>): MemberFilter {
  return visibleFilters(counts).includes(chosen) ? chosen : "all";
}

export const searchThreshold = 8;

export function showsSearch(members: AlertMember[]): boolean {
  return members.length > searchThreshold;
}

function boundValue(member: AlertMember, platform: Platform): string {
  return platform === "orvia" ? member.orviaName : (member.accounts[platform]?.matchedValue ?? "");
}

export function matchesSearch(member: AlertMember, platform: Platform, query: string): boolean {
  const needle = query.trim().toLowerCase();
  if (needle === "") return true;
  return [member.display_name, member.email, boundValue(member, platform)].some((field) =>
    field.toLowerCase().includes(needle),
  );
}

function rank(member: AlertMember, platform: Platform): number {
  if (member.isDeparted) return 2;
  return isBound(member, platform) ? 1 : 0;
}

// Unbound first, then bound, then departed; the members' own order holds inside each group.
export function visibleRows(
  members: AlertMember[],
  platform: Platform,
  owners: Set<string>,
  filter: MemberFilter,
  query: string,
): AlertMember[] {
  return members
    .map((member, index) => ({ member, index }))
    .filter(({ member }) => passes(filter, member, platform, owners) && matchesSearch(member, platform, query))
    .sort((a, b) => rank(a.member, platform) - rank(b.member, platform) || a.index - b.index)
    .map(({ member }) => member);
}

export type BadgeTone = "ok" | "warn" | "error" | "muted";
export type BadgeKind =
  | "departedOwner"
  | "departed"
  | "departedNoWork"
  | "boundManual"
  | "boundName"
  | "boundEmail"
  | "boundIdentity"
  | "bound"
  | "unreachable"
  | "unreachableNoEmail"
  | "viaEmail"
  | "viaPlatform"
  | "unbound";

export interface Badge {
  kind: BadgeKind;
  tone: BadgeTone;
  // The platform the member is reached on instead, for "viaPlatform".
  via?: Platform;
}

const orviaBound: Record<string, BadgeKind> = {
  manual: "boundManual",
  name: "boundName",
  email: "boundEmail",
  identity: "boundIdentity",
};

export function orviaBadge(config: Configuration, member: AlertMember, owner: boolean): Badge {
  if (member.isDeparted) return owner ? { kind: "departedOwner", tone: "error" } : { kind: "departedNoWork", tone: "muted" };
  if (member.matchedBy !== null) return { kind: orviaBound[member.matchedBy] ?? "boundManual", tone: "ok" };
  const reach = reachOf(config, member);
  if (reach === "none") {
    return member.email.trim() !== "" ? { kind: "unreachable", tone: "error" } : { kind: "unreachableNoEmail", tone: "error" };
  }
  if (reach === "email") return { kind: "viaEmail", tone: "warn" };
  return { kind: "viaPlatform", tone: "muted", via: reach };
}

export function accountBadge(config: Configuration, member: AlertMember, platform: ChatProvider, owner: boolean): Badge {
  if (isBound(member, platform)) return { kind: "bound", tone: "ok" };
  if (member.isDeparted) return owner ? { kind: "departedOwner", tone: "error" } : { kind: "departed", tone: "muted" };
  return { kind: "unbound", tone: owner && dmEnabled(config, platform) ? "warn" : "muted" };
}

// Field checks of the bind form and the chat-app form. Each returns the message key, or null.
export function checkAgentId(value: string): "agentRequired" | "agentDigits" | null {
  const trimmed = value.trim();
  if (trimmed === "") return "agentRequired";
  return /^\d{1,60}$/.test(trimmed) ? null : "agentDigits";
}

// One "@" with text on both sides, a point in the domain part, no spaces.
export function isValidEmail(value: string): boolean {
  const trimmed = value.trim();
  if (/\s/.test(trimmed)) return false;
  const parts = trimmed.split("@");
  return parts.length === 2 && parts[0] !== "" && parts[1] !== "" && parts[1].includes(".");
}

// The mobile number as sent: spaces, parentheses and hyphens dropped.
export function normalizeMobile(value: string): string {
  return value.replace(/[\s()-]/g, "");
}

export function isValidMobile(value: string): boolean {
  return /^\+?\d{5,20}$/.test(normalizeMobile(value));
}

export type BindMethod = "email" | "mobile";

export function checkBindValue(method: BindMethod, value: string): "requiredEmail" | "requiredMobile" | "invalidEmail" | "invalidMobile" | null {
  if (value.trim() === "") return method === "email" ? "requiredEmail" : "requiredMobile";
  if (method === "email") return isValidEmail(value) ? null : "invalidEmail";
  return isValidMobile(value) ? null : "invalidMobile";
}

export function bindValueToSend(method: BindMethod, value: string): string {
  return method === "email" ? value.trim() : normalizeMobile(value.trim());
}

export interface Skipped {
  profileId: string;
  reason: string;
}

export function readSkipped(value: unknown): Skipped[] {
  if (!Array.isArray(value)) return [];
  return value
    .map(objectOf)
    .filter((entry): entry is Record<string, unknown> => entry !== null)
    .map((entry) => ({ profileId: textOf(entry.profileId), reason: textOf(entry.reason) }));
}

export const skippedShown = 8;

// The lines listed under an auto-match result: the first eight skipped members and how many more.
export function skippedLines(skipped: Skipped[]): { shown: Skipped[]; more: number } {
  return { shown: skipped.slice(0, skippedShown), more: Math.max(0, skipped.length - skippedShown) };
}
