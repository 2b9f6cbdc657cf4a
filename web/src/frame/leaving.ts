import { type MouseEvent, useEffect, useRef } from "react";

// A page holding unsaved work asks the user before anything takes them away from it: an in-app
// link, the browser's back and forward, a deep link or notification click, a space switch. The
// way out hands `ask` the leave to run once the user agrees to drop the work, and the stay to
// run when they keep it. One page holds at a time (the one on screen).
export type LeaveAsk = (leave: () => void, stay: () => void) => void;

let held: LeaveAsk | null = null;

// Holds every way out behind `ask` until the returned release runs.
export function holdLeaving(ask: LeaveAsk): () => void {
  held = ask;
  shownEntry = historyIndex();
  return () => {
    if (held === ask) held = null;
  };
}

export function heldLeaving(): LeaveAsk | null {
  return held;
}

// True at once when no page holds; otherwise the page's question decides. Agreeing releases the
// hold, so the way out that asked (a reload, say) is not asked again.
export function confirmLeaving(): Promise<boolean> {
  const ask = held;
  if (ask === null) return Promise.resolve(true);
  return new Promise((resolve) => {
    let answered = false;
    ask(
      () => {
        if (answered) return;
        answered = true;
        if (held === ask) held = null;
        resolve(true);
      },
      () => {
        if (answered) return;
        answered = true;
        resolve(false);
      },
    );
  });
}

// Runs `go` once the user may leave: at once, or after they agreed to drop unsaved work.
export function leaveThen(go: () => void): void {
  if (held === null) {
    go();
    return;
  }
  void confirmLeaving().then((yes) => {
    if (yes) go();
  });
}

// A page's hold while `active`: every way out asks through `ask` (read when asked), and closing
// the window asks the browser's own question.
export function useLeaveGuard(active: boolean, ask: LeaveAsk): void {
  const current = useRef(ask);
  current.current = ask;
  useEffect(() => {
    if (!active) return;
    const asking: LeaveAsk = (leave, stay) => current.current(leave, stay);
    const onUnload = (event: BeforeUnloadEvent) => {
      if (held !== asking) return;
      event.preventDefault();
      event.returnValue = "";
    };
    window.addEventListener("beforeunload", onUnload);
    const release = holdLeaving(asking);
    return () => {
      window.removeEventListener("beforeunload", onUnload);
      release();
    };
  }, [active]);
}

// ---- the browser's back and forward ------------------------------------------------------------

// The router keeps the position of each history entry in its state ("idx"); the entry on screen
// is the one the frame last reported.
let shownEntry: number | null = null;
let swallowNextPop = false;

function historyIndex(): number | null {
  const state: unknown = window.history.state;
  const idx = typeof state === "object" && state !== null ? (state as { idx?: unknown }).idx : undefined;
  return typeof idx === "number" ? idx : null;
}

// The frame calls this whenever a route is shown.
export function noteShownEntry(): void {
  shownEntry = historyIndex();
}

// Must run before the router starts listening: a back or forward step while a page holds is
// kept from the router until the user answers. Leaving hands the step on to the router; staying
// steps the browser back to the page's entry, unseen by the router.
export function guardBackAndForward(): void {
  window.addEventListener("popstate", (event) => {
    if (swallowNextPop) {
      swallowNextPop = false;
      event.stopImmediatePropagation();
      return;
    }
    const from = shownEntry;
    const to = historyIndex();
    if (held === null || from === null || to === null || from === to) return;
    event.stopImmediatePropagation();
    void confirmLeaving().then((yes) => {
      if (yes) {
        window.dispatchEvent(new PopStateEvent("popstate", { state: window.history.state }));
      } else {
        swallowNextPop = true;
        window.history.go(from - to);
      }
    });
  });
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
