import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000d1";
const PERSONAL = "00000000-0000-4000-8000-0000000000d2";
const SALES = "00000000-0000-4000-8000-0000000000d3";
const HOUR = 3_600_000;

describe("the local gateway's sender of reminders and assignment notices", () => {
  const h = useStandin();

  async function world(sendReminders: boolean): Promise<{ ann: string; bob: string }> {
    await h.control("POST", "seed", {
      settings: { sendReminders },
      rows: {
        teams: [
          { id: PERSONAL, organization_id: ORG, name: "我的", team_type: "personal" },
          { id: SALES, organization_id: ORG, name: "Sales", team_type: "sales" },
        ],
        works: [
          { id: "w-bill", organization_id: ORG, team_id: PERSONAL, title: "处理账单：电费", next_step: "核对金额后按时付款", status: "todo" },
          { id: "w-quote", organization_id: ORG, team_id: SALES, title: "Reply: Quote for 40 chairs", status: "todo" },
          { id: "w-done", organization_id: ORG, team_id: SALES, title: "Old", status: "done" },
        ],
      },
    });
    const ann = await h.signedIn("ann@example.test", "p-ann", [[ORG, PERSONAL, "team_admin"], [ORG, SALES, "team_admin"]]);
    const bob = await h.signedIn("bob@example.test", "p-bob", [[ORG, SALES, "member"]]);
    h.standin.state.users.get("bob@example.test")!.lang = "en";
    const at = (hours: number) => new Date(Date.now() + hours * HOUR).toISOString();
    await h.control("POST", "seed", {
      rows: {
        work_reminders: [
          // Due: a personal space's reminder (no recipient: the space's one member gets it) ...
          { id: "r1", work_id: "w-bill", organization_id: ORG, team_id: PERSONAL, dedupe_key: "work:w-bill:2027-01-08:3", remind_at: at(-1), days_before: 3 },
          // ... an assignment notice for Bob, in his language ...
          { id: "r2", work_id: "w-quote", organization_id: ORG, team_id: SALES, dedupe_key: "work-assign:w-quote:p-bob:rule", remind_at: at(-1), days_before: 0, recipient_profile_id: "p-bob", nudge_no: 0 },
          // ... and a reminder of a work closed meanwhile.
          { id: "r3", work_id: "w-done", organization_id: ORG, team_id: SALES, dedupe_key: "work:w-done:2027-01-01:0", remind_at: at(-1), days_before: 0, recipient_profile_id: "p-ann" },
          // Not yet due.
          { id: "r4", work_id: "w-bill", organization_id: ORG, team_id: PERSONAL, dedupe_key: "work:w-bill:2027-01-08:1", remind_at: at(48), days_before: 1 },
        ],
      },
    });
    return { ann, bob };
  }

  const mine = async (token: string) =>
    (await h.table("GET", "notifications", { token, query: { select: "kind,title,body,link,team_id,read_at", order: "created_at.desc" } })).json;
  const statuses = async () =>
    Object.fromEntries(((await h.control("GET", "rows/work_reminders")).json as Array<{ id: string; status: string }>).map((r) => [r.id, r.status]));

  it("turns each due reminder into one in-app notice of its recipient, and no more", async () => {
    const { ann, bob } = await world(true);
    assert.deepEqual(await mine(ann), [
      { kind: "work_reminder", title: "「处理账单：电费」还有 3 天到期", body: "核对金额后按时付款", link: "/dashboard?work=w-bill", team_id: PERSONAL, read_at: null },
    ]);
    assert.deepEqual(await mine(bob), [
      { kind: "work_reminder", title: 'New work for you: "Reply: Quote for 40 chairs"', body: null, link: "/dashboard?work=w-quote", team_id: SALES, read_at: null },
    ]);
    assert.deepEqual(await statuses(), { r1: "sent", r2: "sent", r3: "skipped", r4: "pending" });
    // Read again: nothing is sent twice.
    assert.equal((await mine(ann)).length, 1);
  });

  it("sends nothing while the setting is off", async () => {
    const { ann } = await world(false);
    assert.deepEqual(await mine(ann), []);
    assert.deepEqual(await statuses(), { r1: "pending", r2: "pending", r3: "pending", r4: "pending" });
  });
});
