import type { IntegrationsTexts } from "./texts";

// The account's chat apps as the panels show them, and the checks and texts of their forms.
export const chatProviders = ["feishu", "dingtalk", "wecom"] as const;
export type AppProvider = (typeof chatProviders)[number];

export interface ImApp {
  provider: AppProvider;
  configured: boolean;
  enabled: boolean;
  appKey: string;
  agentId: string;
  secretHint: string;
  lastTestedAt: string | null;
  lastTestError: string | null;
}

export interface AppForm {
  appKey: string;
  secret: string;
  agentId: string;
}

export function emptyApp(provider: AppProvider): ImApp {
  return { provider, configured: false, enabled: false, appKey: "", agentId: "", secretHint: "", lastTestedAt: null, lastTestError: null };
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

export function readApp(provider: AppProvider, value: unknown): ImApp {
  if (typeof value !== "object" || value === null) return emptyApp(provider);
  const raw = value as Record<string, unknown>;
  return {
    provider,
    configured: raw.configured === true,
    enabled: raw.enabled === true,
    appKey: text(raw.appKey),
    agentId: text(raw.agentId),
    secretHint: text(raw.secretHint),
    lastTestedAt: typeof raw.lastTestedAt === "string" && raw.lastTestedAt !== "" ? raw.lastTestedAt : null,
    lastTestError: typeof raw.lastTestError === "string" && raw.lastTestError !== "" ? raw.lastTestError : null,
  };
}

// For each provider the first entry of the list, or the unconfigured form.
export function readApps(list: unknown[]): Record<AppProvider, ImApp> {
  const pick = (provider: AppProvider) =>
    readApp(provider, list.find((entry) => typeof entry === "object" && entry !== null && (entry as { provider?: unknown }).provider === provider));
  return { feishu: pick("feishu"), dingtalk: pick("dingtalk"), wecom: pick("wecom") };
}

export function formOf(app: ImApp): AppForm {
  return { appKey: app.appKey, secret: "", agentId: app.agentId };
}

export function hasAgent(provider: AppProvider): boolean {
  return provider !== "feishu";
}

export function isDirty(app: ImApp, form: AppForm): boolean {
  return form.appKey !== app.appKey || form.secret !== "" || (hasAgent(app.provider) && form.agentId !== app.agentId);
}

export type AppStatus = "disconnected" | "disabled" | "error" | "connected";

export function appStatus(app: ImApp): AppStatus {
  if (!app.configured) return "disconnected";
  if (!app.enabled) return "disabled";
  return app.lastTestError !== null ? "error" : "connected";
}

export const keyLabels: Record<AppProvider, string> = { feishu: "App ID", dingtalk: "AppKey", wecom: "CorpID" };

export function keyChanged(app: ImApp, form: AppForm): boolean {
  return app.configured && form.appKey.trim() !== app.appKey;
}

// The form's messages, each shown only once a save was tried.
export function formProblems(texts: IntegrationsTexts, app: ImApp, form: AppForm): Partial<Record<keyof AppForm, string>> {
  const im = texts.imApps;
  const secretLabel = im.secretLabels[app.provider];
  const problems: Partial<Record<keyof AppForm, string>> = {};
  const key = form.appKey.trim();
  if (key === "") problems.appKey = im.required(keyLabels[app.provider]);
  else if (key.length > 120) problems.appKey = im.tooLong(keyLabels[app.provider], 120);
  if (form.secret.trim() === "") {
    if (!app.configured) problems.secret = im.required(secretLabel);
    else if (keyChanged(app, form)) problems.secret = im.secretRequiredAfterKey(keyLabels[app.provider], secretLabel);
  }
  if (hasAgent(app.provider)) {
    const agent = form.agentId.trim();
    if (agent === "") problems.agentId = im.agentRequired;
    else if (!/^\d+$/.test(agent)) problems.agentId = im.agentDigits;
    else if (agent.length > 60) problems.agentId = im.tooLong("AgentId", 60);
  }
  return problems;
}

// Only Feishu and WeCom tie member ids to the app (or the enterprise), so only their key change
// clears the bindings and needs a confirmation.
export function needsKeyConfirm(app: ImApp, form: AppForm): boolean {
  return app.provider !== "dingtalk" && keyChanged(app, form);
}

export function saveBody(app: ImApp, form: AppForm): Record<string, unknown> {
  const body: Record<string, unknown> = { provider: app.provider, enabled: app.configured ? app.enabled : true, appKey: form.appKey.trim() };
  if (hasAgent(app.provider)) body.agentId = form.agentId.trim();
  if (form.secret.trim() !== "") body.secret = form.secret.trim();
  return body;
}

export function savedMessage(texts: IntegrationsTexts, wasNew: boolean, provider: AppProvider, cleared: number, personal: boolean): string {
  const im = texts.imApps;
  const name = texts.providers[provider];
  let message = wasNew ? im.connected(name) : im.saved;
  if (cleared > 0) message += personal ? im.clearedBindingsPersonal(name) : im.clearedBindings(cleared, name);
  return message + im.testSuggestion;
}

export function formatTestTime(value: string, language: "zh" | "en"): string {
  const time = new Date(value);
  if (Number.isNaN(time.getTime())) return value;
  return new Intl.DateTimeFormat(language === "zh" ? "zh-CN" : "en", {
    month: "numeric",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  }).format(time);
}

export function lastTestLine(texts: IntegrationsTexts, app: ImApp, dirty: boolean, language: "zh" | "en"): string {
  const im = texts.imApps;
  if (dirty) return im.dirtyTest;
  if (app.lastTestedAt === null) return im.neverTested;
  const time = formatTestTime(app.lastTestedAt, language);
  return app.lastTestError !== null ? im.lastFailed(time, app.lastTestError) : im.lastPassed(time);
}
