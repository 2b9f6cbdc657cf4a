// The work notification record as the reminders page uses it, read from the answer of
// GET/PATCH /api/me/work-notify, and the channel options with their notes: which channel may be
// chosen and, when it may not, why.
import type { WorkNotifyTexts } from "./texts";

export type NotifyScope = "personal" | "team";
export type ChatApp = "feishu" | "dingtalk" | "wecom";
export type NotifyVia = "auto" | "orvia" | ChatApp | "email";

export interface ChatAppState {
  configured: boolean;
  enabled: boolean;
  bound: boolean;
}

export interface NotifyPrefs {
  inApp: boolean;
  notifyVia: NotifyVia;
  remindHour: number;
  timeZone: string;
  email: string | null;
  platformMail: boolean;
  orvia: { configured: boolean; bound: boolean };
  feishu: ChatAppState;
  dingtalk: ChatAppState;
  wecom: ChatAppState;
  // The re-planning of the space's due reminders after a changed hour, which runs behind the save.
  replan: { running: boolean; finishedAt: string | null };
}

const chatApps: ChatApp[] = ["feishu", "dingtalk", "wecom"];
const channels: NotifyVia[] = ["auto", "orvia", "feishu", "dingtalk", "wecom", "email"];

const nothing: ChatAppState = { configured: false, enabled: false, bound: false };

// What the page shows before the first answer and after a failed load.
export const defaultPrefs: NotifyPrefs = {
  inApp: false,
  notifyVia: "auto",
  remindHour: 9,
  timeZone: "UTC",
  email: null,
  platformMail: false,
  orvia: { configured: false, bound: false },
  feishu: nothing,
  dingtalk: nothing,
  wecom: nothing,
  replan: { running: false, finishedAt: null },
};

function objectOf(value: unknown): Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function chatAppOf(value: unknown): ChatAppState {
  const app = objectOf(value);
  return { configured: app.configured === true, enabled: app.enabled === true, bound: app.bound === true };
}

// The record of an answer's body; what it lacks or holds in another form reads as the defaults.
export function prefsOf(body: Record<string, unknown>): NotifyPrefs {
  const hour = body.remindHour;
  const orvia = objectOf(body.orvia);
  const replan = objectOf(body.replan);
  return {
    inApp: typeof body.inApp === "boolean" ? body.inApp : defaultPrefs.inApp,
    notifyVia: channels.includes(body.notifyVia as NotifyVia) ? (body.notifyVia as NotifyVia) : "auto",
    remindHour: typeof hour === "number" && Number.isInteger(hour) && hour >= 0 && hour <= 23 ? hour : 9,
    timeZone: typeof body.timeZone === "string" && body.timeZone !== "" ? body.timeZone : defaultPrefs.timeZone,
    email: typeof body.email === "string" ? body.email : null,
    platformMail: body.platformMail === true,
    orvia: { configured: orvia.configured === true, bound: orvia.bound === true },
    feishu: chatAppOf(body.feishu),
    dingtalk: chatAppOf(body.dingtalk),
    wecom: chatAppOf(body.wecom),
    replan: {
      running: replan.running === true,
      finishedAt: typeof replan.finishedAt === "string" ? replan.finishedAt : null,
    },
  };
}

// Whether `via` may be chosen, by the same rule the back end checks before it saves.
export function channelAvailable(via: NotifyVia, prefs: NotifyPrefs): boolean {
  switch (via) {
    case "auto":
      return true;
    case "email":
      return prefs.platformMail && prefs.email !== null;
    case "orvia":
      return prefs.orvia.configured && prefs.orvia.bound;
    default: {
      const app = prefs[via];
      return app.configured && app.enabled && app.bound;
    }
  }
}

// Who is looking: team managers may bind members' accounts; account owners and admins may connect
// the organization's chat apps. `account` names the account in the notes of those who may not.
export interface Viewer {
  canBind: boolean;
  canConnect: boolean;
  account: { name: string | null; email: string | null } | null;
}

export interface ChannelOption {
  value: NotifyVia | "lark" | "slack";
  label: string;
  available: boolean;
  note: string;
}

function accountLabel(viewer: Viewer, texts: WorkNotifyTexts): string {
  const owner = viewer.account;
  if (owner?.name == null) return texts.ownAccount;
  return owner.email == null ? owner.name : `${owner.name}（${owner.email}）`;
}

function unboundNote(viewer: Viewer, texts: WorkNotifyTexts): string {
  return viewer.canBind ? texts.unboundCanBind : texts.unboundAskManager;
}

function chatAppNote(app: ChatApp, prefs: NotifyPrefs, viewer: Viewer, texts: WorkNotifyTexts): string {
  const name = texts[app];
  const state = prefs[app];
  if (!state.configured)
    return viewer.canConnect
      ? texts.tenantNotConnectedAdmin(name)
      : texts.tenantNotConnectedOther(accountLabel(viewer, texts), name);
  if (!state.enabled)
    return viewer.canConnect
      ? texts.tenantDisabledAdmin(name)
      : texts.tenantDisabledOther(accountLabel(viewer, texts), name);
  if (state.bound) return texts.sendTo(name);
  return unboundNote(viewer, texts);
}

// The options in display order, each with whether it may be chosen and its note.
export function channelOptions(prefs: NotifyPrefs, viewer: Viewer, texts: WorkNotifyTexts): ChannelOption[] {
  const preferred = chatApps.find((app) => channelAvailable(app, prefs));
  const autoNote =
    preferred !== undefined ? texts.autoPrefer(texts[preferred]) : prefs.inApp ? texts.autoNone : texts.autoNoneOff;

  // An Orvia that is not switched on for the platform says so first, even for a bound member: the
  // option is off for that reason, not for the binding.
  const orviaNote = !prefs.orvia.configured
    ? texts.orviaUnavailable
    : prefs.orvia.bound
      ? texts.sendTo(texts.orvia)
      : unboundNote(viewer, texts);

  const emailNote = !prefs.platformMail
    ? texts.emailUnavailable
    : prefs.email === null
      ? texts.noEmail
      : texts.sendEmail(prefs.email);

  return [
    { value: "auto", label: texts.auto, available: true, note: autoNote },
    { value: "orvia", label: texts.orvia, available: channelAvailable("orvia", prefs), note: orviaNote },
    ...chatApps.map((app) => ({
      value: app,
      label: texts[app],
      available: channelAvailable(app, prefs),
      note: chatAppNote(app, prefs, viewer, texts),
    })),
    { value: "email", label: texts.email, available: channelAvailable("email", prefs), note: emailNote },
    { value: "lark", label: texts.lark, available: false, note: texts.comingSoon },
    { value: "slack", label: texts.slack, available: false, note: texts.comingSoon },
  ];
}
