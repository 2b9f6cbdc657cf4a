import { Bell, Clock, ExternalLink, LoaderCircle, Send } from "lucide-react";
import { type ReactNode, useCallback, useEffect, useRef, useState } from "react";
import { Link } from "react-router-dom";
import { page_json_request, replyError } from "../../bridge/jsonRequest";
import {
  isPersonalShell,
  shellAccountOwner,
  shellCanManageTeam,
  shellCanManageTenant,
  useShellData,
} from "../../frame/shellData";
import { localeDateTime } from "../../i18n/dates";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import {
  channelOptions,
  defaultPrefs,
  type NotifyPrefs,
  type NotifyScope,
  type NotifyVia,
  prefsOf,
} from "./notifyPrefs";

export const notifyChangedEvent = "corvane:notify-changed";

const hours = Array.from({ length: 24 }, (_, hour) => hour);
// How often the page asks again while the space's reminders are re-planned behind a save.
export const replanPollMs = 2000;

type Load = { state: "loading" } | { state: "ready" } | { state: "failed"; error: string };
type Change = { remindHour: number } | { inApp: boolean } | { notifyVia: NotifyVia };

function Section({ icon, title, id, children }: { icon: ReactNode; title: string; id: string; children: ReactNode }) {
  return (
    <section aria-labelledby={id} className="rounded-lg border border-slate-200 bg-white p-4">
      <h2 id={id} className="flex items-center gap-2 text-sm font-semibold text-slate-800">
        {icon}
        {title}
      </h2>
      <div className="mt-3">{children}</div>
    </section>
  );
}

// How the user hears about their works, in two sets: the personal space's and the team works
// assigned to them. Each change is saved on its own at once and shown before the answer; a failed
// save puts the previous record back. While the record is not loaded the form is inert.
export function RemindersPage() {
  const texts = useTexts().shell.workNotify;
  const { language } = useLanguage();
  const retryText = useTexts().shell.frame.retry;
  const shell = useShellData();
  const canManageTeam = shellCanManageTeam(shell);
  const viewer = { canBind: canManageTeam, canConnect: shellCanManageTenant(shell), account: shellAccountOwner(shell) };

  const [tab, setTab] = useState<NotifyScope>(() => (isPersonalShell(shell) ? "personal" : "team"));
  const [prefs, setPrefs] = useState<NotifyPrefs>(defaultPrefs);
  const [load, setLoad] = useState<Load>({ state: "loading" });
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  // Raised by every load that is not silent, so answers for an earlier tab are dropped.
  const round = useRef(0);
  const savingNow = useRef(false);
  const tabNow = useRef(tab);
  tabNow.current = tab;

  const loadScope = useCallback(
    async (scope: NotifyScope, silent: boolean) => {
      const mine = silent ? round.current : ++round.current;
      if (!silent) setLoad({ state: "loading" });
      const reply = await page_json_request(`/api/me/work-notify?scope=${scope}&fresh=1`);
      if (mine !== round.current || (silent && savingNow.current)) return;
      if (reply.ok) {
        setPrefs(prefsOf(reply.data));
        setLoad({ state: "ready" });
      } else if (!silent) {
        setPrefs(defaultPrefs);
        setLoad({ state: "failed", error: replyError(reply, texts.loadFailed) });
      }
    },
    [texts.loadFailed],
  );

  useEffect(() => {
    setPrefs(defaultPrefs);
    setSaveError(null);
    void loadScope(tab, false);
  }, [tab, loadScope]);

  useEffect(() => {
    const onChange = () => void loadScope(tabNow.current, true);
    window.addEventListener(notifyChangedEvent, onChange);
    return () => window.removeEventListener(notifyChangedEvent, onChange);
  }, [loadScope]);

  const inert = load.state !== "ready";

  // A re-plan runs behind the save: ask again until it has finished, to say when.
  const replanRunning = !inert && prefs.replan.running;
  useEffect(() => {
    if (!replanRunning) return;
    const timer = window.setTimeout(() => void loadScope(tabNow.current, true), replanPollMs);
    return () => window.clearTimeout(timer);
  }, [replanRunning, prefs, loadScope]);

  const save = async (change: Change) => {
    if (inert || savingNow.current) return;
    const mine = round.current;
    const before = prefs;
    savingNow.current = true;
    setSaving(true);
    setSaveError(null);
    setPrefs({ ...before, ...change });
    const reply = await page_json_request(`/api/me/work-notify?scope=${tab}`, "PATCH", change);
    savingNow.current = false;
    setSaving(false);
    if (mine !== round.current) return;
    if (reply.ok) {
      setPrefs(prefsOf(reply.data));
    } else {
      setPrefs(before);
      setSaveError(replyError(reply, texts.saveFailed));
    }
  };

  const locked = inert || saving;
  const options = channelOptions(prefs, viewer, texts);

  return (
    <div className="mx-auto max-w-2xl space-y-4 p-6">
      <div role="tablist" className="inline-flex rounded-lg bg-slate-100 p-1">
        {(["personal", "team"] as const).map((scope) => (
          <button
            key={scope}
            type="button"
            role="tab"
            aria-selected={tab === scope}
            className={`rounded-md px-4 py-1.5 text-sm ${tab === scope ? "bg-white font-medium text-slate-900 shadow-sm" : "text-slate-600"}`}
            onClick={() => scope !== tab && setTab(scope)}
          >
            {texts[scope]}
          </button>
        ))}
      </div>
      <p className="text-sm text-slate-500">{tab === "team" ? texts.teamHint : texts.personalHint}</p>

      {load.state === "failed" && (
        <div
          role="alert"
          className="flex items-center justify-between rounded-md bg-red-50 px-3 py-2 text-sm text-red-700"
        >
          <span>{load.error}</span>
          <button
            type="button"
            className="rounded border border-red-200 px-2 py-0.5"
            onClick={() => void loadScope(tab, false)}
          >
            {retryText}
          </button>
        </div>
      )}
      {saveError !== null && (
        <p role="alert" className="rounded-md bg-red-50 px-3 py-2 text-sm text-red-700">
          {saveError}
        </p>
      )}

      <div
        inert={inert}
        aria-busy={load.state === "loading" || saving}
        className={`space-y-4 ${inert ? "pointer-events-none opacity-50" : ""}`}
      >
        <Section id="notify-time" icon={<Clock size={16} />} title={texts.timeTitle}>
          <p className="mb-2 text-xs text-slate-500">{texts.timeHint(prefs.timeZone)}</p>
          <div className="flex items-center gap-2">
            <select
              aria-label={texts.timeTitle}
              className="rounded-md border border-slate-300 px-2 py-1 text-sm"
              value={prefs.remindHour}
              disabled={locked}
              onChange={(event) => void save({ remindHour: Number(event.target.value) })}
            >
              {hours.map((hour) => (
                <option key={hour} value={hour}>
                  {texts.hour(hour)}
                </option>
              ))}
            </select>
            {saving && <LoaderCircle size={16} className="animate-spin text-slate-400" aria-hidden />}
          </div>
          {replanRunning ? (
            <p role="status" className="mt-2 flex items-center gap-1 text-xs text-slate-500">
              <LoaderCircle size={12} className="animate-spin" aria-hidden />
              {texts.replanRunning}
            </p>
          ) : (
            !inert &&
            prefs.replan.finishedAt !== null && (
              <p role="status" className="mt-2 text-xs text-slate-500">
                {texts.replanDone(localeDateTime(prefs.replan.finishedAt, language))}
              </p>
            )
          )}
        </Section>

        <Section id="notify-in-app" icon={<Bell size={16} />} title={texts.inAppTitle}>
          <label className="flex items-center gap-3 text-sm text-slate-700">
            <button
              type="button"
              role="switch"
              aria-checked={prefs.inApp}
              aria-label={texts.inAppTitle}
              disabled={locked}
              className={`relative h-5 w-9 rounded-full transition ${prefs.inApp ? "bg-blue-600" : "bg-slate-300"}`}
              onClick={() => void save({ inApp: !prefs.inApp })}
            >
              <span
                className={`absolute top-0.5 h-4 w-4 rounded-full bg-white transition ${prefs.inApp ? "left-[18px]" : "left-0.5"}`}
              />
            </button>
            {prefs.inApp ? texts.inAppOn : texts.inAppOff}
          </label>
        </Section>

        <Section id="notify-channel" icon={<Send size={16} />} title={texts.channelTitle}>
          {canManageTeam && (
            <Link
              to="/integrations?tab=messaging"
              className="mb-2 inline-flex items-center gap-1 text-xs text-blue-600 hover:underline"
            >
              {texts.manageIntegrations}
              <ExternalLink size={12} />
            </Link>
          )}
          <div role="radiogroup" aria-labelledby="notify-channel" className="space-y-1">
            {options.map((option) => {
              const labelId = `notify-via-${option.value}`;
              const noteId = `${labelId}-note`;
              const chosen = prefs.notifyVia === option.value;
              return (
                <label
                  key={option.value}
                  className={`flex items-start gap-3 rounded-md px-3 py-2 ${chosen ? "bg-blue-50" : ""} ${option.available ? "cursor-pointer" : "cursor-not-allowed text-slate-400"}`}
                >
                  <input
                    type="radio"
                    name="notifyVia"
                    className="mt-1"
                    value={option.value}
                    checked={chosen}
                    disabled={locked || !option.available}
                    aria-labelledby={labelId}
                    aria-describedby={noteId}
                    onChange={() => {
                      if (option.available && option.value !== "lark" && option.value !== "slack")
                        void save({ notifyVia: option.value });
                    }}
                  />
                  <span>
                    <span id={labelId} className="block text-sm font-medium">
                      {option.label}
                    </span>
                    <span id={noteId} className="block text-xs text-slate-500">
                      {option.note}
                    </span>
                  </span>
                </label>
              );
            })}
          </div>
        </Section>
      </div>
    </div>
  );
}
