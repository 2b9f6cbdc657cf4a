import { Plus } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { shellCanActInSpace, shellSpaceKind, useShellData } from "../../../frame/shellData";
import { showToast } from "../../../frame/toasts";
import { useTexts } from "../../../i18n/LanguageProvider";
import { toggleScene } from "./actions";
import { loadScenes, sceneRequests } from "./requests";
import { SceneCard } from "./SceneCard";
import { type EditorMode, SceneEditor } from "./SceneEditor";
import { type SceneEntry, sceneEntry } from "./sceneLogic";

const noticeMs = 4000;

// The custom plug-ins of the apps page: their cards, the create button and the editor drawer.
export function useSceneList(): [SceneEntry[], (update: (list: SceneEntry[]) => SceneEntry[]) => void] {
  const shell = useShellData();
  const spaceKind = shellSpaceKind(shell);
  const [scenes, setScenes] = useState<SceneEntry[]>([]);
  useEffect(() => {
    let live = true;
    void loadScenes().then((items) => {
      if (live) setScenes(items.map(sceneEntry));
    });
    return () => {
      live = false;
    };
  }, [spaceKind]);
  return [scenes, setScenes];
}

export function SceneCards({ scenes, setScenes }: { scenes: SceneEntry[]; setScenes: (update: (list: SceneEntry[]) => SceneEntry[]) => void }) {
  const t = useTexts().apps.userScenes;
  const shell = useShellData();
  const [editor, setEditor] = useState<{ key: string; mode: EditorMode } | null>(null);
  const [switching, setSwitching] = useState<string | null>(null);
  const [switchErrors, setSwitchErrors] = useState<Record<string, string>>({});

  const replace = useCallback(
    (entry: SceneEntry) =>
      setScenes((list) => (list.some((s) => s.id === entry.id) ? list.map((s) => (s.id === entry.id ? entry : s)) : [entry, ...list])),
    [setScenes],
  );

  async function toggle(entry: SceneEntry) {
    if (switching !== null) return;
    setSwitching(entry.id);
    setSwitchErrors((e) => ({ ...e, [entry.id]: "" }));
    replace({ ...entry, enabled: !entry.enabled });
    const outcome = await toggleScene(entry, t);
    setSwitching(null);
    if (outcome.kind === "changed") {
      replace(outcome.entry);
      if (outcome.backfill !== null) showToast(t.enabledBackfill(outcome.backfill), "success", { lifetimeMs: noticeMs });
    } else if (outcome.kind === "failed") {
      replace(outcome.stored ?? entry);
      setSwitchErrors((e) => ({ ...e, [entry.id]: outcome.error }));
    }
  }

  async function open(entry: SceneEntry) {
    setEditor({ key: entry.id, mode: { kind: "loading" } });
    const reply = await sceneRequests.read(entry.id, t.loadFailed);
    setEditor((current) => {
      if (current === null || current.key !== entry.id) return current;
      if (!reply.ok) return { key: entry.id, mode: { kind: "failed", error: reply.error } };
      return { key: entry.id, mode: { kind: "scene", entry: sceneEntry(reply.data.item as Record<string, unknown>), notice: "" } };
    });
  }

  return (
    <>
      {shellCanActInSpace(shell) && (
        <button
          type="button"
          onClick={() => setEditor({ key: "create", mode: { kind: "create" } })}
          className="flex min-h-32 flex-col items-center justify-center gap-1 rounded-xl border border-dashed border-slate-300 bg-white p-4 text-sm text-slate-600 hover:bg-slate-50"
        >
          <Plus className="size-5" />
          {t.create}
        </button>
      )}
      {scenes.map((entry) => (
        <SceneCard
          key={entry.id}
          entry={entry}
          switching={switching === entry.id}
          switchError={switchErrors[entry.id] ?? ""}
          onToggle={() => void toggle(entry)}
          onOpen={() => void open(entry)}
          onChanged={replace}
          onDeleted={() => setScenes((list) => list.filter((s) => s.id !== entry.id))}
        />
      ))}
      {editor !== null && (
        <SceneEditor
          key={`${editor.key}:${editor.mode.kind}:${editor.mode.kind === "scene" ? editor.mode.entry.id + editor.mode.notice : ""}`}
          mode={editor.mode}
          onClose={() => setEditor(null)}
          onChanged={(entry, notice) => {
            replace(entry);
            // An answer that comes after the drawer was closed (or another scene opened) changes
            // the card only: it must not open the drawer again.
            const openedAs = editor.key;
            setEditor((current) =>
              current?.key === openedAs ? { key: entry.id, mode: { kind: "scene", entry, notice } } : current,
            );
            if (notice !== "") showToast(notice, "success", { lifetimeMs: noticeMs });
          }}
          onSwitched={replace}
          onDeleted={(id) => {
            setScenes((list) => list.filter((s) => s.id !== id));
            setEditor((current) => (current?.key === id ? null : current));
          }}
        />
      )}
    </>
  );
}
