// Loading users' scenes from the gateway: the space's enable rows, the scene rows and the
// published versions a scene of another organization is pinned to, each definition read through
// the definition rules (a broken one is repaired, never trusted).

import { isSchemaMissingError, orviaDbFetch, orviaDbFetchIn } from "../../lib/orvia-db";
import {
  type CompiledUserScene,
  USER_SCENE_ENABLE_LIMIT,
  compileCustomScene,
  parseUserSceneId,
  validateUserSceneDefinition,
} from "../../lib/user-scenes";

export const USER_SCENE_SELECT =
  "id,organization_id,team_id,created_by,name,description,icon,status,prompt,definition_json,public_version_id,created_at,updated_at";
export const USER_SCENE_VERSION_SELECT = "id,scene_id,version_no,name,description,icon,definition_json,published_at";
export const USER_SCENE_ENABLE_SELECT = "scene_id,enabled,enabled_at,version_id";

interface SceneRow {
  id: string;
  organization_id?: string | null;
  team_id?: string | null;
  name?: string | null;
  description?: string | null;
  icon?: string | null;
  prompt?: string | null;
  definition_json?: unknown;
  public_version_id?: string | null;
  created_at?: string | null;
}

interface VersionRow {
  id: string;
  scene_id?: string | null;
  name?: string | null;
  description?: string | null;
  icon?: string | null;
  definition_json?: unknown;
}

interface EnableRow {
  scene_id?: unknown;
  enabled?: unknown;
  enabled_at?: string | null;
  version_id?: string | null;
}

// A gateway without the scene tables (or one of their columns) has no scenes.
async function readRows<T>(read: () => Promise<unknown>): Promise<T[]> {
  try {
    const rows = await read();
    return Array.isArray(rows) ? (rows as T[]) : [];
  } catch (error) {
    if (isSchemaMissingError(error)) return [];
    throw error;
  }
}

// A team space's enables are keyed by the team alone; the personal space's by the organization.
function readEnables(organizationId: string, teamId: string | null, sceneId?: string): Promise<EnableRow[]> {
  const query: Record<string, string | number> = { select: USER_SCENE_ENABLE_SELECT, limit: USER_SCENE_ENABLE_LIMIT };
  if (sceneId !== undefined) query["scene_id.eq"] = sceneId;
  if (teamId !== null) {
    return readRows(() => orviaDbFetch("team_user_scene_enables", { query: { ...query, "team_id.eq": teamId } }));
  }
  return readRows(() => orviaDbFetch("organization_user_scene_enables", { query: { ...query, "organization_id.eq": organizationId } }));
}

function readScenes(ids: string[]): Promise<SceneRow[]> {
  if (ids.length === 0) return Promise.resolve([]);
  return readRows(() => orviaDbFetchIn("user_scenes", "id", ids, { query: { select: USER_SCENE_SELECT, limit: ids.length } }));
}

function readVersions(ids: string[]): Promise<VersionRow[]> {
  if (ids.length === 0) return Promise.resolve([]);
  return readRows(() =>
    orviaDbFetchIn("user_scene_versions", "id", ids, { query: { select: USER_SCENE_VERSION_SELECT, limit: ids.length } }),
  );
}

function texts(values: unknown[]): string[] {
  const out: string[] = [];
  for (const value of values) if (typeof value === "string" && value !== "" && !out.includes(value)) out.push(value);
  return out;
}

function teamOf(teamId: string | null | undefined): string | null {
  return teamId === undefined || teamId === null || teamId === "" ? null : teamId;
}

function isOwnedHere(scene: SceneRow, organizationId: string, teamId: string | null): boolean {
  if (scene.organization_id !== organizationId) return false;
  const sceneTeam = teamOf(scene.team_id);
  return teamId === null ? sceneTeam === null : sceneTeam === teamId;
}

const textOr = (...values: Array<string | null | undefined>) => values.find((v) => typeof v === "string" && v !== "") ?? "";

function compileOwned(scene: SceneRow, enabledAt: string | null): CompiledUserScene {
  return compileCustomScene(
    scene.id,
    scene.name ?? "",
    textOr(scene.description, scene.prompt),
    scene.icon,
    validateUserSceneDefinition(scene.definition_json),
    enabledAt,
  );
}

/** The version a scene of another organization runs: the enable's, else the scene's public one. */
function pinnedVersion(scene: SceneRow, enable: EnableRow | undefined, versions: readonly VersionRow[]): VersionRow | null {
  const find = (id: unknown) => (typeof id === "string" && id !== "" ? versions.find((v) => v.id === id) : undefined);
  return find(enable?.version_id) ?? find(scene.public_version_id) ?? null;
}

function compilePinned(scene: SceneRow, version: VersionRow, enabledAt: string | null): CompiledUserScene {
  return compileCustomScene(
    scene.id,
    textOr(version.name, scene.name),
    textOr(version.description, scene.description, scene.prompt),
    textOr(version.icon, scene.icon),
    validateUserSceneDefinition(version.definition_json),
    enabledAt,
  );
}

export async function loadEnabledUserScenes(organizationId: string, teamId?: string | null): Promise<CompiledUserScene[]> {
  const team = teamOf(teamId);
  const enables = (await readEnables(organizationId, team)).filter((row) => row.enabled === true);
  if (enables.length === 0) return [];
  const scenes = await readScenes(texts(enables.map((row) => row.scene_id)));
  const versions = await readVersions(texts([...enables.map((row) => row.version_id), ...scenes.map((s) => s.public_version_id)]));
  const compiled: CompiledUserScene[] = [];
  for (const enable of enables) {
    const scene = scenes.find((row) => row.id === enable.scene_id);
    if (scene === undefined) continue;
    const enabledAt = enable.enabled_at ?? null;
    if (isOwnedHere(scene, organizationId, team)) {
      compiled.push(compileOwned(scene, enabledAt));
      continue;
    }
    const version = pinnedVersion(scene, enable, versions);
    if (version !== null) compiled.push(compilePinned(scene, version, enabledAt));
  }
  return compiled;
}

async function sceneAndEnable(organizationId: string, appId: string, teamId: string | null) {
  const sceneId = parseUserSceneId(appId);
  if (sceneId === null) return null;
  const [scenes, enables] = await Promise.all([readScenes([sceneId]), readEnables(organizationId, teamId, sceneId)]);
  const scene = scenes.find((row) => row.id === sceneId);
  if (scene === undefined) return null;
  return { scene, enable: enables.find((row) => row.scene_id === sceneId) };
}

export async function getCompiledUserScene(
  organizationId: string,
  appId: string,
  teamId?: string | null,
): Promise<CompiledUserScene | null> {
  const team = teamOf(teamId);
  const found = await sceneAndEnable(organizationId, appId, team);
  if (found === null) return null;
  const { scene, enable } = found;
  if (isOwnedHere(scene, organizationId, team)) return compileOwned(scene, enable?.enabled_at ?? scene.created_at ?? null);
  if (enable?.enabled !== true) return null;
  const version = pinnedVersion(scene, enable, await readVersions(texts([enable.version_id, scene.public_version_id])));
  return version === null ? null : compilePinned(scene, version, enable.enabled_at ?? null);
}

export async function getUserSceneName(organizationId: string, appId: string, teamId?: string | null): Promise<string | null> {
  const team = teamOf(teamId);
  const found = await sceneAndEnable(organizationId, appId, team);
  if (found === null) return null;
  const { scene, enable } = found;
  if (isOwnedHere(scene, organizationId, team)) return scene.name ?? null;
  const versionId = enable?.version_id;
  const version = typeof versionId === "string" && versionId !== "" ? (await readVersions([versionId]))[0] : undefined;
  return textOr(version?.name, scene.name) || null;
}

export async function isUserSceneEnabled(organizationId: string, appId: string, teamId?: string | null): Promise<boolean> {
  const sceneId = parseUserSceneId(appId);
  if (sceneId === null) return false;
  const enables = await readEnables(organizationId, teamOf(teamId), sceneId);
  return enables.some((row) => row.scene_id === sceneId && row.enabled === true);
}
