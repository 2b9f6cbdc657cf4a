// The actions a scene card and the editor share: enable or pause, follow the latest version,
// take down and delete (each after its confirmation), and publishing once the dialog confirmed.
import { requestConfirm } from "../../../frame/confirm";
import { sceneRequests } from "./requests";
import { backfillCounts, type SceneEntry, sceneEntry } from "./sceneLogic";
import type { BackfillCounts, userScenesZh } from "./texts";

type Texts = typeof userScenesZh;

export type ActionOutcome =
  | { kind: "changed"; entry: SceneEntry; backfill: BackfillCounts | null }
  | { kind: "deleted" }
  | { kind: "failed"; error: string; stored?: SceneEntry }
  | { kind: "declined" };

function changed(item: unknown, backfill: unknown = null): ActionOutcome {
  const entry = sceneEntry(typeof item === "object" && item !== null ? (item as Record<string, unknown>) : {});
  return { kind: "changed", entry, backfill: backfillCounts(backfill) };
}

export async function toggleScene(entry: SceneEntry, t: Texts): Promise<ActionOutcome> {
  const reply = await sceneRequests.enable(entry.id, !entry.enabled, t.saveFailed);
  if (!reply.ok) {
    // The switch may have been written before the reply failed: show what is stored.
    const stored = await sceneRequests.read(entry.id, t.loadFailed);
    if (!stored.ok) return { kind: "failed", error: reply.error };
    return { kind: "failed", error: reply.error, stored: sceneEntry(stored.data.item as Record<string, unknown>) };
  }
  const item = reply.data.item ?? { ...entryAsItem(entry), enabled: !entry.enabled };
  return changed(item, reply.data.backfill);
}

function entryAsItem(entry: SceneEntry): Record<string, unknown> {
  return { ...entry };
}

export async function followScene(entry: SceneEntry, t: Texts): Promise<ActionOutcome> {
  const reply = await sceneRequests.follow(entry.id, t.saveFailed);
  return reply.ok ? changed(reply.data.item) : { kind: "failed", error: reply.error };
}

export async function publishScene(entry: SceneEntry, t: Texts): Promise<ActionOutcome> {
  const reply = await sceneRequests.publish(entry.id, t.saveFailed);
  return reply.ok ? changed(reply.data.item) : { kind: "failed", error: reply.error };
}

export async function takeDownScene(entry: SceneEntry, t: Texts): Promise<ActionOutcome> {
  if (!(await requestConfirm({ action: t.takeDown, subject: entry.name, message: t.takeDownConfirm }))) {
    return { kind: "declined" };
  }
  const reply = await sceneRequests.takeDown(entry.id, t.saveFailed);
  return reply.ok ? changed(reply.data.item) : { kind: "failed", error: reply.error };
}

export async function deleteScene(entry: SceneEntry, t: Texts): Promise<ActionOutcome> {
  if (!(await requestConfirm({ action: t.delete, subject: entry.name, message: t.deleteConfirm, danger: true }))) {
    return { kind: "declined" };
  }
  const reply = await sceneRequests.remove(entry.id, t.saveFailed);
  return reply.ok ? { kind: "deleted" } : { kind: "failed", error: reply.error };
}
