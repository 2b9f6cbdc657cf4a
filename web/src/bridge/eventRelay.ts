import type { ApiCache } from "./apiCache";
import { listenShellEvent } from "./shell";

interface ChangedPayload {
  works?: unknown;
  inbox?: unknown;
  notifications?: unknown;
}

// Turns the back end's change events into cache refreshes and window events, refreshes the groups
// that other devices change when the window gains the focus, and passes notification clicks on to
// the page's notification list. Events sent before the shell confirmed a subscription are missed.
export function installEventRelay(win: Window, cache: ApiCache): void {
  void listenShellEvent<ChangedPayload | null>("corvane:changed", ({ payload }) => {
    const works = payload?.works === true;
    const inbox = payload?.inbox === true;
    const notifications = payload?.notifications === true;
    if (works) cache.refreshGroup("works");
    if (inbox) cache.refreshGroup("inbox");
    if (works) win.dispatchEvent(new Event("corvane:works-changed"));
    if (notifications) win.dispatchEvent(new Event("corvane:notifications-changed"));
    if (inbox) win.dispatchEvent(new Event("corvane:inbox-changed"));
  }).catch(() => {});

  win.addEventListener("focus", () => cache.refreshGroup("billing"));
  win.addEventListener("focus", () => {
    cache.refreshGroup("teams");
    cache.refreshGroup("rules");
    cache.refreshGroup("spaceExtras");
  });

  void listenShellEvent("corvane:notification-open", ({ payload }) => {
    win.dispatchEvent(new CustomEvent("corvane:notification-open", { detail: payload }));
  }).catch(() => {});
}
