// The works store over the tests' bundle, against the gateway stand-in: creating works (and the
// matter-key clash), linking and unlinking mails with the recount of their statistics, status
// and content changes with their timeline, a gateway without the owner columns, and the delete
// of an empty work racing another claimer's link.
import { Worker } from "node:worker_threads";
import { beforeEach, describe, expect, it } from "vitest";
import { loadKit, ORG, PROFILE, TEAM, TOKEN, useStandin } from "./harness";

const world = useStandin();
let store: Record<string, any>;
const scope = { organizationId: ORG, teamId: TEAM };
const ai = { type: "ai" };
const user = { type: "user", profileId: PROFILE };
const mailId = (n: number) => `00000000-0000-4000-8000-0000000001${String(n).padStart(2, "0")}`;

function mail(n: number, receivedAt: string | null) {
  return { id: mailId(n), organization_id: ORG, team_id: TEAM, provider_message_id: `p${n}`, received_at: receivedAt };
}

async function rows(table: string): Promise<Array<Record<string, any>>> {
  return (await world.standin.control("GET", `rows/${table}`)) as Array<Record<string, any>>;
}

async function events(): Promise<Array<[string, unknown]>> {
  return (await rows("work_events")).map((e) => [e.kind, e.detail]);
}

const plain = <T>(value: T): T => JSON.parse(JSON.stringify(value));

async function create(extra: Record<string, unknown> = {}) {
  return plain(await store.createWork({ scope, appId: null, title: "Pay", actor: ai, ...extra }));
}

beforeEach(async () => {
  await world.standin.reset({
    email_messages: [mail(1, "2026-01-02T00:00:00.000Z"), mail(2, "2026-01-05T08:00:00+08:00"), mail(3, "not a time")],
  });
  store = loadKit(world.host).kit.workStore;
});

describe("creating works", () => {
  it("creates a work with its event, and answers exists on a clash of app and matter key", async () => {
    const made = await create({ appId: "bills", matterKey: "bank:1", suggestCloseReason: "paid" });
    expect(made.status).toBe("created");
    expect(made.work).toMatchObject({ app_id: "bills", matter_key: "bank:1", status: "todo", suggest_close: true });
    expect(await events()).toEqual([["created", { appId: "bills", matterKey: "bank:1" }]]);
    expect(await create({ appId: "bills", matterKey: "bank:1" })).toEqual({ status: "exists" });

    // A matter key without an app is not kept, so generic works never clash.
    const generic = await create({ matterKey: "bank:1" });
    expect(generic.work.matter_key).toBeNull();
    expect((await create()).status).toBe("created");
  });

  it("creates and reads works without owners on a gateway that lacks the owner columns", async () => {
    const base = store.WORK_SELECT_BASE.split(",");
    await world.standin.control("POST", "tables", { name: "works", scope: "team", columns: base, defaults: { status: "todo", email_count: 0 } });
    const made = await create({ owner: { ownerProfileId: PROFILE, level: "P1" } });
    expect(made.status).toBe("created");
    expect(made.work.owner_profile_id).toBeUndefined();
    expect(plain(await store.getWork(made.work.id, scope)).id).toBe(made.work.id);
    // The flag holds for the call: later reads ask for the base columns at once.
    const selects = (await world.standin.requests("*/works")).map((r) => r.query.find(([k]) => k === "select")?.[1]);
    expect(selects.filter((s) => s !== undefined && s.includes("owner_profile_id"))).toHaveLength(0);
    expect((await world.standin.requests("*/works")).filter((r) => r.method === "POST")).toHaveLength(2);
  });
});

describe("links", () => {
  it("attaches mails, recounts their statistics, and tells where an owned mail lies", async () => {
    const { work } = await create();
    const first = plain(await store.attachEmail(work, { id: mailId(1) }, ai, { via: "claim" }));
    expect(first.status).toBe("attached");
    expect([first.work.email_count, first.work.last_email_at]).toEqual([1, "2026-01-02T00:00:00.000Z"]);
    const second = plain(await store.attachEmail(first.work, { id: mailId(2), fields: { total: 3 } }, ai));
    expect([second.work.email_count, second.work.last_email_at]).toEqual([2, "2026-01-05T08:00:00+08:00"]);
    const third = plain(await store.attachEmail(second.work, { id: mailId(3) }, ai));
    expect([third.work.email_count, third.work.last_email_at]).toEqual([3, "2026-01-05T08:00:00+08:00"]);

    const before = (await events()).length;
    expect(plain(await store.attachEmail(work, { id: mailId(1) }, ai))).toEqual({ status: "already_here" });
    const other = (await create()).work;
    expect(plain(await store.attachEmail(other, { id: mailId(1) }, ai))).toEqual({ status: "owned_elsewhere", workId: work.id });
    expect((await events()).length).toBe(before + 1); // only the other work's "created"
    expect((await events()).slice(1, 2)).toEqual([["email_added", { emailId: mailId(1), via: "claim" }]]);
    const found = plain(await store.findWorkByEmail(mailId(2), scope));
    expect([found.work.id, found.link.fields]).toEqual([work.id, { total: 3 }]);

    const detached = plain(await store.detachEmail(third.work, mailId(2), user, { reason: "wrong" }));
    expect([detached.email_count, detached.last_email_at]).toEqual([2, "2026-01-02T00:00:00.000Z"]);
    expect((await events()).at(-1)).toEqual(["email_removed", { emailId: mailId(2), reason: "wrong" }]);
    expect(await store.detachEmail(third.work, mailId(2), user)).toBeNull();
  });
});

describe("changes", () => {
  it("changes the status only from the status read, with its event", async () => {
    const { work } = await create();
    const closed = plain(await store.setWorkStatus(work, "done", user, "paid"));
    expect(closed.changed).toBe(true);
    expect(closed.work).toMatchObject({ status: "done", closed_by: PROFILE, close_note: "paid" });
    expect((await events()).at(-1)).toEqual(["closed", { from: "todo", to: "done", note: "paid" }]);

    const count = (await events()).length;
    expect(plain(await store.setWorkStatus(closed.work, "done", user))).toEqual({ work: closed.work, changed: false });
    // A caller that still holds the open work lost the race: nothing is written.
    expect(await store.setWorkStatus(work, "dismissed", ai)).toBeNull();
    expect((await events()).length).toBe(count);
    expect((await rows("works"))[0].status).toBe("done");
  });

  it("merges fields, records their changes and sets a matter key only once", async () => {
    const { work } = await create({ appId: "bills", fields: { amount: 5 } });
    const updated = plain(
      await store.updateWorkContent(work, { fields: { amount: null, date: "2026-02-01" }, title: "New", matterKey: "k1" }, { emailId: mailId(1), actor: ai }),
    );
    expect(updated).toMatchObject({ title: "New", fields: { amount: 5, date: "2026-02-01" }, matter_key: "k1" });
    expect(updated.field_changes).toHaveLength(1);
    expect((await events()).at(-1)).toEqual(["fields_changed", { emailId: mailId(1), changes: [{ field: "date", from: null, to: "2026-02-01" }] }]);
    const again = plain(await store.updateWorkContent(updated, { matterKey: "k2", nextStep: null }, { actor: ai }));
    expect([again.matter_key, again.next_step, again.title]).toEqual(["k1", null, "New"]);
  });
});

describe("discarding an empty work", () => {
  it("deletes an empty work and keeps one with a link", async () => {
    const empty = (await create()).work;
    expect(await store.discardEmptyWork(empty)).toBe("discarded");
    const linked = (await create()).work;
    await store.attachEmail(linked, { id: mailId(1) }, ai);
    expect(await store.discardEmptyWork(linked)).toBe("kept");
    expect((await rows("works")).map((w) => w.id)).toEqual([linked.id]);
  });

  it("keeps the work when another claimer links a mail between the link read and the delete", async () => {
    const { work } = await create();
    const fault = (await world.standin.control("POST", "faults", { path: "*/works", method: "DELETE", hold: true, times: 1 })) as { ids: number[] };
    // The second claimer runs beside this thread, which waits inside the kit's blocking fetch.
    const second = new Worker(
      `
      const { workerData } = require("node:worker_threads");
      const { url, token, link, fault } = workerData;
      (async () => {
        for (let i = 0; i < 500; i++) {
          const held = await (await fetch(url + "/__standin/requests?path=*/works&method=DELETE")).json();
          if (held.length > 0) break;
          await new Promise((r) => setTimeout(r, 20));
        }
        await fetch(url + "/api/v1/corvane-test/work_emails", {
          method: "POST",
          headers: { authorization: "Bearer " + token, "content-type": "application/json", prefer: "return=minimal" },
          body: JSON.stringify([link]),
        });
        await fetch(url + "/__standin/faults/" + fault + "/release", { method: "POST" });
      })();
      `,
      {
        eval: true,
        workerData: {
          url: world.standin.url,
          token: TOKEN,
          fault: fault.ids[0],
          link: { email_id: mailId(2), work_id: work.id, organization_id: ORG, team_id: TEAM },
        },
      },
    );
    const done = new Promise((resolve) => second.once("exit", resolve));
    expect(await store.discardEmptyWork(work)).toBe("kept");
    await done;
    expect((await rows("works")).map((w) => w.id)).toEqual([work.id]);
    expect((await rows("work_emails")).map((l) => [l.email_id, l.work_id])).toEqual([[mailId(2), work.id]]);
  });
});
