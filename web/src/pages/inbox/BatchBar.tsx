import { X } from "lucide-react";
import { useState } from "react";
import type { ActionTexts } from "./actionTexts";
import type { UndoRecord } from "./actions";
import { MoveTargets } from "./detail/MoveTargets";
import type { InboxMeta } from "./listState";

// The bar over the list while mails are ticked: done, move, reassign, delete, clear.
export function BatchBar({
  texts,
  count,
  busy,
  canDelete,
  reassignTo,
  onDone,
  onMove,
  onReassign,
  onDelete,
  onSelectAll,
  onClear,
}: {
  texts: ActionTexts;
  count: number;
  busy: boolean;
  canDelete: boolean;
  // The members a mail may be reassigned to; null hides reassigning.
  reassignTo: NonNullable<InboxMeta["members"]> | null;
  onDone: () => void;
  onMove: (action: "triage" | "reopen" | "no_action" | "done") => void;
  onReassign: (profileId: string) => void;
  onDelete: () => void;
  onSelectAll: () => void;
  onClear: () => void;
}) {
  const [assignee, setAssignee] = useState("");
  const button =
    "rounded border border-slate-200 bg-white px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50";
  return (
    <div data-testid="batch-bar" role="toolbar" className="flex flex-wrap items-center gap-2 border-b border-emerald-200 bg-emerald-50 px-3 py-2 text-sm">
      <span className="font-medium text-emerald-800">{texts.selected(count)}</span>
      <button type="button" className={button} disabled={busy} onClick={onSelectAll}>
        {texts.selectAll}
      </button>
      <button type="button" className={button} disabled={busy} onClick={onDone}>
        {texts.markDone}
      </button>
      <MoveTargets label={texts.moveTo} current={null} disabled={busy} onMove={onMove} />
      {reassignTo !== null && reassignTo.length > 0 && (
        <span className="flex items-center gap-1">
          <select
            aria-label={texts.reassignTo}
            value={assignee}
            onChange={(event) => setAssignee(event.target.value)}
            className="rounded border border-slate-200 px-1 py-1 text-xs"
          >
            <option value="">{texts.reassignTo}</option>
            {reassignTo.map((member) => (
              <option key={member.id} value={member.id}>
                {member.name}
              </option>
            ))}
          </select>
          <button
            type="button"
            className={button}
            disabled={busy || assignee === ""}
            onClick={() => onReassign(assignee)}
          >
            {texts.reassign}
          </button>
        </span>
      )}
      {canDelete && (
        <button type="button" className={`${button} text-rose-700`} disabled={busy} onClick={onDelete}>
          {texts.delete}
        </button>
      )}
      <button type="button" className={`${button} ml-auto`} onClick={onClear}>
        {texts.clear}
      </button>
    </div>
  );
}

// The undo offer after a batch: its message and the undo button, for ten seconds.
export function UndoBanner({
  texts,
  undo,
  busy,
  onUndo,
  onDismiss,
  dismissLabel,
}: {
  texts: ActionTexts;
  undo: UndoRecord;
  busy: boolean;
  onUndo: () => void;
  onDismiss: () => void;
  dismissLabel: string;
}) {
  return (
    <div
      data-testid="undo-banner"
      role="status"
      className="fixed bottom-5 left-1/2 z-40 flex max-w-[calc(100vw-2rem)] -translate-x-1/2 items-center gap-3 rounded-xl bg-slate-800 px-4 py-3 text-sm text-white shadow-lg"
    >
      <span className="min-w-0 break-words">{undo.message}</span>
      <button
        type="button"
        disabled={busy}
        onClick={onUndo}
        className="shrink-0 rounded px-2 py-0.5 font-medium text-emerald-300 hover:bg-white/10 disabled:opacity-60"
      >
        {texts.undo}
      </button>
      {undo.offer && (
        <button
          type="button"
          disabled={busy}
          onClick={() => {
            onDismiss();
            undo.offer!.run();
          }}
          className="shrink-0 rounded px-2 py-0.5 font-medium text-emerald-300 hover:bg-white/10 disabled:opacity-60"
        >
          {undo.offer.label}
        </button>
      )}
      <button type="button" aria-label={dismissLabel} onClick={onDismiss} className="rounded p-0.5 hover:bg-white/10">
        <X className="size-4" />
      </button>
    </div>
  );
}
