import { Check, RefreshCw, Rocket } from "lucide-react";
import { invokeCommand } from "../../bridge/shell";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { pairHalf } from "../../text";
import { InstallButton } from "../updates/InstallButton";
import { aboutError, aboutHint, updateAction, type UpdateStatus } from "../updates/updateStatus";
import { AboutRow } from "./AboutRow";

interface Props {
  status: UpdateStatus;
  asked: boolean;
  setAsked: (asked: boolean) => void;
}

// The software-update row of the About dialog.
export function UpdateRow({ status, asked, setAsked }: Props) {
  const texts = useTexts().update;
  const { language } = useLanguage();
  const hintOf = aboutHint(status, asked);
  let hint;
  switch (hintOf.kind) {
    case "notConfigured":
      hint = texts.notConfigured;
      break;
    case "checking":
      hint = texts.checking;
      break;
    case "downloading":
      hint = texts.downloading(hintOf.version, hintOf.percent);
      break;
    case "ready":
      hint = texts.readyTitle(hintOf.version);
      break;
    case "upToDate":
      hint = (
        <span className="flex items-center gap-1 text-emerald-700">
          <Check className="size-3.5" />
          {texts.upToDate}
        </span>
      );
      break;
    default:
      hint = texts.updatesHint;
  }

  const actionOf = updateAction(status);
  let action = null;
  if (actionOf?.kind === "install") action = <InstallButton status={status} label={texts.restart} />;
  else if (actionOf?.kind === "retry")
    action = (
      <button
        type="button"
        disabled={actionOf.busy}
        onClick={() => {
          setAsked(true);
          invokeCommand("update_check").catch(() => {});
        }}
        className="flex items-center gap-1.5 rounded-lg border border-slate-300 px-3 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:text-slate-400"
      >
        <RefreshCw className={`size-3.5 ${actionOf.busy ? "animate-spin" : ""}`} />
        {texts.check}
      </button>
    );

  const errorOf = aboutError(status);
  const error =
    errorOf === null ? null : errorOf.kind === "unreachable" ? texts.unreachable : texts.failed(pairHalf(errorOf.error, language));

  return (
    <AboutRow icon={<Rocket className="size-4" />} title={texts.updates} hint={hint} action={action} error={error} />
  );
}
