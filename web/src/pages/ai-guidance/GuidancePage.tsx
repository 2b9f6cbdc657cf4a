import { Plus } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { Banner } from "../../frame/Banner";
import { requestConfirm } from "../../frame/confirm";
import { useTexts } from "../../i18n/LanguageProvider";
import { RuleDialog, type RuleDialogTarget } from "./RuleDialog";
import { TrialPanel } from "./trial/TrialPanel";
import {
  detailLine,
  emptyOverview,
  errorOf,
  type GuidanceOverview,
  guidanceRequest,
  readOverview,
  type RuleEntry,
  ruleEntries,
} from "./rules";

const changedEvent = "corvane:guidance-changed";

interface PageNotice {
  tone: "success" | "alert";
  text: string;
}

// The AI guidance page: the published and draft rules, the rule dialog, publishing, disabling and
// deleting, and judging older mail again with ticked published rules. Everyone of the space may
// open it; only callers the reply lets manage see the controls.
export function GuidancePage() {
  const texts = useTexts().guidance;
  const [overview, setOverview] = useState<GuidanceOverview | null>(null);
  const [loadError, setLoadError] = useState("");
  const [notice, setNotice] = useState<PageNotice | null>(null);
  // A notice is worded in the language it was shown in (a back end's text may be in it too):
  // switching the language takes it away rather than leave it in the other one.
  useEffect(() => setNotice(null), [texts]);
  const [ticked, setTicked] = useState<string[]>([]);
  const [dialog, setDialog] = useState<RuleDialogTarget | null>(null);
  const [busyKey, setBusyKey] = useState<string | null>(null);
  const [trialKey, setTrialKey] = useState<string | null>(null);
  // The trial panel is built anew when the draft changes under it: a revision the page has not
  // seen yet, unless it is the one the panel's own last run judged on (after another
  // administrator's save the panel's next run tries the new text, and the reload that follows
  // must not throw that run's results away).
  const [trialBuild, setTrialBuild] = useState<{ revision: number | null; generation: number }>({ revision: null, generation: 0 });

  const load = useCallback(async () => {
    const reply = await guidanceRequest(texts, "GET", "/api/ai-guidance");
    if (!reply.ok) {
      setLoadError(errorOf(reply, texts.loadFailed));
      setOverview((current) => current ?? emptyOverview());
      return;
    }
    setLoadError("");
    setOverview(readOverview(reply.data));
  }, [texts]);

  useEffect(() => {
    const timer = setTimeout(() => void load(), 0);
    const onChanged = () => void load();
    window.addEventListener(changedEvent, onChanged);
    return () => {
      clearTimeout(timer);
      window.removeEventListener(changedEvent, onChanged);
    };
  }, [load]);

  const draftRevision = overview?.draft?.revision ?? null;
  useEffect(() => {
    setTrialBuild((built) => (built.revision === draftRevision ? built : { revision: draftRevision, generation: built.generation + 1 }));
  }, [draftRevision]);

  const act = async (body: Record<string, unknown>, done: string, failed: string) => {
    const reply = await guidanceRequest(texts, "POST", "/api/ai-guidance/items", body);
    if (!reply.ok) {
      setNotice({ tone: "alert", text: errorOf(reply, failed) });
      return false;
    }
    setNotice({ tone: "success", text: done });
    void load();
    return true;
  };

  const publish = async (entry: RuleEntry) => {
    setBusyKey(entry.key);
    await act({ action: "publish", key: entry.key }, texts.publishedNotice, texts.publishFailed);
    setBusyKey(null);
  };

  const disable = async (entry: RuleEntry) => {
    const yes = await requestConfirm({
      action: texts.disableSwitch,
      title: texts.disableTitle,
      message: texts.disableMessage,
      danger: true,
    });
    if (!yes) return;
    setTicked((keys) => keys.filter((key) => key !== entry.key));
    await act({ action: "disable", key: entry.key }, texts.disabled, texts.disableFailed);
  };

  const remove = async (entry: RuleEntry) => {
    const yes = await requestConfirm({
      action: texts.remove,
      title: texts.deleteTitle,
      message: texts.deleteMessage,
      danger: true,
    });
    if (!yes) return;
    await act({ action: "delete", key: entry.key }, texts.deleted, texts.deleteFailed);
  };

  const rescreen = async (publishedKeys: Set<string>) => {
    const keys = ticked.filter((key) => publishedKeys.has(key));
    const counted = guidanceRequest(texts, "GET", "/api/ai-guidance/rescreen?includeCurrent=1");
    let dismissed = false;
    void requestConfirm({
      action: texts.rescreenConfirm,
      title: texts.rescreenTitle,
      message: texts.counting,
      busy: true,
    }).then((yes) => {
      if (!yes) dismissed = true;
    });
    const reply = await counted;
    if (dismissed) return;
    let count = 0;
    let total = 0;
    if (reply.ok) {
      count = typeof reply.data.count === "number" ? reply.data.count : 0;
      total = typeof reply.data.total === "number" ? reply.data.total : 0;
    } else {
      setNotice({ tone: "alert", text: errorOf(reply, texts.countFailed) });
    }
    const yes = await requestConfirm({
      action: texts.rescreenConfirm,
      title: texts.rescreenTitle,
      message: texts.rescreenText(keys.length, count, total),
    });
    if (!yes) return;
    const started = await guidanceRequest(texts, "POST", "/api/ai-guidance/rescreen", { confirm: true, keys });
    if (!started.ok) {
      setNotice({ tone: "alert", text: errorOf(started, texts.startFailed) });
      return;
    }
    const queued = typeof started.data.queued === "number" ? started.data.queued : 0;
    const message = typeof started.data.message === "string" && started.data.message !== "" ? started.data.message : "";
    setNotice({ tone: "success", text: queued > 0 ? texts.queued(queued) : message || texts.nothingToDo });
    setTicked([]);
  };

  const shown = overview ?? null;
  const entries = shown === null ? [] : ruleEntries(shown);
  const publishedKeys = new Set(entries.filter((e) => e.status === "published").map((e) => e.key));
  const manage = shown?.canManage === true;

  return (
    <div className="flex h-full flex-col overflow-auto">
      {/* The notice's place at the top is kept while there is none, so showing or dismissing it
          moves nothing under the pointer; a longer text lies over the page below. */}
      <div className="relative h-9 shrink-0">
        {notice !== null && (
          <div className="absolute inset-x-0 top-0 z-10">
            <Banner
              text={notice.text}
              tone={notice.tone}
              dismissLabel={texts.dismiss}
              onDismiss={() => setNotice(null)}
            />
          </div>
        )}
      </div>
      <div className="mx-auto w-full max-w-4xl space-y-4 px-6 pb-6">
        <div className="flex items-center justify-between gap-4">
          <h1 className="text-lg font-semibold text-slate-900">{texts.title}</h1>
          {manage && (
            <button
              type="button"
              className="inline-flex items-center gap-1 rounded-lg bg-slate-900 px-3 py-1.5 text-sm text-white"
              onClick={() => setDialog({ entry: null })}
            >
              <Plus size={16} aria-hidden="true" />
              {texts.add}
            </button>
          )}
        </div>
        <p className="text-sm text-slate-600">{texts.intro}</p>
        {loadError !== "" && (
          <div role="alert" className="rounded-lg bg-rose-50 px-3 py-2 text-sm text-rose-700">
            {loadError}{" "}
            <button type="button" className="underline" onClick={() => void load()}>
              {texts.retry}
            </button>
          </div>
        )}
        {shown === null ? (
          <div aria-busy="true" className="space-y-2">
            {[0, 1, 2].map((n) => (
              <div key={n} className="h-10 animate-pulse rounded-lg bg-slate-100" />
            ))}
            <p className="text-sm text-slate-500">{texts.loading}</p>
          </div>
        ) : entries.length === 0 ? (
          <p className="text-sm text-slate-500">{texts.empty}</p>
        ) : (
          <table className="w-full text-left text-sm">
            <thead className="text-xs text-slate-500">
              <tr>
                {manage && <th className="w-8" />}
                {/* The rule takes what is left; the other columns keep one width whatever the rows
                    hold, so a switch flipped on the last draft stays under the pointer when the
                    list comes back with only published rules (and fewer buttons). */}
                <th className="py-2">{texts.columns.rule}</th>
                <th className="w-24 whitespace-nowrap">{texts.columns.status}</th>
                {manage && <th className="w-20 whitespace-nowrap">{texts.columns.enabled}</th>}
                {manage && <th className="w-44 whitespace-nowrap">{texts.columns.actions}</th>}
              </tr>
            </thead>
            <tbody>
              {entries.map((entry) => {
                const published = entry.status === "published";
                return (
                  <tr key={entry.key} className="border-t border-slate-100 align-top" data-rule-status={entry.status}>
                    {manage && (
                      <td className="py-2">
                        {published && (
                          <input
                            type="checkbox"
                            aria-label={texts.tick}
                            checked={ticked.includes(entry.key)}
                            onChange={(event) =>
                              setTicked((keys) =>
                                event.target.checked ? [...keys, entry.key] : keys.filter((key) => key !== entry.key),
                              )
                            }
                          />
                        )}
                      </td>
                    )}
                    <td className="py-2">
                      <div className="text-slate-900">{entry.example.expected.note || texts.noNote}</div>
                      <div className="text-xs text-slate-500">{detailLine(entry.example, texts, shown)}</div>
                    </td>
                    <td className="py-2">
                      <span
                        className={`rounded-full px-2 py-0.5 text-xs ${
                          published ? "bg-emerald-50 text-emerald-700" : "bg-amber-50 text-amber-800"
                        }`}
                      >
                        {published ? texts.published : texts.draft}
                      </span>
                    </td>
                    {manage && (
                      <td className="py-2">
                        <button
                          type="button"
                          role="switch"
                          aria-checked={published}
                          aria-busy={busyKey === entry.key}
                          disabled={busyKey === entry.key}
                          aria-label={published ? texts.disableSwitch : texts.publishSwitch}
                          className={`h-5 w-9 rounded-full ${published ? "bg-emerald-500" : "bg-slate-300"}`}
                          onClick={() => void (published ? disable(entry) : publish(entry))}
                        />
                      </td>
                    )}
                    {manage && (
                      <td className="space-x-2 py-2 text-xs">
                        <button type="button" className="text-slate-700 underline" onClick={() => setDialog({ entry })}>
                          {texts.edit}
                        </button>
                        {!published && (
                          <button type="button" className="text-slate-700 underline" onClick={() => setTrialKey(entry.key)}>
                            {texts.preview}
                          </button>
                        )}
                        {!published && (
                          <button type="button" className="text-rose-700 underline" onClick={() => void remove(entry)}>
                            {texts.remove}
                          </button>
                        )}
                      </td>
                    )}
                  </tr>
                );
              })}
            </tbody>
          </table>
        )}
        {manage && (
          <div className="flex items-center justify-between gap-4 border-t border-slate-100 pt-3">
            <p className="text-xs text-slate-500">{texts.rescreenHelp(shown?.rescreenLimit ?? 0)}</p>
            {/* Its words on one line: the long help beside it must not squeeze the button. */}
            <button
              type="button"
              className="shrink-0 whitespace-nowrap rounded-lg border border-slate-300 px-3 py-1.5 text-sm disabled:opacity-50"
              disabled={publishedKeys.size === 0 || !ticked.some((key) => publishedKeys.has(key))}
              onClick={() => void rescreen(publishedKeys)}
            >
              {texts.rescreenButton}
            </button>
          </div>
        )}
      </div>
      {manage && trialKey !== null && shown !== null && (
        <TrialPanel
          // A new panel whenever the item, the draft or (see above) its revision changes.
          key={`${trialKey}\u0002${shown.draft?.id ?? ""}\u0002${trialBuild.generation}`}
          overview={shown}
          itemKey={trialKey}
          onClose={() => setTrialKey(null)}
          reload={load}
          onPublished={(message) => setNotice({ tone: "success", text: message })}
          onTested={(revision) => setTrialBuild((built) => ({ ...built, revision }))}
        />
      )}
      {manage && dialog !== null && shown !== null && (
        <RuleDialog
          target={dialog}
          published={dialog.entry !== null && publishedKeys.has(dialog.entry.key)}
          overview={shown}
          onClose={() => setDialog(null)}
          onSaved={(key, message) => {
            setDialog(null);
            if (key !== null) setTicked((keys) => keys.filter((k) => k !== key));
            setNotice({ tone: "success", text: message });
            void load();
          }}
        />
      )}
    </div>
  );
}
