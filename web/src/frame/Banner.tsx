// A line above a page's list: an error ("alert", red), a notice ("status", amber) or a success
// ("success", green), with a button that dismisses it. Nothing for an empty text.
const tones = {
  alert: "bg-rose-50 text-rose-700",
  status: "bg-amber-50 text-amber-800",
  success: "bg-emerald-50 text-emerald-800",
} as const;

export function Banner({
  text,
  tone,
  dismissLabel,
  onDismiss,
}: {
  text: string;
  tone: keyof typeof tones;
  dismissLabel: string;
  onDismiss: () => void;
}) {
  if (text === "") return null;
  return (
    <div
      role={tone === "alert" ? "alert" : "status"}
      className={`flex items-center justify-between px-4 py-2 text-sm ${tones[tone]}`}
    >
      {text}
      <button type="button" onClick={onDismiss}>
        {dismissLabel}
      </button>
    </div>
  );
}
