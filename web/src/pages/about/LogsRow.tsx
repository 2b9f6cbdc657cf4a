import { Check, FileText } from "lucide-react";
import { useState } from "react";
import { invokeCommand } from "../../bridge/shell";
import { useLanguage, useTexts } from "../../i18n/LanguageProvider";
import { errorText } from "../../text";
import { AboutRow } from "./AboutRow";
import { logReference } from "./logReference";

type Phase = "idle" | "uploading" | "uploaded" | "saving" | "saved";

// Sends the log bundle to the maker's support storage; after a failed upload it offers to save
// the bundle to the Downloads folder instead.
export function LogsRow() {
  const texts = useTexts().about;
  const { language } = useLanguage();
  const [phase, setPhase] = useState<Phase>("idle");
  const [reference, setReference] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [offerSave, setOfferSave] = useState(false);
  const busy = phase === "uploading" || phase === "saving";

  const upload = () => {
    setPhase("uploading");
    setError(null);
    // The back end writes why an upload failed in the language the person reads.
    invokeCommand<string>("logs_upload", { lang: language }).then(
      (objectName) => {
        setReference(logReference(typeof objectName === "string" ? objectName : ""));
        setOfferSave(false);
        setPhase("uploaded");
      },
      (failure) => {
        setPhase("idle");
        setOfferSave(true);
        setError(errorText(failure));
      },
    );
  };

  const save = () => {
    setPhase("saving");
    setError(null);
    invokeCommand("logs_export").then(
      () => setPhase("saved"),
      (failure) => {
        setPhase("idle");
        setError(errorText(failure));
      },
    );
  };

  let hint;
  if (phase === "uploaded" || phase === "saved") {
    hint = (
      <span className="flex items-center gap-1 text-emerald-700">
        <Check className="size-3.5" />
        {phase === "uploaded" ? texts.uploaded(reference) : texts.saved}
      </span>
    );
  } else {
    hint = texts.logsHint;
  }

  return (
    <AboutRow
      icon={<FileText className="size-4" />}
      title={texts.logsTitle}
      hint={hint}
      error={error}
      below={
        offerSave &&
        phase !== "saved" && (
          <button
            type="button"
            disabled={busy}
            onClick={save}
            className="mt-1 text-xs text-emerald-700 hover:underline disabled:text-slate-400"
          >
            {phase === "saving" ? texts.saving : texts.save}
          </button>
        )
      }
      action={
        <button
          type="button"
          disabled={busy}
          onClick={upload}
          className="rounded-lg border border-slate-300 px-3 py-1.5 text-xs font-medium text-slate-700 hover:bg-slate-50 disabled:text-slate-400"
        >
          {phase === "uploading" ? texts.uploading : texts.upload}
        </button>
      }
    />
  );
}
