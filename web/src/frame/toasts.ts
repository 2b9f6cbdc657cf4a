// Short messages the frame shows for a few seconds: "success" after something worked, "warning"
// when it worked only in part, "error" when a failure has nowhere else to show (the dialog it
// belonged to was closed, for one). A toast may carry one action (an undo, say) and its own
// lifetime; without one it stays `toastLifetimeMs`.
export type ToastKind = "success" | "warning" | "error";

export interface ToastAction {
  label: string;
  run: () => void;
}

export interface Toast {
  kind: ToastKind;
  text: string;
  lifetimeMs?: number;
  // At most this many toasts show once this one is added, the oldest going first.
  limit?: number;
  action?: ToastAction;
}

export const toastEvent = "corvane:toast";

export function showToast(
  text: string,
  kind: ToastKind = "success",
  options: { lifetimeMs?: number; limit?: number; action?: ToastAction } = {},
): void {
  window.dispatchEvent(new CustomEvent<Toast>(toastEvent, { detail: { kind, text, ...options } }));
}
