import { ChevronLeft, ChevronRight, Forward, Link2, Mail, MailOpen, MessageSquare, Paperclip, Reply, ReplyAll, Trash2 } from "lucide-react";
import { memo, useState } from "react";
import { localeDateTime } from "../../i18n/dates";
import { useLanguage } from "../../i18n/LanguageProvider";
import type { ActionTexts } from "./actionTexts";
import { AiStatus } from "./detail/AiStatus";
import { AttachmentsBlock } from "./detail/AttachmentsBlock";
import { showsAiStatus } from "./detail/attachments";
import { MailBody } from "./detail/MailBody";
import type { InboxItem, InboxMeta } from "./listState";
import type { ActionResult, ComposeMode, InboxSlots, NoticeOffer } from "./slots";
import type { InboxTexts } from "./texts";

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
  work?: { title?: string | null; status?: string | null; emailCount?: number } | null;
  run?: { status?: string | null; alert_no?: string | null; id?: string | null } | null;
  finance?: unknown[];
  serverNow?: string;
}

type Notify = (text: string, tone: "success" | "warning" | "error") => void;

// What the page hands the detail pane: the actions run by the page (which owns the busy flag,
// the notices and the undo banner) and the slots other areas fill.
export interface DetailActions {
  busy: boolean;
  canAct: boolean;
  canManageTeam: boolean;
  personal: boolean;
  members: NonNullable<InboxMeta["members"]>;
  catalogue: NonNullable<InboxMeta["labels"]>;
  previous: string | null;
  next: string | null;
  compose: ComposeMode | null;
  repliesVersion: number;
  feedbackEnabled: boolean;
  onStep: (id: string) => void;
  onAction: (action: string, fields?: Record<string, unknown>, offer?: NoticeOffer) => Promise<ActionResult>;
  onCancelRun: (alertId: string, note: string) => Promise<ActionResult>;
  onReassign: (workflowId: string, runId: string, assigneeProfileId: string) => Promise<ActionResult>;
  onDelete: () => Promise<void>;
  onReadMark: (isRead: boolean) => void;
  onShare: () => void;
  onCompose: (mode: ComposeMode | null) => void;
  onSent: () => void;
  onLabelsSaved: (labels: string[]) => void;
  onChanged: () => void;
  notify: Notify;
}

function sender(item: InboxItem): string {
  if (item.senderName && item.senderAddress) return `${item.senderName} <${item.senderAddress}>`;
  return item.senderAddress || item.senderName || "";
}

// The recipients of the mail record: a list of addresses or of {name, address} objects.
export function recipientsText(value: unknown): string {
  if (typeof value === "string") return value;
  if (!Array.isArray(value)) return "";
  return value
    .map((entry) => {
      if (typeof entry === "string") return entry;
      if (entry && typeof entry === "object") {
        const { name, address, email } = entry as { name?: unknown; address?: unknown; email?: unknown };
        const mail = typeof address === "string" ? address : typeof email === "string" ? email : "";
        return typeof name === "string" && name !== "" ? (mail ? `${name} <${mail}>` : name) : mail;
      }
      return "";
    })
    .filter((text) => text !== "")
    .join(", ");
}

const iconButton =
  "flex items-center gap-1 rounded border border-slate-200 px-2 py-1 text-xs text-slate-700 hover:bg-slate-50 disabled:opacity-50";

// The open mail: the header with its navigation and actions, then the widgets of other areas,
// the timeline, the body, the attachments, the sent replies and the composer. Drawn again only
// when what it is given changed (the page keeps its props while the pane shows the same mail).
export const InboxDetail = memo(function InboxDetail({
  texts,
  item,
  detail,
  onClose,
  onSelect,
  actions,
  slots,
  narrow = false,
}: {
  texts: InboxTexts;
  item: InboxItem | null;
  detail: DetailReply | null;
  onClose: (() => void) | null;
  onSelect: (id: string) => void;
  actions: DetailActions;
  slots: InboxSlots;
  narrow?: boolean;
}) {
  const { language } = useLanguage();
  const t: ActionTexts = texts.actions;
  const [feedbackOpen, setFeedbackOpen] = useState(false);
  const [feedbackSent, setFeedbackSent] = useState<string | null>(null);
  const shown = detail?.item ?? item;
  if (!shown) {
    return <div className="flex flex-1 items-center justify-center text-sm text-slate-500">{texts.selectMail}</div>;
  }
  const email = detail?.email ?? null;
  const canAct = detail?.permissions?.canAct ?? actions.canAct;
  const canManageTeam = detail?.permissions?.canManageTeam ?? actions.canManageTeam;
  const isOwner = detail?.permissions?.isOwner === true;
  const to = recipientsText(email?.to_recipients ?? email?.recipients);
  const cc = recipientsText(email?.cc_recipients);
  const run = shown.mailWorkflow as
    | { runId?: string | null; runType?: string | null; status?: string | null; workflowId?: string | null }
    | null
    | undefined;
  const canReassign = !!run && run.runType === "assignment" && run.status === "pending" && (canManageTeam || isOwner);
  const Slot = slots;
  const scrollToHandling = () => document.getElementById("mail-handling")?.scrollIntoView({ block: "start" });

  return (
    <div className="flex min-h-0 flex-1 flex-col">
      <article data-testid="inbox-detail" className="min-h-0 flex-1 overflow-y-auto p-5">
        <div className="mb-3 flex flex-wrap items-center gap-2">
          {onClose && (
            <button type="button" onClick={onClose} className="text-sm text-emerald-700 hover:underline">
              {texts.back}
            </button>
          )}
          <button
            type="button"
            aria-label={t.previous}
            title={t.previous}
            disabled={actions.previous === null}
            onClick={() => actions.previous && actions.onStep(actions.previous)}
            className="rounded p-1 hover:bg-slate-100 disabled:opacity-40"
          >
            <ChevronLeft className="size-4" />
          </button>
          <button
            type="button"
            aria-label={t.next}
            title={t.next}
            disabled={actions.next === null}
            onClick={() => actions.next && actions.onStep(actions.next)}
            className="rounded p-1 hover:bg-slate-100 disabled:opacity-40"
          >
            <ChevronRight className="size-4" />
          </button>
          {/* Beside the steps, not among the actions: a mail with files would otherwise move "转发"
              and the rest of the toolbar under the pointer. */}
          {shown.hasAttachments && (
            <button
              type="button"
              className={iconButton}
              onClick={() => document.getElementById("mail-attachments")?.scrollIntoView({ block: "start" })}
            >
              <Paperclip className="size-3.5" />
              {t.attachments}
            </button>
          )}
          <div data-testid="detail-actions" className="ml-auto flex flex-wrap items-center gap-1.5">
            <button type="button" className={iconButton} onClick={() => actions.onCompose("reply")}>
              <Reply className="size-3.5" />
              {t.reply}
            </button>
            <button type="button" className={iconButton} onClick={() => actions.onCompose("reply_all")}>
              <ReplyAll className="size-3.5" />
              {t.replyAll}
            </button>
            <button type="button" className={iconButton} onClick={() => actions.onCompose("forward")}>
              <Forward className="size-3.5" />
              {t.forward}
            </button>
            <button type="button" className={iconButton} onClick={actions.onShare}>
              <Link2 className="size-3.5" />
              {t.share}
            </button>
            {/* As wide as the longer of its two words: an opened mail turns read a moment later,
                and "Mark as read" becoming "Mark as unread" wrapped "Move to…" onto the next row
                under the pointer. */}
            <button
              type="button"
              className={iconButton}
              onClick={() => actions.onReadMark(!shown.isRead)}
              aria-label={shown.isRead ? t.markUnread : t.markRead}
            >
              {shown.isRead ? <Mail className="size-3.5" /> : <MailOpen className="size-3.5" />}
              <span data-testid="read-toggle-words" className="inline-grid">
                <span aria-hidden="true" className={`col-start-1 row-start-1 ${shown.isRead ? "" : "invisible"}`}>
                  {t.markUnread}
                </span>
                <span aria-hidden="true" className={`col-start-1 row-start-1 ${shown.isRead ? "invisible" : ""}`}>
                  {t.markRead}
                </span>
              </span>
            </button>
            {(canAct || canManageTeam) && (
              <Slot.moveMenu
                item={shown}
                detail={detail}
                canManageTeam={canManageTeam}
                busy={actions.busy}
                onAction={actions.onAction}
                onDelete={actions.onDelete}
              />
            )}
            {canManageTeam && (
              <button
                type="button"
                className={`${iconButton} text-rose-700`}
                disabled={actions.busy}
                onClick={() => void actions.onDelete()}
              >
                <Trash2 className="size-3.5" />
                {t.delete}
              </button>
            )}
          </div>
        </div>
        <h2 className="text-lg font-semibold">{shown.subject || "—"}</h2>
        <p className="mt-1 text-sm text-slate-600">
          <span className="text-slate-400">{t.from} </span>
          {sender(shown)}
        </p>
        <p className="text-sm text-slate-600">
          <span className="text-slate-400">{t.to} </span>
          {to || shown.mailboxEmail || ""}
        </p>
        {cc && (
          <p className="text-sm text-slate-600">
            <span className="text-slate-400">{t.cc} </span>
            {cc}
          </p>
        )}
        <p className="text-xs text-slate-500">{localeDateTime(shown.receivedAt, language)}</p>

        <Slot.appCards item={shown} detail={detail} onChanged={actions.onChanged} />
        <div id="mail-handling">
          <Slot.handlingCard
            item={shown}
            detail={detail}
            canAct={canAct}
            canManageTeam={canManageTeam}
            personal={actions.personal}
            busy={actions.busy}
            onAction={actions.onAction}
            onCancelRun={actions.onCancelRun}
            onDelete={actions.onDelete}
            onChanged={actions.onChanged}
          />
        </div>
        {showsAiStatus(shown) && (
          <AiStatus item={shown} texts={t} canAct={canAct} notify={actions.notify} onChanged={actions.onChanged} />
        )}
        <Slot.labelEditor
          emailId={shown.id}
          labels={shown.labels ?? []}
          catalogue={actions.catalogue}
          canEdit={canAct}
          canCreate={canManageTeam}
          onSaved={actions.onLabelsSaved}
          personal={actions.personal}
          subject={shown.subject ?? ""}
        />
        {shown.mailWorkflow && (
          <Slot.mailWorkflowCard
            item={shown}
            detail={detail}
            canReassign={canReassign}
            members={actions.members}
            onReassign={actions.onReassign}
            onChanged={actions.onChanged}
          />
        )}

        {detail?.timeline && detail.timeline.length > 0 && (
          <section className="mt-6">
            <h3 className="text-sm font-medium text-slate-700">{texts.timeline}</h3>
            <ol className="mt-2 space-y-1 text-xs text-slate-600">
              {detail.timeline.map((entry) => (
                <li key={entry.id}>
                  <span className="text-slate-400">{localeDateTime(entry.at, language)}</span> {entry.actor} · {entry.title}
                </li>
              ))}
            </ol>
          </section>
        )}

        <section className="mt-6">
          <MailBody key={shown.id} emailId={shown.id} texts={t} preview={shown.bodyPreview || ""} />
        </section>
        {shown.hasAttachments && <AttachmentsBlock key={shown.id} emailId={shown.id} texts={t} notify={actions.notify} />}
        {Slot.sentReplies && <Slot.sentReplies emailId={shown.id} version={actions.repliesVersion} />}
        {actions.compose !== null && (
          <Slot.composeDialog
            mode={actions.compose}
            emailId={shown.id}
            item={shown}
            detail={detail}
            onClose={() => actions.onCompose(null)}
            onSent={actions.onSent}
          />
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
        {canAct && actions.feedbackEnabled && (
          <button
            type="button"
            className={`${iconButton} mt-6`}
            title={t.aiFeedbackTip}
            onClick={() => setFeedbackOpen(true)}
          >
            <MessageSquare className="size-3.5" />
            {feedbackSent === shown.id ? t.aiFeedbackSent : t.aiFeedback}
          </button>
        )}
        {feedbackOpen && (
          <Slot.feedbackDialog
            emailId={shown.id}
            personal={actions.personal}
            mail={{
              id: shown.id,
              subject: shown.subject ?? "",
              labels: shown.labels ?? [],
              workflow: shown.workflow ?? null,
              handlingState: shown.handlingState ?? null,
            }}
            catalogue={actions.catalogue}
            members={actions.members}
            canManageTeam={actions.canManageTeam}
            onClose={() => setFeedbackOpen(false)}
            onLabelsSaved={(_, labels) => actions.onLabelsSaved(labels)}
            onDone={(message) => {
              setFeedbackOpen(false);
              setFeedbackSent(shown.id);
              actions.notify(message, "success");
              actions.onChanged();
            }}
          />
        )}
      </article>
      {narrow && (
        <NarrowBar item={shown} texts={t} canAct={canAct} actions={actions} onHandling={scrollToHandling} />
      )}
    </div>
  );
});

// The bottom bar of a narrow window: reply and, by state, the usual next step.
function NarrowBar({
  item,
  texts,
  canAct,
  actions,
  onHandling,
}: {
  item: InboxItem;
  texts: ActionTexts;
  canAct: boolean;
  actions: DetailActions;
  onHandling: () => void;
}) {
  const state = item.handlingState;
  const handleable = state === "triaging" || state === "open" || state === "snoozed";
  const runs = !!item.mailWorkflow || !!item.workflow;
  return (
    <div data-testid="detail-bottom-bar" className="flex gap-2 border-t border-slate-200 bg-white px-4 py-2">
      <button type="button" className={iconButton} onClick={() => actions.onCompose("reply")}>
        <Reply className="size-3.5" />
        {texts.reply}
      </button>
      {canAct && !runs && handleable && (
        <>
          <button type="button" className={iconButton} disabled={actions.busy} onClick={() => void actions.onAction("done")}>
            {texts.markDone}
          </button>
          <button
            type="button"
            className={iconButton}
            disabled={actions.busy}
            onClick={() => void actions.onAction("no_action")}
          >
            {texts.noAction}
          </button>
        </>
      )}
      {canAct && !runs && (state === "done" || state === "no_action") && (
        <button type="button" className={iconButton} disabled={actions.busy} onClick={() => void actions.onAction("reopen")}>
          {texts.reopen}
        </button>
      )}
      {canAct && runs && (
        <button type="button" className={iconButton} onClick={onHandling}>
          {texts.handlingJump}
        </button>
      )}
    </div>
  );
}
