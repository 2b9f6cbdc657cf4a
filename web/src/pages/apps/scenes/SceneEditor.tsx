import { useEffect, useRef, useState } from "react";
import { useTexts } from "../../../i18n/LanguageProvider";
import { trimWhiteSpace } from "../../../text";
import { type ActionOutcome, deleteScene, followScene, publishScene, takeDownScene, toggleScene } from "./actions";
import { sceneRequests } from "./requests";
import { ScenePromptAssistant } from "./ScenePromptAssistant";
import { ScenePublishDialog } from "./ScenePublishDialog";
import { SceneIcon } from "./SceneIcon";
import { SceneOverlay } from "./SceneOverlay";
import {
  checkSample,
  type Definition,
  firstSamplesChoice,
  isWholeAddress,
  parseSenders,
  type Sample,
  sampleOf,
  type SceneEntry,
  sceneEntry,
  sceneIcons,
  senderLine,
  senderTextOf,
  textList,
  uncheckSample,
  withSearchedAddress,
} from "./sceneLogic";

export type EditorMode =
  | { kind: "create" }
  | { kind: "loading" }
  | { kind: "failed"; error: string }
  | { kind: "scene"; entry: SceneEntry; notice: string };

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

const footerButton =
  "rounded-lg border border-slate-300 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50 disabled:opacity-50";

// The drawer that creates, edits or shows one scene. It is made anew for every mode and scene,
// so nothing typed for one scene shows up in another.
export function SceneEditor({
  mode,
  onClose,
  onChanged,
  onSwitched,
  onDeleted,
}: {
  mode: EditorMode;
  onClose: () => void;
  onChanged: (entry: SceneEntry, notice: string) => void;
  /** The scene was switched on or off here: its card follows at once, the drawer stays as it is. */
  onSwitched?: (entry: SceneEntry) => void;
  onDeleted: (id: string) => void;
}) {
  const t = useTexts().apps.userScenes;
  const title =
    mode.kind === "create" ? t.createTitle : mode.kind === "scene" && !mode.entry.canEdit ? t.view : t.editTitle;
  return (
    <SceneOverlay kind="drawer" title={title} closeLabel={t.close} onClose={onClose}>
      {mode.kind === "loading" && <p className="p-5 text-sm text-slate-500">{t.loading}</p>}
      {mode.kind === "failed" && (
        <p role="alert" className="p-5 text-sm text-red-600">
          {mode.error}
        </p>
      )}
      {(mode.kind === "create" || mode.kind === "scene") && (
        <EditorBody
          entry={mode.kind === "scene" ? mode.entry : null}
          initialNotice={mode.kind === "scene" ? mode.notice : ""}
          onChanged={onChanged}
          onSwitched={onSwitched}
          onDeleted={onDeleted}
        />
      )}
    </SceneOverlay>
  );
}

function EditorBody({
  entry,
  initialNotice,
  onChanged,
  onSwitched,
  onDeleted,
}: {
  entry: SceneEntry | null;
  initialNotice: string;
  onChanged: (entry: SceneEntry, notice: string) => void;
  onSwitched?: (entry: SceneEntry) => void;
  onDeleted: (id: string) => void;
}) {
  const t = useTexts().apps.userScenes;
  const creating = entry === null;
  const editable = creating || entry.canEdit;
  const [name, setName] = useState(entry?.name ?? "");
  const [purpose, setPurpose] = useState(entry === null ? "" : entry.description !== "" ? entry.description : entry.prompt);
  const [icon, setIcon] = useState(entry?.icon ?? "Tags");
  const [definition, setDefinition] = useState<Definition>(() => ({ ...(entry?.definition ?? {}), doneLabel: t.doneDefault }));
  const [senderText, setSenderText] = useState(() => {
    if (entry === null) return "";
    const addresses = textList(entry.definition.senderAddresses);
    return senderTextOf(addresses.length > 0 ? addresses : textList(entry.definition.domains));
  });
  const [checked, setChecked] = useState<string[]>([]);
  const [search, setSearch] = useState("");
  const [items, setItems] = useState<Sample[]>([]);
  const [days, setDays] = useState(30);
  const [running, setRunning] = useState<string | null>(null);
  const [notice, setNotice] = useState(initialNotice);
  const [error, setError] = useState("");
  const [previewCount, setPreviewCount] = useState<number | null>(null);
  const [savedDropped, setSavedDropped] = useState<string[]>([]);
  const [enabled, setEnabled] = useState(entry?.enabled ?? false);
  const [publishing, setPublishing] = useState(false);
  const known = useRef(new Map<string, Sample>());
  const latest = useRef(0);
  const firstPending = useRef(entry !== null);

  // Samples: at once on opening and when the search is cleared, 300 ms after typing otherwise.
  useEffect(() => {
    const query = trimWhiteSpace(search);
    const ask = () => {
      const ticket = ++latest.current;
      const params = new URLSearchParams();
      if (query !== "") params.set("q", query);
      const samplesIds = textList(definition.sampleEmailIds);
      if (firstPending.current && samplesIds.length > 0) params.set("ids", samplesIds.join(","));
      const encoded = params.toString();
      void sceneRequests.samples(encoded === "" ? "" : `?${encoded}`, t.loadFailed).then((reply) => {
        if (ticket !== latest.current || !reply.ok) return;
        const got = Array.isArray(reply.data.items) ? reply.data.items.filter(isObject).map(sampleOf) : [];
        const picked = Array.isArray(reply.data.picked) ? reply.data.picked.filter(isObject).map(sampleOf) : [];
        for (const sample of [...got, ...picked]) known.current.set(sample.id, sample);
        if (typeof reply.data.days === "number") setDays(reply.data.days);
        setItems(got);
        if (firstPending.current) {
          firstPending.current = false;
          const first = firstSamplesChoice(definition, got, picked);
          setChecked(first.checked);
          setSenderText(first.senderText);
        }
        if (query !== "" && isWholeAddress(query)) setSenderText((current) => withSearchedAddress(current, query));
      });
    };
    if (query === "") {
      ask();
      return;
    }
    const timer = window.setTimeout(ask, 300);
    return () => window.clearTimeout(timer);
    // The definition only matters for the first reply; later changes do not ask again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [search]);

  const parsed = parseSenders(senderText);
  const dropped = [...new Set([...parsed.dropped, ...savedDropped])];
  const trimmedName = trimWhiteSpace(name);
  const blocker = creating
    ? [...trimmedName].length < 2
      ? t.needName
      : parsed.domains.length === 0
        ? t.needSender
        : ""
    : "";

  const query = trimWhiteSpace(search);
  const shownSamples =
    query !== ""
      ? items
      : [
          ...checked
            .filter((id) => !items.some((s) => s.id === id))
            .map((id) => known.current.get(id))
            .filter((s): s is Sample => s !== undefined),
          ...items,
        ];
  const emptyText = query === "" ? t.samplesEmpty : isWholeAddress(query) ? t.samplesNoneEmail : t.samplesNone;

  function toggle(sample: Sample) {
    const state = { checked, senderText };
    const next = checked.includes(sample.id) ? uncheckSample(state, sample, known.current) : checkSample(state, sample);
    setChecked(next.checked);
    setSenderText(next.senderText);
  }

  async function run(label: string, action: () => Promise<void>) {
    if (running !== null) return;
    setRunning(label);
    setError("");
    try {
      await action();
    } finally {
      setRunning(null);
    }
  }

  const prompt = () => (trimWhiteSpace(purpose) !== "" ? trimWhiteSpace(purpose) : trimmedName);

  async function save() {
    if (creating) {
      const reply = await sceneRequests.create(
        { prompt: prompt(), name, description: purpose, icon, emailIds: checked, senderAddresses: parsed.pieces },
        t.saveFailed,
      );
      if (!reply.ok) return setError(reply.error);
      setSavedDropped(textList(reply.data.droppedPublic));
      onChanged(sceneEntry(reply.data.item as Record<string, unknown>), reply.data.aiPending === true ? t.savedRefining : t.saved);
      return;
    }
    if (checked.length > 0 || parsed.pieces.length > 0) {
      const redrafted = await sceneRequests.redraft(
        entry.id,
        { prompt: prompt(), emailIds: checked, senderAddresses: parsed.pieces },
        t.saveFailed,
      );
      if (!redrafted.ok) return setError(redrafted.error);
      setSavedDropped(textList(redrafted.data.droppedPublic));
      const item = redrafted.data.item as Record<string, unknown>;
      if (isObject(item.definition)) setDefinition({ ...(item.definition as Definition), doneLabel: t.doneDefault });
    }
    const updated = await sceneRequests.update(entry.id, { name, description: purpose, icon, prompt: prompt() }, t.saveFailed);
    if (!updated.ok) return setError(updated.error);
    onChanged(sceneEntry(updated.data.item as Record<string, unknown>), t.saved);
  }

  async function preview() {
    if (entry === null) return;
    const reply = await sceneRequests.preview(entry.id, { ...definition, doneLabel: t.doneDefault }, t.saveFailed);
    if (!reply.ok) return setError(reply.error);
    setPreviewCount(typeof reply.data.count === "number" ? reply.data.count : 0);
  }

  async function act(action: () => Promise<ActionOutcome>, done: (entry: SceneEntry) => string) {
    const outcome = await action();
    if (outcome.kind === "failed") {
      if (outcome.stored !== undefined) setEnabled(outcome.stored.enabled);
      setError(outcome.error);
    } else if (outcome.kind === "deleted" && entry !== null) {
      onDeleted(entry.id);
    } else if (outcome.kind === "changed") {
      onChanged(outcome.entry, done(outcome.entry));
    }
  }

  const current: SceneEntry | null = entry === null ? null : { ...entry, enabled };
  const busy = running !== null;

  return (
    <>
      <div className="flex-1 space-y-4 overflow-y-auto px-5 py-4 text-sm">
        {notice !== "" && (
          <p role="status" className="rounded-lg bg-emerald-50 px-3 py-2 text-emerald-800">
            {notice}
            <button type="button" className="ml-2 text-xs underline" onClick={() => setNotice("")}>
              {t.close}
            </button>
          </p>
        )}
        {entry?.hasUpdate === true && <p className="text-amber-700">{t.hasUpdate}</p>}
        <label className="block">
          <span className="text-slate-700">{t.promptLabel}</span>
          <input
            value={name}
            maxLength={40}
            disabled={!editable}
            placeholder={t.promptHint}
            onChange={(e) => setName(e.target.value)}
            className="mt-1 w-full rounded-lg border border-slate-300 px-3 py-1.5"
          />
        </label>
        {editable && (
          <ScenePromptAssistant
            purpose={purpose}
            setPurpose={setPurpose}
            creating={creating}
            senderText={senderText}
            setSenderText={setSenderText}
          />
        )}
        <label className="block">
          <span className="text-slate-700">{t.purposeLabel}</span>
          <span className="block text-xs text-slate-500">{t.purposeGuide}</span>
          <textarea
            value={purpose}
            maxLength={200}
            rows={6}
            disabled={!editable}
            placeholder={t.purposeHint}
            onChange={(e) => setPurpose(e.target.value)}
            className="mt-1 w-full rounded-lg border border-slate-300 px-3 py-1.5"
          />
        </label>
        <fieldset>
          <legend className="text-slate-700">{t.iconLabel}</legend>
          <div className="mt-1 flex flex-wrap gap-1">
            {sceneIcons.map((name) => (
              <button
                key={name}
                type="button"
                disabled={!editable}
                aria-pressed={icon === name}
                aria-label={t.iconNames[name]}
                title={t.iconNames[name]}
                onClick={() => setIcon(name)}
                className={`rounded-lg border p-1.5 ${icon === name ? "border-sky-600 bg-sky-50" : "border-slate-200"}`}
              >
                <SceneIcon name={name} className="size-4" />
              </button>
            ))}
          </div>
        </fieldset>
        <section>
          <h3 className="text-slate-700">{t.samplesLabel}</h3>
          <p className="text-xs text-slate-500">{t.samplesHint}</p>
          <input
            aria-label={t.searchSamples}
            placeholder={t.searchSamples}
            value={search}
            disabled={!editable}
            onChange={(e) => setSearch(e.target.value)}
            className="mt-1 w-full rounded-lg border border-slate-300 px-3 py-1.5"
          />
          <ul className="mt-1 max-h-60 divide-y divide-slate-100 overflow-y-auto rounded-lg border border-slate-200" aria-label={t.samplesLabel}>
            {shownSamples.length === 0 && <li className="px-3 py-2 text-xs text-slate-500">{emptyText}</li>}
            {shownSamples.map((sample) => (
              <li key={sample.id} className="px-3 py-1.5">
                <label className="flex items-start gap-2">
                  <input
                    type="checkbox"
                    checked={checked.includes(sample.id)}
                    disabled={!editable}
                    onChange={() => toggle(sample)}
                  />
                  <span className="min-w-0">
                    <span className="block truncate text-slate-800">{sample.subject === "" ? t.noSubject : sample.subject}</span>
                    <span className="block truncate text-xs text-slate-500">{senderLine(sample)}</span>
                    {sample.old && <span className="block text-xs text-amber-700">{t.sampleOld(days)}</span>}
                  </span>
                </label>
              </li>
            ))}
          </ul>
        </section>
        <label className="block">
          <span className="text-slate-700">{t.sendersLabel}</span>
          <span className="block text-xs text-slate-500">{t.sendersHint}</span>
          <textarea
            value={senderText}
            rows={3}
            disabled={!editable}
            placeholder={t.sendersPlaceholder}
            onChange={(e) => setSenderText(e.target.value)}
            className="mt-1 w-full rounded-lg border border-slate-300 px-3 py-1.5"
          />
        </label>
        {parsed.domains.length > 0 && <p className="text-xs text-slate-600">{t.senderDomains(parsed.domains.join(t.listJoin))}</p>}
        {dropped.length > 0 && <p className="text-xs text-amber-700">{t.droppedPublic}</p>}
      </div>
      <footer className="space-y-2 border-t border-slate-200 px-5 py-3">
        {(blocker !== "" || error !== "") && (
          <p role="alert" className={error !== "" ? "text-sm text-red-600" : "text-sm text-slate-500"}>
            {error !== "" ? error : blocker}
          </p>
        )}
        {/* In the footer, not below the fold of the form; on a line of its own above the buttons,
            so that the count coming in never wraps the buttons and moves them under the pointer. */}
        {current !== null && previewCount !== null && (
          <p role="status" className="text-right text-sm text-slate-700">
            {t.previewResult(previewCount)}
          </p>
        )}
        <div className="flex flex-wrap items-center justify-end gap-2">
          {current !== null && (
            <>
              <button type="button" className={footerButton} disabled={busy} onClick={() => void run("preview", preview)}>
                {t.preview}
              </button>
              <button
                type="button"
                className={footerButton}
                disabled={busy}
                onClick={() =>
                  void run("enable", async () => {
                    const outcome = await toggleScene(current, t);
                    if (outcome.kind === "changed") {
                      setEnabled(outcome.entry.enabled);
                      onSwitched?.(outcome.entry);
                      if (outcome.backfill !== null) setNotice(t.enabledBackfill(outcome.backfill));
                    } else if (outcome.kind === "failed") {
                      if (outcome.stored !== undefined) {
                        setEnabled(outcome.stored.enabled);
                        onSwitched?.(outcome.stored);
                      }
                      setError(outcome.error);
                    }
                  })
                }
              >
                {enabled ? t.disable : t.enable}
              </button>
              {current.hasUpdate && (
                <button type="button" className={footerButton} disabled={busy} onClick={() => void run("follow", () => act(() => followScene(current, t), () => t.saved))}>
                  {t.followLatest}
                </button>
              )}
              {current.canEdit && (
                <button type="button" className={footerButton} disabled={busy} onClick={() => setPublishing(true)}>
                  {current.status === "public" ? t.publishCommunityAgain : t.publishCommunity}
                </button>
              )}
              {current.canEdit && current.status === "public" && (
                <button type="button" className={footerButton} disabled={busy} onClick={() => void run("takeDown", () => act(() => takeDownScene(current, t), () => t.saved))}>
                  {t.takeDown}
                </button>
              )}
              {current.canEdit && current.publicVersionId === null && (
                <button type="button" className={footerButton} disabled={busy} onClick={() => void run("delete", () => act(() => deleteScene(current, t), () => ""))}>
                  {t.delete}
                </button>
              )}
            </>
          )}
          {editable && (
            <button
              type="button"
              disabled={busy || blocker !== ""}
              onClick={() => void run("save", save)}
              className="rounded-lg bg-slate-900 px-3 py-1.5 text-sm text-white disabled:opacity-50"
            >
              {t.save}
            </button>
          )}
        </div>
      </footer>
      {publishing && current !== null && (
        <ScenePublishDialog
          sceneId={current.id}
          name={current.name}
          busy={busy}
          onClose={() => setPublishing(false)}
          onConfirm={() => {
            setPublishing(false);
            const wasPublic = current.status === "public";
            void run("publish", () => act(() => publishScene(current, t), () => (wasPublic ? t.publishedAgain : t.published)));
          }}
        />
      )}
    </>
  );
}
