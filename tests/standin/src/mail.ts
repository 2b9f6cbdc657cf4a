// The mail side of the gateway: the team's mailbox rows (`mailbox_connections`, where every
// device reports how its last sync went) and the team's mail rows (`email_messages`, where each
// synced mail is registered once and marked when it leaves INBOX). Both are team-scoped: a
// member sees and changes only the rows of the teams it belongs to, a read-only role only reads.
//
// Columns are listed, so a client that names a column the gateway lacks is refused as the
// database would refuse it.

import { Actor, TABLES, TableOptions } from "./schema.js";
import type { State } from "./state.js";
import { Row } from "./util.js";

/** The trimmed, distinct label keys of a mail row's `ai_labels`. */
export function labelKeys(row: Row): string[] {
  const labels = row.ai_labels;
  if (!Array.isArray(labels)) return [];
  const keys: string[] = [];
  for (const label of labels) {
    if (typeof label !== "string") continue;
    const key = label.trim();
    if (key !== "" && !keys.includes(key)) keys.push(key);
  }
  return keys;
}

/** The profiles a members-only label admits, or undefined for a label everyone sees. */
export function labelViewers(label: Row): string[] | undefined {
  const ids = Array.isArray(label.visible_profile_ids)
    ? label.visible_profile_ids.filter((id): id is string => typeof id === "string" && id.trim() !== "").map((id) => id.trim())
    : [];
  return label.visibility === "members" && ids.length > 0 ? ids : undefined;
}

/** The team's labels by key (the first row of a key decides). */
export function teamLabels(state: State, teamId: unknown): Map<string, Row> {
  const labels = new Map<string, Row>();
  for (const label of state.tableRows("email_labels")) {
    if (label.team_id === teamId && typeof label.key === "string" && !labels.has(label.key)) labels.set(label.key, label);
  }
  return labels;
}

/**
 * The members-only rule, when `hideMembersOnlyMail` is on: a mail row that names a members-only
 * label of its team not listing the caller is left out for that caller.
 */
export function hideMembersOnlyMail(state: State, actor: Actor, rows: Row[]): Row[] {
  if (!state.settings.hideMembersOnlyMail) return rows;
  const byTeam = new Map<unknown, Map<string, Row>>();
  return rows.filter((row) => {
    let labels = byTeam.get(row.team_id);
    if (labels === undefined) {
      labels = teamLabels(state, row.team_id);
      byTeam.set(row.team_id, labels);
    }
    return labelKeys(row).every((key) => {
      const label = labels!.get(key);
      const viewers = label === undefined ? undefined : labelViewers(label);
      return viewers === undefined || viewers.includes(actor.profileId);
    });
  });
}

export const MAIL_TABLES: TableOptions[] = [
  {
    name: "mailbox_connections",
    scope: "team",
    defaults: { status: "connected", created_at: "now", updated_at: "now" },
    columns: [
      "id",
      "organization_id",
      "team_id",
      "email",
      "provider",
      "status",
      "settings",
      "last_synced_at",
      "last_error",
      "created_at",
      "updated_at",
    ],
  },
  {
    name: "email_messages",
    scope: "team",
    // One row per mail of a mailbox: where it stood in INBOX when it was registered.
    unique: [["mailbox_id", "provider_message_id"]],
    defaults: { created_at: "now" },
    narrow: hideMembersOnlyMail,
    columns: [
      "id",
      "organization_id",
      "team_id",
      "mailbox_id",
      "provider_message_id",
      "thread_id",
      "sender_name",
      "sender_address",
      "recipients",
      "to_recipients",
      "cc_recipients",
      "bcc_recipients",
      "reply_to",
      "rfc_message_id",
      "in_reply_to",
      "reference_ids_json",
      "platform_notification",
      "subject",
      "body_preview",
      "received_at",
      "has_attachments",
      "is_read",
      "processing_status",
      "importance",
      "importance_score",
      "ai_summary",
      "ai_reason",
      "action_type",
      "content_hash",
      "mail_id",
      "mailbox_missing_at",
      "mailbox_gone_at",
      "deleted_at",
      "deleted_by",
      "created_at",
      // What AI screening and the people handling the mail wrote on it.
      "ai_labels",
      "ai_processed_at",
      "labels_edited_at",
      "handling_state",
      "state_actor_type",
    ],
  },
];

MAIL_TABLES.push(
  // Each member's own read mark of a mail.
  {
    name: "email_read_states",
    scope: "owner",
    unique: [["email_message_id", "profile_id"]],
    defaults: { updated_at: "now" },
  },
  // A team's rules that route AI-classified mail to one member.
  { name: "team_work_assign_rules", scope: "team", defaults: { enabled: true, priority: 100, created_at: "now", updated_at: "now" } },
);

TABLES.push(...MAIL_TABLES);
