import { CircleAlert } from "lucide-react";
import { useTexts } from "../i18n/LanguageProvider";

// The frame's shared error notice for a page that could not load: what went wrong and a button
// that tries again.
export function RetryNotice({ message, onRetry }: { message: string; onRetry: () => void }) {
  const retry = useTexts().shell.frame.retry;
  return (
    <div
      role="alert"
      className="flex items-center gap-3 rounded-xl border border-red-200 bg-red-50 px-4 py-3 text-sm text-red-700"
    >
      <CircleAlert className="size-4 shrink-0" aria-hidden="true" />
      <span className="min-w-0 flex-1 break-words">{message}</span>
      <button
        type="button"
        onClick={onRetry}
        className="rounded-lg border border-red-300 bg-white px-3 py-1 text-red-700 hover:bg-red-100"
      >
        {retry}
      </button>
    </div>
  );
}
