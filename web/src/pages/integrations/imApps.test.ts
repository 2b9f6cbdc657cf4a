import { describe, expect, it } from "vitest";
import { appStatus, emptyApp, formOf, formProblems, type ImApp, isDirty, lastTestLine, needsKeyConfirm, readApps, saveBody, savedMessage } from "./imApps";
import { integrationsZh as zh } from "./texts";

const configured = (provider: ImApp["provider"], fields: Partial<ImApp> = {}): ImApp => ({
  ...emptyApp(provider),
  configured: true,
  enabled: true,
  appKey: "key-1",
  agentId: provider === "feishu" ? "" : "1000002",
  secretHint: "ab…yz",
  ...fields,
});

describe("chat apps", () => {
  it.each([
    ["", "请填写 AgentId"],
    ["10a", "AgentId 是一串数字"],
    [" 42 ", undefined],
  ])("a new WeCom app with AgentId %j", (agentId, problem) => {
    const problems = formProblems(zh, emptyApp("wecom"), { appKey: "corp", secret: "s", agentId });
    expect(problems.agentId).toBe(problem);
  });
  it("asks for the secret of a new app and again after a key change, but not otherwise", () => {
    expect(formProblems(zh, emptyApp("feishu"), { appKey: "a", secret: "", agentId: "" }).secret).toBe("请填写 App Secret");
    const app = configured("dingtalk");
    expect(formProblems(zh, app, { ...formOf(app), appKey: "key-2" }).secret).toBe("换了 AppKey，AppSecret 也要重新填");
    expect(formProblems(zh, app, formOf(app))).toEqual({});
    expect(formProblems(zh, app, { ...formOf(app), appKey: " " }).appKey).toBe("请填写 AppKey");
  });
  it.each([
    ["feishu", true],
    ["wecom", true],
    ["dingtalk", false],
  ] as const)("a configured %s app's key change asks first: %s", (provider, asks) => {
    const app = configured(provider);
    expect(needsKeyConfirm(app, { ...formOf(app), appKey: "key-2" })).toBe(asks);
    expect(needsKeyConfirm(emptyApp(provider), { appKey: "key-2", secret: "s", agentId: "1" })).toBe(false);
  });
  it("says how many bindings a key change cleared, for a team and for the personal space", () => {
    expect(savedMessage(zh, false, "wecom", 3, false)).toBe(
      "已保存。已清空 3 个成员在旧应用下的企业微信绑定，请在「外部集成 › 成员账号」里重新绑定；建议点“测试连接”确认凭据可用。",
    );
    expect(savedMessage(zh, false, "wecom", 3, true)).toBe(
      "已保存。已清空你在旧应用下的企业微信绑定，请在下面「我的账号」里重新绑定；建议点“测试连接”确认凭据可用。",
    );
    expect(savedMessage(zh, true, "feishu", 0, false)).toBe("已接入飞书；建议点“测试连接”确认凭据可用。");
  });
  it("sends the trimmed fields, the secret only when typed, and switches a new app on", () => {
    expect(saveBody(emptyApp("wecom"), { appKey: " corp ", secret: " s ", agentId: " 7 " })).toEqual({
      provider: "wecom",
      enabled: true,
      appKey: "corp",
      agentId: "7",
      secret: "s",
    });
    const off = configured("feishu", { enabled: false });
    expect(saveBody(off, formOf(off))).toEqual({ provider: "feishu", enabled: false, appKey: "key-1" });
  });
  it.each([
    ["not configured", emptyApp("feishu"), "disconnected"],
    ["off", configured("feishu", { enabled: false, lastTestError: "x" }), "disabled"],
    ["last test failed", configured("feishu", { lastTestError: "bad secret" }), "error"],
    ["fine", configured("feishu"), "connected"],
  ])("status badge: %s", (_, app, status) => {
    expect(appStatus(app)).toBe(status);
  });
  it("shows the last test line from the saved state, unless the form changed", () => {
    const app = configured("feishu", { lastTestedAt: "2026-03-04T05:06:00Z", lastTestError: "bad" });
    expect(lastTestLine(zh, app, true, "zh")).toBe(zh.imApps.dirtyTest);
    expect(lastTestLine(zh, configured("feishu"), false, "zh")).toBe("还没测试过连接。");
    expect(lastTestLine(zh, app, false, "zh")).toMatch(/^上次测试失败（.+）：bad$/);
    expect(lastTestLine(zh, configured("feishu", { lastTestedAt: "not a time" }), false, "zh")).toBe("上次测试通过（not a time）：连接正常。");
    expect(isDirty(app, { ...formOf(app), secret: "new" })).toBe(true);
  });
  it("takes the first entry of each provider and the empty form for a missing one", () => {
    const apps = readApps([{ provider: "dingtalk", configured: true, appKey: "first" }, { provider: "dingtalk", appKey: "second" }]);
    expect(apps.dingtalk.appKey).toBe("first");
    expect(apps.wecom).toEqual(emptyApp("wecom"));
  });
});
