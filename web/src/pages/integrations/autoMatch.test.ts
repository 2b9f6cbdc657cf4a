import { describe, expect, it } from "vitest";
import { accountMatchLines, orviaMatchLines } from "./autoMatch";
import type { AlertMember } from "./members";
import { integrationsZh as zh } from "./texts";

const members: AlertMember[] = Array.from({ length: 10 }, (_, i) => ({
  id: `p${i}`,
  display_name: `成员${i}`,
  email: "",
  orviaName: "",
  matchedBy: null,
  isDeparted: false,
  accounts: {},
}));

describe("auto-match results", () => {
  it("lists the first 8 of 10 skipped members and counts the rest", () => {
    const skipped = members.map((m) => ({ profileId: m.id, reason: "no_match" }));
    const { lines } = orviaMatchLines(zh, { bound: 3, departed: 0, skipped }, members);
    expect(lines[0]).toBe("已自动绑定 3 人。");
    expect(lines.slice(1, 9)).toHaveLength(8);
    expect(lines[1]).toBe("• 成员0：没有同花名的在职成员，也没有同邮箱的账号");
    expect(lines[9]).toBe("另有 2 人未绑定");
    expect(lines).toHaveLength(10);
  });
  it("mentions departed updates and shows unknown reasons as they came", () => {
    const { lines } = orviaMatchLines(zh, { bound: 1, departed: 2, skipped: [{ profileId: "gone", reason: "odd" }] }, members);
    expect(lines).toEqual(["已自动绑定 1 人，更新 2 条离职状态。", "• gone：odd"]);
  });
  it.each([
    [
      "manual kept, mobile hint and the WeCom limit hint",
      "wecom",
      { bound: 0, skipped: [{ profileId: "p1", reason: "manual" }, { profileId: "p2", reason: "limited" }] },
      [
        "这次没有新绑定的成员，1 人已手工绑定，保留不变",
        "• 成员2：企业微信最近查错次数较多，为免触发平台的每日限制先暂停查找，明天再试",
        "没匹配上的可以在下面按手机号单独绑定。",
        zh.accounts.wecomLimitHint,
      ],
    ],
    [
      "Feishu's own no-match reason and no limit hint",
      "feishu",
      { bound: 2, skipped: [{ profileId: "p3", reason: "no_match" }] },
      ["已按邮箱自动绑定 2 人", `• 成员3：${zh.accounts.skip.feishuNoMatch}`, "没匹配上的可以在下面按手机号单独绑定。"],
    ],
    ["only manual skips: no mobile hint", "wecom", { bound: 1, skipped: [{ profileId: "p1", reason: "manual" }] }, ["已按邮箱自动绑定 1 人，1 人已手工绑定，保留不变"]],
  ] as const)("%s", (_, provider, data, lines) => {
    expect(accountMatchLines(zh, provider, data as Record<string, unknown>, members).lines).toEqual(lines);
  });
});
