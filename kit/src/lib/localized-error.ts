// Errors that carry their text in both languages: the Chinese text is the message (what logs and
// the back end see), the picker gives the page's own language.

import { SERVER_TEXTS, type TextOf } from "../i18n";

export interface LocalizedInit {
  message: string;
  text?: TextOf;
}

export function errorInit(message: string | TextOf): LocalizedInit {
  if (typeof message === "string") return { message };
  return { message: message(SERVER_TEXTS.zh), text: message };
}
