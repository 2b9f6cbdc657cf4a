import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { Harness, useStandin } from "./helpers.js";

const ORG = "o1";

/** p1 in t1 and p2 in t1 and t2; t1 has a members-only label "secret" that lists p1 only. */
async function world(h: Harness): Promise<{ p1: string; p2: string }> {
  const p1 = await h.signedIn("one@example.test", "p1", [[ORG, "t1", "member"]]);
  const p2 = await h.signedIn("two@example.test", "p2", [[ORG, "t1", "member"], [ORG, "t2", "member"]]);
  await h.control("POST", "rows/email_labels", [
    { organization_id: ORG, team_id: "t1", key: "open", visibility: "everyone" },
    { organization_id: ORG, team_id: "t1", key: "secret", visibility: "members", visible_profile_ids: ["p1"] },
  ]);
  const mail = (id: string, team: string, labels: string[]) => ({
    id,
    organization_id: ORG,
    team_id: team,
    mailbox_id: "m",
    provider_message_id: id,
    subject: `Subject ${id}`,
    received_at: "2026-03-01T10:00:00.000Z",
    ai_labels: labels,
  });
  await h.control("POST", "rows/email_messages", [
    mail("e1", "t1", []),
    { ...mail("e2", "t1", ["open", " secret "]), handling_state: "open" },
    mail("e3", "t2", ["open"]),
  ]);
  await h.control("POST", "rows/inbox_feed_rows", [{ email_id: "e1", effective_display_state: "done", alert_id: "a1" }]);
  return { p1, p2 };
}

describe("inbox feed views", () => {
  const h = useStandin();

  it("joins each visible mail with its feed row and computes the label texts", async () => {
    const { p2 } = await world(h);
    for (const view of ["inbox_mail_workflow_feed", "inbox_mail_workflow_label_feed"]) {
      const res = await h.table("GET", view, {
        token: p2,
        query: { "team_id.eq": "t1", select: "email_id,labels_text,label_viewers_text,effective_display_state,alert_id", order: "email_id.asc" },
      });
      assert.equal(res.status, 200);
      assert.deepEqual(res.json, [
        { email_id: "e1", labels_text: ",,", label_viewers_text: null, effective_display_state: "done", alert_id: "a1" },
        { email_id: "e2", labels_text: ",open,secret,", label_viewers_text: ",p1,", effective_display_state: "todo", alert_id: null },
      ]);
    }
  });

  it("lists each mail under the tab its handling state names, at once after a change", async () => {
    const { p2 } = await world(h);
    const shown = async () =>
      (await h.table("GET", "inbox_mail_workflow_feed", { token: p2, query: { "email_id.eq": "e3", select: "effective_display_state" } })).json[0]
        .effective_display_state;
    // A mail nobody has screened yet is waiting for a judgement.
    assert.equal(await shown(), "triaging");
    for (const [handling, display] of [["open", "todo"], ["no_action", "no_action"], ["done", "done"], ["archived", "archived"], ["triaging", "triaging"]]) {
      await h.table("PATCH", "email_messages", { token: p2, query: { "id.eq": "e3" }, body: { handling_state: handling } });
      assert.equal(await shown(), display, handling);
    }
  });

  it("scopes rows to the caller's teams and hides members-only mail only when asked", async () => {
    const { p1, p2 } = await world(h);
    const read = async (token: string) =>
      (await h.table("GET", "inbox_mail_workflow_feed", { token, query: { select: "email_id", order: "email_id.asc" } })).json.map(
        (r: { email_id: string }) => r.email_id,
      );
    assert.deepEqual(await read(p1), ["e1", "e2"]);
    assert.deepEqual(await read(p2), ["e1", "e2", "e3"]);
    await h.control("PATCH", "settings", { hideMembersOnlyMail: true });
    assert.deepEqual(await read(p1), ["e1", "e2"]);
    assert.deepEqual(await read(p2), ["e1", "e3"]);
    const direct = await h.table("GET", "email_messages", { token: p2, query: { select: "id", order: "id.asc" } });
    assert.deepEqual(direct.json, [{ id: "e1" }, { id: "e3" }]);
  });

  it("inbox_feed searches subject and sender in lower case and carries the label viewers", async () => {
    const { p2 } = await world(h);
    await h.control("POST", "rows/email_messages", [
      { id: "e4", organization_id: ORG, team_id: "t1", mailbox_id: "m", provider_message_id: "e4", subject: "Invoice MARCH",
        sender_name: "Acme Billing", sender_address: "Bills@Acme.example", received_at: "2026-03-02T10:00:00.000Z", deleted_at: null },
      { id: "e5", organization_id: ORG, team_id: "t1", mailbox_id: "m", provider_message_id: "e5", subject: "gone",
        sender_address: "bills@acme.example", deleted_at: "2026-03-03T00:00:00.000Z" },
    ]);
    const search = async (text: string) =>
      (
        await h.table("GET", "inbox_feed", {
          token: p2,
          query: { select: "email_id,search_text,label_viewers_text", "search_text.like": `%${text}%`, order: "email_id.asc" },
        })
      ).json;
    assert.deepEqual(await search("acme billing"), [
      { email_id: "e4", search_text: "invoice march acme billing bills@acme.example", label_viewers_text: null },
    ]);
    assert.deepEqual(await search("march"), [{ email_id: "e4", search_text: "invoice march acme billing bills@acme.example", label_viewers_text: null }]);
    assert.deepEqual(await search("MARCH"), []);
    const secret = (await search("subject e2"))[0];
    assert.equal(secret.label_viewers_text, ",p1,");
  });

  it("refuses writes to the views", async () => {
    const { p1 } = await world(h);
    const res = await h.table("PATCH", "inbox_mail_workflow_feed", { token: p1, query: { "email_id.eq": "e1" }, body: { subject: "x" } });
    assert.equal(res.status, 405);
  });

  it("counts label facets over the variants the caller sees", async () => {
    const { p1, p2 } = await world(h);
    const call = async (token: string, variants: unknown[], groups: unknown[]) =>
      (await h.table("POST", "rpc/count_inbox_label_facet_counts", { token, body: { p_variants: variants, p_label_groups: groups } as never })).json;
    const groups = [
      { label: "open", matchKeys: ["open"] },
      { label: "secret", matchKeys: ["secret", "open"] },
    ];
    // e2 matches both variants and counts once per group.
    const variants = [{ "team_id.eq": "t1" }, { "team_id.eq": "t1", "email_id.eq": "e2" }];
    assert.deepEqual(await call(p1, variants, groups), { counts: { open: 1, secret: 1 }, untagged: 1 });
    assert.deepEqual(await call(p2, [{ "team_id.eq": "t2" }], groups), { counts: { open: 1, secret: 1 }, untagged: 0 });
    assert.deepEqual(await call(p1, [{ "label_viewers_text.is": "null" }], groups), { counts: { open: 0, secret: 0 }, untagged: 1 });
  });
});
