// The inbox's feed views, "inbox_mail_workflow_feed" and "inbox_mail_workflow_label_feed": one row
// per mail of `email_messages` as the caller sees it (so team scoping and the members-only rule
// apply), joined with the seeded per-mail table `inbox_feed_rows` that holds the feed's other
// columns (workflow, conversation, filter-only columns such as
// `thread_search_text`, `history_archived`, `alert_id`); the handling columns are the mail's own
// unless its feed row sets them, and the display state follows the mail's handling state ("open"
// is "todo", every other state is itself) as the gateway derives it. Rows are built at every read, so writes
// to the mails or their feed rows show at once.
//
// `labels_text` (",a,b,", or ",," without labels) and `label_viewers_text` (null unless the mail
// carries a members-only label, else the profiles allowed to see it, each enclosed in commas) are
// computed from the mail's `ai_labels` and its team's `email_labels`, never seeded.

import { hideMembersOnlyMail, labelKeys, labelViewers, teamLabels } from "./mail.js";
import { parseTableQuery, pgFailure, rowMatches } from "./query.js";
import { registerRpc } from "./rpc.js";
import { Actor, TABLES, TableDef, TableOptions, rowAccess } from "./schema.js";
import type { State } from "./state.js";
import { Json, JsonObject, Row, isObject } from "./util.js";

/** The tab a handling state lists the mail under: an open mail is to do, the others are their own. */
export function displayStateOf(handlingState: unknown): string {
  if (handlingState === "open" || typeof handlingState !== "string" || handlingState === "") return "todo";
  return handlingState;
}

/**
 * A mail's feed row before its feed row in `inbox_feed_rows` says otherwise: the mail's own
 * columns, then the feed's columns as a mail without a feed row has them; `run` is its workflow
 * run. Written as one literal, so that every row has one shape: built a column at a time, 100,000
 * rows took the reader a second, half of it collecting the garbage of the growing objects.
 */
function feedRow(mail: Row, run: Row | undefined): Row {
  const text = [mail.subject, mail.sender_name, mail.sender_address, mail.body_preview]
    .filter((v): v is string => typeof v === "string")
    .join(" ")
    .toLowerCase();
  return {
    email_id: mail.id as Json,
    organization_id: mail.organization_id ?? null,
    team_id: mail.team_id ?? null,
    mailbox_id: mail.mailbox_id ?? null,
    subject: mail.subject ?? null,
    sender_name: mail.sender_name ?? null,
    sender_address: mail.sender_address ?? null,
    received_at: mail.received_at ?? null,
    body_preview: mail.body_preview ?? null,
    has_attachments: mail.has_attachments ?? null,
    is_read: mail.is_read ?? null,
    processing_status: mail.processing_status ?? null,
    ai_labels: mail.ai_labels ?? null,
    importance: mail.importance ?? null,
    importance_score: mail.importance_score ?? null,
    ai_summary: mail.ai_summary ?? null,
    ai_reason: mail.ai_reason ?? null,
    action_type: mail.action_type ?? null,
    ai_force_reason: null,
    handling_state: mail.handling_state ?? null,
    effective_display_state: displayStateOf(mail.handling_state),
    done_source: mail.done_source ?? null,
    snooze_until: mail.snooze_until ?? null,
    state_changed_at: mail.state_changed_at ?? null,
    state_actor_type: mail.state_actor_type ?? null,
    state_reason: mail.state_reason ?? null,
    is_merged_email: false,
    history_archived: false,
    run_id: null,
    conversation_id: null,
    conversation_run_id: null,
    conversation_subject: mail.subject ?? null,
    conversation_latest_at: null,
    conversation_sort_at: mail.received_at ?? null,
    conversation_hidden: false,
    thread_search_text: text,
    mail_workflow_id: run?.workflow_id ?? null,
    mail_workflow_run_id: run?.id ?? null,
    mail_workflow_status: run?.status ?? null,
    mail_workflow_run_type: run?.run_type ?? null,
    mail_workflow_assignee_profile_id: run?.assignee_profile_id ?? null,
    mail_workflow_is_merged: false,
    mail_workflow_deadline_sort_key: null,
    alert_id: null,
  };
}

function feedRows(state: State, actor: Actor): Row[] {
  const mails = state.tables.get("email_messages") as TableDef;
  const visible = hideMembersOnlyMail(
    state,
    actor,
    state.tableRows("email_messages").filter((row) => rowAccess(mails, row, actor, state.memberships) !== "none"),
  );
  const extras = new Map<unknown, Row>();
  for (const row of state.tableRows("inbox_feed_rows")) extras.set(row.email_id, row);
  // A mail's workflow run (the newest that was not merged away) shows in its feed row.
  const runs = new Map<unknown, Row>();
  for (const run of state.tables.has("mail_workflow_runs") ? state.tableRows("mail_workflow_runs") : []) {
    if (run.status === "merged") continue;
    const known = runs.get(run.email_id);
    if (known === undefined || String(run.created_at ?? "") >= String(known.created_at ?? "")) runs.set(run.email_id, run);
  }
  const labelsByTeam = new Map<unknown, Map<string, Row>>();
  const out: Row[] = [];
  for (const mail of visible) {
    if (mail.deleted_at !== undefined && mail.deleted_at !== null) continue;
    const row = feedRow(mail, runs.get(mail.id));
    const extra = extras.get(mail.id);
    if (extra !== undefined) {
      for (const [column, value] of Object.entries(extra)) if (column !== "email_id") row[column] = structuredClone(value);
    }
    // Whether the mail belongs to a mail-workflow run, as the gateway derives it.
    row.has_run = row.has_run === true || (row.mail_workflow_run_id !== null && row.mail_workflow_run_id !== undefined);
    const keys = labelKeys(mail);
    row.labels_text = `,${keys.join(",")},`;
    let labels = labelsByTeam.get(mail.team_id);
    if (labels === undefined) {
      labels = teamLabels(state, mail.team_id);
      labelsByTeam.set(mail.team_id, labels);
    }
    let allowed: string[] | undefined;
    for (const key of keys) {
      const label = labels.get(key);
      const viewers = label === undefined ? undefined : labelViewers(label);
      if (viewers === undefined) continue;
      allowed = allowed === undefined ? [...viewers] : allowed.filter((id) => viewers.includes(id));
    }
    row.label_viewers_text = allowed === undefined ? null : `,${allowed.join(",")},`;
    out.push(row);
  }
  return out;
}

/**
 * The plain search view "inbox_feed": one row per live mail as the caller sees it, the mail id in
 * `email_id`, and `search_text`: subject, sender name and sender address in lower case, joined by
 * blanks (an assumption about the gateway's column, which the scene samples search).
 */
function plainFeedRows(state: State, actor: Actor): Row[] {
  return feedRows(state, actor).map((row) => ({
    email_id: row.email_id,
    subject: row.subject,
    sender_address: row.sender_address,
    sender_name: row.sender_name,
    received_at: row.received_at,
    organization_id: row.organization_id,
    team_id: row.team_id,
    label_viewers_text: row.label_viewers_text,
    search_text: [row.subject, row.sender_name, row.sender_address]
      .map((v) => (typeof v === "string" ? v : ""))
      .join(" ")
      .toLowerCase(),
  }));
}

export const INBOX_TABLES: TableOptions[] = [
  // The feed columns of each mail that the mail row itself does not hold; keyed by the mail id.
  { name: "inbox_feed_rows", scope: "team", primaryKey: ["email_id"] },
  { name: "inbox_mail_workflow_feed", scope: "team", compute: feedRows },
  { name: "inbox_mail_workflow_label_feed", scope: "team", compute: feedRows },
  { name: "inbox_feed", scope: "team", compute: plainFeedRows },
];

TABLES.push(...INBOX_TABLES);

/**
 * "count_inbox_label_facet_counts": {"p_variants": [variant objects], "p_label_groups":
 * [{"label", "matchKeys"}]} → {"counts": {label: n}, "untagged": n}. A mail counts when it meets
 * any variant (each an object of "column.op" filters, read as a query would be); it counts once
 * for a group when it carries one of the group's match keys, and as untagged when it has no label.
 * The feed rows are those the caller sees.
 */
registerRpc("count_inbox_label_facet_counts", ({ state, actor, args }) => {
  const variants = Array.isArray(args.p_variants) ? args.p_variants : [];
  const groups = Array.isArray(args.p_label_groups) ? args.p_label_groups : [];
  const filters = variants.map((variant) => {
    if (!isObject(variant)) throw pgFailure(400, "22023", "p_variants must hold objects");
    return parseTableQuery(Object.entries(variant).map(([k, v]) => [k, String(v)] as [string, string])).filters;
  });
  const matching = feedRows(state, actor).filter((row) => filters.some((f) => rowMatches(row, f)));
  const counts: JsonObject = {};
  for (const group of groups) {
    if (!isObject(group) || typeof group.label !== "string") continue;
    const keys = Array.isArray(group.matchKeys) ? group.matchKeys.filter((k): k is string => typeof k === "string") : [];
    counts[group.label] = matching.filter((row) => labelKeys(row).some((key) => keys.includes(key))).length;
  }
  return { counts, untagged: matching.filter((row) => labelKeys(row).length === 0).length };
});
