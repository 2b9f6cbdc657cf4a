// The server's error texts the works kit gives back, in both page languages.

import type { Lang } from "../apps/define";

export interface ServerTexts {
  works: {
    notFound: string;
    stale: string;
    closed: string;
    noSuggestion: string;
  };
}

export const SERVER_TEXTS: Record<Lang, ServerTexts> = {
  zh: {
    works: {
      notFound: "工作不存在",
      stale: "这项工作刚刚被改过，请刷新后再试",
      closed: "这项工作已经关闭，要先重新打开",
      noSuggestion: "这项工作没有建议关闭",
    },
  },
  en: {
    works: {
      notFound: "Work not found",
      stale: "This work was just changed. Refresh and try again",
      closed: "This work is closed. Reopen it first",
      noSuggestion: "This work has no close suggestion",
    },
  },
};

/** Picks one text out of the table. */
export type TextOf = (texts: ServerTexts) => string;

export function serverTexts(lang: Lang | string | undefined): ServerTexts {
  return lang === "en" ? SERVER_TEXTS.en : SERVER_TEXTS.zh;
}
