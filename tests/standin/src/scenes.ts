// User scenes: the scene rows, their published versions and the two tables that say which
// spaces run a scene, with the gateway's own rule for who may read and change scene rows.
//
// A scene is readable by members of its organization, by everyone while its status is "public",
// and by members of a space that runs it: an enabled `team_user_scene_enables` row of one of the
// caller's teams, or an enabled `organization_user_scene_enables` row of one of the caller's
// organizations, names it. A version is readable when its scene is. A scene is changeable with a
// writing role in its team, or, when its team_id is null (a scene of the personal space), in a
// personal team of its organization; a team scene only by its creator, a `team_admin` of its
// team, or an owner or admin of its organization (its tenant role, as the shell gives it), other
// writers of the
// team read it. A version is changeable when its scene is. The setting
// `sceneReadRule` (default true) switches the read rule off: every scene and version row is then
// readable, so the client's own hiding is tested without the gateway's.

import { Access, Actor, Membership, TABLES, TableOptions } from "./schema.js";
import { tenantRole } from "./spaces.js";
import type { State } from "./state.js";
import { Row } from "./util.js";

const SCENE_COLUMNS = [
  "id",
  "organization_id",
  "team_id",
  "created_by",
  "name",
  "description",
  "icon",
  "status",
  "prompt",
  "definition_json",
  "public_version_id",
  "created_at",
  "updated_at",
];

const VERSION_COLUMNS = ["id", "scene_id", "version_no", "name", "description", "icon", "definition_json", "published_at"];

const WRITE_ROLES = ["team_admin", "member"];

const text = (value: unknown): string | undefined => (typeof value === "string" ? value : undefined);

/** The caller's access to scene rows: built once per request from the memberships and enables. */
function sceneAccess(state: State, actor: Actor): (scene: Row) => Access {
  const own: Membership[] = state.memberships.filter((m) => m.profile_id === actor.profileId);
  const teams = new Set(own.map((m) => m.team_id));
  const organizations = new Set(own.map((m) => m.organization_id));
  const writingTeams = new Set(own.filter((m) => WRITE_ROLES.includes(m.role)).map((m) => `${m.organization_id}|${m.team_id}`));
  const personalTeams = new Set(
    state
      .tableRows("teams")
      .filter((t) => t.team_type === "personal")
      .map((t) => t.id),
  );
  const writingPersonalOrgs = new Set(
    own.filter((m) => WRITE_ROLES.includes(m.role) && personalTeams.has(m.team_id)).map((m) => m.organization_id),
  );
  const adminTeams = new Set(own.filter((m) => m.role === "team_admin").map((m) => `${m.organization_id}|${m.team_id}`));
  const managedOrgs = new Set(
    [...organizations].filter((org) => {
      const role = tenantRole(state, actor.profileId, org);
      return role === "owner" || role === "admin";
    }),
  );
  const runHere = new Set<string>();
  for (const row of state.tableRows("team_user_scene_enables")) {
    const team = text(row.team_id);
    const scene = text(row.scene_id);
    if (row.enabled === true && team !== undefined && teams.has(team) && scene !== undefined) runHere.add(scene);
  }
  for (const row of state.tableRows("organization_user_scene_enables")) {
    const org = text(row.organization_id);
    const scene = text(row.scene_id);
    if (row.enabled === true && org !== undefined && organizations.has(org) && scene !== undefined) runHere.add(scene);
  }
  const readRule = state.settings.sceneReadRule;
  return (scene) => {
    const org = text(scene.organization_id);
    const team = scene.team_id;
    if (org !== undefined) {
      if (typeof team === "string" && writingTeams.has(`${org}|${team}`)) {
        const manages =
          scene.created_by === actor.profileId || adminTeams.has(`${org}|${team}`) || managedOrgs.has(org);
        if (manages) return "write";
      }
      if (team === null && writingPersonalOrgs.has(org)) return "write";
    }
    if (!readRule) return "read";
    if (org !== undefined && organizations.has(org)) return "read";
    if (scene.status === "public") return "read";
    const id = text(scene.id);
    return id !== undefined && runHere.has(id) ? "read" : "none";
  };
}

function versionAccess(state: State, actor: Actor): (version: Row) => Access {
  const ofScene = sceneAccess(state, actor);
  const scenes = new Map<string, Row>();
  for (const scene of state.tableRows("user_scenes")) {
    const id = text(scene.id);
    if (id !== undefined && !scenes.has(id)) scenes.set(id, scene);
  }
  const readRule = state.settings.sceneReadRule;
  return (version) => {
    const scene = scenes.get(text(version.scene_id) ?? "");
    if (scene === undefined) return readRule ? "none" : "read";
    return ofScene(scene);
  };
}

const SCENE_TABLES: TableOptions[] = [
  {
    name: "user_scenes",
    scope: "organization",
    columns: SCENE_COLUMNS,
    defaults: { status: "draft", created_at: "now", updated_at: "now" },
    accessRule: sceneAccess,
  },
  {
    // The scope is never asked: the access rule decides for every row.
    name: "user_scene_versions",
    scope: "open",
    columns: VERSION_COLUMNS,
    defaults: { published_at: "now" },
    accessRule: versionAccess,
  },
  {
    name: "team_user_scene_enables",
    scope: "team",
    organizationColumn: null,
    primaryKey: ["team_id", "scene_id"],
    columns: ["team_id", "scene_id", "enabled", "enabled_at", "version_id", "enabled_by"],
  },
  {
    name: "organization_user_scene_enables",
    scope: "organization",
    primaryKey: ["organization_id", "scene_id"],
    columns: ["organization_id", "scene_id", "enabled", "enabled_at", "version_id"],
  },
];

// One definition per table: where another module defined one first, it takes this module's
// columns and rule, keeping its own settings otherwise.
for (const table of SCENE_TABLES) {
  const existing = TABLES.find((t) => t.name === table.name);
  if (existing === undefined) {
    TABLES.push(table);
    continue;
  }
  if (existing.columns !== undefined && table.columns !== undefined) {
    existing.columns = [...new Set([...existing.columns, ...table.columns])];
  }
  existing.accessRule ??= table.accessRule;
}
