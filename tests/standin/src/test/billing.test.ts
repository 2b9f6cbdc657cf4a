import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000b1";
const PERSONAL = "00000000-0000-4000-8000-0000000000b2";
const SALES = "00000000-0000-4000-8000-0000000000b3";

describe("billing functions and the local payment page", () => {
  const h = useStandin();

  // Ann owns the organization (administrator of its personal space); Bob is a member of Sales.
  async function world(): Promise<{ ann: string; bob: string }> {
    await h.control("POST", "seed", {
      rows: {
        teams: [
          { id: PERSONAL, organization_id: ORG, name: "我的", team_type: "personal" },
          { id: SALES, organization_id: ORG, name: "Sales", team_type: "sales" },
        ],
      },
    });
    const ann = await h.signedIn("ann@example.test", "p-ann", [[ORG, PERSONAL, "team_admin"], [ORG, SALES, "team_admin"]]);
    const bob = await h.signedIn("bob@example.test", "p-bob", [[ORG, SALES, "team_admin"]]);
    return { ann, bob };
  }

  it("refuses everyone but the owner, even when a reply is scripted", async () => {
    const { bob } = await world();
    await h.control("POST", "scripts", { name: "desktop-billing-overview", reply: { body: { success: true } }, sticky: true });
    for (const name of ["desktop-billing-overview", "desktop-billing-profile-save", "desktop-billing-checkout", "desktop-billing-checkout-result"]) {
      const res = await h.workflow(name, {}, bob);
      assert.equal(res.status, 403, name);
      assert.equal(res.json.success, false, name);
    }
  });

  it("gives a new organization its free grant and the packs on sale", async () => {
    const { ann } = await world();
    const res = await h.workflow("desktop-billing-overview", {}, ann);
    assert.equal(res.status, 200);
    const { balance, packs, orders, freePlan, profile } = res.json;
    assert.equal(balance.remaining, 200_000);
    assert.equal(balance.periods[0].source, "free");
    assert.ok(packs.length >= 2 && packs.every((p: { priceId: string }) => p.priceId.startsWith("price_")));
    assert.deepEqual(orders, []);
    assert.equal(freePlan.monthlyTokens, 200_000);
    assert.equal(profile, null);
  });

  it("counts what the local AI read and wrote as used tokens, from the credit that expires first", async () => {
    const { ann } = await world();
    const balance = async () => (await h.workflow("desktop-billing-overview", {}, ann)).json.balance;
    const screen = (tenant: string) =>
      h.workflow(
        "tessaline-email-screening",
        { request_id: "r", tenant_id: tenant, team_id: PERSONAL, mode: "execute", resource: { type: "email", id: "m" }, input: { email: { subject: "Invoice 7", body_text: "Amount due: 40 EUR" } } },
        ann,
      );
    // The rules off: the plain envelope, nothing counted.
    await screen(ORG);
    assert.equal((await balance()).used, 0);
    await h.control("PATCH", "settings", { ruleBasedAi: true });
    await screen(ORG);
    const once = await balance();
    assert.ok(once.used > 10, JSON.stringify(once));
    assert.equal(once.granted - once.remaining, once.used);
    await screen(ORG);
    assert.equal((await balance()).used, 2 * once.used);
    // Another organization's call is not this one's.
    await screen("00000000-0000-4000-8000-0000000000ff");
    assert.equal((await balance()).used, 2 * once.used);
  });

  it("keeps the profile as saved and refuses one without a billing e-mail", async () => {
    const { ann } = await world();
    const bad = await h.workflow("desktop-billing-profile-save", { legalName: "Ann Ltd" }, ann);
    assert.equal(bad.status, 400);
    assert.equal(typeof bad.json.error, "string");
    const saved = await h.workflow("desktop-billing-profile-save", { legalName: " Ann Ltd ", countryCode: "DE", billingEmail: "pay@ann.test" }, ann);
    assert.equal(saved.status, 200);
    assert.equal(saved.json.profile.legalName, "Ann Ltd");
    assert.equal(saved.json.profile.city, null);
    const rows = await h.table("GET", "organization_billing_profiles", { token: ann, query: { "organization_id.eq": ORG } });
    assert.equal(rows.json[0].billing_email, "pay@ann.test");
    // The table itself is written only through the function.
    const direct = await h.table("POST", "organization_billing_profiles", { token: ann, body: { organization_id: ORG, legal_name: "x" } });
    assert.equal(direct.status, 403);
  });

  it("fulfils a checkout through its payment page: tokens granted and https invoice links", async () => {
    const { ann } = await world();
    const overview = await h.workflow("desktop-billing-overview", {}, ann);
    const pack = overview.json.packs[0];
    const checkout = await h.workflow("desktop-billing-checkout", { price_id: pack.priceId }, ann);
    assert.equal(checkout.status, 200);
    const url: string = checkout.json.url;
    const sessionId = /\b(cs_\w+)/.exec(url)![1]!;
    assert.equal(url, `${h.url}/pay/${sessionId}`);

    const open = await h.workflow("desktop-billing-checkout-result", { session_id: sessionId }, ann);
    assert.equal(open.json.state, "open");
    const page = await fetch(url);
    assert.match(await page.text(), /本地网关/);
    const paid = await fetch(url, { method: "POST" });
    assert.equal(paid.status, 200);

    const result = await h.workflow("desktop-billing-checkout-result", { session_id: sessionId }, ann);
    assert.equal(result.json.state, "fulfilled");
    assert.equal(result.json.tokensGranted, pack.tokens);
    const after = await h.workflow("desktop-billing-overview", {}, ann);
    assert.equal(after.json.balance.remaining, 200_000 + pack.tokens);
    assert.equal(after.json.orders.length, 1);
    assert.match(after.json.orders[0].hostedInvoiceUrl, /^https:\/\//);

    const missing = await h.workflow("desktop-billing-checkout-result", { session_id: "cs_nothing" }, ann);
    assert.equal(missing.status, 404);
    const unknown = await h.workflow("desktop-billing-checkout", { price_id: "price_nothing" }, ann);
    assert.equal(unknown.status, 400);
  });
});

describe("write rules of the app switches and the audit log", () => {
  const h = useStandin();

  async function world(): Promise<{ owner: string; lead: string; admin: string }> {
    await h.control("POST", "seed", {
      rows: {
        teams: [
          { id: PERSONAL, organization_id: ORG, name: "我的", team_type: "personal" },
          { id: SALES, organization_id: ORG, name: "Sales", team_type: "sales" },
        ],
        organization_members: [{ organization_id: ORG, profile_id: "p-admin", role: "admin" }],
      },
    });
    const owner = await h.signedIn("ann@example.test", "p-ann", [[ORG, PERSONAL, "team_admin"]]);
    const lead = await h.signedIn("lee@example.test", "p-lee", [[ORG, SALES, "team_admin"]]);
    const admin = await h.signedIn("ada@example.test", "p-admin", [[ORG, SALES, "member"]]);
    return { owner, lead, admin };
  }

  it("lets only the owner or an admin switch apps, as themselves", async () => {
    const { owner, lead, admin } = await world();
    const row = (by: string) => ({ organization_id: ORG, app_id: "bills", enabled: true, purchased_by: by });
    const cases: Array<[string, string, string, number]> = [
      ["a team lead who is no account admin", lead, "p-lee", 403],
      ["the owner naming someone else", owner, "p-lee", 403],
      ["an account admin as themselves", admin, "p-admin", 201],
    ];
    for (const [name, token, by, status] of cases) {
      const res = await h.table("POST", "organization_app_purchases", { token, body: row(by) });
      assert.equal(res.status, status, name);
    }
    const again = await h.table("POST", "organization_app_purchases", { token: owner, body: row("p-ann") });
    assert.equal(again.json.code, "23505");
    const read = await h.table("GET", "organization_app_purchases", { token: lead, query: { select: "app_id,enabled" } });
    assert.deepEqual(read.json, [{ app_id: "bills", enabled: true }]);
    const refusedPatch = await h.table("PATCH", "organization_app_purchases", { token: lead, query: { "app_id.eq": "bills" }, body: { enabled: false } });
    assert.equal(refusedPatch.status, 403);
    const patch = await h.table("PATCH", "organization_app_purchases", { token: owner, query: { "app_id.eq": "bills" }, body: { enabled: false } });
    assert.equal(patch.status < 300, true, patch.text);
    const taken = await h.table("PATCH", "organization_app_purchases", { token: owner, query: { "app_id.eq": "bills" }, body: { purchased_by: "p-ann" } });
    assert.equal(taken.status, 403);
  });

  it("takes an audit record only from a member of its team about themselves", async () => {
    const { owner, lead } = await world();
    const record = (team: string, actor: string) => ({ organization_id: ORG, team_id: team, actor_profile_id: actor, action: "onboarding.completed", resource_type: "team", resource_id: team, changes: {} });
    const cases: Array<[string, string, Record<string, unknown>, number]> = [
      ["own team, own name", owner, record(PERSONAL, "p-ann"), 201],
      ["own team, forged actor", owner, record(PERSONAL, "p-lee"), 403],
      ["another team", lead, record(PERSONAL, "p-lee"), 403],
    ];
    for (const [name, token, body, status] of cases) {
      const res = await h.table("POST", "audit_logs", { token, body: body as never });
      assert.equal(res.status, status, name);
    }
  });

  it("marks the personal team's space kind, and keeps a kind a row names", async () => {
    await world();
    await h.control("POST", "rows/teams", [{ id: "t-x", organization_id: ORG, name: "X", team_type: "general", space_kind: "personal" }]);
    const rows = (await h.control("GET", "rows/teams")).json as Array<{ id: string; space_kind: string }>;
    const kinds = Object.fromEntries(rows.map((r) => [r.id, r.space_kind]));
    assert.deepEqual(kinds, { [PERSONAL]: "personal", [SALES]: "team", "t-x": "personal" });
  });
});
