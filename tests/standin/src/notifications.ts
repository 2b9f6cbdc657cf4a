// In-app notifications: rows the platform writes for one user. Only their owner sees or changes
// them, whatever the team or role.
//
// With the setting `sendReminders` (the local gateway), the platform's sender of due reminders
// and assignment notices runs before the notifications are read: each pending `work_reminders`
// row whose time has come becomes a notification of kind "work_reminder" for its recipient, with
// a link to the work, in the recipient's sign-in language, and is marked "sent"; the change feed
// tells the desktops. Nothing leaves the machine: no chat app, no e-mail.

import { findUserByProfile } from "./auth.js";
import { pushEvent } from "./events.js";
import { TABLES, TableOptions } from "./schema.js";
import { State } from "./state.js";
import { insertRows, registerBeforeRead } from "./tables.js";
import { Row, dbTimestamp } from "./util.js";

const NOTIFICATIONS: TableOptions = {
  name: "notifications",
  scope: "owner",
  ownerColumn: "profile_id",
  defaults: { created_at: "now", read_at: null },
  columns: ["id", "profile_id", "organization_id", "team_id", "kind", "title", "body", "link", "read_at", "created_at"],
};

if (!TABLES.some((t) => t.name === NOTIFICATIONS.name)) TABLES.push(NOTIFICATIONS);

/** Who gets a reminder: its recipient, else the one member of a personal space. */
function recipientOf(state: State, reminder: Row): string | undefined {
  if (typeof reminder.recipient_profile_id === "string" && reminder.recipient_profile_id !== "") return reminder.recipient_profile_id;
  const team = state.tableRows("teams").find((t) => t.id === reminder.team_id);
  if (team?.team_type !== "personal" && team?.space_kind !== "personal") return undefined;
  const members = state.memberships.filter((m) => m.team_id === reminder.team_id);
  return members.length === 1 ? members[0]!.profile_id : undefined;
}

function noticeText(reminder: Row, work: Row, en: boolean): { title: string; body: string | null } {
  const name = typeof work.title === "string" && work.title.trim() !== "" ? work.title.trim() : en ? "A work" : "一项工作";
  const body = typeof work.next_step === "string" && work.next_step.trim() !== "" ? work.next_step.trim() : null;
  const assignment = typeof reminder.nudge_no === "number" || String(reminder.dedupe_key ?? "").startsWith("work-assign:");
  if (assignment) return { title: en ? `New work for you: "${name}"` : `你有一项新工作：「${name}」`, body };
  const days = typeof reminder.days_before === "number" ? reminder.days_before : 0;
  const when = en
    ? days > 0
      ? `is due in ${days} day${days === 1 ? "" : "s"}`
      : days === 0
        ? "is due today"
        : `is ${-days} day${days === -1 ? "" : "s"} overdue`
    : days > 0
      ? `还有 ${days} 天到期`
      : days === 0
        ? "今天到期"
        : `已逾期 ${-days} 天`;
  return { title: en ? `"${name}" ${when}` : `「${name}」${when}`, body };
}

/** Sends every pending reminder whose time has come, as the platform's worker does. */
export function sendDueReminders(state: State): void {
  const now = state.nowMs();
  const due = state
    .tableRows("work_reminders")
    .filter((r) => r.status === "pending" && typeof r.remind_at === "string" && Date.parse(r.remind_at) <= now);
  if (due.length > 0) state.wroteOnRead = true;
  for (const reminder of due) {
    const work = state.tableRows("works").find((w) => w.id === reminder.work_id);
    const recipient = recipientOf(state, reminder);
    reminder.attempts = (typeof reminder.attempts === "number" ? reminder.attempts : 0) + 1;
    reminder.updated_at = dbTimestamp(now);
    if (work === undefined || work.status !== "todo") {
      reminder.status = "skipped";
      reminder.last_error = "工作已关闭或不在了";
      continue;
    }
    if (recipient === undefined) {
      reminder.status = "failed";
      reminder.last_error = "没有收件人";
      continue;
    }
    const { title, body } = noticeText(reminder, work, findUserByProfile(state, recipient)?.lang === "en");
    const [written] = insertRows(
      state,
      state.tables.get("notifications")!,
      [
        {
          profile_id: recipient,
          organization_id: reminder.organization_id,
          team_id: reminder.team_id,
          kind: "work_reminder",
          title,
          body,
          link: `/dashboard?work=${encodeURIComponent(String(work.id))}`,
        },
      ],
      undefined,
    );
    reminder.status = "sent";
    reminder.last_error = null;
    pushEvent(state, { data: { entity: "notifications", op: "INSERT", id: written!.id, team_id: reminder.team_id, kind: "work_reminder", unread: true } });
  }
}

registerBeforeRead("notifications", (state) => {
  if (state.settings.sendReminders) sendDueReminders(state);
});
