import { LoaderCircle, RefreshCw, Trash2 } from "lucide-react";
import { useCallback, useEffect, useState } from "react";
import { requestConfirm } from "../../frame/confirm";
import { localeOf } from "../../i18n/dates";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { deleteSavedPassword, loadSavedPasswords, type SavedPassword, saveKeyword } from "./mailboxRequests";

export const keywordMaxLength = 100;

function fullTime(text: string | null, language: string): string {
  if (text === null) return "";
  const date = new Date(text);
  if (Number.isNaN(date.getTime())) return text;
  return date.toLocaleString(localeOf(language === "en" ? "en" : "zh"), {
    year: "numeric",
    month: "short",
    day: "numeric",
    hour: "2-digit",
    minute: "2-digit",
    hourCycle: "h23",
  });
}

// The remembered attachment passwords of the space: where each applies, how often it was used,
// who saved it; the creator and team admins narrow one to file names or delete it.
export function SavedPasswords() {
  const texts = useTexts().mailboxes.passwords;
  const { language } = useLanguage();
  const [load, setLoad] = useState<
    { state: "loading" } | { state: "failed"; error: string } | { state: "ready"; rows: SavedPassword[] }
  >({
    state: "loading",
  });
  const [editing, setEditing] = useState<{ id: string; keyword: string; error: string; saving: boolean } | null>(null);
  const [rowError, setRowError] = useState<{ id: string; error: string } | null>(null);

  const reload = useCallback(async () => {
    setLoad({ state: "loading" });
    const outcome = await loadSavedPasswords(texts.loadFailed);
    setLoad(outcome.ok ? { state: "ready", rows: outcome.value } : { state: "failed", error: outcome.error });
  }, [texts.loadFailed]);
  useEffect(() => {
    void reload();
  }, []);

  const replace = (id: string, change: (row: SavedPassword) => SavedPassword | null) =>
    setLoad((current) =>
      current.state !== "ready"
        ? current
        : {
            state: "ready",
            rows: current.rows.flatMap((row) => (row.id === id ? [change(row)].filter((r) => r !== null) : [row])),
          },
    );

  const save = async () => {
    if (editing === null) return;
    const keyword = editing.keyword.trim();
    setEditing({ ...editing, saving: true, error: "" });
    const outcome = await saveKeyword(editing.id, keyword, texts.editFailed);
    if (!outcome.ok) {
      setEditing({ ...editing, saving: false, error: outcome.error });
      return;
    }
    replace(editing.id, (row) => ({ ...row, filenameKeyword: keyword === "" ? null : keyword }));
    setEditing(null);
  };

  const remove = async (row: SavedPassword) => {
    const yes = await requestConfirm({
      action: texts.dialog.confirm,
      title: texts.dialog.title,
      danger: true,
      message: (
        <>
          {texts.dialog.before} <strong>{row.senderDomain}</strong> {texts.dialog.after}
        </>
      ),
    });
    if (!yes) return;
    const outcome = await deleteSavedPassword(row.id, texts.deleteFailed);
    if (outcome.ok) replace(row.id, () => null);
    else setRowError({ id: row.id, error: outcome.error });
  };

  return (
    <section className="rounded-2xl border border-slate-200 p-5">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h2 className="text-base font-semibold">{texts.title}</h2>
          <p className="mt-1 text-sm text-slate-500">{texts.intro}</p>
        </div>
        <button
          type="button"
          onClick={() => void reload()}
          className="flex items-center gap-1 rounded-lg border border-slate-300 px-2.5 py-1 text-sm text-slate-700 hover:bg-slate-50"
        >
          <RefreshCw className="size-3.5" />
          {texts.refresh}
        </button>
      </div>
      {load.state === "loading" && <p className="mt-4 text-sm text-slate-500">{texts.loading}</p>}
      {load.state === "failed" && (
        <div className="mt-4 flex items-center gap-3 text-sm text-red-700">
          <span>{load.error}</span>
          <button type="button" onClick={() => void reload()} className="underline">
            {texts.reload}
          </button>
        </div>
      )}
      {load.state === "ready" && load.rows.length === 0 && <p className="mt-4 text-sm text-slate-500">{texts.empty}</p>}
      {load.state === "ready" && load.rows.length > 0 && (
        <ul className="mt-4 divide-y divide-slate-100">
          {load.rows.map((row) => {
            const scope = row.mailboxId === null ? texts.allMailboxes : (row.mailboxEmail ?? texts.deletedMailbox);
            return (
              <li key={row.id} className="py-3 text-sm" data-password-id={row.id}>
                <div className="flex flex-wrap items-center gap-2">
                  <span className="font-medium text-slate-800">{texts.from(row.senderDomain)}</span>
                  {row.filenameKeyword !== null && (
                    <span className="rounded-full bg-sky-50 px-2 py-0.5 text-xs text-sky-700">
                      {texts.keywordBadge(row.filenameKeyword)}
                    </span>
                  )}
                </div>
                <p className="mt-1 text-xs text-slate-500">
                  {texts.scope(scope)} · {texts.hits(row.hitCount)} ·{" "}
                  {row.lastUsedAt === null ? texts.neverUsed : texts.lastUsed(fullTime(row.lastUsedAt, language))} ·{" "}
                  {texts.createdBy(row.createdBy ?? texts.unknownMember, fullTime(row.createdAt, language))}
                </p>
                {editing?.id === row.id ? (
                  <div className="mt-2 flex flex-wrap items-center gap-2">
                    <label className="flex items-center gap-2 text-xs text-slate-600">
                      {texts.keywordLabel}
                      <input
                        className="w-80 rounded-lg border border-slate-300 px-2 py-1 text-sm"
                        maxLength={keywordMaxLength}
                        value={editing.keyword}
                        placeholder={texts.keywordPlaceholder}
                        onChange={(event) => setEditing({ ...editing, keyword: event.target.value })}
                      />
                    </label>
                    <button
                      type="button"
                      disabled={editing.saving}
                      onClick={() => void save()}
                      className="rounded-lg bg-emerald-600 px-2.5 py-1 text-xs text-white disabled:opacity-60"
                    >
                      {editing.saving && <LoaderCircle className="mr-1 inline size-3 animate-spin" />}
                      {texts.save}
                    </button>
                    <button
                      type="button"
                      onClick={() => setEditing(null)}
                      className="rounded-lg border border-slate-300 px-2.5 py-1 text-xs"
                    >
                      {texts.cancel}
                    </button>
                    {editing.error !== "" && (
                      <span role="alert" className="text-xs text-red-700">
                        {editing.error}
                      </span>
                    )}
                  </div>
                ) : (
                  row.canDelete && (
                    <div className="mt-2 flex gap-3 text-xs">
                      <button
                        type="button"
                        title={texts.editTitle}
                        onClick={() =>
                          setEditing({ id: row.id, keyword: row.filenameKeyword ?? "", error: "", saving: false })
                        }
                        className="text-emerald-700 hover:underline"
                      >
                        {texts.edit}
                      </button>
                      <button
                        type="button"
                        title={texts.deleteTitle}
                        aria-label={texts.deleteAria(row.senderDomain)}
                        onClick={() => void remove(row)}
                        className="flex items-center gap-1 text-red-600 hover:underline"
                      >
                        <Trash2 className="size-3" />
                        {texts.delete}
                      </button>
                    </div>
                  )
                )}
                {rowError?.id === row.id && (
                  <p role="alert" className="mt-1 text-xs text-red-700">
                    {rowError.error}
                  </p>
                )}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}
