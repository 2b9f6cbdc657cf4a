import type { WorksTexts } from "./texts";
import type { WorkListDue } from "./workUtils";
import type { WorksSummary } from "./workTypes";

// With no work open on a wide window: the summary's counts, each a shortcut to its list, and the
// keys the list knows.
export function WorksOverview({
  summary,
  texts,
  onPick,
}: {
  summary: WorksSummary | null;
  texts: WorksTexts;
  onPick: (due: WorkListDue) => void;
}) {
  const count = (value: unknown) => (typeof value === "number" ? value : 0);
  const counts: { label: string; value: number; due: WorkListDue; tone: string }[] = [
    { label: texts.side.todo, value: count(summary?.todo), due: "all", tone: "text-slate-800" },
    { label: texts.side.overdue, value: count(summary?.overdue), due: "focus", tone: "text-red-600" },
    { label: texts.side.dueSoon, value: count(summary?.dueSoon), due: "focus", tone: "text-amber-600" },
  ];
  const keys: [string, string][] = [
    ["↑ ↓", texts.list.shortcutMove],
    ["Enter", texts.list.shortcutOpen],
    ["e", texts.list.shortcutDone],
    ["x", texts.list.shortcutSelect],
  ];
  return (
    <div className="flex flex-1 flex-col items-center justify-center gap-8 p-8" data-testid="works-overview">
      <p className="text-sm text-slate-500">{texts.list.pickHint}</p>
      <section aria-label={texts.list.overviewTitle} className="w-full max-w-md rounded-xl border border-slate-200 p-5">
        <h2 className="mb-3 text-sm font-medium text-slate-700">{texts.list.overviewTitle}</h2>
        <div className="grid grid-cols-3 gap-3">
          {counts.map((entry) => (
            <button
              key={entry.label}
              type="button"
              className="rounded-lg bg-slate-50 px-3 py-2 text-left hover:bg-slate-100"
              onClick={() => onPick(entry.due)}
            >
              <div className={`text-xl font-semibold ${entry.tone}`}>{entry.value}</div>
              <div className="text-xs text-slate-500">{entry.label}</div>
            </button>
          ))}
        </div>
        <h2 className="mb-2 mt-5 text-sm font-medium text-slate-700">{texts.list.shortcutsTitle}</h2>
        <dl className="grid grid-cols-[auto_1fr] gap-x-4 gap-y-1 text-sm">
          {keys.map(([key, label]) => (
            <div key={key} className="contents">
              <dt>
                <kbd className="rounded border border-slate-200 bg-slate-50 px-1.5 text-xs">{key}</kbd>
              </dt>
              <dd className="text-slate-600">{label}</dd>
            </div>
          ))}
        </dl>
      </section>
    </div>
  );
}
