import { LoaderCircle, Plus, Trash2, X } from "lucide-react";
import { useCallback, useEffect, useRef, useState } from "react";
import { Link, useSearchParams } from "react-router-dom";
import { listenShellEvent } from "../../bridge/shell";
import { requestConfirm } from "../../frame/confirm";
import { showToast } from "../../frame/toasts";
import { localeShortDateTime } from "../../i18n/dates";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { ConnectDialog } from "./ConnectDialog";
import {
  applyAddressChange,
  connectBody,
  type ConnectForm,
  connectFormFromRow,
  type MailboxRow,
  mailboxState,
  type MailboxState,
  newConnectForm,
  newProgressId,
} from "./connectForm";
import { onboardingLabelCount, removalClearsLabels } from "./lastMailbox";
import { refresh_onboarding } from "../onboarding/progress";
import {
  connectMailbox,
  loadMailboxes,
  type MailboxList,
  providerLabel,
  readOnboardingStatus,
  removeMailbox,
} from "./mailboxRequests";
import {
  addFirstSync,
  browserTimers,
  type FirstSyncSet,
  firstSyncPollMs,
  firstSyncTick,
  pruneFirstSync,
  throttled,
} from "./reloads";
import { SavedPasswords } from "./SavedPasswords";
import { idleStrip, onFailure, onProgress, type StageStrip } from "./stages";

export const mailboxesChangedEvent = "corvane:mailboxes-changed";
export const connectProgressEvent = "corvane:mailbox-connect-progress";
export const connectMailboxEvent = "corvane:connect-mailbox";
export const teamsChangedEvent = "corvane:teams-changed";

const providerBadges: Record<string, string> = {
  "Microsoft 365": "bg-blue-50 text-blue-700",
  Gmail: "bg-rose-50 text-rose-700",
  IMAP: "bg-violet-50 text-violet-700",
};

type ListLoad = { state: "loading" } | { state: "failed"; error: string } | { state: "ready"; list: MailboxList };

interface DialogState {
  reconnecting: boolean;
  addressLocked: boolean;
  passwordReusable: boolean;
}

// The mailboxes of the active space: counters, the list with its sync and signature state, the
// connect dialog, removal, the saved attachment passwords and the security note. `compact` is
// the form embedded in the teams page: the list alone, its dialog also opened by the window
// event "corvane:connect-mailbox".
export function MailboxesPage({ compact = false }: { compact?: boolean }) {
  const all = useTexts().mailboxes;
  const texts = all.list;
  const stateText: Record<MailboxState, string> = {
    healthy: texts.healthy,
    pending: texts.pendingSetup,
    syncing: texts.syncing,
    paused: texts.paused,
    reauth: texts.needsReauth,
    unreachable: texts.unreachable,
    failing: texts.syncFailed,
  };
  const { language } = useLanguage();
  const [search] = useSearchParams();
  const [load, setLoad] = useState<ListLoad>({ state: "loading" });
  const [firstSync, setFirstSync] = useState<FirstSyncSet>(new Map());
  const [removing, setRemoving] = useState<string | null>(null);
  const [welcomeClosed, setWelcomeClosed] = useState(false);

  const [dialog, setDialog] = useState<DialogState | null>(null);
  const dialogOpen = useRef(false);
  dialogOpen.current = dialog !== null;
  const [form, setForm] = useState<ConnectForm>(newConnectForm);
  const [running, setRunning] = useState(false);
  const [strip, setStrip] = useState<StageStrip>(idleStrip);
  const [connectError, setConnectError] = useState("");

  const reload = useCallback(
    async (quiet: boolean, fresh = true) => {
      if (!quiet) setLoad({ state: "loading" });
      const outcome = await loadMailboxes(fresh, all.result.loadFailed);
      if (outcome.ok) {
        setLoad({ state: "ready", list: outcome.value });
        setFirstSync((set) => pruneFirstSync(set, outcome.value.rows, Date.now()));
      } else if (!quiet) {
        setLoad({ state: "failed", error: outcome.error });
      }
    },
    [all.result.loadFailed],
  );

  useEffect(() => {
    void reload(false, false);
  }, []);

  // Change events reload quietly, at most once in 500 ms.
  useEffect(() => {
    const quiet = throttled(() => void reload(true), browserTimers);
    const onChange = () => quiet.request();
    window.addEventListener(mailboxesChangedEvent, onChange);
    const stop = listenShellEvent(mailboxesChangedEvent, onChange).catch(() => null);
    return () => {
      window.removeEventListener(mailboxesChangedEvent, onChange);
      void stop.then((unlisten) => unlisten?.());
      quiet.cancel();
    };
  }, [reload]);

  // New mailboxes are watched every 10 seconds, only while the page is visible.
  useEffect(() => {
    if (firstSync.size === 0) return;
    const timer = window.setInterval(() => {
      setFirstSync((set) => pruneFirstSync(set, [], Date.now()));
      if (firstSyncTick(firstSync, document.visibilityState === "visible")) void reload(true);
    }, firstSyncPollMs);
    return () => window.clearInterval(timer);
  }, [firstSync, reload]);

  const openNew = useCallback(() => {
    setForm(newConnectForm());
    setDialog({ reconnecting: false, addressLocked: false, passwordReusable: false });
    setStrip(idleStrip);
    setConnectError("");
  }, []);

  useEffect(() => {
    if (!compact) return;
    window.addEventListener(connectMailboxEvent, openNew);
    return () => window.removeEventListener(connectMailboxEvent, openNew);
  }, [compact, openNew]);

  const openRow = (row: MailboxRow) => {
    const pending = row.status === "pending";
    const rowForm = connectFormFromRow(row);
    setForm(pending ? applyAddressChange(rowForm, "") : rowForm);
    setDialog({ reconnecting: true, addressLocked: pending, passwordReusable: !pending });
    setStrip(idleStrip);
    setConnectError("");
  };

  const connect = async () => {
    if (load.state !== "ready") return;
    const progressId = newProgressId();
    setStrip(idleStrip);
    setConnectError("");
    setRunning(true);
    let seen: StageStrip = idleStrip;
    // Listening starts before the request, so its first stage is never missed.
    const stop = await listenShellEvent(connectProgressEvent, (event) => {
      seen = onProgress(seen, progressId, event.payload);
      setStrip(seen);
    }).catch(() => null);
    const outcome = await connectMailbox(connectBody(form, load.list.teamId, progressId), all.result.connectFailed);
    stop?.();
    setRunning(false);
    if (outcome.ok) {
      setForm((current) => ({ ...current, password: "" }));
      setDialog(null);
      showToast(all.result.added);
      if (outcome.value !== null) setFirstSync((set) => addFirstSync(set, outcome.value!, Date.now()));
      void reload(true);
      void refresh_onboarding();
      window.dispatchEvent(new Event(teamsChangedEvent));
      return;
    }
    setStrip(onFailure(seen));
    if (dialogOpen.current) setConnectError(outcome.error);
    else showToast(outcome.error, "error");
  };

  const remove = async (row: MailboxRow, list: MailboxList) => {
    let warning: string | null = null;
    if (removalClearsLabels(list.rows, row.id, list.spaceKind)) {
      const count = onboardingLabelCount(await readOnboardingStatus());
      if (count !== null) warning = all.removeDialog.lastMailbox(count);
    }
    const yes = await requestConfirm({
      action: all.removeDialog.confirm,
      title: all.removeDialog.title,
      danger: true,
      message: (
        <>
          <p>
            {all.removeDialog.before} <strong>{row.email}</strong> {all.removeDialog.after}
          </p>
          {warning !== null && <p className="mt-2 text-red-600">{warning}</p>}
        </>
      ),
    });
    if (!yes) return;
    setRemoving(row.id);
    const outcome = await removeMailbox(row.id, all.result.removeFailed);
    setRemoving(null);
    if (!outcome.ok) {
      setLoad({ state: "failed", error: outcome.error });
      return;
    }
    void reload(false);
    void refresh_onboarding();
    window.dispatchEvent(new Event(teamsChangedEvent));
  };

  const rows = load.state === "ready" ? load.list.rows : [];
  const canManage = load.state === "ready" && load.list.canManage;
  const showConnectButton = load.state !== "ready" || rows.length > 0;
  const pendingRow = rows.find((row) => row.status === "pending");
  const showWelcome =
    !compact &&
    search.has("welcome") &&
    !welcomeClosed &&
    load.state === "ready" &&
    rows.every((row) => row.status === "pending");

  return (
    <div className={compact ? "" : "mx-auto flex max-w-4xl flex-col gap-5 p-6"}>
      {!compact && <h1 className="text-lg font-semibold text-slate-900">{all.title}</h1>}
      {showWelcome && (
        <div className="flex items-start justify-between gap-3 rounded-2xl bg-emerald-50 p-4 text-sm text-emerald-900">
          <div>
            <p className="font-semibold">{all.welcome.title}</p>
            <p className="mt-1">
              {canManage && pendingRow !== undefined ? all.welcome.pendingBody(pendingRow.email) : all.welcome.body}
            </p>
          </div>
          <button
            type="button"
            aria-label={all.welcome.close}
            onClick={() => setWelcomeClosed(true)}
            className="rounded p-1 hover:bg-emerald-100"
          >
            <X className="size-4" />
          </button>
        </div>
      )}
      {!compact && (
        <div className="grid grid-cols-3 gap-3">
          {(
            [
              [all.stats.connected, rows.filter((r) => r.status !== "pending").length],
              [all.stats.healthy, rows.filter((r) => r.status === "connected").length],
              [all.stats.failing, rows.filter((r) => r.status === "error").length],
            ] as const
          ).map(([label, count]) => (
            <div key={label} className="rounded-2xl border border-slate-200 p-4">
              <p className="text-xs text-slate-500">{label}</p>
              <p className="mt-1 text-2xl font-semibold" data-stat={label}>
                {load.state === "loading" ? "—" : count}
              </p>
            </div>
          ))}
        </div>
      )}
      <section className="rounded-2xl border border-slate-200 p-5">
        <div className="flex items-start justify-between gap-3">
          <div>
            {compact ? (
              <h1 className="text-base font-semibold">{texts.title}</h1>
            ) : (
              <h2 className="text-base font-semibold">{texts.title}</h2>
            )}
            <p className="mt-1 text-sm text-slate-500">{texts.intro}</p>
          </div>
          {canManage && showConnectButton && (
            <button
              type="button"
              onClick={openNew}
              className="flex shrink-0 items-center gap-1 whitespace-nowrap rounded-lg bg-emerald-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-emerald-700"
            >
              <Plus className="size-4" />
              {all.connectNew}
            </button>
          )}
        </div>
        {load.state === "loading" && (
          <p className="mt-4 flex items-center gap-2 text-sm text-slate-500">
            <LoaderCircle className="size-4 animate-spin" />
            {texts.loading}
          </p>
        )}
        {load.state === "failed" && (
          <div className="mt-4 flex items-center gap-3 text-sm text-red-700" role="alert">
            <span>{load.error}</span>
            <button type="button" onClick={() => void reload(false)} className="underline">
              {texts.reload}
            </button>
          </div>
        )}
        {load.state === "ready" && rows.length === 0 && (
          <div className="mt-6 flex flex-col items-center gap-3 text-sm text-slate-500">
            <p>{texts.empty}</p>
            {canManage && (
              <button
                type="button"
                onClick={openNew}
                className="rounded-lg bg-emerald-600 px-3 py-1.5 font-medium text-white hover:bg-emerald-700"
              >
                {texts.connectFirst}
              </button>
            )}
          </div>
        )}
        {rows.length > 0 && (
          <ul className="mt-4 divide-y divide-slate-100">
            {rows.map((row) => {
              const label = providerLabel(row.provider);
              const pending = row.status === "pending";
              const state = mailboxState(row);
              return (
                <li
                  key={row.id}
                  data-mailbox={row.email}
                  className="flex flex-wrap items-center justify-between gap-3 py-3"
                >
                  <div className="min-w-0">
                    <div className="flex items-center gap-2">
                      <span className="truncate font-medium text-slate-900">{row.email}</span>
                      <span className={`rounded-full px-2 py-0.5 text-xs ${providerBadges[label]}`}>{label}</span>
                    </div>
                    <p className="mt-1 flex flex-wrap gap-x-3 text-xs text-slate-500">
                      <span
                        className={
                          state === "healthy"
                            ? "text-emerald-700"
                            : state === "pending" || state === "syncing" || state === "paused"
                              ? "text-slate-600"
                              : "text-amber-700"
                        }
                        title={row.lastError ?? undefined}
                      >
                        {stateText[state]}
                      </span>
                      {!pending && (
                        <span>
                          {row.lastSyncedAt !== null
                            ? texts.lastSync(localeShortDateTime(row.lastSyncedAt, language))
                            : firstSync.has(row.id)
                              ? texts.firstSyncRunning
                              : texts.neverSynced}
                        </span>
                      )}
                      {!pending && typeof row.settings.smtpHost === "string" && row.settings.smtpHost !== "" && (
                        <span>{texts.smtpReady}</span>
                      )}
                      {!pending && row.hasSignature !== undefined && (
                        <span>{row.hasSignature ? texts.signatureSet : texts.signatureUnset}</span>
                      )}
                    </p>
                  </div>
                  {canManage && load.state === "ready" && (
                    <div className="flex items-center gap-2 text-sm">
                      <Link
                        to={`/mailboxes/${encodeURIComponent(row.id)}/signature`}
                        className="rounded-lg border border-slate-300 px-2.5 py-1 text-slate-700 hover:bg-slate-50"
                      >
                        {texts.signature}
                      </Link>
                      <button
                        type="button"
                        onClick={() => openRow(row)}
                        className="rounded-lg border border-slate-300 px-2.5 py-1 text-slate-700 hover:bg-slate-50"
                      >
                        {pending ? texts.finishSetup : texts.settings}
                      </button>
                      {row.status === "error" && (
                        <button
                          type="button"
                          onClick={openNew}
                          className="rounded-lg border border-amber-300 px-2.5 py-1 text-amber-700 hover:bg-amber-50"
                        >
                          {texts.reauthorize}
                        </button>
                      )}
                      <button
                        type="button"
                        title={texts.removeTitle}
                        aria-label={texts.removeAria(row.email)}
                        disabled={removing === row.id}
                        onClick={() => void remove(row, load.list)}
                        className="rounded-lg p-1.5 text-red-600 hover:bg-red-50 disabled:opacity-60"
                      >
                        {removing === row.id ? (
                          <LoaderCircle className="size-4 animate-spin" />
                        ) : (
                          <Trash2 className="size-4" />
                        )}
                      </button>
                    </div>
                  )}
                </li>
              );
            })}
          </ul>
        )}
      </section>
      {!compact && <SavedPasswords />}
      {!compact && (
        <section className="rounded-2xl bg-slate-50 p-5 text-sm">
          <h2 className="font-semibold text-slate-800">{all.security.title}</h2>
          <p className="mt-1 text-slate-600">{all.security.body}</p>
        </section>
      )}
      {dialog !== null && (
        <ConnectDialog
          form={form}
          onForm={setForm}
          reconnecting={dialog.reconnecting}
          addressLocked={dialog.addressLocked}
          passwordReusable={dialog.passwordReusable}
          running={running}
          strip={strip}
          error={connectError}
          onSubmit={() => void connect()}
          onClose={() => setDialog(null)}
        />
      )}
    </div>
  );
}
