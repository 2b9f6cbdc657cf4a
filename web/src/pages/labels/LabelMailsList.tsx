import { Link } from "react-router-dom";
import { localeDateTime } from "../../i18n/dates";
import { useLanguage } from "../../i18n/LanguageProvider";
import type { ManagedLabel } from "./catalogue";
import type { LabelMail } from "./labelRequests";
import type { LabelsTexts } from "./texts";

export type MailsState =
  | { state: "loading" }
  | { state: "failed"; error: string }
  | { state: "ready"; emails: LabelMail[]; total: number };

const removeChoice = "__remove__";


// The newest mails of the selected label; callers who may act can move one to another label.
export function LabelMailsList({
  texts,
  label,
  mails,
  targets,
  canAct,
  onCorrect,
}: {
  texts: LabelsTexts;
  label: ManagedLabel;
  mails: MailsState;
  targets: ManagedLabel[];
  canAct: boolean;
  onCorrect: (mail: LabelMail, to: ManagedLabel | null) => void;
}) {
  const { language } = useLanguage();
  return (
    <section aria-label={texts.emailsTitle} className="mt-6">
      <h3 className="text-sm font-semibold text-slate-700">{texts.emailsTitle}</h3>
      {mails.state === "loading" && <p className="mt-2 text-sm text-slate-500">{texts.loading}</p>}
      {mails.state === "failed" && (
        <p role="alert" className="mt-2 text-sm text-red-700">
          {mails.error}
        </p>
      )}
      {mails.state === "ready" && (
        <>
          <p className="text-xs text-slate-500">{texts.emailsSubtitle(mails.total, mails.emails.length)}</p>
          {mails.emails.length === 0 ? (
            <p className="mt-2 text-sm text-slate-500">{texts.emailsEmpty}</p>
          ) : (
            <ul className="mt-2 divide-y divide-slate-100 rounded-lg border border-slate-200">
              {mails.emails.map((mail) => (
                <li key={mail.id} className="flex flex-wrap items-center gap-2 px-3 py-2 text-sm">
                  <div className="min-w-0 flex-1">
                    <Link
                      to={`/inbox?focus=${encodeURIComponent(mail.id)}`}
                      title={texts.openEmail}
                      className="block truncate font-medium text-slate-900 hover:underline"
                    >
                      {mail.subject}
                    </Link>
                    <p className="truncate text-xs text-slate-500">
                      {mail.sender ?? ""} {localeDateTime(mail.receivedAt, language)}
                    </p>
                  </div>
                  {canAct && (
                    <select
                      aria-label={`${texts.correctTo} ${mail.subject}`}
                      value=""
                      onChange={(event) => {
                        const value = event.target.value;
                        if (value === removeChoice) onCorrect(mail, null);
                        const target = targets.find((t) => t.key === value);
                        if (target !== undefined) onCorrect(mail, target);
                      }}
                      className="rounded-lg border border-slate-300 px-2 py-1 text-xs"
                    >
                      <option value="">{texts.correctTo}</option>
                      {targets
                        .filter((target) => target.key !== label.key)
                        .map((target) => (
                          <option key={target.key} value={target.key}>
                            {target.name}
                          </option>
                        ))}
                      <option value={removeChoice}>{texts.removeFrom}</option>
                    </select>
                  )}
                </li>
              ))}
            </ul>
          )}
        </>
      )}
    </section>
  );
}
