// What the back end asks the kit about user scenes' works: their presented texts, the home
// summary lines of the space's scenes, and a scene's reminder days. An empty team id means the
// personal space.

import type { Lang } from "../apps/define";
import { getCompiledUserScene, loadEnabledUserScenes } from "../platform/host/user-scene";
import { reminderDaysFor } from "./works/reminders";
import { sceneSummaryText, type ViewedWork } from "./works/view-rules";
import { viewer } from "./works/views";

const pageLang = (lang: unknown): Lang => (lang === "en" ? "en" : "zh");
const teamOrNull = (teamId: unknown) => (typeof teamId === "string" && teamId !== "" ? teamId : null);

function isWorkRow(value: unknown): value is ViewedWork {
  return value !== null && typeof value === "object" && !Array.isArray(value);
}

function rows(works: unknown): unknown[] {
  return Array.isArray(works) ? works : [];
}

export interface PresentedUserSceneWork {
  title: string;
  nextStep: string | null;
  doneLabel: string | null;
  facts: Array<{ field: string; label: string; value: string }>;
  highlight: string[];
}

export async function presentUserSceneWorks(
  organizationId: string,
  works: unknown,
  lang: unknown,
  now: number,
  teamId: string | null,
): Promise<Array<PresentedUserSceneWork | null>> {
  const scenes = await loadEnabledUserScenes(organizationId, teamOrNull(teamId));
  const view = viewer({ lang: pageLang(lang), now, scenes });
  return rows(works).map((work) => {
    if (!isWorkRow(work) || !scenes.some((entry) => entry.app.id === work.app_id)) return null;
    const { title, nextStep, doneLabel, facts, highlight } = view.view(work);
    return { title, nextStep, doneLabel, facts, highlight };
  });
}

export async function userSceneSummaries(
  organizationId: string,
  works: unknown,
  lang: unknown,
  now: number,
  timeZone: string,
  teamId: string | null,
): Promise<Array<{ appId: string; appName: string; text: string }>> {
  const language = pageLang(lang);
  const scenes = await loadEnabledUserScenes(organizationId, teamOrNull(teamId));
  const given = rows(works).filter(isWorkRow);
  const lines: Array<{ appId: string; appName: string; text: string }> = [];
  for (const entry of scenes) {
    const own = given.filter((work) => work.app_id === entry.app.id);
    const text = sceneSummaryText(entry.scene, own, { lang: language, now, timeZone });
    if (text !== null) lines.push({ appId: entry.app.id, appName: entry.app.name[language], text });
  }
  return lines;
}

export async function userSceneReminderDays(organizationId: string, appId: string, teamId: string | null): Promise<number[]> {
  const scene = await getCompiledUserScene(organizationId, appId, teamOrNull(teamId));
  return scene === null ? [] : reminderDaysFor({ app_id: appId }, [scene]);
}
