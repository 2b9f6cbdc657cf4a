// Following a label change: a mail whose labels changed after it was claimed, or that a newly
// enabled scene may want, is owned anew. It is claimed when it has no work, stays where a person
// decided it or where its owner is unchanged, and otherwise moves from its old work into a scene
// or a generic work. A mail the old scene had opened goes back to its earlier state first, and an
// old work left empty and untouched is closed.

import { appById, registeredScenes } from "../../apps/registry";
import type { SceneEntry } from "../../apps/define";
import { orviaDbFetch } from "../orvia-db";
import { getUserSceneName } from "../../platform/host/user-scene";
import {
  type ClaimEmail,
  type ClaimOptions,
  type ClaimResult,
  type ClaimScope,
  claimAsGeneric,
  claimByScene,
  claimEmailToWork,
  pickOwner,
  prepareClaim,
} from "./claim";
import { claimedStateReason, closeAfterMoveOut, relabelStep } from "./claim-rules";
import { queueWorkClaim } from "./follow";
import type { Actor } from "./model";
import { syncWorkReminders } from "./reminders";
import { type Scope, type Work, addWorkEvent, detachEmail, findWorkByEmail, getWork, rowsOf, setWorkStatus } from "./store";
import { errorText } from "./view-rules";

export const LABELS_CHANGED = "labels_changed";
export const SCENE_ENABLED = "scene_enabled";
/** Close note of an old work a move left empty. */
export const CLOSE_NOTE = "邮件转到别处了";

const SYSTEM: Actor = { type: "system" };
const RESTORABLE_STATES = ["triaging", "no_action"];

export function restoredStateReason(appName: string): string {
  return `不再归「${appName}」处理`;
}

export interface LabelFollowOptions {
  finalAttempt?: boolean;
  scenes?: readonly SceneEntry[];
}

type ReminderTarget = Parameters<typeof syncWorkReminders>[0];

// The Chinese name of the app the old work belongs to, as the state reason it wrote names it.
async function appNameZh(appId: string, scope: ClaimScope, scenes: readonly SceneEntry[] | undefined): Promise<string> {
  const entry = scenes?.find((e) => e.app.id === appId) ?? registeredScenes().find((e) => e.app.id === appId);
  if (entry !== undefined) return entry.app.name.zh;
  const app = appById(appId);
  if (app !== null) return app.name.zh;
  const sceneTeam = scope.spaceKind === "team" ? scope.teamId : null;
  return (await getUserSceneName(scope.organizationId, appId, sceneTeam)) ?? appId;
}

// A mail the old scene had put in "open" (or that joined an open work) goes back to the state it
// came from, so the generic claim judges it as the person last left it. The write is conditional
// on the state read: a change made meanwhile wins, and the mail is then taken as read.
async function restoreClaimedState(email: ClaimEmail, appName: string): Promise<ClaimEmail> {
  if (!claimedStateReason(email, appName)) return email;
  const events = rowsOf<{ from_state?: unknown }>(
    await orviaDbFetch("email_handling_events", {
      query: {
        select: "from_state",
        "email_message_id.eq": email.id,
        "organization_id.eq": email.organization_id,
        "event_kind.eq": "state",
        "to_state.eq": String(email.handling_state ?? ""),
        "reason.eq": String(email.state_reason ?? ""),
        order: "created_at.desc",
        limit: 1,
      },
    }),
  );
  const from = events[0]?.from_state;
  if (typeof from !== "string" || !RESTORABLE_STATES.includes(from)) return email;
  const reason = restoredStateReason(appName);
  const rows = rowsOf<ClaimEmail>(
    await orviaDbFetch("email_messages", {
      query: {
        "id.eq": email.id,
        "handling_state.eq": String(email.handling_state ?? ""),
        "state_actor_type.eq": "system",
        "state_reason.eq": String(email.state_reason ?? ""),
      },
      init: {
        method: "PATCH",
        headers: { Prefer: "return=representation" },
        body: JSON.stringify({
          handling_state: from,
          state_actor_type: "system",
          state_changed_by: null,
          state_reason: reason,
          state_changed_at: new Date().toISOString(),
        }),
      },
    }),
  );
  return rows.length === 0 ? email : { ...email, handling_state: from, state_actor_type: "system", state_reason: reason };
}

export async function followLabelChange(emailId: string, options: LabelFollowOptions = {}): Promise<ClaimResult> {
  const prepared = await prepareClaim(emailId);
  if ("skip" in prepared) return prepared.skip;
  let { email } = prepared;
  const { scope } = prepared;
  const claimOptions: ClaimOptions = { finalAttempt: options.finalAttempt, scenes: options.scenes };

  const linked = await findWorkByEmail(email.id, scope);
  const owner = await pickOwner(email, scope, claimOptions);
  const targetAppId = owner?.app.id ?? null;
  const step = relabelStep(linked?.work ?? null, targetAppId, email);
  if (step === "claim" || linked === null) return claimEmailToWork(emailId, claimOptions);
  const from = linked.work;
  if (step === "keep") {
    return {
      action: "skipped",
      reason: (from.app_id ?? null) === targetAppId ? "already_linked" : "user_decided",
      workId: from.id,
      appId: from.app_id ?? null,
    };
  }

  // The old work as releasing the mail left it; until then, as read.
  let left: Work = from;
  let released = false;
  const move = {
    async release(): Promise<void> {
      if (released) return;
      released = true;
      left = (await detachEmail(from, email.id, SYSTEM, { reason: LABELS_CHANGED })) ?? from;
    },
  };

  let result: ClaimResult | undefined;
  if (step === "to_scene" && owner !== null) {
    result = await claimByScene(email, scope, owner, move, claimOptions);
    // A scene that did not take the mail leaves it in its generic work.
    if (!released && (from.app_id ?? null) === null) return { ...result, workId: from.id };
  }
  if (!released) {
    if (from.app_id) email = await restoreClaimedState(email, await appNameZh(from.app_id, scope, options.scenes));
    result = await claimAsGeneric(email, scope, move);
    if (!released) await move.release();
  }
  if (result === undefined) throw new Error("改了分类，没有得出归属");

  const moved = result.action !== "skipped" && result.workId ? result.workId : null;
  if (moved !== null && moved !== from.id) {
    await addWorkEvent(from, "moved", { emailId: email.id, toWorkId: moved, toAppId: result.appId ?? null }, SYSTEM);
  }
  if (closeAfterMoveOut(left)) {
    const closed = await setWorkStatus(left, "dismissed", SYSTEM, CLOSE_NOTE);
    if (closed?.changed) await syncWorkReminders(closed.work as ReminderTarget, { scenes: options.scenes });
  }
  if (moved !== null) {
    const target = await getWork(moved, scope);
    if (target !== null) await syncWorkReminders(target as ReminderTarget, { scenes: options.scenes });
  }
  return result;
}

export interface LabelFollowInput {
  emailId: string;
  scope: Scope;
  spaceKind: "personal" | "team" | string;
}

/** Queues the follow-up of a relabelled mail of a personal space; a failure is only logged. */
export async function queueLabelFollow(input: LabelFollowInput): Promise<void> {
  if (input.spaceKind !== "personal") return;
  try {
    await queueWorkClaim(input.emailId, input.scope, LABELS_CHANGED);
  } catch (error) {
    console.warn("[WORKS] 改了分类，排认领任务失败", input.emailId, errorText(error));
  }
}
