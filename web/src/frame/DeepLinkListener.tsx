import { useEffect } from "react";
import { useNavigate } from "react-router-dom";
import { invokeCommand, listenShellEvent } from "../bridge/shell";
import { useLanguage } from "../i18n/LanguageProvider";
import { syncTrayLanguage } from "../startup/trayLanguage";

// Opens the routes that deep links, the tray and notification clicks send, and keeps the tray's
// labels in the page's language. Mounted by the frame once it shows its content, so links that
// arrive earlier wait in the back end's pending slot until `take_pending_link` here.
export function DeepLinkListener() {
  const navigate = useNavigate();
  const { language } = useLanguage();

  useEffect(() => {
    syncTrayLanguage(language);
  }, [language]);

  useEffect(() => {
    let alive = true;
    let unlisten: (() => void) | null = null;
    const open = (path: unknown) => {
      if (alive && typeof path === "string" && path.startsWith("/")) navigate(path);
    };
    listenShellEvent<{ path?: unknown } | null>("corvane:navigate", ({ payload }) => open(payload?.path))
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
  }, [navigate]);

  return null;
}
