import { Plus } from "lucide-react";
import type { ReactNode } from "react";
import type { ListEntry } from "./catalogue";
import { colorDot } from "./colors";
import type { LabelsTexts } from "./texts";

// The catalogue as a two-level list; children indented under their parent, the label being
// created in its place.
export function CatalogueList({
  texts,
  entries,
  selectedKey,
  creating,
  counts,
  canManage,
  atLimit,
  onSelect,
  onCreate,
  tools,
}: {
  texts: LabelsTexts;
  entries: ListEntry[];
  selectedKey: string | null;
  creating: boolean;
  counts: Record<string, number> | null;
  canManage: boolean;
  atLimit: boolean;
  onSelect: (key: string) => void;
  onCreate: (parentKey: string | null) => void;
  // Further buttons of the header, before the create button.
  tools?: ReactNode;
}) {
  return (
    <section aria-label={texts.catalogTitle} className="flex min-h-0 flex-1 flex-col">
      {/* The buttons keep their words on one line and go under the title together when the
          column has no room for them beside it. */}
      <div className="flex flex-wrap items-center justify-between gap-2 px-3 py-2">
        <h2 className="mr-auto text-sm font-semibold text-slate-700">{texts.catalogTitle}</h2>
        <div className="ml-auto flex shrink-0 items-center gap-2 whitespace-nowrap">
          {tools}
          {canManage && (
            <button
              type="button"
              disabled={atLimit}
              onClick={() => onCreate(null)}
              className="flex items-center gap-1 rounded-lg bg-emerald-600 px-2.5 py-1 text-xs font-medium text-white hover:bg-emerald-700 disabled:opacity-50"
            >
              <Plus className="size-3.5" />
              {texts.create}
            </button>
          )}
        </div>
      </div>
      <ul className="min-h-0 flex-1 overflow-y-auto px-2 pb-3">
        {entries.map((entry) => {
          if (entry.kind === "draft") {
            return (
              <li key="__draft__" className={entry.child ? "pl-5" : ""}>
                <div
                  aria-current="true"
                  className="flex items-center gap-2 rounded-lg bg-emerald-50 px-2 py-1.5 text-sm italic text-emerald-800"
                >
                  <span className="size-2.5 rounded-full bg-violet-500" />
                  {texts.newDraftName}
                </div>
              </li>
            );
          }
          const { label } = entry;
          const selected = !creating && label.key === selectedKey;
          return (
            <li key={label.key} className={`group flex items-center gap-1 ${entry.child ? "pl-5" : ""}`}>
              <button
                type="button"
                aria-current={selected ? "true" : undefined}
                onClick={() => onSelect(label.key)}
                className={`flex min-w-0 flex-1 items-center gap-2 rounded-lg px-2 py-1.5 text-left text-sm ${
                  selected ? "bg-emerald-50 font-medium text-emerald-800" : "text-slate-700 hover:bg-slate-100"
                }`}
              >
                <span className={`size-2.5 shrink-0 rounded-full ${colorDot[label.color]}`} />
                {/* A disabled label reads quieter by its shade, not by fading the row: faded text
                    falls below a readable contrast. */}
                <span className={`min-w-0 flex-1 truncate ${label.enabled ? "" : "text-slate-500"}`}>{label.name}</span>
                {!label.enabled && <span className="text-xs text-slate-500">{texts.disabled}</span>}
                {counts !== null && (
                  <span className="text-xs text-slate-500">{texts.emailCount(counts[label.key] ?? 0)}</span>
                )}
              </button>
              {canManage && !entry.child && label.parentKey === null && (
                <button
                  type="button"
                  disabled={atLimit}
                  aria-label={`${texts.addChild} · ${label.name}`}
                  title={texts.addChild}
                  onClick={() => onCreate(label.key)}
                  className="rounded p-1 text-slate-500 hover:bg-slate-100 disabled:opacity-40"
                >
                  <Plus className="size-3.5" />
                </button>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
