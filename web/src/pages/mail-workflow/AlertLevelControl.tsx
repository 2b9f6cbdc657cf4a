import { X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useTexts } from "../../i18n/LanguageProvider";
import {
  type AlertLevels,
  type LevelColor,
  type LevelKey,
  type NudgeWindow,
  clockText,
  defaultLevels,
  levelsShown,
  levelsStored,
  defaultNudge,
  firstUtf16Units,
  levelColors,
  levelKeys,
  minuteChoices,
  nameMaxUnits,
  normalizeLevels,
  normalizeNudge,
  zoneChoices,
} from "./alertLevels";

interface Loaded {
  levels: AlertLevels;
  nudge: NudgeWindow;
  canEdit: boolean;
  groupChannelConfigured: boolean;
}

const swatch: Record<LevelColor, string> = {
  rose: "bg-rose-500",
  orange: "bg-orange-500",
  amber: "bg-amber-500",
  sky: "bg-sky-500",
  emerald: "bg-emerald-500",
  violet: "bg-violet-500",
  slate: "bg-slate-500",
};

const badge: Record<LevelColor, string> = {
  rose: "bg-rose-100 text-rose-700",
  orange: "bg-orange-100 text-orange-700",
  amber: "bg-amber-100 text-amber-700",
  sky: "bg-sky-100 text-sky-700",
  emerald: "bg-emerald-100 text-emerald-700",
  violet: "bg-violet-100 text-violet-700",
  slate: "bg-slate-100 text-slate-700",
};

function errorOf(reply: unknown): string {
  const error = (reply as { error?: unknown } | null)?.error;
  return typeof error === "string" ? error : "";
}

// One time of day: a button showing "HH:MM" that opens a list of hours and minutes. Picking an
// hour keeps the minute; picking a minute closes the list.
function TimePicker({ label, value, onChange }: { label: string; value: number; onChange: (minute: number) => void }) {
  const texts = useTexts().alertLevels;
  const [open, setOpen] = useState(false);
  const shown = Math.min(Math.max(value, 0), 1439);
  const hour = Math.floor(shown / 60);
  const minute = shown % 60;
  const pad = (n: number) => String(n).padStart(2, "0");
  return (
    <div className="relative">
      <span className="mb-1 block text-xs text-slate-500">{label}</span>
      <button
        type="button"
        aria-label={`${label} ${clockText(value)}`}
        aria-expanded={open}
        onClick={() => setOpen((was) => !was)}
        className="w-24 rounded-md border border-slate-300 px-2 py-1 text-left font-mono text-sm"
      >
        {clockText(value)}
      </button>
      {open && (
        <div role="listbox" aria-label={label} className="absolute z-10 mt-1 flex gap-2 rounded-md border bg-white p-2 shadow">
          <div role="group" aria-label={texts.hour} className="flex max-h-48 flex-col overflow-y-auto">
            {Array.from({ length: 24 }, (_, h) => (
              <button
                type="button"
                key={h}
                role="option"
                aria-selected={h === hour}
                aria-label={`${label} ${texts.hour} ${pad(h)}`}
                onClick={() => onChange(h * 60 + minute)}
                className={`rounded px-2 text-sm ${h === hour ? "bg-slate-200" : ""}`}
              >
                {pad(h)}
              </button>
            ))}
          </div>
          <div role="group" aria-label={texts.minute} className="flex max-h-48 flex-col overflow-y-auto">
            {minuteChoices(minute).map((m) => (
              <button
                type="button"
                key={m}
                role="option"
                aria-selected={m === minute}
                aria-label={`${label} ${texts.minute} ${pad(m)}`}
                onClick={() => {
                  onChange(hour * 60 + m);
                  setOpen(false);
                }}
                className={`rounded px-2 text-sm ${m === minute ? "bg-slate-200" : ""}`}
              >
                {pad(m)}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

// The team's alert levels and nudge window: a trigger in the page header for team admins, and a
// side dialog to rename and recolour the four levels and move the window. It loads when shown and
// again whenever the space's extras change while the dialog is closed.
export function AlertLevelControl() {
  const texts = useTexts().alertLevels;
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [open, setOpen] = useState(false);
  const [levels, setLevels] = useState<AlertLevels>(defaultLevels);
  const [nudge, setNudge] = useState<NudgeWindow>(defaultNudge);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState("");
  const openRef = useRef(false);
  openRef.current = open;
  // A change of the space's extras while the dialog is open must not replace what the form holds,
  // but it must not be lost either: the form is read again once the dialog closes.
  const changedWhileOpen = useRef(false);

  const load = useCallback(async () => {
    try {
      const response = await fetch("/api/alert-levels");
      const reply = (await response.json()) as Record<string, unknown> | null;
      if (!response.ok || reply === null || typeof reply !== "object") return;
      setLoaded({
        levels: normalizeLevels(reply.labels),
        nudge: normalizeNudge(reply.nudge),
        canEdit: reply.canEdit === true,
        groupChannelConfigured: reply.groupChannelConfigured === true,
      });
    } catch {
      // Nothing to show until a later load succeeds.
    }
  }, []);

  useEffect(() => {
    void load();
    const onChange = () => {
      if (openRef.current) changedWhileOpen.current = true;
      else void load();
    };
    window.addEventListener("corvane:space-extras-changed", onChange);
    return () => window.removeEventListener("corvane:space-extras-changed", onChange);
  }, [load]);

  if (loaded === null || !loaded.canEdit) return null;

  const show = () => {
    setLevels(levelsShown(loaded.levels, texts.defaultNames));
    setNudge(loaded.nudge);
    setError("");
    setOpen(true);
  };
  const close = () => {
    if (saving) return;
    setOpen(false);
    if (changedWhileOpen.current) {
      changedWhileOpen.current = false;
      void load();
    }
  };
  const setLevel = (key: LevelKey, change: Partial<{ name: string; color: LevelColor }>) =>
    setLevels((current) => ({ ...current, [key]: { ...current[key], ...change } }));

  const save = async () => {
    setSaving(true);
    setError("");
    try {
      const response = await fetch("/api/alert-levels", {
        method: "PUT",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ labels: levelsStored(levels, texts.defaultNames), nudge }),
      });
      let reply: unknown = null;
      try {
        reply = await response.json();
      } catch {
        reply = null;
      }
      if (!response.ok) {
        setError(errorOf(reply) || texts.saveFailed);
        return;
      }
      const answer = reply as Record<string, unknown> | null;
      setLoaded((was) =>
        was && {
          ...was,
          levels: normalizeLevels(answer?.labels),
          nudge: answer?.nudge === undefined ? nudge : normalizeNudge(answer.nudge),
        },
      );
      // The save's answer is newer than any change announced while the dialog was open.
      changedWhileOpen.current = false;
      setOpen(false);
    } catch {
      setError(texts.saveFailed);
    } finally {
      setSaving(false);
    }
  };

  return (
    <div className="flex items-center gap-3">
      {!loaded.groupChannelConfigured && (
        <a href="/integrations?tab=webhooks" className="text-xs text-amber-700 underline">
          {texts.groupMissing}
        </a>
      )}
      <button
        type="button"
        onClick={show}
        className="rounded-md border border-slate-300 px-3 py-1.5 text-sm hover:bg-slate-50"
      >
        {texts.trigger}
      </button>
      {open &&
        createPortal(
          <div
            className="fixed inset-0 z-50 flex justify-end bg-slate-900/30"
            data-testid="alert-levels-backdrop"
            onMouseDown={(event) => {
              if (event.target === event.currentTarget) close();
            }}
          >
            <div
              role="dialog"
              aria-modal="true"
              aria-labelledby="alert-levels-title"
              className="flex h-full w-full max-w-md flex-col overflow-y-auto bg-white p-6 shadow-xl"
            >
              <div className="flex items-start justify-between">
                <h2 id="alert-levels-title" className="text-lg font-semibold">
                  {texts.title}
                </h2>
                <button
                  type="button"
                  aria-label={texts.close}
                  onClick={close}
                  className="rounded-md p-1 text-slate-500 hover:bg-slate-100"
                >
                  <X size={18} />
                </button>
              </div>
              <p className="mt-1 text-sm text-slate-500">{texts.description}</p>
              <div className="mt-4 flex flex-col gap-4">
                {levelKeys.map((key) => (
                  <section key={key} aria-label={key} className="rounded-lg border border-slate-200 p-3">
                    <div className="flex items-center gap-2">
                      <span className={`rounded px-2 py-0.5 text-xs font-medium ${badge[levels[key].color]}`}>
                        {levels[key].name === "" ? texts.unnamed : levels[key].name}
                      </span>
                      <span className="text-xs text-slate-400">{key}</span>
                    </div>
                    <input
                      aria-label={`${key} ${texts.name}`}
                      value={levels[key].name}
                      maxLength={nameMaxUnits}
                      onChange={(event) => setLevel(key, { name: firstUtf16Units(event.target.value, nameMaxUnits) })}
                      className="mt-2 w-full rounded-md border border-slate-300 px-2 py-1 text-sm"
                    />
                    <p className="mt-1 text-xs text-slate-500">{texts.levels[key]}</p>
                    <div role="radiogroup" aria-label={`${key} ${texts.color}`} className="mt-2 flex gap-2">
                      {levelColors.map((color) => (
                        <button
                          type="button"
                          key={color}
                          role="radio"
                          aria-checked={levels[key].color === color}
                          aria-label={texts.colors[color]}
                          onClick={() => setLevel(key, { color })}
                          className={`h-5 w-5 rounded-full ${swatch[color]} ${
                            levels[key].color === color ? "ring-2 ring-slate-900 ring-offset-1" : ""
                          }`}
                        />
                      ))}
                    </div>
                  </section>
                ))}
                <section className="rounded-lg border border-slate-200 p-3">
                  <h3 className="text-sm font-medium">{texts.nudgeTitle}</h3>
                  <p className="mt-1 text-xs text-slate-500">{texts.nudgeHint}</p>
                  <div className="mt-2 flex flex-wrap items-end gap-3">
                    <TimePicker
                      label={texts.start}
                      value={nudge.startMinute}
                      onChange={(startMinute) => setNudge((was) => ({ ...was, startMinute }))}
                    />
                    <TimePicker
                      label={texts.end}
                      value={nudge.endMinute}
                      onChange={(endMinute) => setNudge((was) => ({ ...was, endMinute }))}
                    />
                    <label className="text-xs text-slate-500">
                      <span className="mb-1 block">{texts.timeZone}</span>
                      <select
                        aria-label={texts.timeZone}
                        value={nudge.timeZone}
                        onChange={(event) => setNudge((was) => ({ ...was, timeZone: event.target.value }))}
                        className="rounded-md border border-slate-300 px-2 py-1 text-sm text-slate-900"
                      >
                        {zoneChoices(nudge.timeZone).map((zone) => (
                          <option key={zone} value={zone}>
                            {(texts.zones as Record<string, string>)[zone] ?? zone}
                          </option>
                        ))}
                      </select>
                    </label>
                  </div>
                </section>
              </div>
              {error !== "" && (
                <p role="alert" className="mt-3 text-sm text-rose-600">
                  {error}
                </p>
              )}
              <div className="mt-4 flex justify-end gap-2">
                <button
                  type="button"
                  onClick={() => {
                    setLevels(levelsShown(defaultLevels, texts.defaultNames));
                    setNudge(defaultNudge);
                  }}
                  className="mr-auto rounded-md px-3 py-1.5 text-sm text-slate-600 hover:bg-slate-100"
                >
                  {texts.reset}
                </button>
                <button
                  type="button"
                  onClick={close}
                  disabled={saving}
                  className="rounded-md border border-slate-300 px-3 py-1.5 text-sm"
                >
                  {texts.cancel}
                </button>
                <button
                  type="button"
                  onClick={() => void save()}
                  disabled={saving}
                  className="rounded-md bg-slate-900 px-3 py-1.5 text-sm text-white disabled:opacity-60"
                >
                  {texts.save}
                </button>
              </div>
            </div>
          </div>,
          document.body,
        )}
    </div>
  );
}
