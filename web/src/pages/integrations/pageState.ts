import { useCallback, useEffect, useRef, useState } from "react";
import { type JsonReply, page_json_request, replyError } from "../../bridge/jsonRequest";
import { showToast, type ToastKind } from "../../frame/toasts";
import { type AlertMember, type AlertRule, type Configuration, readMembers } from "./members";
import type { IntegrationsTexts } from "./texts";

// The page state both tabs share and the services that change it: the request function, the busy
// keys, the reload of the lists and the live commit of the configuration.

export const integrationsChangedEvent = "corvane:integrations-changed";

export type Access = "loading" | "denied" | "failed" | "ready";

export interface PageState {
  configuration: Configuration | null;
  members: AlertMember[];
  teamType: string;
  rules: AlertRule[];
  channels: unknown[];
  access: Access;
  // The banner under the tabs: the configuration's failure or the lists' partial failure.
  error: string;
}

export const toastOptions = { lifetimeMs: 6000, limit: 2 };

export function toast(text: string, kind: ToastKind = "success"): void {
  showToast(text, kind, toastOptions);
}

// Same as the page's JSON request; a request that cannot be sent says so in the page's language.
export async function integrationsRequest(
  texts: IntegrationsTexts,
  method: string,
  path: string,
  body?: unknown,
): Promise<JsonReply> {
  const reply = await page_json_request(path, method, body);
  return reply.status === 0 ? { ...reply, data: { error: texts.networkFailed } } : reply;
}

function objectOf(value: unknown): Record<string, unknown> | null {
  return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null;
}

function deniedReply(reply: JsonReply): boolean {
  return reply.status === 403 || reply.status === 401 || reply.data.readOnly === true;
}

export interface IntegrationsServices {
  state: PageState;
  request: (method: string, path: string, body?: unknown) => Promise<JsonReply>;
  busy: Set<string>;
  // Runs `work` under `key` unless that key already runs; false when it did not start.
  runBusy: (key: string, work: () => Promise<void>) => Promise<boolean>;
  reload: () => Promise<void>;
  reloadLists: () => Promise<void>;
  liveCommit: (bindings: { profileId: string; orviaName: string }[]) => Promise<{ ok: true; errors: string[] } | { ok: false; error: string }>;
}

const emptyState: PageState = {
  configuration: null,
  members: [],
  teamType: "",
  rules: [],
  channels: [],
  access: "loading",
  error: "",
};

export function useIntegrationsState(texts: IntegrationsTexts): IntegrationsServices {
  const [state, setState] = useState<PageState>(emptyState);
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const running = useRef(new Set<string>());
  const configuration = useRef<Configuration | null>(null);

  const request = useCallback(
    (method: string, path: string, body?: unknown) => integrationsRequest(texts, method, path, body),
    [texts],
  );

  const takeConfig = useCallback((data: Record<string, unknown>) => {
    const config = objectOf(data.configuration);
    if (config === null) return;
    configuration.current = config;
    setState((current) => ({
      ...current,
      configuration: config,
      members: readMembers(data.members),
      teamType: typeof data.teamType === "string" ? data.teamType : current.teamType,
    }));
  }, []);

  const loadLists = useCallback(async () => {
    const [channels, rules] = await Promise.all([request("GET", "/api/alerts/channels"), request("GET", "/api/alerts/rules")]);
    setState((current) => ({
      ...current,
      channels: Array.isArray(channels.data.channels) ? channels.data.channels : current.channels,
      rules: Array.isArray(rules.data.rules) ? (rules.data.rules as AlertRule[]) : current.rules,
    }));
    return channels.ok && rules.ok;
  }, [request]);

  const reload = useCallback(async () => {
    const lists = loadLists();
    const config = await request("GET", "/api/alerts/config");
    if (deniedReply(config)) {
      setState((current) => ({ ...current, access: "denied", error: "" }));
      return;
    }
    if (!config.ok || objectOf(config.data.configuration) === null) {
      setState((current) => ({
        ...current,
        access: current.configuration === null ? "failed" : current.access,
        error: texts.configLoadFailed(replyError(config, texts.refreshRetry)),
      }));
      return;
    }
    takeConfig(config.data);
    const listsOk = await lists;
    setState((current) => ({ ...current, access: "ready", error: listsOk ? "" : texts.partialLoadFailed }));
  }, [loadLists, request, takeConfig, texts]);

  const reloadLists = useCallback(async () => {
    const config = await request("GET", "/api/alerts/config");
    if (config.ok && !deniedReply(config)) takeConfig(config.data);
    const channels = await request("GET", "/api/alerts/channels");
    if (Array.isArray(channels.data.channels)) {
      const list = channels.data.channels;
      setState((current) => ({ ...current, channels: list }));
    }
  }, [request, takeConfig]);

  const runBusy = useCallback(async (key: string, work: () => Promise<void>) => {
    if (running.current.has(key)) return false;
    running.current.add(key);
    setBusy(new Set(running.current));
    try {
      await work();
    } finally {
      running.current.delete(key);
      setBusy(new Set(running.current));
    }
    return true;
  }, []);

  const liveCommit = useCallback<IntegrationsServices["liveCommit"]>(
    async (bindings) => {
      const saved = configuration.current;
      if (saved === null) return { ok: false, error: texts.configNotReady };
      const reply = await request("PUT", "/api/alerts/config", { ...saved, bindings });
      const config = objectOf(reply.data.configuration);
      if (!reply.ok || config === null) return { ok: false, error: replyError(reply, texts.saveFailed) };
      configuration.current = config;
      setState((current) => ({ ...current, configuration: config }));
      const errors = Array.isArray(reply.data.bindingErrors) ? reply.data.bindingErrors.map((entry) => (typeof entry === "string" ? entry : "")) : [];
      return { ok: true, errors };
    },
    [request, texts],
  );

  useEffect(() => {
    const timer = setTimeout(() => {
      reload().catch(() => setState((current) => ({ ...current, access: current.access === "loading" ? "failed" : current.access, error: texts.loadFailed })));
    }, 0);
    const onChanged = () => void loadLists();
    window.addEventListener(integrationsChangedEvent, onChanged);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(integrationsChangedEvent, onChanged);
    };
  }, [reload, loadLists, texts]);

  return { state, request, busy, runBusy, reload, reloadLists, liveCommit };
}
