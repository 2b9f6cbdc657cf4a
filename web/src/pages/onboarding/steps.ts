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

// The detail line from the facts, chosen between the two sets the same way; null when none is
// shown (the step's condition holds, or the key has no detail). A missing fact counts as 0.
export function stepDetail(
  texts: GuideTexts,
  space: SpaceKind,
  key: string,
  facts: Record<string, number>,
): string | null {
  const fact = (name: string): number => facts[name] ?? 0;
  const general = texts.details.general;
  const team = texts.details.team;
  const mailbox = (set: typeof general.mailbox) =>
    fact("mailboxes") === 0
      ? set.none
      : fact("mailboxErrors") > 0
        ? set.errors(fact("mailboxes"), fact("mailboxErrors"))
        : null;
  if (space === "team") {
    switch (key) {
      case "mailbox":
        return mailbox(team.mailbox);
      case "labels":
        return fact("labels") > 0 ? null : fact("mailboxes") > 0 ? team.labels.mailboxes : team.labels.empty;
      case "members":
        return fact("members") > 1 ? null : team.members.alone;
      case "claim":
        return fact("claimed") > 0
          ? null
          : fact("unassigned") > 0
            ? team.claim.waiting(fact("unassigned"))
            : team.claim.empty;
    }
  }
  switch (key) {
    case "mailbox":
      return mailbox(general.mailbox);
    case "labels":
      return fact("labels") > 0
        ? null
        : fact("synced") > 0
          ? general.labels.synced(fact("synced"))
          : general.labels.empty;
    case "notifications":
      return fact("imApps") > 0 ? null : general.notifications.none;
    default:
      return null;
  }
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
