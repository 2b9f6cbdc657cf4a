import { ChevronDown, ChevronUp, Lock, Paperclip, RotateCcw, X } from "lucide-react";
import { useEffect, useState } from "react";
import { Link } from "react-router-dom";
import { replyError } from "../../bridge/jsonRequest";
import { showToast } from "../../frame/toasts";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import type { TeamWorkContext } from "./teamContext";
import type { WorksTexts } from "./texts";
import { useWorkDetail } from "./useWorkDetail";
import { closeAction, closeLabel, sendWorkAction, type WorkAction } from "./workActions";
import { OwnerControls, TeamChips } from "./WorkTeamControls";
import { useSpaceTimeZone } from "./spaceZone";
import type { WorkDetailReply, WorkItem } from "./workTypes";
import {
  can_act_on_work,
  detail_fields,
  detail_summary,
  due_text,
  due_time_text,
  file_size_text,
  is_urgent,
  month_day,
  month_day_time,
  work_due_kind,
  work_due_tone,
  work_event_text,
} from "./workUtils";

export interface WorkDetailProps {
  workId: string;
  // The list row of the work, shown while its detail loads.
  row?: WorkItem | null;
  // Raised by the page to load the detail again (after an action or a works change).
  version?: number;
  position?: { index: number; count: number } | null;
  team: TeamWorkContext | null;
  // "pane": the works page's detail pane (due and next step under the title, the todo actions in
  // the footer); "panel": the dashboard's side panel (both in the body).
  layout?: "pane" | "panel";
  backLabel?: string;
  onClose: () => void;
  onStep?: (direction: -1 | 1) => void;
  // Performs an action for the page (its notices, its list); true when it went through. Without
  // it the view sends the action itself and shows a failure under the buttons.
  onAct?: (work: WorkItem, action: WorkAction, note?: string) => Promise<boolean>;
  // The second button of a closed work in the side panel: the personal feedback dialog.
  onFeedback?: (work: WorkItem) => void;
  feedbackLabel?: string;
}

const toneBadge = {
  overdue: "bg-rose-50 text-rose-700",
  soon: "bg-amber-50 text-amber-800",
  normal: "bg-slate-100 text-slate-600",
  none: "bg-slate-100 text-slate-600",
} as const;

// The due badge in its urgent-only form: nothing unless the work is overdue or due today or
// tomorrow.
export function UrgentDueBadge({ work, now }: { work: WorkItem; now: number }) {
  const { language } = useLanguage();
  const texts = useTexts().works;
  const zone = useSpaceTimeZone();
  const due = work_due_kind(work.dueAt, now, zone);
  if (!is_urgent(due)) return null;
  return (
    <span className={`rounded px-1.5 py-0.5 text-xs ${toneBadge[work_due_tone(work.dueAt, now)]}`}>
      {due_text(due, texts, language, zone)}
    </span>
  );
}

const sectionTitle = "mb-2 text-xs font-medium tracking-wide text-slate-500";
const primaryButton = "rounded bg-slate-900 px-3 py-1.5 text-sm text-white hover:bg-slate-700 disabled:opacity-50";
const plainButton =
  "rounded border border-slate-200 px-3 py-1.5 text-sm text-slate-700 hover:bg-slate-50 disabled:opacity-50";

function ActionBlock({
  work,
  texts,
  onAct,
  onFeedback,
  feedbackLabel,
}: {
  work: WorkItem;
  texts: WorksTexts;
  onAct: (action: WorkAction, note?: string) => Promise<string | null>;
  onFeedback?: () => void;
  feedbackLabel?: string;
}) {
  const [note, setNote] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);

  const act = async (action: WorkAction, withNote: boolean) => {
    setBusy(true);
    setError(null);
    const failed = await onAct(action, withNote ? note : undefined);
    setBusy(false);
    if (failed === null) setNote("");
    else setError(failed);
  };

  return (
    <div className="space-y-2" data-work-actions>
      {work.status === "todo" ? (
        <>
          <label htmlFor="work-close-note" className="block text-xs text-slate-500">
            {texts.actions.note}
          </label>
          <textarea
            id="work-close-note"
            maxLength={500}
            rows={2}
            value={note}
            placeholder={texts.actions.notePlaceholder}
            onChange={(event) => setNote(event.target.value)}
            className="w-full rounded border border-slate-200 px-2 py-1 text-sm"
          />
          <div className="flex flex-wrap gap-2">
            <button type="button" className={primaryButton} disabled={busy} onClick={() => void act(closeAction(work), true)}>
              {closeLabel(work, texts)}
            </button>
            <button type="button" className={plainButton} disabled={busy} onClick={() => void act("dismiss", true)}>
              {texts.actions.dismiss}
            </button>
          </div>
        </>
      ) : (
        <div className="flex flex-wrap gap-2">
          <button type="button" className={plainButton} disabled={busy} onClick={() => void act("reopen", false)}>
            {texts.actions.reopen}
          </button>
          {onFeedback && feedbackLabel && (
            <button type="button" className={plainButton} onClick={onFeedback}>
              {feedbackLabel}
            </button>
          )}
        </div>
      )}
      {error && (
        <p role="alert" className="text-sm text-rose-700">
          {error}
        </p>
      )}
    </div>
  );
}

function DetailBody({
  detail,
  texts,
  language,
}: {
  detail: WorkDetailReply;
  texts: WorksTexts;
  language: "zh" | "en";
}) {
  const { work, emails, attachments, events } = detail;
  const fields = detail_fields(work, language);
  const summary = fields.length === 0 ? detail_summary(work) : null;
  return (
    <>
      <section>
        <h3 className={sectionTitle}>{texts.detail.fields}</h3>
        {fields.length > 0 ? (
          <dl className="grid grid-cols-[max-content_1fr] gap-x-4 gap-y-1 text-sm">
            {fields.map((field) => (
              <div key={field.field} className="contents" data-field={field.field}>
                <dt className="text-slate-500">{field.label}</dt>
                <dd className="min-w-0 break-words">
                  {field.value}
                  {field.updated && (
                    <span className="ml-2 rounded bg-sky-50 px-1.5 py-0.5 text-xs text-sky-700">{texts.detail.updated}</span>
                  )}
                </dd>
              </div>
            ))}
          </dl>
        ) : (
          summary && <p className="text-sm text-slate-700">{summary}</p>
        )}
      </section>

      <section>
        <h3 className={sectionTitle}>{texts.detail.emails}</h3>
        {emails.length === 0 ? (
          <p className="text-sm text-slate-500">{texts.detail.noEmails}</p>
        ) : (
          <ul className="space-y-1">
            {emails.map((mail) => (
              <li key={mail.id}>
                <Link
                  to={`/inbox?focus=${encodeURIComponent(mail.id)}`}
                  className="block rounded px-2 py-1 hover:bg-slate-50"
                  data-mail={mail.id}
                >
                  <span className="block truncate text-sm">{mail.subject || texts.detail.noSubject}</span>
                  <span className="block truncate text-xs text-slate-500">
                    {[mail.senderName || mail.senderAddress || "", month_day_time(mail.receivedAt, language)]
                      .filter((part) => part !== "")
                      .join(" · ")}
                  </span>
                </Link>
              </li>
            ))}
          </ul>
        )}
      </section>

      {attachments.length > 0 && (
        <section>
          <h3 className={sectionTitle}>{texts.detail.attachments}</h3>
          <ul className="space-y-1">
            {attachments.map((attachment) => {
              const line = [
                file_size_text(attachment.size),
                attachment.subject || texts.detail.noSubject,
                month_day(attachment.receivedAt, language),
              ]
                .filter((part) => part !== "")
                .join(" · ");
              const name = (
                <>
                  <span className="flex items-center gap-1 truncate text-sm">
                    {attachment.passwordRequired ? <Lock className="size-3.5 shrink-0" /> : <Paperclip className="size-3.5 shrink-0" />}
                    <span className="truncate">{attachment.filename}</span>
                    {attachment.passwordRequired && (
                      <span className="ml-1 shrink-0 rounded bg-amber-50 px-1.5 py-0.5 text-xs text-amber-800">
                        {texts.detail.passwordRequired}
                      </span>
                    )}
                  </span>
                  <span className="block truncate text-xs text-slate-500">{line}</span>
                </>
              );
              return (
                <li key={`${attachment.emailId}/${attachment.id}`} data-attachment={attachment.id}>
                  {attachment.passwordRequired ? (
                    <Link
                      to={`/inbox?focus=${encodeURIComponent(attachment.emailId)}`}
                      title={texts.detail.unlockInEmail}
                      className="block rounded px-2 py-1 hover:bg-slate-50"
                    >
                      {name}
                    </Link>
                  ) : (
                    <a
                      href={`/api/emails/${encodeURIComponent(attachment.emailId)}/attachments/${encodeURIComponent(attachment.id)}`}
                      className="block rounded px-2 py-1 hover:bg-slate-50"
                    >
                      {name}
                    </a>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}

      {events.length > 0 && (
        <section>
          <h3 className={sectionTitle}>{texts.detail.timeline}</h3>
          <ol className="space-y-1.5 border-l border-slate-200 pl-3">
            {events.map((event) => {
              const note = typeof event.detail?.note === "string" ? event.detail.note : "";
              return (
                <li key={event.id} className="text-sm" data-event={event.kind}>
                  <span>{work_event_text(event, work, texts)}</span>
                  {note !== "" && <span className="block text-xs text-slate-600">{note}</span>}
                  <span className="block text-xs text-slate-400">{month_day_time(event.createdAt, language)}</span>
                </li>
              );
            })}
          </ol>
        </section>
      )}
    </>
  );
}

// One work item: its fields, linked mails, attachments and timeline, the actions the user may
// take and, in a team space, the level and owner chips with claim and assign. Subjects, names,
// summaries and facts are shown as text.
export function WorkDetail({
  workId,
  row = null,
  version = 0,
  position = null,
  team,
  layout = "pane",
  backLabel,
  onClose,
  onStep,
  onAct,
  onFeedback,
  feedbackLabel,
}: WorkDetailProps) {
  const { language } = useLanguage();
  const zone = useSpaceTimeZone();
  const texts = useTexts().works;
  const [reloads, setReloads] = useState(0);
  const { detail, error, reload } = useWorkDetail(workId, version + reloads, texts.detail.loadFailed);
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = window.setInterval(() => setNow(Date.now()), 60_000);
    return () => window.clearInterval(timer);
  }, []);

  const work = detail?.work ?? null;
  const shown = work ?? row;
  const mayAct = work !== null && can_act_on_work(work, team);

  const act = async (action: WorkAction, note?: string): Promise<string | null> => {
    if (work === null) return null;
    if (onAct) {
      const done = await onAct(work, action, note);
      if (done) setReloads((n) => n + 1);
      return done ? null : "";
    }
    const reply = await sendWorkAction(work.id, action, note);
    if (!reply.ok) return replyError(reply, texts.actions.failed);
    setReloads((n) => n + 1);
    return null;
  };

  const dueLine = (
    <span>
      {shown?.dueAt && due_time_text(shown.dueAt, language, zone)
        ? `${texts.detail.due} ${due_time_text(shown.dueAt, language, zone)}`
        : texts.detail.noDue}
    </span>
  );
  const actions = work && mayAct && (
    // Keyed by the work: another work starts with an empty note and no error. (An effect that
    // cleared them ran after the first keystrokes when the detail arrived on a busy machine.)
    <ActionBlock
      key={work.id}
      work={work}
      texts={texts}
      onAct={act}
      onFeedback={onFeedback ? () => onFeedback(work) : undefined}
      feedbackLabel={feedbackLabel}
    />
  );

  return (
    <section aria-label={texts.detail.label} className="flex min-h-0 flex-1 flex-col bg-white" data-work={workId}>
      <header className="flex items-center gap-2 border-b border-slate-100 px-4 py-3">
        <button
          type="button"
          aria-label={backLabel ?? texts.list.backToList}
          title={backLabel ?? texts.list.backToList}
          onClick={onClose}
          className="rounded p-1 hover:bg-slate-100"
        >
          <X className="size-4" />
        </button>
        <h2 className="min-w-0 flex-1 truncate font-medium">{shown?.title ?? ""}</h2>
        {position && <span className="text-xs text-slate-500">{texts.list.position(position.index, position.count)}</span>}
        {onStep && (
          <>
            <button
              type="button"
              aria-label={texts.list.prev}
              title={`${texts.list.prev} (k)`}
              onClick={() => onStep(-1)}
              className="rounded p-1 hover:bg-slate-100"
            >
              <ChevronUp className="size-4" />
            </button>
            <button
              type="button"
              aria-label={texts.list.next}
              title={`${texts.list.next} (j)`}
              onClick={() => onStep(1)}
              className="rounded p-1 hover:bg-slate-100"
            >
              <ChevronDown className="size-4" />
            </button>
          </>
        )}
        {layout === "pane" && work && work.status !== "todo" && mayAct && (
          <button
            type="button"
            className={plainButton}
            onClick={() => void act("reopen").then((failed) => failed && showToast(failed, "error"))}
          >
            <RotateCcw className="mr-1 inline size-3.5" />
            {texts.actions.reopen}
          </button>
        )}
      </header>

      <div className="min-h-0 flex-1 space-y-5 overflow-auto px-4 py-4">
        {shown && (
          <div className="space-y-1 text-sm text-slate-600">
            <p className="flex flex-wrap items-center gap-1.5">
              {layout === "pane" && dueLine}
              {layout === "pane" && shown.status === "todo" && <UrgentDueBadge work={shown} now={now} />}
              {layout === "pane" && <span aria-hidden>·</span>}
              <span>{texts.source(shown.appName)}</span>
              {team && <TeamChips work={shown} team={team} texts={texts} />}
              {team && work && <OwnerControls work={work} team={team} texts={texts} onChanged={reload} />}
            </p>
            {layout === "pane" && shown.nextStep && (
              <p>
                <span className="text-slate-400">{texts.detail.nextStep} </span>
                {shown.nextStep}
              </p>
            )}
          </div>
        )}

        {error !== null && (
          <div role="alert" className="rounded border border-rose-200 bg-rose-50 px-3 py-2 text-sm text-rose-800">
            <p>{error}</p>
            <button type="button" className="mt-1 underline" onClick={reload}>
              {texts.retry}
            </button>
          </div>
        )}

        {work && work.status !== "todo" && work.closedAt && (
          <div className="rounded bg-slate-50 px-3 py-2 text-sm text-slate-700" data-closed>
            <p>
              {work.status === "dismissed"
                ? texts.detail.closedDismissed(month_day_time(work.closedAt, language))
                : texts.detail.closedDone(month_day_time(work.closedAt, language))}
            </p>
            {work.closeNote && <p>{texts.detail.closeNote(work.closeNote)}</p>}
          </div>
        )}

        {layout === "panel" && work && (
          <div className="space-y-1 text-sm">
            <p>
              <span className="text-slate-400">{texts.detail.nextStep} </span>
              {work.nextStep || "—"}
            </p>
            <p className="flex flex-wrap items-center gap-1.5">
              {dueLine}
              {work.status === "todo" && <UrgentDueBadge work={work} now={now} />}
            </p>
          </div>
        )}

        {work && work.status === "todo" && work.suggestClose && work.suggestCloseReason && (
          <p className="rounded bg-emerald-50 px-3 py-2 text-sm text-emerald-800">
            {texts.suggestion}
            {work.suggestCloseReason}
          </p>
        )}

        {layout === "panel" && actions}

        {detail && <DetailBody detail={detail} texts={texts} language={language} />}
      </div>

      {layout === "pane" && work && work.status === "todo" && actions && (
        <footer className="border-t border-slate-100 px-4 py-3">{actions}</footer>
      )}
    </section>
  );
}
