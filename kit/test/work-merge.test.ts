// Which work a claimed mail joins along its thread and its group, through the tests' bundle
// against the gateway stand-in: one row per case, each a small world, the claim of one mail,
// the answer and, where it matters, the mail's state afterwards.
import { describe, expect, it } from "vitest";
import { loadKit, useStandin } from "./harness";
import { BANK, M, W, type Row, claimJob, enabled, link, mail, personalSpace, plain, scriptExtractions, testScene, work } from "./claims-fixture";

const world = useStandin();
const bills = testScene("bills", "账单管家");
const reading = (disposition: string, account: string) => ({ disposition, fields: { account, dueDate: "2026-03-20" } });

interface MergeCase {
  name: string;
  rows: Record<string, Row[]>;
  claim: number;
  options?: Row;
  readings?: unknown[];
  want: Row | "deferred";
  mailAfter?: Row;
}

const cases: MergeCase[] = [
  {
    name: "a reply whose thread work is done starts a new work when its scene wants one",
    rows: {
      email_messages: [mail(1, { sender_address: BANK }), mail(2, { sender_address: BANK, in_reply_to: "<m1@mail.test>" })],
      works: [work(1, { app_id: "bills", matter_key: "acct:1", status: "done" })],
      work_emails: [link(1, 1)],
    },
    claim: 2,
    readings: [reading("create", "2")],
    want: { action: "created", appId: "bills" },
  },
  {
    name: "a reply that only attaches joins the done work of its thread",
    rows: {
      email_messages: [mail(1, { sender_address: BANK }), mail(2, { sender_address: BANK, in_reply_to: "m1@mail.test" })],
      works: [work(1, { app_id: "bills", matter_key: "acct:1", status: "done" })],
      work_emails: [link(1, 1)],
    },
    claim: 2,
    readings: [reading("attach", "2")],
    want: { action: "merged", workId: W(1), appId: "bills", via: "thread" },
  },
  {
    name: "an open thread work is preferred over a later dismissed one",
    rows: {
      email_messages: [mail(1), mail(2), mail(3, { reference_ids: ["<m1@mail.test>", "<m2@mail.test>"] })],
      works: [work(1), work(2, { status: "dismissed", updated_at: "2026-02-20T00:00:00.000Z" })],
      work_emails: [link(1, 1), link(2, 2)],
    },
    claim: 3,
    want: { action: "merged", workId: W(1), via: "thread" },
  },
  {
    name: "the oldest open generic work of the conversation is the group work; a touched one never is",
    rows: {
      email_messages: [1, 2, 3, 4].map((n) => mail(n, { conversation_id: "conv-1" })),
      works: [work(1, { user_touched_at: "2026-02-10T00:00:00.000Z" }), work(3), work(2)],
      work_emails: [link(1, 1), link(2, 3), link(3, 2)],
    },
    claim: 4,
    want: { action: "merged", workId: W(2), via: "conversation" },
  },
  {
    name: "works of the same creation time are told apart by id",
    rows: {
      email_messages: [1, 2, 3].map((n) => mail(n, { conversation_id: "conv-1" })),
      works: [work(5, { created_at: "2026-02-01T00:00:00.000Z" }), work(4, { created_at: "2026-02-01T00:00:00.000Z" })],
      work_emails: [link(1, 5), link(2, 4)],
    },
    claim: 3,
    want: { action: "merged", workId: W(4), via: "conversation" },
  },
  {
    name: "without a conversation the mailbox thread groups the mail",
    rows: {
      email_messages: [mail(1, { thread_id: "t-9" }), mail(2, { thread_id: " t-9 " })],
      works: [work(1)],
      work_emails: [link(1, 1)],
    },
    claim: 2,
    want: { action: "merged", workId: W(1), via: "mailbox_thread" },
  },
  {
    name: "a conversation id with a comma finds no peers",
    rows: {
      email_messages: [mail(1, { conversation_id: "a,b" }), mail(2, { conversation_id: "a,b" })],
      works: [work(1)],
      work_emails: [link(1, 1)],
    },
    claim: 2,
    want: { action: "created" },
  },
  {
    name: "a triaging mail joins the open work of its thread and is opened",
    rows: {
      email_messages: [mail(1), mail(2, { in_reply_to: "<m1@mail.test>", handling_state: "triaging" })],
      works: [work(1)],
      work_emails: [link(1, 1)],
    },
    claim: 2,
    want: { action: "merged", workId: W(1), via: "thread" },
    mailAfter: { handling_state: "open", state_actor_type: "system", state_changed_by: null, state_reason: "并进待处理的工作" },
  },
  {
    name: "a mail the AI snoozed joining a dismissed work is set to no action",
    rows: {
      email_messages: [mail(1), mail(2, { in_reply_to: "<m1@mail.test>", handling_state: "snoozed" })],
      works: [work(1, { status: "dismissed" })],
      work_emails: [link(1, 1)],
    },
    claim: 2,
    want: { action: "merged", workId: W(1), via: "thread" },
    mailAfter: { handling_state: "no_action", state_actor_type: "system", state_reason: "并进不处理的工作" },
  },
  {
    name: "a mail a person snoozed keeps its state",
    rows: {
      email_messages: [mail(1), mail(2, { in_reply_to: "<m1@mail.test>", handling_state: "snoozed", state_actor_type: "user" })],
      works: [work(1, { status: "dismissed" })],
      work_emails: [link(1, 1)],
    },
    claim: 2,
    want: { action: "merged", workId: W(1), via: "thread" },
    mailAfter: { handling_state: "snoozed", state_actor_type: "user" },
  },
  {
    name: "a peer of the same second with a smaller id is earlier: its queued claim makes the mail wait",
    rows: {
      email_messages: [2, 3].map((n) => mail(n, { conversation_id: "conv-1", received_at: "2026-03-01T01:00:00.000Z" })),
      worker_jobs: [claimJob(1, 2)],
    },
    claim: 3,
    options: { waitForThread: true },
    want: "deferred",
  },
  {
    name: "a peer of the same second with a larger id is later: the mail does not wait for it",
    rows: {
      email_messages: [2, 3].map((n) => mail(n, { conversation_id: "conv-1", received_at: "2026-03-01T01:00:00.000Z" })),
      worker_jobs: [claimJob(1, 3)],
    },
    claim: 2,
    options: { waitForThread: true },
    want: { action: "created" },
  },
];

describe("work merge", () => {
  it.each(cases)("$name", async (c) => {
    await world.standin.reset({ teams: [personalSpace()], organization_app_purchases: enabled("bills"), ...c.rows });
    scriptExtractions(world.host, [...(c.readings ?? [])]);
    const kit = loadKit(world.host).kit;
    const claimed = kit.claimEmail(M(c.claim), { scenes: [bills], ...c.options });
    if (c.want === "deferred") {
      await expect(claimed).rejects.toMatchObject({ name: "WorkClaimDeferred", delaySeconds: 15 });
      expect(await world.standin.control("GET", "rows/work_emails")).toEqual([]);
      return;
    }
    const result = plain(await claimed);
    expect(result).toMatchObject(c.want);
    if (c.want.action === "created") expect((c.rows.works ?? []).map((w) => w.id)).not.toContain(result.workId);
    const links = (await world.standin.control("GET", "rows/work_emails")) as Row[];
    expect(links.filter((l) => l.email_id === M(c.claim)).map((l) => l.work_id)).toEqual([result.workId]);
    if (c.mailAfter !== undefined) {
      const mails = (await world.standin.control("GET", "rows/email_messages")) as Row[];
      expect(mails.find((m) => m.id === M(c.claim))).toMatchObject(c.mailAfter);
    }
  });
});
