import { useEffect, useState } from "react";
import { useTexts } from "../../../i18n/LanguageProvider";
import { trimWhiteSpace } from "../../../text";
import { sceneRequests } from "./requests";
import { SceneOverlay } from "./SceneOverlay";
import { textList } from "./sceneLogic";

type Summary = Record<string, unknown>;
type Loaded =
  | { state: "loading" }
  | { state: "failed"; error: string }
  | { state: "ready"; summary: Summary; republish: boolean; teamScene: boolean };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown) => (typeof value === "string" ? value : "");

// The rows of what will be published: each line trimmed, empty lines and empty parts dropped.
function summaryRows(
  summary: Summary,
  t: ReturnType<typeof useTexts>["apps"]["userScenes"],
): Array<[string, string[]]> {
  const c = t.publishConfirm;
  const rows: Array<[string, string[]]> = [];
  const add = (title: string, lines: string[]) => {
    const kept = lines.map(trimWhiteSpace).filter((line) => line !== "");
    if (kept.length > 0) rows.push([title, kept]);
  };
  add(c.domains, [textList(summary.domains).join(t.listJoin)]);
  add(c.senderAddresses, textList(summary.senderAddresses));
  const senders = Array.isArray(summary.senders) ? summary.senders.filter(isObject) : [];
  add(
    c.senders,
    senders.map((s) => (text(s.name) === "" ? text(s.address) : `${text(s.name)} <${text(s.address)}>`)),
  );
  add(c.keywords, [textList(summary.keywords).join(t.listJoin)]);
  const fields = Array.isArray(summary.fields) ? summary.fields.filter(isObject) : [];
  add(
    c.fields,
    fields.map((f) => c.fieldLine(text(f.label) === "" ? text(f.name) : text(f.label), text(f.hint))),
  );
  add(c.titleTemplate, [text(summary.titleTemplate)]);
  add(c.nextStepTemplate, [text(summary.nextStepTemplate)]);
  add(c.doneLabel, [text(summary.doneLabel)]);
  const reminders = Array.isArray(summary.reminders) ? summary.reminders.filter(isObject) : [];
  add(
    c.reminders,
    reminders.map((r) => {
      const days = Array.isArray(r.daysBefore) ? r.daysBefore.map(String).join(t.listJoin) : "";
      const line = days === "" ? "" : c.remindersDays(days);
      return text(r.textTemplate) === "" ? line : `${line} ${c.remindersText}${t.colon}${text(r.textTemplate)}`;
    }),
  );
  return rows;
}

// Shown before a scene is published: what the community will see and what stays private.
export function ScenePublishDialog({
  sceneId,
  name,
  busy,
  onConfirm,
  onClose,
}: {
  sceneId: string;
  name: string;
  busy: boolean;
  onConfirm: () => void;
  onClose: () => void;
}) {
  const t = useTexts().apps.userScenes;
  const c = t.publishConfirm;
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });
  useEffect(() => {
    let live = true;
    void sceneRequests.publishPreview(sceneId, c.loadFailed).then((reply) => {
      if (!live) return;
      if (!reply.ok || !isObject(reply.data.summary)) {
        setLoaded({ state: "failed", error: reply.ok ? c.loadFailed : reply.error });
        return;
      }
      setLoaded({
        state: "ready",
        summary: reply.data.summary,
        republish: reply.data.republish === true,
        teamScene: reply.data.teamScene === true,
      });
    });
    return () => {
      live = false;
    };
  }, [sceneId, c.loadFailed]);
  const republish = loaded.state === "ready" && loaded.republish;
  const title = republish ? c.titleAgain(name) : c.title;
  const rows = loaded.state === "ready" ? summaryRows(loaded.summary, t) : [];
  return (
    <SceneOverlay kind="dialog" title={title} closeLabel={t.close} onClose={onClose}>
      {loaded.state === "loading" && <p className="mt-3 text-sm text-slate-500">{c.loading}</p>}
      {loaded.state === "failed" && (
        <p role="alert" className="mt-3 text-sm text-red-600">
          {loaded.error}
        </p>
      )}
      {loaded.state === "ready" && (
        <div className="mt-3 space-y-3 text-sm text-slate-700">
          <p>{republish ? c.effectAgain : c.effect}</p>
          {loaded.teamScene && <p className="text-amber-700">{c.teamNotice}</p>}
          <section>
            <h3 className="font-medium text-slate-900">{c.publicTitle}</h3>
            {rows.length === 0 ? (
              <p className="text-slate-500">{c.none}</p>
            ) : (
              <dl className="mt-1 space-y-1">
                {rows.map(([label, lines]) => (
                  <div key={label}>
                    <dt className="text-xs text-slate-500">{label}</dt>
                    {lines.map((line, i) => (
                      <dd key={i} className="break-all">
                        {line}
                      </dd>
                    ))}
                  </div>
                ))}
              </dl>
            )}
          </section>
          <section>
            <h3 className="font-medium text-slate-900">{c.notPublicTitle}</h3>
            <p>{c.notPublic}</p>
          </section>
          <p className="text-xs text-slate-500">{c.takeDownNote}</p>
        </div>
      )}
      <div className="mt-5 flex justify-end gap-2">
        <button
          type="button"
          onClick={onClose}
          className="rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50"
        >
          {c.cancel}
        </button>
        <button
          type="button"
          disabled={loaded.state !== "ready" || busy}
          onClick={onConfirm}
          className="rounded-lg bg-slate-900 px-3 py-1.5 text-sm text-white disabled:opacity-50"
        >
          {republish ? c.confirmAgain : c.confirm}
        </button>
      </div>
    </SceneOverlay>
  );
}
