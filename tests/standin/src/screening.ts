// AI screening's side of the gateway: the queue of mails waiting to be screened (one job per
// mail, claimed by any client of the organization), a team's alert configuration as far as the
// screening reads it (whether AI may close informational no-reply mail), and the procedure that
// tells whether an organization's "smart-inbox" app is on. The screening workflow itself answers
// what tests script; only an organization the settings mark as not entitled is refused first.

import { pgFailure } from "./query.js";
import { registerRpc } from "./rpc.js";
import { TABLES, TableOptions } from "./schema.js";
import { organizationAppOn } from "./spaces.js";
import { registerWorkflowGuard } from "./workflows.js";

const SCREENING_TABLES: TableOptions[] = [
  {
    name: "email_ai_jobs",
    scope: "organization",
    idKind: "serial",
    // One job per mail: a second insert for the same mail is refused with 23505.
    unique: [["email_message_id"]],
    defaults: { status: "pending", attempts: 0, created_at: "now", updated_at: "now" },
    columns: [
      "id",
      "organization_id",
      "email_message_id",
      "status",
      "attempts",
      "available_at",
      "started_at",
      "last_error",
      "completed_at",
      "created_at",
      "updated_at",
    ],
  },
  {
    name: "mail_alert_configurations",
    scope: "team",
    writeRoles: ["team_admin"],
    unique: [["team_id"]],
    defaults: { created_at: "now", updated_at: "now" },
    // The team's alert and workflow settings, edited on the web; the desktop reads them all.
    columns: [
      "id",
      "organization_id",
      "team_id",
      "enabled",
      "effective_from",
      "min_importance",
      "sla_hours",
      "merge_across_mailboxes",
      "default_owner_profile_id",
      "nudge_start_minute",
      "nudge_end_minute",
      "im_enabled",
      "im_sender_name",
      "feishu_dm_enabled",
      "dingtalk_dm_enabled",
      "wecom_dm_enabled",
      "email_fallback_enabled",
      "task_enabled",
      "task_goal_link_id",
      "task_goal_name",
      "task_creator_name",
      "update_window_days",
      "notify_owner_on_update",
      "dm_min_level",
      "lead_overdue_notify",
      "ai_auto_archive",
      "recommended_dismissed_at",
      "created_at",
      "updated_at",
    ],
  },
];

// Another module may define the same table with more detail; the first definition stays.
for (const table of SCREENING_TABLES) {
  if (!TABLES.some((t) => t.name === table.name)) TABLES.push(table);
}

/** Whether the organization's app is switched on (`organizationAppOn`). */
registerRpc("organization_app_enabled", ({ state, actor, args }) => {
  const org = args.p_organization_id;
  const app = args.p_app_id;
  if (typeof org !== "string" || typeof app !== "string") {
    throw pgFailure(400, "22023", "p_organization_id and p_app_id are texts");
  }
  if (!state.memberships.some((m) => m.profile_id === actor.profileId && m.organization_id === org)) {
    throw pgFailure(403, "42501", "not a member of this organization");
  }
  return organizationAppOn(state, org, app);
});

/**
 * The gateway's own entitlement check: an organization marked in the settings gets AI_FORBIDDEN,
 * whatever the client checked and whatever reply a test scripted.
 */
registerWorkflowGuard("tessaline-email-screening", ({ state, input }) => {
  const tenant = typeof input.tenant_id === "string" ? input.tenant_id : "";
  if (!state.settings.aiScreeningRefusedOrganizations.includes(tenant)) return undefined;
  return {
    status: 403,
    body: { success: false, code: "AI_FORBIDDEN", message: "this organization may not use AI screening" },
  };
});
