// Short messages the frame shows for a few seconds: "success" after something worked, "error"
// when a failure has nowhere else to show (the dialog it belonged to was closed, for one).
export type ToastKind = "success" | "error";

export interface Toast {
  kind: ToastKind;
  text: string;
}

export const toastEvent = "corvane:toast";

export function showToast(text: string, kind: ToastKind = "success"): void {
  window.dispatchEvent(new CustomEvent<Toast>(toastEvent, { detail: { kind, text } }));
}
