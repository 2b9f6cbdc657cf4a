import type { ReactNode } from "react";
import type { InboxTexts } from "./texts";
import type { InboxItem } from "./listState";

export interface TimelineEntry {
  id: string;
  at: string | null;
  actor: string;
  title: string;
  detail: unknown;
}

export interface DetailReply {
  item: InboxItem;
  email?: Record<string, unknown> | null;
  permissions?: { canAct?: boolean; canManageTeam?: boolean; isOwner?: boolean };
  timeline?: TimelineEntry[];
  relatedEmails?: InboxItem[];
  work?: { title?: string | null } | null;
}

function sender(item: InboxItem): string {
  if (item.senderName && item.senderAddress) return `${item.senderName} <${item.senderAddress}>`;
  return item.senderAddress || item.senderName || "";
}

function timeText(value: string | null | undefined): string {
  if (!value) return "";
  const at = new Date(value);
  return Number.isNaN(at.getTime()) ? "" : at.toLocaleString();
}

// The mail's head and body as the list already knows them; the detail reply adds its history
// and related mails. The actions and the full body view go in `actions` and `body`.
export function InboxDetail({
  texts,
  item,
  detail,
  onClose,
  actions,
  body,
  onSelect,
}: {
  texts: InboxTexts;
  item: InboxItem | null;
  detail: DetailReply | null;
  onClose: (() => void) | null;
  actions?: ReactNode;
  body?: ReactNode;
  onSelect: (id: string) => void;
}) {
  const shown = detail?.item ?? item;
  if (!shown) {
    return <div className="flex flex-1 items-center justify-center text-sm text-slate-500">{texts.selectMail}</div>;
  }
  return (
    <article data-testid="inbox-detail" className="min-h-0 flex-1 overflow-y-auto p-5">
      {onClose && (
        <button type="button" onClick={onClose} className="mb-3 text-sm text-emerald-700 hover:underline">
          {texts.back}
        </button>
      )}
      <h2 className="text-lg font-semibold">{shown.subject || "—"}</h2>
      <p className="mt-1 text-sm text-slate-600">
        {sender(shown)} → {shown.mailboxEmail ?? ""}
      </p>
      <p className="text-xs text-slate-500">{timeText(shown.receivedAt)}</p>
      {actions}
      <div className="mt-4 whitespace-pre-wrap text-sm text-slate-800">
        {body ?? (shown.bodyPreview || texts.noPreview)}
      </div>
      {detail?.timeline && detail.timeline.length > 0 && (
        <section className="mt-6">
          <h3 className="text-sm font-medium text-slate-700">{texts.timeline}</h3>
          <ol className="mt-2 space-y-1 text-xs text-slate-600">
            {detail.timeline.map((entry) => (
              <li key={entry.id}>
                <span className="text-slate-400">{timeText(entry.at)}</span> {entry.actor} · {entry.title}
              </li>
            ))}
          </ol>
        </section>
      )}
      {detail?.relatedEmails && detail.relatedEmails.length > 0 && (
        <section className="mt-6">
          <h3 className="text-sm font-medium text-slate-700">{texts.related}</h3>
          <ul className="mt-2 space-y-1 text-sm">
            {detail.relatedEmails.map((related) => (
              <li key={related.id}>
                <button
                  type="button"
                  className="text-left text-emerald-700 hover:underline"
                  onClick={() => onSelect(related.id)}
                >
                  {related.subject || "—"}
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </article>
  );
}
