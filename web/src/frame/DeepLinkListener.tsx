import { useEffect, useRef } from "react";
import { useNavigate } from "react-router-dom";
import { invokeCommand, listenShellEvent } from "../bridge/shell";
import { useLanguage } from "../i18n/LanguageProvider";
import { leaveThen } from "./leaving";
import { syncTrayLanguage } from "../startup/trayLanguage";

// Opens the routes that deep links, the tray and notification clicks send, and keeps the tray's
// labels in the page's language. Mounted by the frame once it shows its content, so links that
// arrive earlier wait in the back end's pending slot until `take_pending_link` here.
export function DeepLinkListener() {
  const navigate = useNavigate();
  const { language } = useLanguage();
  // The router hands out a new `navigate` on every route change; the listener stays subscribed
  // across them, so a link that arrives while a route opens is never between two listeners.
  const navigateRef = useRef(navigate);
  navigateRef.current = navigate;

  useEffect(() => {
    syncTrayLanguage(language);
  }, [language]);

  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    const open = (path: unknown) => {
      // A page with unsaved work asks first; the link waits for the answer.
      if (alive && typeof path === "string" && path.startsWith("/"))
        leaveThen(() => {
          if (alive) navigateRef.current(path);
        });
    };
    // A link's route stays in the back end's pending slot after it was sent, for a page that
    // leaves before it can open it. Taking the slot after each route opened empties it, and opens
    // a route that came in meanwhile.
    const openSent = (path: unknown) => {
      open(path);
      if (!alive) return;
      invokeCommand("take_pending_link")
        .then((left) => {
          if (left !== path) open(left);
        })
        .catch(() => {});
    };
    listenShellEvent<{ path?: unknown } | null>("corvane:navigate", ({ payload }) => openSent(payload?.path))
      .then((stop) => {
        if (!alive) {
          stop();
          return;
        }
        unlisten = stop;
        return invokeCommand("take_pending_link").then(open);
      })
      .catch(() => {});
    return () => {
      alive = false;
      invokeCommand("link_shell_gone").catch(() => {});
      unlisten?.();
    };
  }, []);

  return null;
}
