import { Power } from "lucide-react";
import { useEffect, useState } from "react";
import { invokeCommand } from "../../bridge/shell";
import { useTexts } from "../../i18n/LanguageProvider";
import { errorText } from "../../text";
import { AboutRow } from "./AboutRow";

// The start-at-login switch. The state is read when the row is created (at every opening of the
// dialog); the switch moves only when the back end has answered.
export function AutostartRow() {
  const texts = useTexts().about;
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let alive = true;
    invokeCommand<boolean>("autostart_status").then(
      (answer) => alive && setEnabled(answer === true),
      (failure) => alive && setError(errorText(failure)),
    );
    return () => {
      alive = false;
    };
  }, []);

  const flip = () => {
    if (enabled === null) return;
    setError(null);
    invokeCommand<boolean>("autostart_set", { enabled: !enabled }).then(
      (answer) => setEnabled(answer === true),
      (failure) => setError(errorText(failure)),
    );
  };

  return (
    <AboutRow
      icon={<Power className="size-4" />}
      title={texts.autostartTitle}
      titleId="about-autostart-title"
      hint={texts.autostartHint}
      error={error}
      action={
        <button
          type="button"
          role="switch"
          aria-checked={enabled === true}
          aria-labelledby="about-autostart-title"
          disabled={enabled === null}
          onClick={flip}
          className={`relative h-6 w-10 rounded-full transition-colors disabled:opacity-50 ${
            enabled ? "bg-emerald-600" : "bg-slate-300"
          }`}
        >
          <span
            className={`absolute top-0.5 left-0.5 size-5 rounded-full bg-white shadow transition-transform ${
              enabled ? "translate-x-4" : ""
            }`}
          />
        </button>
      }
    />
  );
}
