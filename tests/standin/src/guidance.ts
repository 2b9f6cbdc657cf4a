// AI guidance: a team's guidance versions (`ai_guidance_versions`: one draft, one active, retired
// ones), the procedures that make sure a draft exists (`ensure_ai_guidance_draft`) and publish it
// (`publish_ai_guidance_version`), and the suggestions of wrong judgements waiting for review
// (`ai_guidance_suggestions`).
//
// The table is team-scoped with the default write roles (a member's confirmation of team feedback
// saves the draft too); a read-only role only reads. Its columns are listed, so a client that
// names a column the gateway lacks is refused.
//
// Revision rule, as the gateway's trigger keeps it: `revision` moves on with every write that
// changes `content` or `status`, and stays when a write touches only the test columns
// (`test_summary`, `tested_at`, `tested_revision`, `looser_seen_revision`). Clients write the draft
// filtered on the revision they read, so a change made in between makes their write match nothing.

import { registerRpc } from "./rpc.js";
import { pgFailure } from "./query.js";
import { TABLES, TableOptions, registerUpdateHook } from "./schema.js";
import { insertRows } from "./tables.js";
import { Json, Row, dbTimestamp } from "./util.js";

export const GUIDANCE_VERSIONS: TableOptions = {
  name: "ai_guidance_versions",
  scope: "team",
  defaults: { created_at: "now", updated_at: "now" },
  columns: [
    "id",
    "organization_id",
    "team_id",
    "version_no",
    "status",
    "content",
    "revision",
    "tested_at",
    "tested_revision",
    "test_summary",
    "looser_seen_revision",
    "source_version_id",
    "notes",
    "created_by",
    "created_at",
    "updated_at",
    "published_by",
    "published_at",
    "retired_at",
  ],
};

// Another subsystem may define the same table; the first definition stays.
if (!TABLES.some((t) => t.name === GUIDANCE_VERSIONS.name)) TABLES.push(GUIDANCE_VERSIONS);

const EMPTY_CONTENT: Json = { background: "", sender_notes: [], strict_prefs: "", examples: [] };

const same = (a: Json | undefined, b: Json | undefined): boolean =>
  JSON.stringify(a ?? null) === JSON.stringify(b ?? null);

registerUpdateHook(GUIDANCE_VERSIONS.name, (before: Row, after: Row) => {
  if (same(before.content, after.content) && same(before.status, after.status)) {
    after.revision = before.revision ?? null;
    return;
  }
  const old = typeof before.revision === "number" ? before.revision : 0;
  after.revision = old + 1;
});

const str = (value: Json | undefined): string | undefined => (typeof value === "string" ? value : undefined);

registerRpc("ensure_ai_guidance_draft", ({ state, actor, args }) => {
  const organizationId = str(args.p_organization_id);
  const teamId = str(args.p_team_id);
  if (str(args.p_actor_profile_id) !== actor.profileId) {
    throw pgFailure(403, "42501", "p_actor_profile_id is not the caller");
  }
  const member = state.memberships.some(
    (m) => m.profile_id === actor.profileId && m.team_id === teamId && m.organization_id === organizationId,
  );
  if (!member) throw pgFailure(403, "42501", "the caller is not a member of this team");
  const rows = state
    .tableRows(GUIDANCE_VERSIONS.name)
    .filter((r) => r.organization_id === organizationId && r.team_id === teamId);
  const draft = rows.find((r) => r.status === "draft");
  if (draft !== undefined) return draft.id ?? null;
  const active = rows.find((r) => r.status === "active");
  const versionNo = rows.reduce((n, r) => Math.max(n, typeof r.version_no === "number" ? r.version_no : 0), 0) + 1;
  const def = state.tables.get(GUIDANCE_VERSIONS.name)!;
  const [written] = insertRows(
    state,
    def,
    [
      {
        organization_id: organizationId!,
        team_id: teamId!,
        version_no: versionNo,
        status: "draft",
        content: structuredClone(active?.content ?? EMPTY_CONTENT),
        revision: 1,
        source_version_id: active?.id ?? null,
        created_by: actor.profileId,
      },
    ],
    actor,
  );
  return written?.id ?? null;
});

export const GUIDANCE_SUGGESTIONS: TableOptions = {
  name: "ai_guidance_suggestions",
  scope: "team",
  defaults: { status: "pending", created_at: "now" },
  columns: ["id", "organization_id", "team_id", "email_message_id", "kind", "expected", "note", "status", "created_by", "created_at"],
};
if (!TABLES.some((t) => t.name === GUIDANCE_SUGGESTIONS.name)) TABLES.push(GUIDANCE_SUGGESTIONS);

const isInteger = (value: Json | undefined): value is number => typeof value === "number" && Number.isInteger(value);

/**
 * Why a version cannot be published now, as the gateway decides it: the draft must have been
 * tried at its current revision, and a looser finding at that revision needs the confirmation.
 */
function publishRefusal(row: Row, confirmLooser: boolean): string | undefined {
  if (row.status !== "draft") return "not_draft";
  if (row.tested_at === null || row.tested_at === undefined) return "not_tested";
  if (row.tested_revision === null || row.tested_revision === undefined) return "not_tested";
  if (!isInteger(row.tested_revision) || row.tested_revision !== row.revision) return "changed_after_test";
  const summary = row.test_summary;
  const looser =
    (summary !== null && typeof summary === "object" && !Array.isArray(summary) && summary.looser === true) ||
    (isInteger(row.looser_seen_revision) && row.looser_seen_revision === row.revision);
  if (looser && !confirmLooser) return "looser_unconfirmed";
  return undefined;
}

registerRpc("publish_ai_guidance_version", ({ state, actor, args }): Json => {
  const organizationId = str(args.p_organization_id);
  const teamId = str(args.p_team_id);
  if (str(args.p_actor_profile_id) !== actor.profileId) {
    throw pgFailure(403, "42501", "p_actor_profile_id is not the caller");
  }
  const admin = state.memberships.some(
    (m) =>
      m.profile_id === actor.profileId &&
      m.team_id === teamId &&
      m.organization_id === organizationId &&
      m.role === "team_admin",
  );
  if (!admin) throw pgFailure(403, "42501", "only a team administrator publishes guidance");
  const rows = state
    .tableRows(GUIDANCE_VERSIONS.name)
    .filter((r) => r.organization_id === organizationId && r.team_id === teamId);
  const version = rows.find((r) => r.id === str(args.p_version_id));
  if (version === undefined) return { ok: false, code: "not_found" };
  const refusal = publishRefusal(version, args.p_confirm_looser === true);
  if (refusal !== undefined) return { ok: false, code: refusal };
  const at = dbTimestamp(state.nowMs());
  for (const row of rows) {
    if (row.status === "active") {
      row.status = "retired";
      row.retired_at = at;
      row.updated_at = at;
    }
  }
  version.status = "active";
  version.published_by = actor.profileId;
  version.published_at = at;
  version.updated_at = at;
  // No new draft: the client asks for one with `ensure_ai_guidance_draft`.
  return { ok: true, version_id: version.id ?? null };
});
