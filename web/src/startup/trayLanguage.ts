import type { Language } from "../bridge/language";
import { invokeCommand } from "../bridge/shell";

// Tells the tray the page's language; the tray only follows, so a failure is ignored.
export function syncTrayLanguage(language: Language): void {
  invokeCommand("tray_set_lang", { lang: language }).catch(() => {});
}
