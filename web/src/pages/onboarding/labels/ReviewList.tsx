import { LoaderCircle, Pencil, Plus, Sparkles, Trash2 } from "lucide-react";
import { useRef } from "react";
import { useTexts } from "../../../i18n/LanguageProvider";
import { colorDot } from "../../labels/colors";
import {
  add_draft_row,
  chosen_draft_rows,
  coverage_percent,
  type DraftLabelRow,
  draftNameLimit,
  edit_draft_row,
  remove_draft_row,
  sample_percent,
  suggested_row_count,
  toggle_draft_row,
} from "./drafts";

interface ReviewProps {
  rows: DraftLabelRow[];
  sample: number;
  applied: number;
  saving: boolean;
  error: string | null;
  // Absent while the adjustment dialog cannot be offered.
  onAdjust?: () => void;
  onRows: (rows: DraftLabelRow[]) => void;
  onConfirm: () => void;
}

// The suggested labels under review: one card per top-level row with its sub-labels, the banner
// above and the footer with the coverage and the confirm button below. Every text the AI wrote
// is shown as text only.
export function ReviewList({ rows, sample, applied, saving, error, onAdjust, onRows, onConfirm }: ReviewProps) {
  const texts = useTexts().onboarding;
  const chosen = chosen_draft_rows(rows).length;
  const coverage = coverage_percent(rows, sample);

  return (
    <div className="flex flex-col gap-4 pb-28">
      <div className="flex items-start justify-between gap-3 rounded-lg bg-violet-50 px-4 py-3 text-sm text-violet-900">
        <p>{applied > 0 ? texts.appliedBanner(applied) : texts.foundBanner(sample, suggested_row_count(rows))}</p>
        {onAdjust && (
          <button
            type="button"
            className="inline-flex shrink-0 items-center gap-1 rounded-md border border-violet-200 bg-white px-3 py-1.5 text-violet-700 hover:bg-violet-100 disabled:opacity-50"
            disabled={saving}
            onClick={onAdjust}
          >
            <Sparkles className="h-4 w-4" aria-hidden />
            {texts.adjust}
          </button>
        )}
      </div>

      <ul className="flex flex-col gap-3" aria-label={texts.title}>
        {rows.map((row) => (
          <RowCard key={row.id} row={row} sample={sample} rows={rows} onRows={onRows} />
        ))}
      </ul>

      <button
        type="button"
        className="inline-flex items-center justify-center gap-1 rounded-lg border border-dashed border-slate-300 py-2 text-sm text-slate-600 hover:bg-slate-50"
        onClick={() => onRows(add_draft_row(rows, Date.now()))}
      >
        <Plus className="h-4 w-4" aria-hidden />
        {texts.addCategory}
      </button>

      <footer className="sticky bottom-0 flex flex-wrap items-center justify-between gap-3 border-t border-slate-200 bg-white/95 px-4 py-3">
        <div className="text-sm text-slate-600">
          <p>{texts.footer(chosen, coverage)}</p>
          {error && (
            <p role="alert" className="mt-1 text-rose-600">
              {error}
            </p>
          )}
        </div>
        <button
          type="button"
          className="inline-flex items-center gap-2 rounded-lg bg-violet-600 px-4 py-2 text-sm font-medium text-white hover:bg-violet-700 disabled:opacity-50"
          disabled={saving || chosen === 0}
          onClick={onConfirm}
        >
          {saving && <LoaderCircle className="h-4 w-4 animate-spin" aria-hidden />}
          {saving ? texts.creating : texts.confirm(chosen)}
        </button>
      </footer>
    </div>
  );
}

function TickBox({ row, onToggle }: { row: DraftLabelRow; onToggle: () => void }) {
  const texts = useTexts().onboarding;
  return (
    <input
      type="checkbox"
      className="h-4 w-4 accent-violet-600"
      checked={row.selected}
      aria-label={row.selected ? texts.deselect : texts.select}
      onChange={onToggle}
    />
  );
}

function CountChip({ count, sample }: { count: number; sample: number }) {
  const texts = useTexts().onboarding;
  if (!(count > 0 && sample > 0)) return null;
  return (
    <span className="shrink-0 rounded-full bg-slate-100 px-2 py-0.5 text-xs text-slate-600">
      {texts.sampleChip(count, sample_percent(count, sample))}
    </span>
  );
}

function RowCard({
  row,
  rows,
  sample,
  onRows,
}: {
  row: DraftLabelRow;
  rows: DraftLabelRow[];
  sample: number;
  onRows: (rows: DraftLabelRow[]) => void;
}) {
  const texts = useTexts().onboarding;
  const nameField = useRef<HTMLInputElement>(null);
  const edit = (id: string, change: Partial<Pick<DraftLabelRow, "name" | "description">>) =>
    onRows(edit_draft_row(rows, id, change));
  const toggle = (id: string) => onRows(toggle_draft_row(rows, id));

  return (
    <li
      data-row={row.id}
      className={`rounded-xl border p-4 ${row.selected ? "border-slate-200 bg-white" : "border-dashed border-slate-300 bg-slate-50"}`}
    >
      <div className="flex items-center gap-2">
        <TickBox row={row} onToggle={() => toggle(row.id)} />
        <span className={`h-2.5 w-2.5 shrink-0 rounded-full ${colorDot[row.color]}`} aria-hidden />
        <input
          ref={nameField}
          className="min-w-0 flex-1 rounded border border-transparent px-1 py-0.5 font-medium text-slate-900 hover:border-slate-200 focus:border-violet-400 focus:outline-none"
          value={row.name}
          maxLength={draftNameLimit}
          placeholder={texts.namePlaceholder}
          aria-label={texts.namePlaceholder}
          onChange={(event) => edit(row.id, { name: event.target.value })}
        />
        <button
          type="button"
          className="hidden shrink-0 rounded p-1 text-slate-400 hover:text-slate-700 md:inline-flex"
          aria-label={texts.editName}
          title={texts.editName}
          onClick={() => nameField.current?.focus()}
        >
          <Pencil className="h-3.5 w-3.5" aria-hidden />
        </button>
        <CountChip count={row.count} sample={sample} />
        {row.id.startsWith("c") && (
          <button
            type="button"
            className="inline-flex shrink-0 items-center gap-1 rounded px-1.5 py-0.5 text-xs text-rose-600 hover:bg-rose-50"
            onClick={() => onRows(remove_draft_row(rows, row.id))}
          >
            <Trash2 className="h-3.5 w-3.5" aria-hidden />
            {texts.remove}
          </button>
        )}
      </div>
      <textarea
        className="mt-2 w-full resize-none rounded border border-slate-200 px-2 py-1 text-sm text-slate-700 focus:border-violet-400 focus:outline-none"
        rows={2}
        value={row.description}
        placeholder={texts.descriptionPlaceholder}
        aria-label={texts.descriptionPlaceholder}
        onChange={(event) => edit(row.id, { description: event.target.value })}
      />
      {row.examples.length > 0 && (
        <div className="mt-2 flex flex-wrap gap-1">
          {row.examples.map((example, i) => (
            <span key={i} className="max-w-full truncate rounded bg-slate-50 px-2 py-0.5 text-xs text-slate-500">
              {example}
            </span>
          ))}
        </div>
      )}
      {row.note !== "" && <p className="mt-2 text-xs text-slate-500">{row.note}</p>}
      {row.children.length > 0 && (
        <ul className="mt-3 flex flex-col gap-2 border-l-2 border-slate-100 pl-4">
          {row.children.map((child) => (
            <li key={child.id} data-row={child.id} className={child.selected ? "" : "rounded bg-slate-50"}>
              <div className="flex items-center gap-2">
                <TickBox row={child} onToggle={() => toggle(child.id)} />
                <span className={`h-2 w-2 shrink-0 rounded-full ${colorDot[child.color]}`} aria-hidden />
                <input
                  className="min-w-0 flex-1 rounded border border-transparent px-1 py-0.5 text-sm text-slate-800 hover:border-slate-200 focus:border-violet-400 focus:outline-none"
                  value={child.name}
                  maxLength={draftNameLimit}
                  placeholder={texts.namePlaceholder}
                  aria-label={texts.namePlaceholder}
                  onChange={(event) => edit(child.id, { name: event.target.value })}
                />
                <CountChip count={child.count} sample={sample} />
              </div>
              <textarea
                className="mt-1 w-full resize-none rounded border border-slate-200 px-2 py-1 text-xs text-slate-700 focus:border-violet-400 focus:outline-none"
                rows={1}
                value={child.description}
                placeholder={texts.descriptionPlaceholder}
                aria-label={texts.descriptionPlaceholder}
                onChange={(event) => edit(child.id, { description: event.target.value })}
              />
            </li>
          ))}
        </ul>
      )}
    </li>
  );
}
