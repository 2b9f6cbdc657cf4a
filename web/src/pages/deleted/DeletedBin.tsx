import { ChevronDown, Paperclip, RotateCcw, Trash2 } from "lucide-react";
import { useEffect, useRef, useState } from "react";
import { Banner } from "../../frame/Banner";
import { requestConfirm } from "../../frame/confirm";
import { localeDateTime } from "../../i18n/dates";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { bodyDocument, hasRemotePictures, RemotePicturesLine, remotePicturesShown, showRemotePictures } from "../inbox/detail/MailBody";
import {
  type BinDetail,
  type BinList,
  deletionNote,
  detailNotice,
  readBinList,
  recipientText,
  selectionAfterRemoval,
  senderText,
} from "./bin";
import {
  type Answer,
  failureText,
  fetchBinDetail,
  fetchBinList,
  postPurge,
  postRestore,
  succeeded,
} from "./binRequests";
import type { DeletedTexts } from "./texts";

export const restoreTargets = ["triage", "reopen", "no_action", "done"] as const;

const text = (value: unknown) => (typeof value === "string" ? value : "");

function listFailure(answer: Answer, texts: DeletedTexts): string {
  if (answer.body === null) return texts.unavailable(answer.status);
  return failureText(answer, texts.loadFailed);
}

// The inbox's deleted tab: the space's deletion bin with each mail's deletion note, the stored
// copy of the selected mail, and restore (into the inbox or a handling state) and purge. A failed
// load or action says so above the list and leaves the list as it was.
export function DeletedBin() {
  const texts = useTexts().deleted;
  const { language } = useLanguage();
  const [list, setList] = useState<BinList | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState("");
  const [notice, setNotice] = useState("");
  const [selected, setSelected] = useState("");
  const [detail, setDetail] = useState<BinDetail | null>(null);
  const [detailError, setDetailError] = useState("");
  const [busy, setBusy] = useState(false);
  const [menuOpen, setMenuOpen] = useState(false);
  // Showing a mail's remote pictures only draws the body again.
  const [, setPicturesShownTick] = useState(0);
  const detailRound = useRef(0);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    fetchBinList()
      .then((answer) => {
        if (!alive.current) return;
        const read = succeeded(answer) ? readBinList(answer.body) : null;
        if (read === null) setError(listFailure(answer, texts));
        else setList(read);
      })
      .catch(() => alive.current && setError(texts.loadFailed))
      .finally(() => alive.current && setLoading(false));
    return () => {
      alive.current = false;
    };
    // One load per opening of the tab.
  }, []);

  useEffect(() => {
    const round = ++detailRound.current;
    setDetail(null);
    setDetailError("");
    setMenuOpen(false);
    if (selected === "") return;
    fetchBinDetail(selected)
      .then((answer) => {
        if (!alive.current || round !== detailRound.current) return;
        const email = succeeded(answer) ? answer.body?.email : null;
        if (typeof email === "object" && email !== null) setDetail(email as BinDetail);
        else setDetailError(texts.detailFailed);
      })
      .catch(() => alive.current && round === detailRound.current && setDetailError(texts.detailFailed));
  }, [selected]);

  const listNow = useRef(list);
  listNow.current = list;
  // The mail leaves the list; the one that takes its place (or the new last) is selected.
  const leave = (id: string, answer: Answer, fallback: string) => {
    const current = listNow.current;
    if (current !== null) {
      setSelected(
        selectionAfterRemoval(
          current.emails.map((e) => e.id),
          id,
        ),
      );
      setList({ ...current, emails: current.emails.filter((e) => e.id !== id) });
    }
    const said = answer.body?.notice;
    setNotice(typeof said === "string" && said !== "" ? said : fallback);
    setError("");
  };

  const act = async (id: string, action: () => Promise<Answer>, done: string, failed: string) => {
    setBusy(true);
    setMenuOpen(false);
    setNotice("");
    try {
      const answer = await action();
      if (!alive.current) return;
      if (succeeded(answer)) leave(id, answer, done);
      else setError(failureText(answer, failed));
    } catch {
      if (alive.current) setError(failed);
    } finally {
      if (alive.current) setBusy(false);
    }
  };

  const restore = (id: string, moveTo?: string) =>
    act(id, () => postRestore(id, moveTo), texts.restored, texts.restoreFailed);
  const purge = async (id: string, subject: string) => {
    const yes = await requestConfirm({ action: texts.purge, title: texts.purgeTitle, subject, danger: true });
    if (yes) await act(id, () => postPurge(id), texts.purged, texts.purgeFailed);
  };

  const now = Date.now();
  const emails = list?.emails ?? [];
  const shown = detail !== null && detail.id === selected ? detail : null;
  const subjectOf = (value: unknown) => text(value) || texts.noSubject;

  return (
    <div data-testid="deleted-bin" className="flex min-h-0 flex-1 flex-col">
      <Banner text={error} tone="alert" dismissLabel={texts.dismiss} onDismiss={() => setError("")} />
      <Banner text={notice} tone="success" dismissLabel={texts.dismiss} onDismiss={() => setNotice("")} />
      <div className="flex min-h-0 flex-1">
        <div className="w-96 shrink-0 overflow-y-auto border-r border-slate-200" data-testid="deleted-list">
          {list !== null && emails.length === 0 ? (
            <div className="flex flex-col items-center gap-1 px-6 py-12 text-center text-sm text-slate-500">
              <span className="font-medium text-slate-700">{texts.empty}</span>
              <span>{texts.retention(list.retentionDays)}</span>
            </div>
          ) : (
            // Options of a list box: each row can be the selected one, which a plain button cannot say.
            <ul role="listbox" aria-label={texts.listLabel}>
              {emails.map((item) => (
                <li key={item.id} role="none">
                  <button
                    type="button"
                    role="option"
                    data-mail-id={item.id}
                    aria-selected={item.id === selected}
                    onClick={() => setSelected(item.id)}
                    className={`flex w-full flex-col gap-0.5 border-b border-slate-100 px-4 py-2.5 text-left ${
                      item.id === selected ? "bg-emerald-50" : "hover:bg-slate-50"
                    }`}
                  >
                    <span className="flex items-center gap-2">
                      <span className="shrink-0 rounded bg-slate-200 px-1.5 text-[11px] text-slate-600">
                        {texts.badge}
                      </span>
                      <span className="min-w-0 flex-1 truncate text-sm font-medium">{subjectOf(item.subject)}</span>
                      {item.hasAttachments === true && (
                        <Paperclip aria-label={texts.attachments} className="size-3.5 shrink-0 text-slate-500" />
                      )}
                      <span className="shrink-0 text-xs text-slate-400">
                        {localeDateTime(item.receivedAt, language)}
                      </span>
                    </span>
                    <span className="truncate text-xs text-slate-600">{senderText(item)}</span>
                    {text(item.preview) !== "" && (
                      <span className="line-clamp-2 text-xs text-slate-500">{text(item.preview)}</span>
                    )}
                    <span className="text-xs text-amber-700">{deletionNote(item, now, texts, language)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
          {loading && <p className="px-4 py-6 text-center text-sm text-slate-500">…</p>}
        </div>
        <article data-testid="deleted-detail" className="min-h-0 flex-1 overflow-y-auto p-5">
          {selected === "" ? (
            <p className="pt-12 text-center text-sm text-slate-500">{texts.selectMail}</p>
          ) : detailError ? (
            <p role="alert" className="text-sm text-rose-700">
              {detailError}
            </p>
          ) : shown === null ? (
            <p className="text-sm text-slate-500">…</p>
          ) : (
            <>
              <h2 className="text-lg font-semibold">{subjectOf(shown.subject)}</h2>
              <p className="mt-1 text-sm text-slate-600">
                {senderText(shown)}
                {text(shown.senderAddress) !== "" && text(shown.senderName) !== "" && (
                  <span className="text-slate-400"> &lt;{text(shown.senderAddress)}&gt;</span>
                )}
              </p>
              {(shown.toRecipients ?? []).length > 0 && (
                <p className="text-xs text-slate-500">
                  {texts.to}: {(shown.toRecipients ?? []).map(recipientText).join(", ")}
                </p>
              )}
              {(shown.ccRecipients ?? []).length > 0 && (
                <p className="text-xs text-slate-500">
                  {texts.cc}: {(shown.ccRecipients ?? []).map(recipientText).join(", ")}
                </p>
              )}
              <p className="text-xs text-slate-500">{localeDateTime(shown.receivedAt, language)}</p>
              <div className="mt-3 flex flex-wrap items-center gap-2">
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void restore(shown.id)}
                  className="flex items-center gap-1 rounded border border-slate-300 px-2.5 py-1 text-sm hover:bg-slate-100 disabled:opacity-50"
                >
                  <RotateCcw className="size-3.5" />
                  {texts.restore}
                </button>
                <div className="relative">
                  <button
                    type="button"
                    disabled={busy}
                    aria-haspopup="menu"
                    aria-expanded={menuOpen}
                    onClick={() => setMenuOpen((o) => !o)}
                    className="flex items-center gap-1 rounded border border-slate-300 px-2.5 py-1 text-sm hover:bg-slate-100 disabled:opacity-50"
                  >
                    {texts.restoreTo}
                    <ChevronDown className="size-3.5" />
                  </button>
                  {menuOpen && (
                    <div
                      role="menu"
                      className="absolute left-0 top-full z-10 mt-1 w-36 rounded border border-slate-200 bg-white py-1 shadow-lg"
                      onKeyDown={(event) => event.key === "Escape" && setMenuOpen(false)}
                    >
                      {restoreTargets.map((target) => (
                        <button
                          key={target}
                          type="button"
                          role="menuitem"
                          onClick={() => void restore(shown.id, target)}
                          className="block w-full px-3 py-1.5 text-left text-sm hover:bg-slate-100"
                        >
                          {texts.targets[target]}
                        </button>
                      ))}
                    </div>
                  )}
                </div>
                <button
                  type="button"
                  disabled={busy}
                  onClick={() => void purge(shown.id, subjectOf(shown.subject))}
                  className="flex items-center gap-1 rounded border border-rose-300 px-2.5 py-1 text-sm text-rose-700 hover:bg-rose-50 disabled:opacity-50"
                >
                  <Trash2 className="size-3.5" />
                  {texts.purge}
                </button>
              </div>
              <p className="mt-3 rounded bg-amber-50 px-3 py-2 text-xs text-amber-800">
                {detailNotice(shown, now, texts, language)}
              </p>
              {text(shown.aiSummary) !== "" && (
                <section className="mt-3 rounded bg-slate-50 px-3 py-2 text-sm text-slate-700">
                  <h3 className="text-xs font-medium text-slate-500">{texts.summary}</h3>
                  {text(shown.aiSummary)}
                </section>
              )}
              {shown.hasAttachments === true && <p className="mt-3 text-sm text-slate-600">{texts.attachmentsNote}</p>}
              {typeof shown.bodyHtml === "string" ? (
                // The stored HTML runs without scripts, without the page's origin and under the
                // body frame's content policy, like an inbox mail's; its remote pictures, too,
                // wait until the person asks for them.
                <div className="mt-4">
                  {!remotePicturesShown(shown.id) && hasRemotePictures(shown.bodyHtml) && (
                    <RemotePicturesLine
                      text={texts.remotePicturesHeld}
                      action={texts.showRemotePictures}
                      onShow={() => {
                        showRemotePictures(shown.id);
                        setPicturesShownTick((n) => n + 1);
                      }}
                    />
                  )}
                  <iframe
                    title={texts.body}
                    sandbox=""
                    srcDoc={bodyDocument(shown.bodyHtml, remotePicturesShown(shown.id))}
                    className="h-[28rem] w-full rounded border border-slate-200"
                  />
                </div>
              ) : (
                <div className="mt-4 whitespace-pre-wrap text-sm text-slate-800">{text(shown.bodyText)}</div>
              )}
            </>
          )}
        </article>
      </div>
    </div>
  );
}
