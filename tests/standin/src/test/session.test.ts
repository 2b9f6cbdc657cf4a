import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { describe, it } from "node:test";
import { Harness, useStandin } from "./helpers.js";

async function sentCode(h: Harness, email: string): Promise<string> {
  return (await h.control("GET", `login-codes?email=${encodeURIComponent(email)}`)).json.code;
}

async function signIn(h: Harness, email: string): Promise<any> {
  const asked = await h.workflow("desktop-login-code-request", { email, lang: "zh" });
  assert.equal(asked.status, 200);
  const verified = await h.workflow("desktop-login-verify", {
    email,
    code: await sentCode(h, email),
    lang: "zh",
    device_name: "桌面版 · Windows",
  });
  assert.equal(verified.status, 200);
  return verified.json;
}

describe("sign-in by e-mail code", () => {
  const h = useStandin();

  it("sends a code and answers a message", async () => {
    const res = await h.workflow("desktop-login-code-request", { email: " Ann@Example.TEST ", lang: "en" });
    assert.equal(res.status, 200);
    assert.equal(typeof res.json.message, "string");
    assert.match(await sentCode(h, "ann@example.test"), /^\d{6}$/);
  });

  it("says where the code went: to the address, or on the terminal when it prints codes and sends none", async () => {
    const sent = await h.workflow("desktop-login-code-request", { email: "ann@example.test", lang: "zh" });
    assert.match(sent.json.message, /^验证码已发到 ann@example.test，/);
    const printed: string[] = [];
    h.standin.state.onCodeSent = (email) => printed.push(email);
    try {
      for (const [lang, words] of [["zh", /^本地网关不发邮件：ann@example.test 的验证码打印在运行 scripts\/run 的终端里，10 分钟内有效$/], ["en", /^The local gateway sends no mail: the code for ann@example.test is in the terminal scripts\/run runs in\./]] as const) {
        const res = await h.workflow("desktop-login-code-request", { email: "ann@example.test", lang });
        assert.match(res.json.message, words);
      }
    } finally {
      h.standin.state.onCodeSent = undefined;
    }
    assert.deepEqual(printed, ["ann@example.test", "ann@example.test"]);
  });

  it("refuses an address that is not one, in the gateway's error form", async () => {
    const res = await h.workflow("desktop-login-code-request", { email: "nobody", lang: "zh" });
    assert.equal(res.status, 400);
    assert.equal(typeof res.json.error, "string");
    assert.equal(res.json.code, "INVALID_EMAIL");
  });

  it("issues tokens the token reply rules accept, with a landing path only on sign-up", async () => {
    const first = await signIn(h, "new@example.test");
    assert.equal(first.success, true);
    assert.equal(first.expires_in, 3600);
    assert.ok(first.access_token.length > 0);
    assert.ok(first.refresh_token.length >= 32);
    assert.equal(first.redirect, "/mailboxes?welcome=1");
    const again = await signIn(h, "NEW@example.test");
    assert.equal("redirect" in again, false);
    assert.equal(again.user.id, first.user.id);
    // The issued token opens the tables: the user's own profile row is there.
    const profile = await h.table("GET", "profiles", { token: again.access_token, query: { "id.eq": again.user.id } });
    assert.equal(profile.status, 200);
    assert.equal(profile.json[0].email, "new@example.test");
  });

  it("sends a newcomer where the setting newcomerLanding says", async () => {
    await h.control("PATCH", "settings", { newcomerLanding: "/" });
    assert.equal((await signIn(h, "guide@example.test")).redirect, "/");
    assert.equal("redirect" in (await signIn(h, "guide@example.test")), false);
    await assert.rejects(h.control("PATCH", "settings", { newcomerLanding: "mailboxes" }), /400/);
  });

  it("makes the personal space with a sign-up, so the new user has a space from the first sign-in", async () => {
    const first = await signIn(h, "fresh@example.test");
    const shell = await h.workflow("desktop-shell", { skip_extras: true }, first.access_token);
    assert.equal(shell.status, 200, shell.text);
    assert.equal(shell.json.data.activeSpace.spaceKind, "personal");
    assert.equal(shell.json.data.personalSpace.role, "owner");
    // The desktop's repair after a later sign-in finds it; signing in again makes no second one.
    const again = await signIn(h, "fresh@example.test");
    const own = await h.workflow("desktop-own-workspace", {}, again.access_token);
    assert.deepEqual([own.json.created, own.json.team_id], [false, shell.json.data.personalSpace.id]);
    const teams = await h.table("GET", "teams", { token: again.access_token, query: { select: "id" } });
    assert.deepEqual(teams.json, [{ id: own.json.team_id }]);
  });

  it("buys the apps the local gateway has on everywhere for a new personal space", async () => {
    await h.control("PATCH", "settings", { appsOnEverywhere: ["smart-inbox", "bills"] });
    const first = await signIn(h, "apps@example.test");
    const shell = await h.workflow("desktop-shell", { skip_extras: true }, first.access_token);
    const bought = await h.table("GET", "organization_app_purchases", {
      token: first.access_token,
      query: { select: "organization_id,app_id,enabled", order: "app_id.asc" },
    });
    const org = shell.json.data.activeSpace.organizationId;
    assert.deepEqual(bought.json, [
      { organization_id: org, app_id: "bills", enabled: true },
      { organization_id: org, app_id: "smart-inbox", enabled: true },
    ]);
  });

  it("uses the configured token lifetime", async () => {
    await h.control("PATCH", "settings", { accessTokenTtlSeconds: 90 });
    assert.equal((await signIn(h, "short@example.test")).expires_in, 90);
  });

  it("voids a code after too many wrong tries, and a used code", async () => {
    await h.control("PATCH", "settings", { loginCodeMaxAttempts: 2 });
    await h.workflow("desktop-login-code-request", { email: "x@example.test", lang: "zh" });
    const code = await sentCode(h, "x@example.test");
    const wrong = code === "000000" ? "111111" : "000000";
    const codes: Array<[string, number, string]> = [
      [wrong, 400, "CODE_INVALID"],
      [wrong, 400, "CODE_INVALID"],
      [code, 400, "CODE_EXPIRED"], // two wrong tries spent the code
    ];
    for (const [typed, status, errorCode] of codes) {
      const res = await h.workflow("desktop-login-verify", { email: "x@example.test", code: typed, lang: "zh", device_name: "d" });
      assert.equal(res.status, status);
      assert.equal(res.json.code, errorCode);
      assert.ok(res.json.error.length > 0);
    }
    await h.control("POST", "login-codes", { email: "x@example.test", code: "424242" });
    const ok = await h.workflow("desktop-login-verify", { email: "x@example.test", code: "424242", lang: "zh", device_name: "d" });
    assert.equal(ok.status, 200);
    const reused = await h.workflow("desktop-login-verify", { email: "x@example.test", code: "424242", lang: "zh", device_name: "d" });
    assert.equal(reused.json.code, "CODE_EXPIRED");
  });

  it("refuses an expired code", async () => {
    await h.control("POST", "login-codes", { email: "late@example.test", code: "123456", expires_in: -1 });
    const res = await h.workflow("desktop-login-verify", { email: "late@example.test", code: "123456", lang: "zh", device_name: "d" });
    assert.equal(res.json.code, "CODE_EXPIRED");
  });
});

describe("refresh and sign-out", () => {
  const h = useStandin();

  it("rotates: new tokens, the old refresh token refused, the old access token still good until it expires", async () => {
    const session = await signIn(h, "r@example.test");
    const renewed = await h.workflow("desktop-session-refresh", { refresh_token: session.refresh_token });
    assert.equal(renewed.status, 200);
    assert.notEqual(renewed.json.access_token, session.access_token);
    assert.notEqual(renewed.json.refresh_token, session.refresh_token);
    const replay = await h.workflow("desktop-session-refresh", { refresh_token: session.refresh_token });
    assert.equal(replay.status, 401);
    assert.equal(replay.json.success, false);
    for (const token of [session.access_token, renewed.json.access_token]) {
      assert.equal((await h.table("GET", "profiles", { token })).status, 200);
    }
  });

  const refusals: Array<[string, (h: Harness, session: any) => Promise<string>, number]> = [
    ["an unknown refresh token", async () => "x".repeat(43), 401],
    [
      "a revoked refresh token",
      async (h, s) => {
        await h.control("POST", "tokens/revoke", { refresh_token: s.refresh_token });
        return s.refresh_token;
      },
      401,
    ],
    [
      "an expired refresh token",
      async (h) => (await h.control("POST", "tokens", { email: "r@example.test", refresh_expires_in: -1 })).json[0].refresh_token,
      401,
    ],
    ["a missing refresh token", async () => "", 400],
  ];
  for (const [what, prepare, status] of refusals) {
    it(`answers ${status} to ${what}`, async () => {
      const session = await signIn(h, "r@example.test");
      const token = await prepare(h, session);
      const res = await h.workflow("desktop-session-refresh", token === "" ? {} : { refresh_token: token });
      assert.equal(res.status, status);
      assert.equal(res.json.success, false);
    });
  }

  it("closes the session: refresh and access tokens stop working, a second close is harmless", async () => {
    const session = await signIn(h, "c@example.test");
    const closed = await h.workflow("desktop-session-close", { refresh_token: session.refresh_token });
    assert.deepEqual([closed.status, closed.json.revoked], [200, true]);
    assert.equal((await h.table("GET", "profiles", { token: session.access_token })).status, 401);
    assert.equal((await h.workflow("desktop-session-refresh", { refresh_token: session.refresh_token })).status, 401);
    const again = await h.workflow("desktop-session-close", { refresh_token: session.refresh_token });
    assert.deepEqual([again.status, again.json.success, again.json.revoked], [200, true, false]);
  });

  it("expires tokens on request of the control API", async () => {
    const session = await signIn(h, "e@example.test");
    await h.control("POST", "tokens/expire", { access_token: session.access_token });
    assert.equal((await h.table("GET", "profiles", { token: session.access_token })).status, 401);
    const tokens = (await h.control("GET", "tokens")).json;
    assert.equal(tokens.access.find((a: any) => a.token === session.access_token).expired, true);
  });
});

describe("session-bound named functions", () => {
  const h = useStandin();

  const refusals: Array<[string, string, number, Record<string, unknown>]> = [
    ["session_invalid", "expired", 401, { success: false, error: "SESSION_INVALID" }],
    ["envelope", "expired", 200, { success: false, code: 40110 }],
    ["envelope", "unknown", 200, { success: false, code: 40111 }],
    ["http401", "unknown", 401, { success: false, error: "unauthorized" }],
  ];
  for (const [mode, which, status, expected] of refusals) {
    it(`refuses an ${which} token with ${mode}`, async () => {
      await h.control("PATCH", "settings", { workflowAuthRefusal: mode });
      const expired = (await h.control("POST", "tokens", { email: "w@example.test", expires_in: -1 })).json[0].access_token;
      const res = await h.workflow("desktop-own-workspace", {}, which === "expired" ? expired : "made-up");
      assert.equal(res.status, status);
      for (const [key, value] of Object.entries(expected)) assert.equal(res.json[key], value);
    });
  }

  it("wants the bearer token as access_token in the input", async () => {
    const token = await h.signedIn("w@example.test", "pw");
    const res = await h.workflow("desktop-own-workspace", { access_token: "another" }, token);
    assert.equal(res.status, 400);
  });

  it("makes the own workspace once, visible through the tables", async () => {
    const token = await h.signedIn("w@example.test", "pw");
    const made = await h.workflow("desktop-own-workspace", { space_id: null }, token);
    assert.deepEqual([made.json.success, made.json.created], [true, true]);
    const again = await h.workflow("desktop-own-workspace", {}, token);
    assert.deepEqual([again.json.success, again.json.created, again.json.team_id], [true, false, made.json.team_id]);
    const teams = await h.table("GET", "teams", { token, query: { "status.eq": "active", select: "id,organization_id" } });
    assert.deepEqual(teams.json, [{ id: made.json.team_id, organization_id: made.json.organization_id }]);
  });
});

describe("upload addresses and storage", () => {
  const h = useStandin();

  async function signed(kind: string, data: Buffer): Promise<any> {
    const token = await h.signedIn("u@example.test", "pu");
    const res = await h.workflow("desktop-upload-url", { kind, size: data.length }, token);
    assert.equal(res.status, 200);
    return res.json;
  }

  it("signs an address on the storage base and keeps what is put there", async () => {
    const data = Buffer.from("PK\u0003\u0004 a zip, more or less");
    const reply = await signed("log", data);
    assert.equal(reply.success, true);
    assert.ok(reply.upload_url.startsWith(h.standin.storageBase));
    assert.deepEqual(reply.headers, { "Content-Type": "application/zip" });
    const put = await fetch(reply.upload_url, { method: "PUT", headers: reply.headers, body: data });
    assert.equal(put.status, 200);
    const list = (await h.control("GET", "uploads")).json;
    assert.deepEqual(
      list.map((u: any) => [u.object, u.kind, u.size, u.sha256]),
      [[reply.object, "log", data.length, createHash("sha256").update(data).digest("hex")]],
    );
    const back = await fetch(`${h.url}/__standin/uploads/${reply.object}`);
    assert.deepEqual(Buffer.from(await back.arrayBuffer()), data);
  });

  const puts: Array<[string, (url: string) => string, Record<string, string>, string, number]> = [
    ["without the signed headers", (u) => u, {}, "{}", 403],
    ["with another body size", (u) => u, { "Content-Type": "application/json" }, "{}!", 400],
    ["with a tampered signature", (u) => u.replace(/X-Signature=(.)/, (_, c: string) => `X-Signature=${c === "0" ? "1" : "0"}`), { "Content-Type": "application/json" }, "{}", 403],
    ["to another object", (u) => u.replace(/crashes\//, "logs/"), { "Content-Type": "application/json" }, "{}", 403],
  ];
  for (const [what, change, headers, body, status] of puts) {
    it(`refuses a PUT ${what}`, async () => {
      const reply = await signed("crash", Buffer.from("{}"));
      const res = await fetch(change(reply.upload_url), { method: "PUT", headers, body });
      assert.equal(res.status, status);
      assert.equal((await h.control("GET", "uploads")).json.length, 0);
    });
  }

  const inputs: Array<[Record<string, unknown>, number]> = [
    [{ kind: "video", size: 1 }, 400],
    [{ kind: "log", size: -1 }, 400],
    [{ kind: "log", size: 52_428_800 }, 200],
    [{ kind: "log", size: 52_428_801 }, 413],
  ];
  for (const [input, status] of inputs) {
    it(`answers ${status} to ${JSON.stringify(input)}`, async () => {
      const token = await h.signedIn("u@example.test", "pu");
      const res = await h.workflow("desktop-upload-url", input as never, token);
      assert.equal(res.status, status);
    });
  }
});
