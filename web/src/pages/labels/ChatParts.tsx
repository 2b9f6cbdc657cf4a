// The pieces the labels page's AI chats share: the header's close button, one message bubble
// (the user's on the right), the line shown while the AI answers, and the composer under the
// conversation (one line of input and the send button).
import { LoaderCircle, Send, X } from "lucide-react";

export function ChatCloseButton({
  label,
  disabled,
  onClose,
}: {
  label: string;
  disabled: boolean;
  onClose: () => void;
}) {
  return (
    <button
      type="button"
      aria-label={label}
      title={label}
      disabled={disabled}
      onClick={onClose}
      className="rounded p-1 text-slate-500 hover:bg-slate-100 disabled:opacity-50"
    >
      <X className="size-4" />
    </button>
  );
}

export function ChatWorking({ text }: { text: string }) {
  return (
    <p className="flex items-center gap-2 text-sm text-slate-500">
      <LoaderCircle className="size-4 animate-spin" />
      {text}
    </p>
  );
}

export function ChatBubble({ role, content, testId }: { role: "user" | "assistant"; content: string; testId: string }) {
  return (
    <div className={`flex ${role === "user" ? "justify-end" : "justify-start"}`}>
      <p
        data-testid={testId}
        className={`max-w-[85%] whitespace-pre-wrap rounded-2xl px-3 py-2 text-sm ${
          role === "user" ? "bg-emerald-600 text-white" : "bg-slate-100 text-slate-800"
        }`}
      >
        {content}
      </p>
    </div>
  );
}

// The send button is off for a blank input; `onSend` gets the input as typed.
export function ChatComposer({
  value,
  maxLength,
  placeholder,
  sendLabel,
  disabled,
  onChange,
  onSend,
}: {
  value: string;
  maxLength: number;
  placeholder: string;
  sendLabel: string;
  disabled: boolean;
  onChange: (value: string) => void;
  onSend: (value: string) => void;
}) {
  return (
    <form
      className="flex gap-2"
      onSubmit={(event) => {
        event.preventDefault();
        onSend(value);
      }}
    >
      <input
        value={value}
        maxLength={maxLength}
        placeholder={placeholder}
        aria-label={placeholder}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
        className="min-w-0 flex-1 rounded-lg border border-slate-300 px-3 py-2 text-sm outline-none focus:border-emerald-600 focus:ring-2 focus:ring-emerald-100 disabled:bg-slate-100"
      />
      <button
        type="submit"
        aria-label={sendLabel}
        title={sendLabel}
        disabled={disabled || value.trim() === ""}
        className="rounded-lg bg-emerald-600 px-3 py-2 text-white hover:bg-emerald-700 disabled:opacity-50"
      >
        <Send className="size-4" />
      </button>
    </form>
  );
}
