// The webhooks tab's rules over the alert channels as GET /api/alerts/channels lists them: their
// order, the address text, the warning, the usage text, the purposes sent and what the add form
// allows. Pure: the components only show what these give.

export type ChannelProvider = "orvia" | "feishu" | "dingtalk" | "wecom" | "generic";
export type ChannelEvent = "announce" | "escalate" | "unassigned";

export const channelProviders: ChannelProvider[] = ["orvia", "feishu", "dingtalk", "wecom", "generic"];
// Stored (and sent) order of the purposes; the form shows them in `shownEvents` order.
export const storedEvents: ChannelEvent[] = ["announce", "escalate", "unassigned"];
export const shownEvents: ChannelEvent[] = ["escalate", "announce", "unassigned"];

export const channelLimit = 10;
export const testResultLifetimeMs = 8000;
export const nameMaxLength = 120;
export const lookupNameLength = 60;

export interface ChannelUse {
  team: string;
  rule: string;
}

export interface Channel {
  id: string;
  provider: string;
  name: string;
  enabled: boolean;
  events: ChannelEvent[];
  minLevel: string;
  groupCode: string;
  webhookHint: string;
  hasSecret: boolean;
  deliverable: boolean;
  usedBy: ChannelUse[];
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function isEvent(value: unknown): value is ChannelEvent {
  return typeof value === "string" && (storedEvents as string[]).includes(value);
}

// A channel whose events are missing or empty counts as having all three purposes.
export function channelEvents(value: unknown): ChannelEvent[] {
  const chosen = Array.isArray(value) ? value.filter(isEvent) : [];
  return chosen.length === 0 ? [...storedEvents] : storedEvents.filter((event) => chosen.includes(event));
}

export function readChannels(value: unknown): Channel[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((entry): entry is Record<string, unknown> => typeof entry === "object" && entry !== null && !Array.isArray(entry))
    .map((entry) => ({
      id: text(entry.id),
      provider: text(entry.provider),
      name: text(entry.name),
      enabled: entry.enabled === true,
      events: channelEvents(entry.events),
      minLevel: text(entry.minLevel),
      groupCode: text(entry.groupCode),
      webhookHint: text(entry.webhookHint),
      hasSecret: entry.hasSecret === true,
      deliverable: entry.deliverable !== false,
      usedBy: Array.isArray(entry.usedBy)
        ? entry.usedBy
            .filter((use): use is Record<string, unknown> => typeof use === "object" && use !== null)
            .map((use) => ({ team: text(use.team), rule: text(use.rule) }))
        : [],
    }));
}

function providerRank(provider: string): number {
  const rank = (channelProviders as string[]).indexOf(provider);
  return rank === -1 ? channelProviders.length : rank;
}

// By provider in display order; channels of one provider keep their received order.
export function sortChannels(channels: Channel[]): Channel[] {
  return channels
    .map((channel, index) => ({ channel, index }))
    .sort((a, b) => providerRank(a.channel.provider) - providerRank(b.channel.provider) || a.index - b.index)
    .map((entry) => entry.channel);
}

export function isGeneric(channel: { provider: string }): boolean {
  return channel.provider === "generic";
}

export function isBot(provider: string): boolean {
  return provider === "feishu" || provider === "dingtalk" || provider === "wecom";
}

// Orvia: the group code; an outside system: its address hint; a bot: the hint behind "…".
export function addressText(channel: Channel): string {
  if (channel.provider === "orvia") return channel.groupCode === "" ? "—" : channel.groupCode;
  if (channel.webhookHint === "") return "—";
  if (isGeneric(channel) || channel.webhookHint.startsWith("…")) return channel.webhookHint;
  return `…${channel.webhookHint}`;
}

export type ChannelWarning = "missingGroupCode" | "notDeliverable" | null;

export function channelWarning(channel: Channel): ChannelWarning {
  if (channel.provider === "orvia" && channel.groupCode === "") return "missingGroupCode";
  if (!channel.deliverable) return "notDeliverable";
  return null;
}

export type Usage = { kind: "none" } | { kind: "one"; rule: string } | { kind: "many"; count: number; names: string };

export function channelUsage(channel: Channel, separator = ", "): Usage {
  const rules = channel.usedBy.map((use) => use.rule);
  if (rules.length === 0) return { kind: "none" };
  if (rules.length === 1) return { kind: "one", rule: rules[0] };
  return { kind: "many", count: rules.length, names: rules.slice(0, 2).join(separator) + (rules.length > 2 ? "…" : "") };
}

// The chosen purposes in stored order; an outside system only ever takes notices of new workflows.
export function eventsToSend(provider: string, chosen: ChannelEvent[]): ChannelEvent[] {
  if (provider === "generic") return ["announce"];
  return storedEvents.filter((event) => chosen.includes(event));
}

export function toggleEvent(chosen: ChannelEvent[], event: ChannelEvent): ChannelEvent[] {
  return chosen.includes(event) ? chosen.filter((entry) => entry !== event) : [...chosen, event];
}

export interface GroupLookup {
  groupCode: string;
  name: string;
  dismissed: boolean;
}

export interface AddForm {
  provider: ChannelProvider;
  groupCode: string;
  webhookUrl: string;
  secret: string;
  name: string;
  events: ChannelEvent[];
  // The group the last lookup found for the code now in the field; null when none.
  group: GroupLookup | null;
}

export function emptyAddForm(provider: ChannelProvider = "orvia"): AddForm {
  return { provider, groupCode: "", webhookUrl: "", secret: "", name: "", events: [...storedEvents], group: null };
}

// Choosing a platform clears what belonged to the previous one; the purposes stay as chosen.
export function chooseProvider(form: AddForm, provider: ChannelProvider): AddForm {
  return { ...form, provider, groupCode: "", webhookUrl: "", secret: "", name: "", group: null };
}

export function isFull(channels: unknown[]): boolean {
  return channels.length >= channelLimit;
}

export function canAdd(form: AddForm, channelCount: number): boolean {
  if (channelCount >= channelLimit) return false;
  if (form.provider === "orvia") {
    if (form.groupCode.trim() === "" || form.group?.dismissed === true) return false;
  } else if (form.webhookUrl.trim() === "") {
    return false;
  }
  return form.provider === "generic" || form.events.length > 0;
}

export function addBody(form: AddForm): Record<string, unknown> {
  const common = { name: form.name.trim(), events: eventsToSend(form.provider, form.events), minLevel: "P1" };
  if (form.provider === "orvia") return { provider: "orvia", groupCode: form.groupCode.trim(), ...common };
  return {
    provider: form.provider,
    webhookUrl: form.webhookUrl.trim(),
    secret: form.provider === "wecom" ? "" : form.secret,
    ...common,
  };
}

export function readGroup(value: unknown): GroupLookup | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const group = value as Record<string, unknown>;
  return { groupCode: text(group.groupCode), name: text(group.name), dismissed: group.dismissed === true };
}

// A found group: its code as the back end wrote it replaces the typed one, and its name fills a
// blank name field.
export function applyLookup(form: AddForm, group: GroupLookup): AddForm {
  return {
    ...form,
    groupCode: group.groupCode === "" ? form.groupCode : group.groupCode,
    name: form.name.trim() === "" && group.name !== "" ? Array.from(group.name).slice(0, lookupNameLength).join("") : form.name,
    group,
  };
}

// Typing another code forgets the group found for the old one.
export function typeGroupCode(form: AddForm, groupCode: string): AddForm {
  return { ...form, groupCode, group: null };
}

export type EditCheck = { ok: true; body: Record<string, unknown> } | { ok: false; nameMissing: boolean; eventsMissing: boolean };

export function editBody(channel: Channel, name: string, events: ChannelEvent[]): EditCheck {
  const nameMissing = name.trim() === "";
  const eventsMissing = !isGeneric(channel) && events.length === 0;
  if (nameMissing || eventsMissing) return { ok: false, nameMissing, eventsMissing };
  return {
    ok: true,
    body: { id: channel.id, name: name.trim(), events: eventsToSend(channel.provider, events), minLevel: channel.minLevel },
  };
}

export function switchKey(id: string): string {
  return `channel-switch:${id}`;
}

export function testKey(id: string): string {
  return `channel-test:${id}`;
}
