import type { ReactNode } from "react";

// One confirmation the frame's `ConfirmDialog` asks: `action` labels the confirm button and,
// without a `title`, makes the title ("确定要{action}吗？" / "{action}?"); `subject` is shown
// quoted; `danger` paints the button red.
export interface ConfirmRequest {
  action: string;
  title?: string;
  subject?: string;
  message?: ReactNode;
  danger?: boolean;
  // Shown while the confirmed action runs, when the caller passes it.
  busy?: boolean;
  // With it, confirming runs this while the dialog stays open in its loading state (cancelling is
  // refused meanwhile), and the dialog closes when it has ended.
  run?: () => Promise<unknown>;
}

type Listener = (request: ConfirmRequest | null) => void;

let open: { request: ConfirmRequest; answer: (yes: boolean) => void; running: boolean } | null = null;
const listeners = new Set<Listener>();

function announce(): void {
  for (const listener of listeners) listener(open?.request ?? null);
}

// Asks the user; true when confirmed. Cancel, the close button, Escape, the backdrop and a newer
// request all decline.
export function requestConfirm(request: ConfirmRequest): Promise<boolean> {
  open?.answer(false);
  return new Promise((resolve) => {
    open = { request, answer: resolve, running: false };
    announce();
  });
}

export function answerConfirm(yes: boolean): void {
  const current = open;
  if (current?.running) return;
  const run = current?.request.run;
  if (yes && current !== null && run !== undefined) {
    current.running = true;
    current.request = { ...current.request, busy: true };
    announce();
    void run()
      .catch(() => undefined)
      .finally(() => {
        if (open === current) open = null;
        announce();
        current.answer(true);
      });
    return;
  }
  open = null;
  announce();
  current?.answer(yes);
}

// Answers `request` for the user when it is still the question on screen (and not running): for
// a question that what happened meanwhile has settled, such as "drop the unsent reply?" once the
// reply went out.
export function settleConfirm(request: ConfirmRequest, yes: boolean): void {
  const current = open;
  if (current === null || current.request !== request || current.running) return;
  open = null;
  announce();
  current.answer(yes);
}

export function onConfirmRequest(listener: Listener): () => void {
  listeners.add(listener);
  listener(open?.request ?? null);
  return () => listeners.delete(listener);
}
