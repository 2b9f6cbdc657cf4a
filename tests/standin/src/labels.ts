// A team's label catalogue (`email_labels`): one name per team compared lower-cased, and the
// table's own write rule. Team admins change the catalogue; a member may only add the plain row
// that AI screening writes for a label it proposes (no author, visible to everyone, top level, no
// examples); read-only roles write nothing.

import { pgFailure } from "./query.js";
import { Actor, Membership, TABLES, TableOptions, WriteCheckContext, registerWriteCheck } from "./schema.js";
import { Json, Row } from "./util.js";

export const LABEL_TABLES: TableOptions[] = [
  {
    name: "email_labels",
    scope: "team",
    unique: [["team_id", "key"]],
    defaults: {
      description: "",
      examples: "",
      color: "violet",
      enabled: true,
      allow_overlap: true,
      visibility: "everyone",
      visible_profile_ids: [],
      sort_order: 0,
      parent_id: null,
      created_at: "now",
      updated_at: "now",
    },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "key",
      "name",
      "description",
      "examples",
      "color",
      "enabled",
      "allow_overlap",
      "visibility",
      "visible_profile_ids",
      "sort_order",
      "parent_id",
      "created_by",
      "updated_by",
      "created_at",
      "updated_at",
    ],
  },
];

// Defined before `src/spaces.ts` lists its short form, so this definition is the one kept.
TABLES.push(...LABEL_TABLES);

/** The caller's role in the team a row belongs to, or undefined. */
export function roleInRowTeam(memberships: Membership[], actor: Actor, row: Row): string | undefined {
  return memberships.find(
    (m) => m.profile_id === actor.profileId && m.team_id === row.team_id && m.organization_id === row.organization_id,
  )?.role;
}

const blank = (value: Json | undefined): boolean => value === undefined || value === null;

/** The row AI screening writes under a member's token for a label it proposes. */
function isScreeningShape(row: Row): boolean {
  const ids = row.visible_profile_ids;
  return (
    blank(row.created_by) &&
    blank(row.updated_by) &&
    (row.visibility ?? "everyone") === "everyone" &&
    (blank(ids) || (Array.isArray(ids) && ids.length === 0)) &&
    blank(row.parent_id) &&
    (row.examples ?? "") === ""
  );
}

const lowerName = (row: Row): string | undefined => (typeof row.name === "string" ? row.name.toLowerCase() : undefined);

function checkLabelWrite({ state, actor, method, before, after, rows }: WriteCheckContext): void {
  const row = (after ?? before)!;
  const role = roleInRowTeam(state.memberships, actor, before ?? row);
  const allowed = role === "team_admin" || (method === "POST" && role === "member" && isScreeningShape(row));
  if (!allowed) throw pgFailure(403, "42501", 'new row violates row-level security policy for table "email_labels"');
  if (after === undefined) return;
  const name = lowerName(after);
  if (name === undefined) return;
  const clash = rows.some(
    (other) => other !== before && other.team_id === after.team_id && lowerName(other) === name,
  );
  if (clash) {
    throw pgFailure(
      409,
      "23505",
      'duplicate key value violates unique constraint "email_labels_team_id_lower_name_key"',
      `Key (team_id, lower(name))=(${String(after.team_id)}, ${name}) already exists.`,
    );
  }
}

registerWriteCheck("email_labels", checkLabelWrite);

