// Rows and test scenes the claim and merge tests share: one personal space, mails of one bank
// and one client, works and their links, and scenes whose reading of a mail is the "extract"
// host operation's scripted reply.
import { readFileSync } from "node:fs";
import { HostError, ORG, PROFILE, TEAM, type TestHost } from "./harness";
import { KIT_DIR } from "./paths";

export const uuid = (tag: string, n: number) => `00000000-0000-4000-8000-${tag}${String(n).padStart(12 - tag.length, "0")}`;
export const M = (n: number) => uuid("1", n);
export const W = (n: number) => uuid("2", n);
export const SCREENED = "2026-03-01T02:00:00.000Z";
export const BANK = "statements@bank.test";

export type Row = Record<string, any>;

const FIXTURE_MAILS = JSON.parse(readFileSync(`${KIT_DIR}/../tests/fixtures/works/mails.json`, "utf8")) as Record<string, Row>;

/** The sender, subject and body of a made-up mail of tests/fixtures/works, as mail row columns. */
export function fixtureMail(name: string): Row {
  const { sender_name, sender_address, subject, body_text } = FIXTURE_MAILS[name]!;
  return { sender_name, sender_address, subject, body_text };
}

export function mail(n: number, extra: Row = {}): Row {
  return {
    id: M(n),
    organization_id: ORG,
    team_id: TEAM,
    mailbox_id: "box-1",
    provider_message_id: `p${n}`,
    rfc_message_id: `<m${n}@mail.test>`,
    subject: `Mail ${n}`,
    sender_name: "Client",
    sender_address: "someone@client.test",
    received_at: `2026-03-01T01:00:${String(n).padStart(2, "0")}.000Z`,
    ai_processed_at: SCREENED,
    handling_state: "open",
    state_actor_type: "ai",
    ai_labels: [],
    action_type: "action_required",
    ...extra,
  };
}

export function work(n: number, extra: Row = {}): Row {
  const day = `2026-02-${String(n).padStart(2, "0")}T00:00:00.000Z`;
  return {
    id: W(n),
    organization_id: ORG,
    team_id: TEAM,
    app_id: null,
    matter_key: null,
    title: `Work ${n}`,
    status: "todo",
    email_count: 1,
    fields: {},
    field_changes: [],
    user_touched_at: null,
    created_at: day,
    updated_at: day,
    ...extra,
  };
}

export const link = (m: number, w: number, extra: Row = {}): Row => ({
  email_id: M(m),
  work_id: W(w),
  organization_id: ORG,
  team_id: TEAM,
  fields: {},
  extracted_at: null,
  ...extra,
});

export const personalSpace = (extra: Row = {}): Row => ({
  id: TEAM,
  organization_id: ORG,
  name: "Mine",
  space_kind: "personal",
  created_by: PROFILE,
  ...extra,
});

export const enabled = (...appIds: string[]): Row[] =>
  appIds.map((app_id) => ({ organization_id: ORG, app_id, enabled: true }));

export const claimJob = (id: number, emailN: number, status = "queued"): Row => ({
  id,
  job_type: "work_claim",
  organization_id: ORG,
  team_id: TEAM,
  email_message_id: M(emailN),
  payload: {},
  status,
  priority: 5,
  attempts: 0,
  max_attempts: 5,
});

/** A bills-like scene: bank mail, fields read by the "extract" host operation, keyed by account. */
export function testScene(appId: string, zh: string, more: Row = {}) {
  return {
    app: { id: appId, name: { zh, en: zh } },
    scene: {
      claim: { match: (m: { senderAddress: string }) => m.senderAddress === BANK },
      fields: { account: "text", amount: "money", dueDate: "date" },
      extract: async (m: { id: string; teamId: string }, context: any) =>
        context.ai.extractCustom({ email: { id: m.id, team_id: m.teamId } }),
      matterKey: (f: Row) => (f.account ? `acct:${f.account}` : null),
      present: (f: Row) => ({
        title: f.account ? `账单 ${f.account}` : "",
        nextStep: "去还款",
        dueDate: f.dueDate ?? null,
        suggestClose: null,
        doneLabel: null,
        facts: [],
      }),
      highlight: [],
      reminders: { daysBefore: [1], text: () => "" },
      ...more,
    },
  };
}

/** The scenes' readings, in order; an Error entry is raised by the host. */
export function scriptExtractions(host: TestHost, replies: unknown[]): Array<Record<string, unknown>> {
  const asked: Array<Record<string, unknown>> = [];
  host.operations.set("attachments", () => []);
  host.operations.set("extract", (payload) => {
    asked.push(payload);
    const reply = replies.shift();
    if (reply === undefined) throw new HostError("no reading scripted");
    if (reply instanceof Error) throw new HostError(reply.message);
    return reply;
  });
  return asked;
}

export const plain = <T>(value: T): T => JSON.parse(JSON.stringify(value));
