import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000c1";
const TEAM = "00000000-0000-4000-8000-0000000000c2";

describe("the vision workflow and the organization's AI settings", () => {
  const h = useStandin();

  async function world(visionEnabled?: boolean): Promise<string> {
    await h.control("POST", "seed", {
      rows: {
        teams: [{ id: TEAM, organization_id: ORG, name: "Sales" }],
        ...(visionEnabled === undefined ? {} : { ai_configurations: [{ organization_id: ORG, vision_enabled: visionEnabled }] }),
      },
    });
    return h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "member"]]);
  }

  function call(bytes: Buffer) {
    return {
      request_id: "attachment_vision:x",
      tenant_id: ORG,
      team_id: TEAM,
      mode: "execute",
      resource: { type: "email_attachment", id: "row-1" },
      input: { attachment: { filename: "scan.pdf", content_type: "application/pdf", content_base64: bytes.toString("base64") } },
    };
  }

  it("records each call with the file as its size and digest, and still answers the script", async () => {
    const token = await world();
    await h.control("POST", "scripts", { name: "tessaline-attachment-vision", reply: { body: { success: true, data: { text: "read" } } } });
    const file = Buffer.alloc(2 * 1024 * 1024, 7);
    const res = await h.workflow("tessaline-attachment-vision", call(file), token);
    assert.equal(res.status, 200);
    assert.equal(res.json.data.text, "read");
    const [seen] = (await h.control("GET", "rows/standin_vision_calls")).json;
    assert.equal(seen.content_bytes, file.length);
    assert.equal(seen.content_sha256, createHash("sha256").update(file).digest("hex"));
    assert.deepEqual(seen.input.attachment, { filename: "scan.pdf", content_type: "application/pdf" });
    assert.deepEqual(seen.resource, { type: "email_attachment", id: "row-1" });
  });

  it("refuses an organization that switched vision off before any scripted reply", async () => {
    const token = await world(false);
    await h.control("POST", "scripts", { name: "tessaline-attachment-vision", reply: { body: { success: true, data: { text: "read" } } } });
    const res = await h.workflow("tessaline-attachment-vision", call(Buffer.from("x")), token);
    assert.equal(res.status, 403);
    assert.equal(res.json.code, "AI_FORBIDDEN");
    // Refused calls are recorded too.
    assert.equal((await h.control("GET", "rows/standin_vision_calls")).json.length, 1);
  });

  it("keeps vision on for a null switch and counts the prefix with its full-width bracket", async () => {
    const token = await world();
    await h.control("POST", "rows/ai_configurations", { organization_id: ORG, vision_enabled: null });
    const res = await h.workflow("tessaline-attachment-vision", call(Buffer.from("x")), token);
    assert.equal(res.status, 200);
    await h.control("POST", "rows/email_attachments", [
      { organization_id: ORG, team_id: TEAM, email_message_id: "m", parsed_by: "AI 识别（Stonewick）" },
      { organization_id: ORG, team_id: TEAM, email_message_id: "m", parsed_by: "AI 识别（已跳过）" },
      { organization_id: ORG, team_id: TEAM, email_message_id: "m", parsed_by: "AI 识别(Stonewick)" },
    ]);
    const counted = await h.table("GET", "email_attachments", {
      token,
      query: { select: "id", "parsed_by.like": "AI 识别（%", "parsed_by.neq": "AI 识别（已跳过）", limit: "1" },
      prefer: "count=exact",
    });
    assert.equal(counted.status, 200);
    assert.match(counted.headers.get("content-range") ?? "", /\/1$/);
  });
});
