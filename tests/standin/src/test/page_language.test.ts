import assert from "node:assert/strict";
import { readFileSync, readdirSync } from "node:fs";
import { describe, it } from "node:test";
import { englishText } from "../page_language.js";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000f1";
const TEAM = "00000000-0000-4000-8000-0000000000f2";
const han = /[\u3400-\u9fff\u3000-\u303f\uff00-\uffef]/u;
const english = { "x-ui-lang": "en" };

describe("the functions' own texts in the page's language", () => {
  const h = useStandin();
  const space = { space_id: TEAM };

  async function admin(): Promise<string> {
    const token = await h.signedIn("own@example.test", "p-own", [[ORG, TEAM, "team_admin"]]);
    await h.control("POST", "seed", {
      rows: {
        organizations: [{ id: ORG, name: "Acme" }],
        teams: [{ id: TEAM, organization_id: ORG, name: "Support", team_type: "general" }],
        organization_members: [{ organization_id: ORG, profile_id: "p-own", role: "owner" }],
        team_members: [{ organization_id: ORG, team_id: TEAM, profile_id: "p-own", status: "active" }],
      },
    });
    return token;
  }

  it("answers a refusal and a test's result in English to an English page, in Chinese to any other", async () => {
    const token = await admin();
    const bot = { ...space, action: "create", provider: "feishu", webhookUrl: "https://open.feishu.cn/hook/abcdef123456", secret: "", name: "Bot", events: ["announce"], minLevel: "P1" };
    assert.equal((await h.workflow("desktop-alert-channel", bot, token)).status, 200);
    const [channel] = (await h.control("GET", "rows/mail_alert_group_channels")).json;
    await h.workflow("desktop-im-app", { ...space, action: "save", provider: "wecom", appKey: "corp", agentId: "1000002", secret: "s-1" }, token);

    const calls: Array<[string, Record<string, never>, string, RegExp]> = [
      ["desktop-alert-channel", { ...space, action: "test", id: channel.id } as never, "error", /^The local gateway pushes nothing out/],
      ["desktop-alert-channel", { ...bot, webhookUrl: "http://x" } as never, "error", /^The address must begin with https:\/\/$/],
      ["desktop-im-app", { ...space, action: "test", provider: "wecom" } as never, "message", /^The local gateway sent nothing: the WeCom app's credentials/],
      ["desktop-im-app", { ...space, action: "test", provider: "feishu" } as never, "error", /^Feishu isn't connected yet$/],
      ["desktop-teams", { ...space, method: "POST", body: { name: " " } } as never, "error", /^Enter a team name$/],
      ["desktop-team-invite", { ...space, body: { email: "not-an-address" } } as never, "error", /^Enter a valid e-mail address$/],
    ];
    for (const [name, input, key, expected] of calls) {
      const en = await h.workflow(name, input, token, english);
      assert.match(String(en.json[key]), expected, `${name} ${JSON.stringify(en.json)}`);
      for (const other of [{}, { "x-ui-lang": "zh" }, { "x-ui-lang": "EN" }] as Array<Record<string, string>>) {
        const zh = await h.workflow(name, input, token, other);
        assert.equal(zh.status, en.status, name);
        assert.match(String(zh.json[key]), han, `${name} ${JSON.stringify(other)}: ${JSON.stringify(zh.json)}`);
      }
    }
  });

  it("puts the texts made from parts into English with their parts, and leaves a text it does not know", () => {
    const rows: Array<[string, string]> = [
      ["钉钉应用还没有保存 Secret", "The DingTalk app has no saved Secret yet"],
      ["地址已满（最多 10 个），先删除不用的。", "All 10 addresses are taken. Delete one you no longer use first."],
      ["已经有叫“Support”的团队了", "There is already a team called “Support”"],
      ["sam@example.org 已经在所选团队里了", "sam@example.org is already in the chosen teams"],
      ["这个团队已接入 1 个邮箱，改业务类型会影响财务菜单和资金事件识别，确认要改吗？", "This team has 1 connected mailbox. Changing its business type affects the finance menu and how money events are recognised. Change it anyway?"],
      ["App Secret 不对", "App Secret 不对"],
    ];
    for (const [zh, en] of rows) assert.equal(englishText(zh), en);
  });

  // A refusal added to a function without its English would reach the English page in Chinese.
  it("knows the English of every fixed refusal the functions write", () => {
    const folder = new URL("../../src/", import.meta.url);
    const refusal = /\brefus\w*\(\s*\d+,\s*(?:"[A-Z_]+",\s*)?"([^"]+)"/gu;
    const missing: string[] = [];
    for (const file of readdirSync(folder).filter((name) => name.endsWith(".ts") && !name.startsWith("local_ai"))) {
      for (const [, text] of readFileSync(new URL(file, folder), "utf8").matchAll(refusal)) {
        if (han.test(text!) && han.test(englishText(text!))) missing.push(`${file}: ${text}`);
      }
    }
    assert.deepEqual(missing, []);
  });
});
