// Showing works: one viewer per request, with the scenes that present works of their apps and
// the display names of apps it cannot find among them.

import type { Lang, SceneEntry } from "../../apps/define";
import { appById, registeredScenes } from "../../apps/registry";
import { type ViewedWork, type WorkView, toWorkView } from "./view-rules";

export interface ViewerOptions {
  lang: Lang;
  now?: number;
  scenes?: readonly SceneEntry[];
}

export interface Viewer {
  now: number;
  appName(appId: string): string | null;
  view(work: ViewedWork): WorkView;
}

function pageLang(lang: unknown): Lang {
  return lang === "en" ? "en" : "zh";
}

export function viewer(options: ViewerOptions, names: Readonly<Record<string, string>> = {}): Viewer {
  const lang = pageLang(options.lang);
  const now = options.now ?? Date.now();
  const scenes = options.scenes ?? registeredScenes();
  const sceneOf = (appId: string) => scenes.find((entry) => entry.app.id === appId) ?? null;
  const appName = (appId: string): string | null => {
    const app = sceneOf(appId)?.app ?? appById(appId);
    if (app !== null) return app.name[lang];
    return Object.prototype.hasOwnProperty.call(names, appId) ? names[appId] : null;
  };
  return {
    now,
    appName,
    view(work) {
      const appId = work.app_id || null;
      return toWorkView(work, {
        scene: appId === null ? null : (sceneOf(appId)?.scene ?? null),
        appName: appId === null ? null : appName(appId),
        lang,
        now,
      });
    },
  };
}

export function viewWork(work: ViewedWork, options: ViewerOptions): WorkView {
  return viewer(options).view(work);
}

/** The display title of a work in the page's language, as the built-in scenes present it. */
export async function workTitle(work: ViewedWork, lang: Lang): Promise<string> {
  return viewWork(work, { lang }).title;
}
