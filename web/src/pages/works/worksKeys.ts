// The works screens' keys: j/k and the arrows move, Enter opens, "e" closes the work as done,
// "x" checks it, Escape steps back, Ctrl/⌘+K or "/" go to the search box. Keys are left alone
// while typing in a field (a checkbox excepted), with Ctrl, ⌘ or Alt held, when already handled
// and while a menu or modal is open; the inbox's key reader decides that part.

import { isEditable, type KeyInput, keyAction } from "../inbox/keyboard";

export type WorksKey = "next" | "previous" | "open" | "done" | "check" | "escape" | "search" | null;

export function worksKeyAction(event: KeyInput, overlayOpen: boolean): WorksKey {
  const shared = keyAction(event, overlayOpen);
  if (shared === "tick") return "check";
  if (shared !== null) return shared;
  if (event.defaultPrevented || overlayOpen) return null;
  if (event.metaKey || event.ctrlKey || event.altKey || isEditable(event.target)) return null;
  switch (event.key) {
    case "Enter":
      return "open";
    case "e":
      return "done";
    case "Escape":
      return "escape";
    default:
      return null;
  }
}

// The window event after works changed elsewhere (the page cache or another view); the works
// screens load again on it.
export const worksChangedEvent = "corvane:works-changed";

// The works screens switch between their wide and narrow layouts at this window width.
export const wideWidth = 1024;

// A modal or menu of any page part (the filter sheet, a dialog, the owner menu) keeps the list's
// keys away.
export function modalOpen(): boolean {
  return document.querySelector('[aria-modal="true"], [role="menu"]') !== null;
}
