import { ArrowRight, LoaderCircle, Search, X } from "lucide-react";
import { type ReactNode, useEffect, useRef, useState } from "react";
import { requestConfirm } from "../../../frame/confirm";
import { useLanguage, useTexts } from "../../../i18n/LanguageProvider";
import { actionWord, errorOf, type GuidanceOverview, guidanceRequest, importanceWord } from "../rules";
import { trialEn, trialZh, type TrialTexts } from "./texts";
import {
  chipText,
  financeLooser,
  financeText,
  handlingLooser,
  hasFinance,
  importanceLooser,
  labelsText,
  looserRows,
  looserTitle,
  publishState,
  readMails,
  receivedText,
  rewordReason,
  runTrial,
  type TrialMail,
  type TrialRow,
  toggleChosen,
  valueWord,
  type Words,
} from "./trial";

const searchDelayMs = 300;

function labelWord(overview: GuidanceOverview): (key: string) => string {
  return (key) => {
    const found = overview.labels
      .map((label) => (typeof label === "object" && label !== null ? (label as Record<string, unknown>) : null))
      .find((label) => label !== null && (label.key === key || label.id === key));
    return typeof found?.name === "string" && found.name !== "" ? found.name : key;
  };
}

// Before and after of one column: once when equal, else the before value struck through, an
// arrow and the after value, red when the column got looser.
function Change({ before, after, looser }: { before: string; after: string; looser: boolean }) {
  if (before === after) return <span>{after}</span>;
  return (
    <span className="inline-flex flex-wrap items-center gap-1">
      <s className="text-slate-400">{before}</s>
      <ArrowRight aria-hidden className="size-3 text-slate-400" />
      <span className={looser ? "font-medium text-rose-700" : ""}>{after}</span>
    </span>
  );
}

// The trial panel: a side sheet for one draft rule in which the administrator picks a few mails
// already received, sees how the rule would judge them and publishes it.
export function TrialPanel({
  overview,
  itemKey,
  onClose,
  reload,
  onPublished,
  onTested,
}: {
  overview: GuidanceOverview;
  itemKey: string;
  onClose: () => void;
  reload: () => Promise<void>;
  onPublished: (message: string) => void;
  // Told the draft revision a finished run judged on, before the page reloads.
  onTested?: (revision: number) => void;
}) {
  const { language } = useLanguage();
  const texts: TrialTexts = language === "en" ? trialEn : trialZh;
  const page = useTexts().guidance;
  const words: Words = {
    action: (code) => actionWord(code, page, overview),
    importance: (code) => importanceWord(code, page, overview),
    label: labelWord(overview),
  };
  const limit = overview.testLimit;
  const [query, setQuery] = useState("");
  const [mails, setMails] = useState<TrialMail[]>([]);
  const [listing, setListing] = useState<{ loading: boolean; error: string }>({ loading: true, error: "" });
  const [chosen, setChosen] = useState<TrialMail[]>([]);
  const [rows, setRows] = useState<TrialRow[]>([]);
  const [running, setRunning] = useState(false);
  const [reviewed, setReviewed] = useState(false);
  const [looser, setLooser] = useState(false);
  const [tick, setTick] = useState(false);
  const [restart, setRestart] = useState("");
  const [publishError, setPublishError] = useState("");
  const [publishing, setPublishing] = useState(false);
  const search = useRef(0);
  const latest = useRef({ onClose });
  latest.current = { onClose };

  // The search: at once when the text is empty (so also on opening), else 300 ms after the last key.
  useEffect(() => {
    const asked = ++search.current;
    const send = async () => {
      setListing((current) => ({ ...current, loading: true, error: "" }));
      const reply = await guidanceRequest(page, "GET", `/api/ai-guidance/test?q=${encodeURIComponent(query.trim())}`);
      if (asked !== search.current) return;
      if (!reply.ok) {
        setListing({ loading: false, error: errorOf(reply, texts.mailsFailed) });
        return;
      }
      setMails(readMails(reply.data.emails));
      setListing({ loading: false, error: "" });
    };
    if (query.trim() === "") {
      void send();
      return;
    }
    const timer = setTimeout(() => void send(), searchDelayMs);
    return () => clearTimeout(timer);
  }, [query, page, texts]);

  // Focus moves into the sheet when it opens and goes back where it was when it closes.
  const sheet = useRef<HTMLElement>(null);
  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    (sheet.current?.querySelector<HTMLElement>('input[type="search"]') ?? sheet.current)?.focus();
    return () => {
      if (before?.isConnected) before.focus();
    };
  }, []);

  // Escape closes the sheet unless a dialog lies above it; the page behind does not scroll.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== "Escape" || document.querySelector('[role="alertdialog"]') !== null) return;
      latest.current.onClose();
    };
    window.addEventListener("keydown", onKey);
    const overflow = document.body.style.overflow;
    document.body.style.overflow = "hidden";
    return () => {
      window.removeEventListener("keydown", onKey);
      document.body.style.overflow = overflow;
    };
  }, []);

  const draft = overview.draft;
  const boxShown = looser;
  const publish = publishState({ running, publishing, boxShown, ticked: tick });

  const run = async () => {
    if (running || chosen.length === 0) return;
    setRunning(true);
    setRows([]);
    setTick(false);
    setReviewed(false);
    setLooser(false);
    setRestart("");
    setPublishError("");
    const outcome = await runTrial(
      chosen,
      itemKey,
      (body) => guidanceRequest(page, "POST", "/api/ai-guidance/test", body),
      (next) => setRows(next),
      texts,
    );
    setReviewed(outcome.reviewed);
    setLooser(outcome.looser);
    setRestart(outcome.restart);
    setRunning(false);
    if (outcome.testedRevision !== null) onTested?.(outcome.testedRevision);
    if (outcome.restart === "") await reload();
  };

  const publishRule = async () => {
    if (publish.disabled) return;
    const message: ReactNode = boxShown ? (
      <>
        <p>{texts.publishMessage}</p>
        <p className="mt-2 font-medium text-rose-700">{texts.looserWarning}</p>
      </>
    ) : (
      texts.publishMessage
    );
    const yes = await requestConfirm({ title: texts.publishTitle, message, action: texts.confirmPublish, danger: boxShown });
    if (!yes) return;
    setPublishing(true);
    setPublishError("");
    const reply = await guidanceRequest(page, "POST", "/api/ai-guidance/items", {
      action: "publish",
      key: itemKey,
      confirmLooser: publish.confirmLooser,
    });
    setPublishing(false);
    if (!reply.ok) {
      setPublishError(errorOf(reply, texts.publishFailed));
      await reload();
      return;
    }
    setRows([]);
    setChosen([]);
    setTick(false);
    onPublished(texts.published);
    onClose();
    await reload();
  };

  const results = rows.filter((row) => row.result !== null || row.state === "error");
  const showFinance = hasFinance(rows);
  const shaded = new Set(looserRows(rows).map((row) => row.emailId));

  return (
    <div className="fixed inset-0 z-40 flex justify-end">
      <button type="button" aria-label={texts.close} tabIndex={-1} className="absolute inset-0 bg-slate-900/40" onClick={onClose} />
      <aside ref={sheet} tabIndex={-1} role="dialog" aria-modal="true" aria-label={texts.title} className="relative flex h-full w-full max-w-3xl flex-col gap-3 overflow-y-auto bg-white p-5 shadow-xl [&>*]:shrink-0">
        <div className="flex items-start justify-between gap-3">
          <div className="flex items-center gap-2">
            <h2 className="text-base font-semibold">{texts.title}</h2>
            {draft !== null && (
              <span className={`rounded-full px-2 py-0.5 text-xs ${reviewed ? "bg-emerald-50 text-emerald-700" : "bg-slate-100 text-slate-600"}`}>
                {reviewed ? texts.reviewed : texts.notReviewed}
              </span>
            )}
          </div>
          <button type="button" aria-label={texts.close} onClick={onClose} className="rounded p-1 text-slate-500 hover:bg-slate-100">
            <X className="size-4" />
          </button>
        </div>
        {draft === null ? (
          <>
            <p className="text-sm text-slate-600">{texts.noDraft}</p>
            <button type="button" onClick={onClose} className="self-start rounded-lg border border-slate-300 px-3 py-1.5 text-sm">
              {texts.cancel}
            </button>
          </>
        ) : (
          <>
            <p className="text-sm text-slate-600">{texts.intro(limit)}</p>
            <label className="relative block">
              <span className="sr-only">{texts.searchLabel}</span>
              <Search aria-hidden className="absolute left-2 top-2 size-4 text-slate-400" />
              <input
                type="search"
                aria-label={texts.searchLabel}
                value={query}
                placeholder={texts.searchPlaceholder}
                onChange={(event) => setQuery(event.target.value)}
                className="w-full rounded-md border border-slate-300 py-1.5 pl-8 pr-2 text-sm"
              />
            </label>
            <p className="text-xs text-slate-500">{texts.chosenCount(chosen.length, limit)}</p>
            {listing.error !== "" ? (
              <p role="alert" className="text-sm text-rose-700">
                {listing.error}
              </p>
            ) : listing.loading && mails.length === 0 ? (
              <p className="flex items-center gap-2 text-sm text-slate-500">
                <LoaderCircle aria-hidden className="size-4 animate-spin" />
                {texts.loadingMails}
              </p>
            ) : mails.length === 0 ? (
              <p className="text-sm text-slate-500">{texts.noMails}</p>
            ) : (
              <ul className="max-h-72 divide-y divide-slate-100 overflow-y-auto rounded-md border border-slate-200">
                {mails.map((mail) => {
                  const picked = chosen.some((entry) => entry.id === mail.id);
                  return (
                    <li key={mail.id}>
                      <label className="flex cursor-pointer items-start gap-2 px-3 py-2 text-sm">
                        <input
                          type="checkbox"
                          className="mt-1"
                          checked={picked}
                          disabled={running || (!picked && chosen.length >= limit)}
                          onChange={() => setChosen(toggleChosen(chosen, mail, limit))}
                        />
                        <span className="min-w-0 flex-1">
                          <span className="block truncate text-slate-900">{mail.subject}</span>
                          <span className="block text-xs text-slate-500">
                            {mail.senderName || mail.senderAddress || texts.noSender} · {receivedText(mail.receivedAt, language)}
                          </span>
                          {mail.actionType !== "" && <span className="block text-xs text-slate-500">{texts.currentJudgement(words.action(mail.actionType))}</span>}
                        </span>
                      </label>
                    </li>
                  );
                })}
              </ul>
            )}
            <div className="flex flex-wrap items-center gap-2">
              <button type="button" disabled={running || chosen.length === 0} onClick={() => void run()} className="inline-flex items-center gap-1 rounded-lg bg-slate-900 px-3 py-1.5 text-sm text-white disabled:opacity-50">
                {running && <LoaderCircle aria-hidden className="size-4 animate-spin" />}
                {running ? texts.running : texts.run(chosen.length)}
              </button>
              <button type="button" disabled={running || chosen.length === 0} onClick={() => setChosen([])} className="text-sm text-slate-600 disabled:opacity-50">
                {texts.clear}
              </button>
              {rows.length > 0 && <span className="text-xs text-slate-500">{texts.rerunHint}</span>}
            </div>
            {/* The chosen mails below the list and the run button: ticking one must push neither from under the pointer. */}
            {chosen.length > 0 && (
              <ul aria-label={texts.chosenLabel} className="flex flex-wrap gap-2">
                {chosen.map((mail) => (
                  <li key={mail.id} className="inline-flex items-center gap-1 rounded-full bg-slate-100 px-2 py-0.5 text-xs">
                    {mail.subject}
                    <button type="button" aria-label={texts.removeChosen(mail.subject)} disabled={running} onClick={() => setChosen(toggleChosen(chosen, mail, limit))}>
                      <X aria-hidden className="size-3" />
                    </button>
                  </li>
                ))}
              </ul>
            )}
            {rows.length > 0 && (
              <ul aria-label={texts.columns.mail} className="flex flex-wrap gap-1">
                {rows.map((row) => (
                  <li key={row.emailId} data-state={row.state} className={`rounded-full px-2 py-0.5 text-xs ${row.state === "error" ? "bg-rose-50 text-rose-700" : row.state === "done" ? "bg-emerald-50 text-emerald-700" : "bg-slate-100 text-slate-600"}`}>
                    {chipText(row, texts)}
                  </li>
                ))}
              </ul>
            )}
            {restart !== "" && (
              <p role="alert" className="rounded-md bg-amber-50 px-3 py-2 text-sm text-amber-800">
                {restart}
              </p>
            )}
            {results.length > 0 && (
              // The columns keep a readable width; a sheet narrower than its full width scrolls the
              // table instead (at full width the table fits, its result column in view).
              <div className="overflow-x-auto" tabIndex={0} role="region" aria-label={texts.caption}>
                <table className="w-full min-w-[40rem] text-left text-sm [&_td]:pr-3 [&_th]:whitespace-nowrap [&_th]:pr-3">
                  <caption className="caption-top pb-1 text-left text-xs text-slate-500">{texts.caption}</caption>
                  <thead className="text-xs text-slate-500">
                    <tr>
                      {/* The mail's summary may be long and hold a link: the mail column keeps to its
                          share, so the judgement columns beside it stay readable and in view. */}
                      <th className="w-2/5 py-1">{texts.columns.mail}</th>
                      <th>{texts.columns.handling}</th>
                      <th>{texts.columns.importance}</th>
                      <th>{texts.columns.labels}</th>
                      {showFinance && <th>{texts.columns.finance}</th>}
                      <th>{texts.columns.result}</th>
                    </tr>
                  </thead>
                  <tbody>
                    {results.map((row) => {
                      const result = row.result;
                      const after = result?.after ?? null;
                      if (result === null || result.error !== null || after === null) {
                        return (
                          <tr key={row.emailId} data-email={row.emailId} className="border-t border-slate-100 align-top">
                            <td className="py-2" colSpan={showFinance ? 6 : 5}>
                              <span className="text-slate-900">{row.subject}</span>{" "}
                              <span className="text-rose-700">
                                {result?.error ?? (row.error || texts.failedRow)} ({texts.notCounted})
                              </span>
                            </td>
                          </tr>
                        );
                      }
                      const before = result.before;
                      return (
                        <tr key={row.emailId} data-email={row.emailId} data-looser={shaded.has(row.emailId) ? "true" : undefined} className={`border-t border-slate-100 align-top [&>td]:py-2 ${shaded.has(row.emailId) ? "bg-rose-50" : ""}`}>
                          <td className="[overflow-wrap:anywhere]">
                            <span className="text-slate-900">{row.subject}</span>
                            {after.summary !== "" && (
                              <span className="block text-xs text-slate-500">
                                {texts.summaryPrefix}
                                {after.summary}
                              </span>
                            )}
                          </td>
                          <td>
                            <Change
                              before={valueWord(before?.actionType ?? null, words.action, texts)}
                              after={valueWord(after.actionType, words.action, texts)}
                              looser={handlingLooser(before?.actionType ?? null, after.actionType)}
                            />
                            {after.destination !== "" && <span className="block text-xs text-slate-500">{texts.destination(texts.destinations[after.destination] ?? after.destination)}</span>}
                          </td>
                          <td>
                            <Change
                              before={valueWord(before?.importance ?? null, words.importance, texts)}
                              after={valueWord(after.importance, words.importance, texts)}
                              looser={importanceLooser(before?.importance ?? null, after.importance)}
                            />
                          </td>
                          <td>
                            <Change before={labelsText(before?.labels ?? [], words, texts)} after={labelsText(after.labels, words, texts)} looser={false} />
                          </td>
                          {showFinance && (
                            <td>
                              <Change
                                before={financeText(before?.finance ?? null, texts)}
                                after={financeText(after.finance, texts)}
                                looser={financeLooser(before?.finance ?? null, after.finance)}
                              />
                            </td>
                          )}
                          <td>
                            {result.looserReasons.length > 0 ? (
                              <>
                                <span className="rounded-full bg-rose-100 px-2 py-0.5 text-xs text-rose-700">{texts.looser}</span>
                                <span className="block text-xs text-rose-700">
                                  {result.looserReasons.map((reason) => rewordReason(reason, words, texts)).join(texts.reasonSeparator)}
                                </span>
                              </>
                            ) : (
                              <span className="rounded-full bg-slate-100 px-2 py-0.5 text-xs text-slate-600">{texts.notLooser}</span>
                            )}
                          </td>
                        </tr>
                      );
                    })}
                  </tbody>
                </table>
              </div>
            )}
            {boxShown && (
              <section aria-label={looserTitle(rows, texts)} className="flex flex-col gap-2 rounded-md border border-rose-200 bg-rose-50 p-3 text-sm">
                <p className="font-medium text-rose-800">{looserTitle(rows, texts)}</p>
                <ul className="list-disc pl-5 text-rose-800">
                  {looserRows(rows).map((row) => (
                    <li key={row.emailId}>
                      {texts.looserItem(row.subject, (row.result?.looserReasons ?? []).map((reason) => rewordReason(reason, words, texts)).join(texts.reasonSeparator))}
                    </li>
                  ))}
                </ul>
                <p className="text-xs text-rose-700">{texts.looserHint}</p>
                <label className="flex items-center gap-2">
                  <input type="checkbox" checked={tick} onChange={(event) => setTick(event.target.checked)} />
                  {texts.looserTick}
                </label>
              </section>
            )}
            {publishError !== "" && (
              <p role="alert" className="text-sm text-rose-700">
                {publishError}
              </p>
            )}
            <div className="flex justify-end">
              <button
                type="button"
                disabled={publish.disabled}
                title={publish.blocked ? texts.publishBlocked : undefined}
                onClick={() => void publishRule()}
                className="inline-flex items-center gap-1 rounded-lg bg-emerald-600 px-3 py-1.5 text-sm text-white disabled:opacity-50"
              >
                {publishing && <LoaderCircle aria-hidden className="size-4 animate-spin" />}
                {texts.publish}
              </button>
            </div>
          </>
        )}
      </aside>
    </div>
  );
}
