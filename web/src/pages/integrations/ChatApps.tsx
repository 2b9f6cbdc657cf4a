import { LoaderCircle, RotateCw } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { pageLanguage } from "../../bridge/language";
import { type JsonReply, page_json_request, replyError } from "../../bridge/jsonRequest";
import { requestConfirm } from "../../frame/confirm";
import {
  type AppForm,
  type AppProvider,
  appStatus,
  chatProviders,
  emptyApp,
  formOf,
  formProblems,
  hasAgent,
  type ImApp,
  isDirty,
  keyLabels,
  lastTestLine,
  needsKeyConfirm,
  readApp,
  readApps,
  saveBody,
  savedMessage,
} from "./imApps";
import { integrationsChangedEvent } from "./pageState";
import type { IntegrationsTexts } from "./texts";

type Load = { state: "loading" } | { state: "failed"; error: string } | { state: "ready" };

// This section keeps its own failure texts, so a request that cannot be sent reads as its
// fallback rather than the page's network text.
function appRequest(method: string, path: string, body?: unknown): Promise<JsonReply> {
  return page_json_request(path, method, body).then((reply) => (reply.status === 0 ? { ...reply, data: {} } : reply));
}

// The account's chat apps, one panel per provider; for account administrators only.
export function ChatApps({ texts, personal }: { texts: IntegrationsTexts; personal: boolean }) {
  const [apps, setApps] = useState<Record<AppProvider, ImApp>>({
    feishu: emptyApp("feishu"),
    dingtalk: emptyApp("dingtalk"),
    wecom: emptyApp("wecom"),
  });
  const [load, setLoad] = useState<Load>({ state: "loading" });

  const fetchApps = useCallback(async (): Promise<Record<AppProvider, ImApp> | null> => {
    const reply = await appRequest("GET", "/api/tenant/im-apps");
    if (!reply.ok || !Array.isArray(reply.data.apps)) {
      setLoad((current) => (current.state === "ready" ? current : { state: "failed", error: replyError(reply, texts.imApps.loadFailed) }));
      return null;
    }
    const read = readApps(reply.data.apps);
    setApps(read);
    setLoad({ state: "ready" });
    return read;
  }, [texts]);

  useEffect(() => {
    const timer = setTimeout(() => void fetchApps(), 0);
    const onChanged = () => void fetchApps();
    window.addEventListener(integrationsChangedEvent, onChanged);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(integrationsChangedEvent, onChanged);
    };
  }, [fetchApps]);

  return (
    <section className="flex flex-col gap-2">
      <h2 className="font-medium">{texts.imApps.title}</h2>
      <p className="text-sm text-slate-500">{texts.imApps.intro}</p>
      {load.state === "failed" && (
        <div role="alert" className="flex items-center justify-between rounded-md bg-rose-50 px-3 py-2 text-sm text-rose-700">
          {load.error}
          <button type="button" onClick={() => { setLoad({ state: "loading" }); void fetchApps(); }} className="flex items-center gap-1">
            <RotateCw aria-hidden className="size-4" />
            {texts.retry}
          </button>
        </div>
      )}
      <div className={`grid gap-3 md:grid-cols-3 ${load.state === "failed" ? "pointer-events-none opacity-50" : ""}`} inert={load.state === "failed" ? true : undefined}>
        {chatProviders.map((provider) =>
          load.state === "loading" ? (
            <div key={provider} className="h-48 animate-pulse rounded-md bg-slate-100" />
          ) : (
            <AppPanel
              key={provider}
              texts={texts}
              app={apps[provider]}
              personal={personal}
              onChange={(app) => setApps((current) => ({ ...current, [provider]: app }))}
              reloadApps={fetchApps}
            />
          ),
        )}
      </div>
    </section>
  );
}

function AppPanel({
  texts,
  app,
  personal,
  onChange,
  reloadApps,
}: {
  texts: IntegrationsTexts;
  app: ImApp;
  personal: boolean;
  onChange: (app: ImApp) => void;
  reloadApps: () => Promise<Record<AppProvider, ImApp> | null>;
}) {
  const im = texts.imApps;
  const name = texts.providers[app.provider];
  const [form, setForm] = useState<AppForm>(() => formOf(app));
  const [tried, setTried] = useState(false);
  const [running, setRunning] = useState<"" | "save" | "toggle" | "test" | "remove">("");
  const [line, setLine] = useState<{ tone: "ok" | "error"; text: string } | null>(null);
  const dirty = isDirty(app, form);
  const problems = tried ? formProblems(texts, app, form) : {};
  const status = appStatus(app);
  const secretLabel = im.secretLabels[app.provider];

  const take = (next: ImApp) => {
    onChange(next);
    setForm(formOf(next));
    setTried(false);
  };

  const run = async (kind: typeof running, work: () => Promise<void>) => {
    if (running !== "") return;
    setRunning(kind);
    try {
      await work();
    } finally {
      setRunning("");
    }
  };

  const save = async () => {
    setTried(true);
    if (Object.keys(formProblems(texts, app, form)).length > 0) return;
    const store = () => run("save", async () => {
      const reply = await appRequest("PUT", "/api/tenant/im-apps", saveBody(app, form));
      if (!reply.ok || typeof reply.data.app !== "object" || reply.data.app === null) {
        setLine({ tone: "error", text: replyError(reply, im.saveFailed) });
        return;
      }
      const cleared = typeof reply.data.accountsCleared === "number" ? reply.data.accountsCleared : 0;
      setLine({ tone: "ok", text: savedMessage(texts, !app.configured, app.provider, cleared, personal) });
      take(readApp(app.provider, reply.data.app));
    });
    // A key change that clears bindings asks first; the dialog stays open while the save runs.
    if (!needsKeyConfirm(app, form)) return store();
    await requestConfirm({
      action: im.saveAndClear,
      title: im.changeKeyTitle(keyLabels[app.provider]),
      message: im.changeKeyDescription(keyLabels[app.provider], name, app.provider === "wecom"),
      danger: true,
      run: store,
    });
  };

  const toggle = () =>
    run("toggle", async () => {
      const on = !app.enabled;
      const body: Record<string, unknown> = { provider: app.provider, enabled: on, appKey: app.appKey };
      if (hasAgent(app.provider)) body.agentId = app.agentId;
      const reply = await appRequest("PUT", "/api/tenant/im-apps", body);
      if (!reply.ok || typeof reply.data.app !== "object" || reply.data.app === null) {
        setLine({ tone: "error", text: replyError(reply, im.toggleFailed(on)) });
        return;
      }
      setLine(null);
      take(readApp(app.provider, reply.data.app));
    });

  const test = () =>
    run("test", async () => {
      setLine(null);
      const reply = await appRequest("POST", "/api/tenant/im-apps", { action: "test", provider: app.provider });
      const reloaded = await reloadApps();
      if (reloaded !== null) take(reloaded[app.provider]);
      else if (reply.ok || reply.status === 502) {
        const error = reply.ok ? null : replyError(reply, im.testFailed);
        onChange({ ...app, lastTestedAt: new Date().toISOString(), lastTestError: error });
      }
      if (!reply.ok && reply.status !== 502) setLine({ tone: "error", text: replyError(reply, im.testFailed) });
    });

  const remove = () =>
    requestConfirm({
      action: im.remove,
      title: im.removeTitle(name),
      message: im.removeDescription(name, texts.dmNames[app.provider], secretLabel),
      danger: true,
      run: () =>
        run("remove", async () => {
          const reply = await appRequest("DELETE", `/api/tenant/im-apps?provider=${app.provider}`);
          if (!reply.ok) {
            setLine({ tone: "error", text: replyError(reply, im.removeFailed) });
            return;
          }
          setLine({ tone: "ok", text: im.removed(name) });
          take(emptyApp(app.provider));
        }),
    });

  const field = (key: keyof AppForm, label: string, type = "text", placeholder = "") => (
    <label className="flex flex-col gap-0.5 text-sm">
      <span className="text-xs text-slate-600">{label}</span>
      <input
        type={type}
        aria-label={`${name} ${label}`}
        value={form[key]}
        placeholder={placeholder}
        onChange={(event) => setForm((current) => ({ ...current, [key]: event.target.value }))}
        className="rounded-md border border-slate-300 px-2 py-1"
      />
      {problems[key] !== undefined && <span className="text-xs text-rose-700">{problems[key]}</span>}
    </label>
  );

  const badgeTone = { disconnected: "bg-slate-100 text-slate-600", disabled: "bg-amber-50 text-amber-800", error: "bg-rose-50 text-rose-700", connected: "bg-emerald-50 text-emerald-700" }[status];
  return (
    <article aria-label={name} className="flex flex-col gap-2 rounded-md border border-slate-200 p-3">
      <header className="flex items-center gap-2">
        <h3 className="font-medium">{name}</h3>
        <span className={`rounded px-1.5 py-0.5 text-xs ${badgeTone}`}>{im.status[status]}</span>
        {dirty && <span className="rounded bg-sky-50 px-1.5 py-0.5 text-xs text-sky-700">{im.status.unsaved}</span>}
      </header>
      {app.configured && (
        <label className="flex items-center gap-2 text-sm">
          <input type="checkbox" role="switch" aria-label={im.enableAria(name)} checked={app.enabled} disabled={running !== ""} onChange={() => void toggle()} />
          {app.enabled ? im.enabled : im.disabled}
        </label>
      )}
      {app.configured && !app.enabled && <p className="text-xs text-amber-700">{im.disabledHint}</p>}
      {field("appKey", keyLabels[app.provider])}
      {field("secret", secretLabel, "password", app.configured ? im.configuredPlaceholder(app.secretHint) : im.pasteSecret)}
      {hasAgent(app.provider) && field("agentId", "AgentId")}
      {app.configured && <p className="text-xs text-slate-500">{lastTestLine(texts, app, dirty, pageLanguage())}</p>}
      {line !== null && (
        <p role={line.tone === "error" ? "alert" : "status"} className={`text-xs ${line.tone === "error" ? "text-rose-700" : "text-emerald-700"}`}>
          {line.text}
        </p>
      )}
      <div className="flex flex-wrap gap-2">
        <button type="button" disabled={!dirty || running !== ""} onClick={() => void save()} className="flex items-center gap-1 rounded-md bg-emerald-600 px-2 py-1 text-sm text-white disabled:opacity-50">
          {running === "save" && <LoaderCircle aria-hidden className="size-3.5 animate-spin" />}
          {running === "save" ? im.saving : app.configured ? im.save : im.saveAndConnect}
        </button>
        {dirty && (
          <button type="button" onClick={() => { setForm(formOf(app)); setTried(false); }} className="text-sm text-slate-600">
            {im.discard}
          </button>
        )}
        {app.configured && (
          <>
            <button type="button" disabled={dirty || running !== ""} title={dirty ? im.saveBeforeTest : undefined} onClick={() => void test()} className="rounded-md border border-slate-300 px-2 py-1 text-sm disabled:opacity-50">
              {running === "test" ? im.testing : im.test}
            </button>
            <button type="button" disabled={running !== ""} onClick={() => void remove()} className="text-sm text-rose-700">
              {im.remove}
            </button>
          </>
        )}
      </div>
    </article>
  );
}
