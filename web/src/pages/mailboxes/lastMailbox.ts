// The warning before a removal that takes the space's labels with it. The back end clears the
// labels of a personal space when no non-pending mailbox is left, so the page warns exactly then:
// the target is the last non-pending row, or the target is pending and no row is non-pending.
import type { MailboxRow } from "./connectForm";

export function removalClearsLabels(rows: MailboxRow[], targetId: string, spaceKind: string): boolean {
  if (spaceKind !== "personal") return false;
  return !rows.some((row) => row.id !== targetId && row.status !== "pending");
}

// "status"."facts"."labels" of the onboarding status as a positive count, else null.
export function onboardingLabelCount(reply: unknown): number | null {
  const labels = (reply as { status?: { facts?: { labels?: unknown } } } | null)?.status?.facts?.labels;
  return typeof labels === "number" && Number.isFinite(labels) && labels > 0 ? labels : null;
}
