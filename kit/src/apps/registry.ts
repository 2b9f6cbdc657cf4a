// The app registry: the catalogue, the life-scene plug-ins registered with it and checked once
// when the kit loads, and the apps an organization has enabled.

import { allApps } from "./catalog";
import type { AppManifest, SceneEntry } from "./define";
import { readEnabledAppIds } from "../lib/app-purchases";
import { isUserSceneAppId } from "../lib/user-scenes";
import { isUserSceneEnabled } from "../platform/host/user-scene";
import { billsEntry } from "./bills/scene";
import { tripsEntry } from "./trips/scene";

export { allApps };
export const CORE_APP_IDS: readonly string[] = ["smart-inbox"];

// The built-in life scenes, in catalogue order; each comes from its app's own module.
export const appScenes: readonly SceneEntry[] = [billsEntry, tripsEntry];

const FIELD_NAME = /^[a-zA-Z][a-zA-Z0-9]{0,39}$/;

export function appById(id: string): AppManifest | null {
  return allApps.find((app) => app.id === id) ?? null;
}

function isIntegerIn(value: unknown, low: number, high: number): boolean {
  return typeof value === "number" && Number.isInteger(value) && value >= low && value <= high;
}

// The first broken rule of one entry, or null.
function sceneProblem({ app, scene }: SceneEntry, lookup: (id: string) => AppManifest | null): string | null {
  if (lookup(app.id) !== app) return "登记了场景，但不在 apps/registry 里";
  if (app.category !== "life") return "的分类必须是「生活」（life）";
  if (!Array.isArray(app.spaces) || app.spaces.length !== 1 || app.spaces[0] !== "personal") {
    return "的 spaces 必须只写 personal";
  }
  const hasMatch = typeof scene.claim?.match === "function";
  const isFallback = scene.claim?.fallback === true;
  if (hasMatch === isFallback) return "的认领方式要么写 match 函数，要么是兜底（fallback: true），二选一";
  const fields = Object.keys(scene.fields ?? {});
  for (const name of fields) if (!FIELD_NAME.test(name)) return "的字段名不合法：" + name;
  for (const name of scene.highlight ?? []) {
    if (!fields.includes(name)) return "要高亮的字段 " + name + " 不在字段白名单里";
  }
  if (scene.reminders !== undefined) {
    const before = scene.reminders.daysBefore ?? [];
    if (before.length === 0) return "的提醒至少写一个提前天数";
    for (const day of before) if (!isIntegerIn(day, 0, 30)) return "的提前天数必须是 0 到 30 的整数：" + String(day);
    if (new Set(before).size !== before.length) return "的提前天数重复";
    const after = scene.reminders.daysAfter ?? [];
    for (const day of after) if (!isIntegerIn(day, 1, 30)) return "的逾期提醒天数必须是 1 到 30 的整数：" + String(day);
    if (new Set(after).size !== after.length) return "的逾期提醒天数重复";
  }
  if (scene.summary !== undefined && typeof scene.summary !== "function") return "的 summary 必须是函数";
  if (scene.extractFallback !== undefined && typeof scene.extractFallback !== "function") {
    return "的 extractFallback 必须是函数";
  }
  return null;
}

export function checkScene(entry: SceneEntry, lookup: (id: string) => AppManifest | null = appById): void {
  const problem = sceneProblem(entry, lookup);
  if (problem !== null) throw new Error("生活场景插件 " + entry.app.id + " " + problem);
}

// The registration checks; any broken entry stops the kit from loading.
export function collectScenes(
  entries: readonly SceneEntry[],
  lookup: (id: string) => AppManifest | null = appById,
): readonly SceneEntry[] {
  const seen = new Set<string>();
  let fallback: string | null = null;
  for (const entry of entries) {
    if (seen.has(entry.app.id)) throw new Error(`生活场景插件 ${entry.app.id} 重复登记`);
    seen.add(entry.app.id);
    checkScene(entry, lookup);
    if (entry.scene.claim.fallback === true) {
      if (fallback !== null) throw new Error(`兜底认领的插件只能有一个：${fallback} 和 ${entry.app.id}`);
      fallback = entry.app.id;
    }
  }
  return Object.freeze([...entries]);
}

const registered = collectScenes(appScenes);

export function registeredScenes(): readonly SceneEntry[] {
  return registered;
}

// Built-in plug-ins by their place in the catalogue, ids it does not hold last.
export function catalogRank(appId: string): number {
  const at = allApps.findIndex((app) => app.id === appId);
  return at < 0 ? allApps.length : at;
}

export { readEnabledAppIds };

// A user scene is enabled per space (the team, or the organization for the personal space);
// every other app per organization.
export async function isSceneEnabled(organizationId: string, appId: string, teamId: string | null): Promise<boolean> {
  if (isUserSceneAppId(appId)) return isUserSceneEnabled(organizationId, appId, teamId);
  return (await readEnabledAppIds(organizationId)).includes(appId);
}
