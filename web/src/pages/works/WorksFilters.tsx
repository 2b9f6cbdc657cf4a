import { SlidersHorizontal, X } from "lucide-react";
import { useEffect, useState } from "react";
import type { Language } from "../../bridge/language";
import type { WorksTexts } from "./texts";
import type { AppOption, WorkListDue, WorkListState } from "./workUtils";
import { active_filter_count } from "./workUtils";

export function dueOptions(texts: WorksTexts): { value: WorkListDue; label: string }[] {
  return [
    { value: "all", label: texts.list.all },
    { value: "focus", label: texts.focusTitle },
    { value: "later", label: texts.upcomingTitle },
    { value: "none", label: texts.anytimeTitle },
  ];
}

const selectClass = "rounded-md border border-slate-200 bg-white px-2 py-1 text-sm text-slate-700";

// The source choice ("来源"): all, generic and the apps of the summary.
export function SourceChoice({
  value,
  apps,
  texts,
  onChange,
}: {
  value: string;
  apps: AppOption[];
  texts: WorksTexts;
  onChange: (app: string) => void;
}) {
  return (
    <label className="flex items-center gap-1.5 text-sm text-slate-500">
      {texts.list.appLabel}
      <select className={selectClass} value={value} onChange={(event) => onChange(event.target.value)}>
        {apps.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </label>
  );
}

// The due choice (open works only) and the source choice, as labelled selects.
function Choices({
  state,
  apps,
  texts,
  onChange,
}: {
  state: Pick<WorkListState, "status" | "due" | "app">;
  apps: AppOption[];
  texts: WorksTexts;
  onChange: (change: { due?: WorkListDue; app?: string }) => void;
}) {
  return (
    <>
      {state.status === "todo" && (
        <label className="flex items-center gap-1.5 text-sm text-slate-500">
          {texts.list.dueLabel}
          <select
            className={selectClass}
            value={state.due}
            onChange={(event) => onChange({ due: event.target.value as WorkListDue })}
          >
            {dueOptions(texts).map((option) => (
              <option key={option.value} value={option.value}>
                {option.label}
              </option>
            ))}
          </select>
        </label>
      )}
      <SourceChoice value={state.app} apps={apps} texts={texts} onChange={(app) => onChange({ app })} />
    </>
  );
}

export function InlineFilters(props: {
  state: WorkListState;
  apps: AppOption[];
  texts: WorksTexts;
  onChange: (change: { due?: WorkListDue; app?: string }) => void;
}) {
  return (
    <div className="flex flex-wrap items-center gap-3" data-testid="inline-filters">
      <Choices {...props} />
    </div>
  );
}

// The narrow window's "筛选" button and its sheet: the same choices, applied together.
export function FilterSheetButton({
  state,
  apps,
  texts,
  open,
  onOpen,
  onClose,
  onApply,
}: {
  state: WorkListState;
  apps: AppOption[];
  texts: WorksTexts;
  open: boolean;
  onOpen: () => void;
  onClose: () => void;
  onApply: (change: { due: WorkListDue; app: string }) => void;
}) {
  const count = active_filter_count(state);
  const [draft, setDraft] = useState({ due: state.due, app: state.app });
  useEffect(() => {
    if (open) setDraft({ due: state.due, app: state.app });
  }, [open]);
  useEffect(() => {
    if (!open) return;
    const key = (event: KeyboardEvent) => {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      onClose();
    };
    window.addEventListener("keydown", key, true);
    return () => window.removeEventListener("keydown", key, true);
  }, [open, onClose]);
  return (
    <>
      {/* The button's name says the count in words; the bare number beside its text is for the
          eye and sits outside the button, whose visible text stays a part of its name. */}
      <span className="relative inline-flex">
        <button
          type="button"
          className={`flex items-center gap-1.5 rounded-md border border-slate-200 py-1 pl-2.5 text-sm text-slate-700 hover:bg-slate-50 ${
            count > 0 ? "pr-8" : "pr-2.5"
          }`}
          aria-label={count > 0 ? texts.list.filtersActive(count) : texts.list.filters}
          onClick={onOpen}
        >
          <SlidersHorizontal className="size-4" />
          {texts.list.filters}
        </button>
        {count > 0 && (
          <span
            aria-hidden="true"
            className="pointer-events-none absolute top-1/2 right-2 -translate-y-1/2 rounded-full bg-emerald-600 px-1.5 text-xs text-white"
          >
            {count}
          </span>
        )}
      </span>
      {open && (
        <div className="fixed inset-0 z-40 flex items-end justify-center bg-black/30" onClick={onClose}>
          <div
            role="dialog"
            aria-modal="true"
            aria-label={texts.list.filters}
            className="w-full max-w-lg rounded-t-2xl bg-white p-5 shadow-xl"
            onClick={(event) => event.stopPropagation()}
          >
            <div className="mb-4 flex items-center justify-between">
              <h2 className="font-medium text-slate-800">{texts.list.filters}</h2>
              <button
                type="button"
                aria-label={texts.list.closeFilters}
                className="rounded p-1 text-slate-500 hover:bg-slate-100"
                onClick={onClose}
              >
                <X className="size-4" />
              </button>
            </div>
            <div className="flex flex-col gap-3">
              <Choices
                state={{ status: state.status, ...draft }}
                apps={apps}
                texts={texts}
                onChange={(change) => setDraft((before) => ({ ...before, ...change }))}
              />
            </div>
            <div className="mt-5 flex justify-end gap-2">
              <button
                type="button"
                className="rounded-md px-3 py-1.5 text-sm text-slate-600 hover:bg-slate-100"
                onClick={() => setDraft({ due: "all", app: "all" })}
              >
                {texts.list.reset}
              </button>
              <button
                type="button"
                className="rounded-md bg-emerald-600 px-3 py-1.5 text-sm text-white hover:bg-emerald-700"
                onClick={() => onApply(draft)}
              >
                {texts.list.apply}
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  );
}

// The active filters as chips, each removable.
export function FilterChips({
  state,
  apps,
  texts,
  language,
  onRemove,
}: {
  state: WorkListState;
  apps: AppOption[];
  texts: WorksTexts;
  language: Language;
  onRemove: (key: "due" | "app") => void;
}) {
  const chips: { key: "due" | "app"; label: string }[] = [];
  const colon = language === "en" ? ": " : "：";
  if (state.status === "todo" && state.due !== "all") {
    const due = dueOptions(texts).find((option) => option.value === state.due)?.label ?? state.due;
    chips.push({ key: "due", label: `${texts.list.dueLabel}${colon}${due}` });
  }
  if (state.app !== "all") {
    const app = apps.find((option) => option.value === state.app)?.label ?? state.app;
    chips.push({ key: "app", label: `${texts.list.appLabel}${colon}${app}` });
  }
  if (chips.length === 0) return null;
  return (
    <div className="flex flex-wrap gap-2 px-4 pb-2" data-testid="filter-chips">
      {chips.map((chip) => (
        <span key={chip.key} className="flex items-center gap-1 rounded-full bg-emerald-50 px-2.5 py-0.5 text-xs text-emerald-800">
          {chip.label}
          <button
            type="button"
            aria-label={texts.list.removeFilter(chip.label)}
            className="rounded-full p-0.5 hover:bg-emerald-100"
            onClick={() => onRemove(chip.key)}
          >
            <X className="size-3" />
          </button>
        </span>
      ))}
    </div>
  );
}
