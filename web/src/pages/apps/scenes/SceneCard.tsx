import { useState } from "react";
import { AppSwitch } from "../AppSwitch";
import { useTexts } from "../../../i18n/LanguageProvider";
import { type ActionOutcome, deleteScene, followScene, publishScene, takeDownScene } from "./actions";
import { ScenePublishDialog } from "./ScenePublishDialog";
import { SceneIcon } from "./SceneIcon";
import { featureChips, type SceneEntry } from "./sceneLogic";

const button = "rounded-lg border border-slate-300 px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50";

// One custom plug-in on the apps page: what it is, whether it runs, and its actions.
export function SceneCard({
  entry,
  switching,
  switchError,
  onToggle,
  onOpen,
  onChanged,
  onDeleted,
}: {
  entry: SceneEntry;
  switching: boolean;
  switchError: string;
  onToggle: () => void;
  onOpen: () => void;
  onChanged: (entry: SceneEntry) => void;
  onDeleted: () => void;
}) {
  const t = useTexts().apps.userScenes;
  const [running, setRunning] = useState(false);
  const [error, setError] = useState("");
  const [publishing, setPublishing] = useState(false);
  const origin = entry.origin === "mine" ? t.originMine : entry.origin === "colleague" ? t.originColleague : t.originCommunity;

  async function run(action: () => Promise<ActionOutcome>) {
    if (running) return;
    setRunning(true);
    setError("");
    const outcome = await action();
    setRunning(false);
    if (outcome.kind === "changed") onChanged(outcome.entry);
    else if (outcome.kind === "deleted") onDeleted();
    else if (outcome.kind === "failed") setError(outcome.error);
  }

  return (
    <article className="flex flex-col gap-2 rounded-xl border border-slate-200 bg-white p-4" aria-label={entry.name}>
      <div className="flex items-start gap-3">
        <span className="rounded-lg bg-slate-100 p-2 text-slate-700">
          <SceneIcon name={entry.icon} />
        </span>
        <div className="min-w-0 flex-1">
          <h3 className="truncate text-sm font-semibold text-slate-900">{entry.name}</h3>
          <div className="mt-0.5 flex gap-1 text-xs">
            <span className="rounded bg-slate-100 px-1.5 text-slate-600">{origin}</span>
            <span className={entry.enabled ? "rounded bg-emerald-50 px-1.5 text-emerald-700" : "rounded bg-slate-50 px-1.5 text-slate-500"}>
              {entry.enabled ? t.status.enabled : t.status.available}
            </span>
          </div>
        </div>
        <AppSwitch label={entry.enabled ? t.disable : t.enable} checked={entry.enabled} disabled={switching} onChange={() => onToggle()} />
      </div>
      {entry.description !== "" && <p className="line-clamp-2 text-xs text-slate-600">{entry.description}</p>}
      <div className="flex flex-wrap gap-1">
        {featureChips(entry).map((chip) => (
          <span key={chip} className="rounded-full bg-sky-50 px-2 py-0.5 text-xs text-sky-700">
            {t[chip]}
          </span>
        ))}
      </div>
      {entry.hasUpdate && <p className="text-xs text-amber-700">{t.hasUpdate}</p>}
      <div className="flex flex-wrap gap-1">
        {entry.canEdit && (
          <button type="button" className={button} disabled={running} onClick={() => setPublishing(true)}>
            {entry.status === "public" ? t.publishCommunityAgain : t.publishCommunity}
          </button>
        )}
        {entry.canEdit && entry.status === "public" && (
          <button type="button" className={button} disabled={running} onClick={() => void run(() => takeDownScene(entry, t))}>
            {t.takeDown}
          </button>
        )}
        {entry.canEdit && entry.publicVersionId === null && (
          <button type="button" className={button} disabled={running} onClick={() => void run(() => deleteScene(entry, t))}>
            {t.delete}
          </button>
        )}
        {entry.hasUpdate && (
          <button type="button" className={button} disabled={running} onClick={() => void run(() => followScene(entry, t))}>
            {t.followLatest}
          </button>
        )}
        <button type="button" className={button} disabled={running || switching} onClick={onToggle}>
          {entry.enabled ? t.disable : t.enable}
        </button>
        <button type="button" className={button} onClick={onOpen}>
          {entry.canEdit ? t.edit : t.view}
        </button>
      </div>
      {(error !== "" || switchError !== "") && (
        <p role="alert" className="text-xs text-red-600">
          {error !== "" ? error : switchError}
        </p>
      )}
      {publishing && (
        <ScenePublishDialog
          sceneId={entry.id}
          name={entry.name}
          busy={running}
          onClose={() => setPublishing(false)}
          onConfirm={() => {
            setPublishing(false);
            void run(() => publishScene(entry, t));
          }}
        />
      )}
    </article>
  );
}
