// What the setup guide and the frame's widgets say about a step: its title and detail by space
// kind, and where the narrow layout's step banner leads. Pure functions of the texts and values.
import type { OnboardingProgress } from "./progress";
import type { GuideTexts } from "./texts";

export type SpaceKind = "personal" | "team";

// A team space takes the team set's title where that set has the key, else the general one; an
// unknown key shows as itself.
export function stepTitle(texts: GuideTexts, space: SpaceKind, key: string): string {
  if (space === "team" && key in texts.titles.team) return texts.titles.team[key]!;
  return texts.titles.general[key] ?? key;
}

// The detail line, chosen between the two sets the same way; null when none is shown.
export function stepDetail(
  texts: GuideTexts,
  space: SpaceKind,
  key: string,
  facts: Record<string, number>,
): string | null {
  const detail = space === "team" && key in texts.details.team ? texts.details.team[key] : texts.details.general[key];
  return detail === undefined ? null : detail(facts);
}

// Only these steps have a page of their own the banner can lead to.
const bannerRoutes: Record<string, string> = { mailbox: "/mailboxes", labels: "/onboarding/labels" };

const under = (path: string, root: string) => path === root || path.startsWith(`${root}/`);

export interface StepBanner {
  target: string;
  label: string;
  // The mailbox-connected panel instead of the one-line strip.
  panel: boolean;
}

// The narrow layout's banner on the mailbox and integration pages of a personal space, or null
// where none shows.
export function stepBanner(
  texts: GuideTexts,
  backToGuide: string,
  progress: OnboardingProgress | null,
  space: SpaceKind,
  path: string,
): StepBanner | null {
  if (progress === null || space !== "personal") return null;
  if (!under(path, "/mailboxes") && !under(path, "/integrations")) return null;
  const route = progress.next === null ? undefined : bannerRoutes[progress.next];
  const target = route !== undefined && route !== path ? route : "/onboarding";
  const label =
    target === "/onboarding" || progress.next === null
      ? backToGuide
      : texts.continueTo(stepTitle(texts, "personal", progress.next));
  return { target, label, panel: path === "/mailboxes" && progress.next === "labels" };
}

// The narrow layout's banner and ring show below this window width; the side-bar card at or
// above it.
export const narrowFrameWidth = 768;
