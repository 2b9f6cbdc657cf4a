import { useState } from "react";
import { invokeCommand } from "../../bridge/shell";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { errorText, pairHalf } from "../../text";
import type { UpdateStatus } from "./updateStatus";

// The restart / upgrade button of the banner, the required screen and the About row: not
// pressable while mails are being sent or while installing; a failed install shows its reason
// in red beside it and makes it usable again.
export function InstallButton({ status, label }: { status: UpdateStatus; label: string }) {
  const texts = useTexts().update;
  const { language } = useLanguage();
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const install = () => {
    setInstalling(true);
    setError(null);
    invokeCommand("update_install").catch((failure) => {
      setInstalling(false);
      setError(pairHalf(errorText(failure), language));
    });
  };
  return (
    <span className="flex items-center gap-2">
      {error !== null && (
        <span role="alert" className="text-xs text-red-600">
          {error}
        </span>
      )}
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
