import { useEffect, useState } from "react";
import { requestConfirm } from "../../frame/confirm";
import type { ActionTexts } from "./actionTexts";
import { failureText, type SenderRow, suggestedSenders, succeeded } from "./actionRequests";

// The bar of the AI's no-action suggestions: in the triaging tab without a search the total with
// the sender view, elsewhere the count of this page.
export function SuggestionBar({
  texts,
  total,
  onPage,
  busy,
  withSenders,
  sendersOpen,
  onConfirmPage,
  onToggleSenders,
}: {
  texts: ActionTexts;
  total: number | null;
  onPage: number;
  busy: boolean;
  withSenders: boolean;
  sendersOpen: boolean;
  onConfirmPage: () => void;
  onToggleSenders: () => void;
}) {
  return (
    <div data-testid="suggestion-bar" className="flex flex-wrap items-center gap-2 border-b border-sky-100 bg-sky-50 px-3 py-2 text-sm text-sky-900">
      <span>
        {withSenders && total !== null ? (
          <>
            <strong>{texts.suggestedTotal(total)}</strong>
            {texts.suggestedTotalTail(onPage)}
          </>
        ) : (
          <>
            <strong>{texts.suggestedPage(onPage)}</strong>
            {texts.suggestedPageTail}
          </>
        )}
      </span>
      {onPage > 0 && (
        <button
          type="button"
          disabled={busy}
          onClick={onConfirmPage}
          className="rounded bg-sky-600 px-2 py-1 text-xs font-medium text-white disabled:opacity-60"
        >
          {texts.confirmPage}
        </button>
      )}
      {withSenders && (
        <button
          type="button"
          aria-expanded={sendersOpen}
          onClick={onToggleSenders}
          className="rounded border border-sky-200 bg-white px-2 py-1 text-xs"
        >
          {sendersOpen ? texts.closeSenders : texts.sortBySender}
        </button>
      )}
    </div>
  );
}

// The suggestions grouped by sender. It reads again whenever the list parameters change or an
// action raises `version`; a failed read keeps the senders shown before.
export function SenderView({
  texts,
  params,
  version,
  busy,
  canManageTeam,
  onView,
  onConfirm,
  onRule,
}: {
  texts: ActionTexts;
  params: string;
  version: number;
  busy: boolean;
  canManageTeam: boolean;
  onView: (address: string) => void;
  onConfirm: (address: string) => Promise<boolean>;
  onRule: (address: string, alsoConfirm: boolean) => Promise<boolean>;
}) {
  const [senders, setSenders] = useState<SenderRow[] | null>(null);
  const [error, setError] = useState("");
  const [ruleFor, setRuleFor] = useState<string | null>(null);
  const [alsoConfirm, setAlsoConfirm] = useState(true);
  useEffect(() => {
    let live = true;
    void suggestedSenders(params).then((answer) => {
      if (!live) return;
      if (!succeeded(answer) || answer.body === null) {
        setError(failureText(answer, texts.sendersFailed));
        return;
      }
      setError("");
      setSenders(Array.isArray(answer.body.senders) ? answer.body.senders : []);
    });
    return () => {
      live = false;
    };
  }, [params, version, texts]);
  const name = (row: SenderRow) => (row.senderName ? `${row.senderName} <${row.senderAddress}>` : row.senderAddress);
  const sample = (row: SenderRow) =>
    (row.samples ?? [])
      .map((s) => (typeof s === "string" ? s : (s?.subject ?? "")))
      .filter((s) => s !== "")
      .slice(0, 3)
      .join(" · ");
  return (
    <section data-testid="sender-view" className="border-b border-sky-100 bg-white px-3 py-2 text-sm">
      {error !== "" && (
        <p role="alert" className="text-rose-700">
          {error}
        </p>
      )}
      {senders !== null && senders.length === 0 && <p className="text-slate-500">{texts.sendersEmpty}</p>}
      <ul className="space-y-2">
        {(senders ?? []).map((row) => (
          <li key={row.senderAddress} className="rounded border border-slate-100 px-2 py-1.5">
            <div className="flex flex-wrap items-center gap-2">
              <span className="font-medium">{name(row)}</span>
              <span className="text-xs text-slate-500">{row.count}</span>
              {row.hasRule && <span className="rounded bg-slate-100 px-1 text-xs">{texts.hasRule}</span>}
              <span className="ml-auto flex gap-1">
                <button type="button" className="text-xs text-emerald-700" onClick={() => onView(row.senderAddress)}>
                  {texts.view}
                </button>
                <button
                  type="button"
                  disabled={busy}
                  className="text-xs text-emerald-700 disabled:opacity-50"
                  onClick={async () => {
                    if (await requestConfirm({ action: texts.confirm, title: texts.confirmSenderTitle(name(row)) }))
                      await onConfirm(row.senderAddress);
                  }}
                >
                  {texts.confirm}
                </button>
                {canManageTeam && !row.hasRule && (
                  <button
                    type="button"
                    className="text-xs text-emerald-700"
                    onClick={() => setRuleFor(ruleFor === row.senderAddress ? null : row.senderAddress)}
                  >
                    {texts.alwaysNoAction}
                  </button>
                )}
              </span>
            </div>
            {sample(row) && <p className="truncate text-xs text-slate-500">{sample(row)}</p>}
            {ruleFor === row.senderAddress && (
              <div className="mt-1 flex items-center gap-2 text-xs">
                <label className="flex items-center gap-1">
                  <input type="checkbox" checked={alsoConfirm} onChange={(e) => setAlsoConfirm(e.target.checked)} />
                  {texts.alsoConfirmExisting}
                </label>
                <button
                  type="button"
                  disabled={busy}
                  className="rounded bg-emerald-600 px-2 py-0.5 text-white disabled:opacity-50"
                  onClick={async () => {
                    if (await onRule(row.senderAddress, alsoConfirm)) setRuleFor(null);
                  }}
                >
                  {texts.confirm}
                </button>
              </div>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
