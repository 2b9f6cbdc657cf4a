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
import type { Actor } from "./schema.js";
import type { State } from "./state.js";
import { Json, JsonObject, Row, dbTimestamp, isObject } from "./util.js";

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

// Personal guidance rules confirmed in the feedback chat: the rule's new active version is
// published at once, the draft takes the same change when the client's view of it still holds,
// and the similar mails the seed describes are handed back to the screening.

/** One row per accepted publish: the seed as sent and the mails handed back to the screening. */
export const PERSONAL_RULE_RUNS: TableOptions = {
  name: "personal_guidance_rule_runs",
  scope: "team",
  readOnly: true,
  defaults: { created_at: "now" },
  columns: ["id", "organization_id", "team_id", "profile_id", "version_id", "p_seed", "email_ids", "created_at"],
};
if (!TABLES.some((t) => t.name === PERSONAL_RULE_RUNS.name)) TABLES.push(PERSONAL_RULE_RUNS);

const RESCREEN_MAX = 200;

/** The lower-cased domain of an address ("Ann <ann@Mail.Shop.example>" gives "mail.shop.example"). */
function addressDomain(address: Json | undefined): string {
  if (typeof address !== "string") return "";
  const inner = /<([^>]*)>/.exec(address)?.[1] ?? address;
  const at = inner.lastIndexOf("@");
  return at < 0 ? "" : inner.slice(at + 1).trim().toLowerCase();
}

const domainCovers = (host: string, domain: string): boolean =>
  domain !== "" && (host === domain || host.endsWith(`.${domain}`));

/** Whether the subject holds the hint, case aside; a "#" of the hint stands for a run of digits. */
function subjectHolds(subject: Json | undefined, hint: string): boolean {
  if (typeof subject !== "string" || hint.trim() === "") return false;
  const pattern = hint
    .trim()
    .toLowerCase()
    .split("#")
    .map((part) => part.replace(/[.*+?^${}()|[\]\\]/g, "\\$&"))
    .join("[0-9]+");
  return new RegExp(pattern, "u").test(subject.toLowerCase());
}

/** The team's mails the seed describes: judged by the AI, since "since", not the current mail. */
function seededMails(state: State, org: string, team: string, seed: JsonObject): Row[] {
  const since = typeof seed.since === "string" ? Date.parse(seed.since) : NaN;
  const domain = typeof seed.sender_domain === "string" ? seed.sender_domain.trim().toLowerCase() : "";
  const hint = typeof seed.subject_hint === "string" ? seed.subject_hint : "";
  return state
    .tableRows("email_messages")
    .filter((m) => m.organization_id === org && m.team_id === team && (m.deleted_at ?? null) === null)
    .filter((m) => m.id !== seed.current_email_id && m.state_actor_type === "ai")
    .filter((m) => typeof m.received_at === "string" && !Number.isNaN(since) && Date.parse(m.received_at) >= since)
    .filter((m) => (domain !== "" ? domainCovers(addressDomain(m.sender_address), domain) : subjectHolds(m.subject, hint)))
    .slice(0, RESCREEN_MAX);
}

/** What a rescreen writes: the job queued or reset, processing back to pending, one "ai_rescreen" event. */
function handBack(state: State, actor: Actor, org: string, team: string, mails: Row[], reason: Json, title: string): void {
  const now = dbTimestamp(state.nowMs());
  const jobs = state.tableRows("email_ai_jobs");
  for (const mail of mails) {
    const job = jobs.find((j) => j.email_message_id === mail.id);
    const reset = { status: "pending", attempts: 0, available_at: now, last_error: null, started_at: null, completed_at: null, updated_at: now };
    if (job !== undefined) Object.assign(job, reset);
    else insertRows(state, state.tables.get("email_ai_jobs")!, [{ organization_id: org, email_message_id: mail.id!, ...reset }], undefined);
    mail.processing_status = "pending";
    mail.ai_error = null;
    insertRows(state, state.tables.get("email_handling_events")!, [{
      organization_id: org,
      team_id: team,
      email_message_id: mail.id!,
      event_kind: "action",
      action_key: "ai_rescreen",
      actor_type: "user",
      actor_profile_id: actor.profileId,
      reason,
      metadata: { title },
    }], undefined);
  }
}

/**
 * "publish_personal_guidance_rule": a team administrator of the team, acting as themselves (403
 * "42501" otherwise), publishes `p_content` as the team's new active version, provided the
 * client's view still holds: `p_base_version_id` must be the active version's id (null: there is
 * none), else "base_changed"; `p_draft_id` and `p_draft_revision` must be the draft's (both null:
 * there is none), else "draft_changed". Then the active version is retired, the new one inserted
 * with the next `version_no`, the draft takes `p_draft_content` (an object) at its next revision,
 * the seed's mails are handed back to the screening, and the run is recorded.
 */
registerRpc("publish_personal_guidance_rule", ({ state, actor, args }): Json => {
  const organizationId = str(args.p_organization_id);
  const teamId = str(args.p_team_id);
  const role = state.memberships.find(
    (m) => m.profile_id === actor.profileId && m.team_id === teamId && m.organization_id === organizationId,
  )?.role;
  if (str(args.p_actor_profile_id) !== actor.profileId || role !== "team_admin") {
    throw pgFailure(403, "42501", "only a team administrator publishes personal guidance, as themselves");
  }
  if (!isObject(args.p_content) || !isObject(args.p_seed)) {
    throw pgFailure(400, "22023", "p_content and p_seed are objects");
  }
  const rows = state
    .tableRows(GUIDANCE_VERSIONS.name)
    .filter((r) => r.organization_id === organizationId && r.team_id === teamId);
  const active = rows.find((r) => r.status === "active");
  const draft = rows.find((r) => r.status === "draft");
  if ((args.p_base_version_id ?? null) !== (active?.id ?? null)) return { ok: false, code: "base_changed" };
  if ((args.p_draft_id ?? null) !== (draft?.id ?? null) || (args.p_draft_revision ?? null) !== (draft?.revision ?? null)) {
    return { ok: false, code: "draft_changed" };
  }
  const at = dbTimestamp(state.nowMs());
  if (active !== undefined) Object.assign(active, { status: "retired", retired_at: at, updated_at: at });
  const versionNo = rows.reduce((n, r) => Math.max(n, typeof r.version_no === "number" ? r.version_no : 0), 0) + 1;
  const [published] = insertRows(
    state,
    state.tables.get(GUIDANCE_VERSIONS.name)!,
    [
      {
        organization_id: organizationId!,
        team_id: teamId!,
        version_no: versionNo,
        status: "active",
        content: structuredClone(args.p_content),
        revision: 1,
        notes: str(args.p_notes) ?? null,
        source_version_id: active?.id ?? null,
        created_by: actor.profileId,
        published_by: actor.profileId,
        published_at: at,
      },
    ],
    actor,
  );
  const draftSynced = draft !== undefined && isObject(args.p_draft_content);
  if (draftSynced) {
    Object.assign(draft, {
      content: structuredClone(args.p_draft_content),
      revision: (typeof draft.revision === "number" ? draft.revision : 0) + 1,
      updated_at: at,
    });
  }
  const seed = args.p_seed as JsonObject;
  const mails = seededMails(state, organizationId!, teamId!, seed);
  handBack(state, actor, organizationId!, teamId!, mails, seed.reason ?? null, str(args.p_notes) ?? "");
  insertRows(state, state.tables.get(PERSONAL_RULE_RUNS.name)!, [{
    organization_id: organizationId!,
    team_id: teamId!,
    profile_id: actor.profileId,
    version_id: published?.id ?? null,
    p_seed: structuredClone(seed),
    email_ids: mails.map((m) => m.id!),
  }], undefined);
  return {
    ok: true,
    version_id: published?.id ?? null,
    version_no: versionNo,
    retired_version_id: active?.id ?? null,
    draft_synced: draftSynced,
  };
});
