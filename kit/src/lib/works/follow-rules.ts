// Which way a work goes when a person changes one of its mails by hand: pure, no gateway access.
// A work closes along only when the change covers the whole matter or the work holds this mail
// alone, so finishing one mail of several leaves the others' work open.

import { closeNote } from "./view-rules";

export type FollowStep = "done" | "dismiss" | "reopen" | "claim";

/** Suffixes the back end appends to its own message; each starts with a full-width comma. */
export const FOLLOW_NOTICE = {
  done: "，所属工作一起完成了",
  dismiss: "，所属工作标为不处理了",
  reopen: "，所属工作重新打开了",
  claim: "，已记成工作",
  claimQueued: "，稍后会出现在工作台",
  failed: "，所属工作没跟着变，请到工作台处理",
} as const;

export const STILL_OPEN: readonly string[] = ["open", "triaging", "snoozed"];

export interface FollowStepInput {
  action: string;
  state: string;
  work: { status?: unknown; emailCount?: unknown } | null;
  scope: string | null | undefined;
}

export function followStep({ action, state, work, scope }: FollowStepInput): FollowStep | null {
  const closed = work !== null && work.status !== "todo";
  const closesAlong =
    work !== null &&
    work.status === "todo" &&
    (scope === "matter" || (typeof work.emailCount === "number" ? work.emailCount : 0) <= 1);
  if (action === "done" && state === "done") return closesAlong ? "done" : null;
  if (action === "no_action" && state === "no_action") return closesAlong ? "dismiss" : null;
  if (action === "reopen" && state === "open") return work === null ? "claim" : closed ? "reopen" : null;
  if (action === "undo_no_action" && STILL_OPEN.includes(state)) return closed ? "reopen" : null;
  return null;
}

/** The close note a person's reason becomes: trimmed, at most 500 characters, null when empty. */
export function followNote(reason: unknown): string | null {
  return closeNote(reason);
}
