import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000b1";
const OTHER_ORG = "00000000-0000-4000-8000-0000000000b2";
const TEAM = "00000000-0000-4000-8000-0000000000b3";
const MAIL = "00000000-0000-4000-8000-0000000000b4";

describe("the screening queue and the smart-inbox switch", () => {
  const h = useStandin();

  async function world(): Promise<string> {
    await h.control("POST", "seed", {
      rows: {
        teams: [{ id: TEAM, organization_id: ORG, name: "Sales", space_kind: "team" }],
        organization_app_purchases: [
          { organization_id: ORG, app_id: "smart-inbox", enabled: true },
          { organization_id: OTHER_ORG, app_id: "smart-inbox", enabled: true },
        ],
      },
    });
    return h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
  }

  it("gives a new job serial id, pending and no attempts, and refuses a second job for the mail", async () => {
    const token = await world();
    const job = { organization_id: ORG, email_message_id: MAIL };
    const first = await h.table("POST", "email_ai_jobs", { token, body: job, prefer: "return=representation" });
    assert.equal(first.status, 201);
    assert.equal(first.json[0].status, "pending");
    assert.equal(first.json[0].attempts, 0);
    assert.equal(typeof first.json[0].id, "number");
    const again = await h.table("POST", "email_ai_jobs", { token, body: [{ organization_id: ORG, email_message_id: "x" }, job] });
    assert.equal(again.status, 409);
    assert.match(again.text, /23505/);
    // The refused batch wrote nothing, not even its first row.
    assert.equal((await h.control("GET", "rows/email_ai_jobs")).json.length, 1);
  });

  it("answers the app switch of a member's organization only", async () => {
    const token = await world();
    const on = await h.table("POST", "rpc/organization_app_enabled", { token, body: { p_organization_id: ORG, p_app_id: "smart-inbox" } });
    assert.equal(on.json, true);
    const other = await h.table("POST", "rpc/organization_app_enabled", { token, body: { p_organization_id: ORG, p_app_id: "bills" } });
    assert.equal(other.json, false);
    const foreign = await h.table("POST", "rpc/organization_app_enabled", {
      token,
      body: { p_organization_id: OTHER_ORG, p_app_id: "smart-inbox" },
    });
    assert.equal(foreign.status, 403);
  });

  it("refuses screening for an organization that is not entitled, ahead of any scripted reply", async () => {
    const token = await world();
    await h.control("POST", "scripts", {
      name: "tessaline-email-screening",
      reply: { body: { success: true, data: "```json\n{}\n```" } },
      times: 2,
    });
    const call = { tenant_id: ORG, team_id: TEAM, mode: "execute", resource: { type: "email", id: `email:${MAIL}` }, input: {} };
    const scripted = await h.workflow("tessaline-email-screening", call, token);
    assert.equal(scripted.status, 200);
    assert.equal(scripted.json.data, "```json\n{}\n```");

    await h.control("PATCH", "settings", { aiScreeningRefusedOrganizations: [ORG] });
    const refused = await h.workflow("tessaline-email-screening", call, token);
    assert.equal(refused.status, 403);
    assert.equal(refused.json.code, "AI_FORBIDDEN");
    // Another workflow and another organization are not refused.
    assert.equal((await h.workflow("tessaline-email-screening", { ...call, tenant_id: OTHER_ORG }, token)).status, 200);
    assert.equal((await h.workflow("tessaline-reply-draft", call, token)).status, 200);
  });

  it("answers the server's screening switch in the shell data", async () => {
    const token = await world();
    const off = await h.workflow("desktop-shell", {}, token);
    assert.equal(off.json.data.desktopScreening, false);
    await h.control("PATCH", "settings", { desktopScreening: true });
    const on = await h.workflow("desktop-shell", {}, token);
    assert.equal(on.json.data.desktopScreening, true);
  });
});
