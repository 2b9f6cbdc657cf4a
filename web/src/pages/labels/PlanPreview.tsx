import { type ReactNode, useState } from "react";
import type { PlanChange, PlanPreview as Preview, PlanPreviewNode } from "./adjustPlan";
import { colorDot } from "./colors";
import type { LabelsTexts } from "./texts";

type AdjustTexts = LabelsTexts["adjust"];

const changeText = (texts: AdjustTexts, change: PlanChange) =>
  ({
    new: texts.changeNew,
    renamed: texts.changeRenamed,
    moved: texts.changeMoved,
    merged: texts.changeMerged,
    edited: texts.changeEdited,
  })[change];

function NodeRows({ texts, node }: { texts: AdjustTexts; node: PlanPreviewNode }) {
  return (
    <div className={node.enabled ? "" : "rounded bg-slate-50"} data-testid="plan-node" data-key={node.key}>
      <div className="flex flex-wrap items-center gap-1.5">
        <span className={`size-2.5 shrink-0 rounded-full ${colorDot[node.color]}`} />
        <span className="font-medium text-slate-900">{node.name}</span>
        {node.changes.map((change) => (
          <span
            key={change}
            data-testid="plan-change"
            className={`rounded px-1.5 py-0.5 text-xs font-medium ${
              change === "new" ? "bg-emerald-50 text-emerald-700" : "bg-amber-50 text-amber-700"
            }`}
          >
            {changeText(texts, change)}
          </span>
        ))}
      </div>
      {node.mergedFrom.length > 0 && (
        <p className="mt-0.5 text-xs text-slate-500">{texts.mergedFrom(node.mergedFrom)}</p>
      )}
      {node.description !== "" && (
        <p className="mt-0.5 whitespace-pre-wrap text-xs text-slate-600">{node.description}</p>
      )}
    </div>
  );
}

// The catalogue after a plan: one card per top-level label with its children, a toggle between
// all groups and the changed ones, then the caller's notice and any further content.
export function PlanPreview({
  texts,
  preview,
  notice,
  children,
}: {
  texts: AdjustTexts;
  preview: Preview;
  notice?: string;
  children?: ReactNode;
}) {
  const [changedOnly, setChangedOnly] = useState(false);
  const untouched = preview.groups.filter((group) => !preview.touched.has(group.key)).length;
  const shown = changedOnly ? preview.groups.filter((group) => preview.touched.has(group.key)) : preview.groups;
  return (
    <section aria-label={texts.previewTitle} className="rounded-xl border border-slate-200 bg-slate-50 p-3 text-sm">
      <h3 className="mb-2 font-semibold text-slate-800">{texts.previewTitle}</h3>
      <div className="grid gap-2">
        {shown.map((group) => (
          <div
            key={group.key}
            data-testid="plan-group"
            className={`rounded-lg border bg-white p-2.5 ${group.enabled ? "border-slate-200" : "border-dashed border-slate-300"}`}
          >
            <NodeRows texts={texts} node={group} />
            {group.children.length > 0 && (
              <div className="mt-2 grid gap-1.5 border-l border-slate-200 pl-4">
                {group.children.map((child) => (
                  <NodeRows key={child.key} texts={texts} node={child} />
                ))}
              </div>
            )}
          </div>
        ))}
      </div>
      {untouched > 0 && (
        <button
          type="button"
          onClick={() => setChangedOnly(!changedOnly)}
          className="mt-2 text-xs font-medium text-emerald-700 hover:underline"
        >
          {changedOnly ? texts.previewOthers(untouched) : texts.previewShowChanged}
        </button>
      )}
      {notice !== undefined && notice !== "" && <p className="mt-2 text-xs text-slate-600">{notice}</p>}
      {children}
    </section>
  );
}
