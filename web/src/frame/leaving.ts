import type { MouseEvent } from "react";

// A page holding unsaved work asks the user before an in-app link takes them away from it: the
// frame hands `ask` the leave to run once the user agrees to drop the work. One page holds at a
// time (the one on screen).
export type LeaveAsk = (leave: () => void) => void;

let held: LeaveAsk | null = null;

// Holds in-app links behind `ask` until the returned release runs.
export function holdLeaving(ask: LeaveAsk): () => void {
  held = ask;
  return () => {
    if (held === ask) held = null;
  };
}

export function heldLeaving(): LeaveAsk | null {
  return held;
}

// The in-app address that a plain click on a link opens in this window, or null: no link, a
// modified click (the user asked for another window), another window or origin, a download, or
// the page already shown at `herePath`.
export function linkLeaving(event: MouseEvent, herePath: string): string | null {
  if (event.defaultPrevented || event.button !== 0) return null;
  if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return null;
  const target = event.target;
  const anchor = target instanceof Element ? target.closest("a[href]") : null;
  if (!(anchor instanceof HTMLAnchorElement)) return null;
  if ((anchor.target !== "" && anchor.target !== "_self") || anchor.hasAttribute("download")) return null;
  const url = new URL(anchor.href, window.location.href);
  if (url.origin !== window.location.origin || url.pathname === herePath) return null;
  return url.pathname + url.search + url.hash;
}
