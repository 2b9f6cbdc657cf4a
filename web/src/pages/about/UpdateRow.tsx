import { Check, RefreshCw, Rocket } from "lucide-react";
import { useState } from "react";
import { invokeCommand } from "../../bridge/shell";
import { useTexts } from "../../i18n/LanguageProvider";
import { errorText } from "../../text";
import { AboutRow } from "./AboutRow";

// The updater's state as the back end reports it (command `update_status`, event
// "corvane:update-status").
export interface UpdateStatus {
  current: string;
  configured: boolean;
  state: string;
  version: string | null;
  notes: string | null;
  downloaded: number;
  total: number | null;
  error: string | null;
  minVersion: string | null;
  required: boolean;
  sending: boolean;
  later: boolean;
}

export function downloadPercent(status: UpdateStatus): number | null {
  if (!status.total) return null;
  return Math.min(100, Math.round((status.downloaded / status.total) * 100));
}

const unreachableSigns = ["release json", "error sending request", "connect", "timed out", "dns"];

export function looksUnreachable(error: string): boolean {
  const lower = error.toLowerCase();
  return unreachableSigns.some((sign) => lower.includes(sign));
}

// The restart button; not pressable while mails are being sent or while installing.
export function InstallButton({ status, label }: { status: UpdateStatus; label: string }) {
  const texts = useTexts().update;
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const install = () => {
    setInstalling(true);
    setError(null);
    invokeCommand("update_install").catch((failure) => {
      setInstalling(false);
      setError(errorText(failure));
    });
  };
  return (
    <span className="flex items-center gap-2">
      {error !== null && <span className="text-xs text-red-600">{error}</span>}
      <button
        type="button"
        disabled={status.sending || installing}
        onClick={install}
        className="rounded-lg bg-emerald-600 px-3 py-1.5 text-xs font-semibold text-white hover:bg-emerald-700 disabled:bg-slate-300"
      >
        {status.sending ? texts.sending : installing ? texts.restarting : label}
      </button>
    </span>
  );
}

interface Props {
  status: UpdateStatus;
  asked: boolean;
  setAsked: (asked: boolean) => void;
}

// The software-update row of the About dialog.
export function UpdateRow({ status, asked, setAsked }: Props) {
  const texts = useTexts().update;
  const busy = status.state === "checking" || status.state === "downloading";
  const version = status.version ?? "";

  let hint;
  if (!status.configured) hint = texts.notConfigured;
  else if (status.state === "checking") hint = texts.checking;
  else if (status.state === "downloading") hint = texts.downloading(version, downloadPercent(status));
  else if (status.state === "ready") hint = texts.readyTitle(version);
  else if (status.state === "idle" && asked)
    hint = (
      <span className="flex items-center gap-1 text-emerald-700">
        <Check className="size-3.5" />
        {texts.upToDate}
      </span>
    );
  else hint = texts.updatesHint;

  let action = null;
  if (status.state === "ready") action = <InstallButton status={status} label={texts.restart} />;
  else if (status.configured)
    action = (
      <button
        type="button"
        disabled={busy}
        onClick={() => {
          setAsked(true);
          invokeCommand("update_check").catch(() => {});
        }}
        className="flex items-center gap-1.5 rounded-lg border border-slate-300 px-3 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:text-slate-400"
      >
        <RefreshCw className={`size-3.5 ${busy ? "animate-spin" : ""}`} />
        {texts.check}
      </button>
    );

  let error = null;
  if (status.state === "error") {
    const text = status.error ?? "";
    error = looksUnreachable(text) ? texts.unreachable : texts.failed(text);
  }

  return (
    <AboutRow icon={<Rocket className="size-4" />} title={texts.updates} hint={hint} action={action} error={error} />
  );
}
