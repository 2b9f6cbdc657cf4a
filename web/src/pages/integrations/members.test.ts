import { describe, expect, it } from "vitest";
import {
  accountBadge,
  type AlertMember,
  bindValueToSend,
  boundCount,
  checkAgentId,
  checkBindValue,
  type Configuration,
  effectiveFilter,
  filterCounts,
  isUsable,
  matchesSearch,
  memberName,
  orviaBadge,
  ownerIds,
  reachOf,
  readMembers,
  showsSearch,
  tasksInUse,
  visibleFilters,
  visibleRows,
} from "./members";

function member(id: string, fields: Partial<AlertMember> = {}): AlertMember {
  return {
    id,
    display_name: `Name ${id}`,
    email: `${id}@example.com`,
    orviaName: "",
    matchedBy: null,
    isDeparted: false,
    accounts: {},
    ...fields,
  };
}

function config(fields: Configuration = {}, apps: Record<string, { configured: boolean; enabled: boolean }> = {}): Configuration {
  return { ...fields, platform: { imConfigured: fields.imConfigured ?? true, imApps: apps } };
}

const feishuOn = { feishu: { configured: true, enabled: true } };

describe("reach", () => {
  const bound = member("a", { accounts: { feishu: { matchedBy: "email", matchedValue: "a@x.cn", source: "auto" } } });
  const unboundMember = member("b");
  const noEmail = member("c", { email: "" });
  it.each([
    ["switch on, ready, bound", config({ feishuDmEnabled: true }, feishuOn), bound, "feishu"],
    ["switch off", config({ feishuDmEnabled: false, emailFallbackEnabled: true }, feishuOn), bound, "email"],
    ["not ready", config({ feishuDmEnabled: true }, { feishu: { configured: true, enabled: false } }), bound, "none"],
    ["not bound, fallback, has email", config({ feishuDmEnabled: true, emailFallbackEnabled: true }, feishuOn), unboundMember, "email"],
    ["not bound, fallback, no email", config({ feishuDmEnabled: true, emailFallbackEnabled: true }, feishuOn), noEmail, "none"],
    ["not bound, no fallback", config({ feishuDmEnabled: true }, feishuOn), unboundMember, "none"],
    [
      "orvia comes first",
      config({ imEnabled: true, feishuDmEnabled: true }, feishuOn),
      { ...bound, matchedBy: "manual", orviaName: "x" },
      "orvia",
    ],
  ])("%s", (_, cfg, who, reach) => {
    expect(reachOf(cfg, who)).toBe(reach);
  });
});

describe("owners and tasks", () => {
  it("takes the default owner and the assignees of enabled rules", () => {
    const rules = [
      { enabled: true, assignee_profile_id: "r1" },
      { enabled: false, assignee_profile_id: "r2" },
      { enabled: true, assignee_profile_id: "" },
    ];
    expect([...ownerIds({ defaultOwnerProfileId: "d" }, rules)].sort()).toEqual(["d", "r1"]);
    expect([...ownerIds({ defaultOwnerProfileId: "" }, [])]).toEqual([]);
  });
  it.each([
    ["on", false, true],
    ["off", true, true],
    ["off", false, false],
    ["inherit", false, false],
    ["inherit", true, true],
    ["weird", false, false],
    ["weird", true, true],
  ])("task_mode %s with taskEnabled %s", (mode, taskEnabled, used) => {
    expect(tasksInUse({ taskEnabled }, [{ enabled: true, task_mode: mode }])).toBe(used);
  });
  it("counts a disabled rule's task mode for nothing, and makes Orvia usable while tasks are in use", () => {
    expect(tasksInUse({}, [{ enabled: false, task_mode: "on" }])).toBe(false);
    const noOrvia = config({ imConfigured: false });
    expect(isUsable(noOrvia, [], "orvia")).toBe(false);
    expect(isUsable(noOrvia, [{ enabled: true, task_mode: "on" }], "orvia")).toBe(true);
    expect(isUsable(noOrvia, [{ enabled: true, task_mode: "on" }], "feishu")).toBe(false);
  });
});

describe("lists", () => {
  const nine = Array.from({ length: 9 }, (_, i) => member(`m${i}`));
  it("leaves departed members out of the bound counts", () => {
    const members = [member("a", { matchedBy: "name" }), member("b"), member("c", { matchedBy: "name", isDeparted: true })];
    expect(boundCount(members, "orvia")).toEqual({ bound: 1, total: 2 });
  });
  it("hides chips at 0 and falls back to all when the chosen one empties", () => {
    const counts = filterCounts([member("a", { matchedBy: "name" })], "orvia", new Set());
    expect(counts).toEqual({ all: 1, owners: 0, unbound: 0, departed: 0 });
    expect(visibleFilters(counts)).toEqual(["all"]);
    expect(effectiveFilter("unbound", counts)).toBe("all");
    const more = filterCounts([member("a"), member("b", { isDeparted: true })], "orvia", new Set(["b"]));
    expect(visibleFilters(more)).toEqual(["all", "owners", "unbound", "departed"]);
    expect(effectiveFilter("departed", more)).toBe("departed");
  });
  it("shows the search box with 9 members and not with 8", () => {
    expect(showsSearch(nine)).toBe(true);
    expect(showsSearch(nine.slice(1))).toBe(false);
  });
  it.each([
    ["name", "  NAME m1 ", true],
    ["email", "m1@EXAMPLE", true],
    ["nickname", "snow", true],
    ["nothing", "zzz", false],
  ])("search matches the %s", (_, query, hit) => {
    expect(matchesSearch(member("m1", { orviaName: "Snowfox" }), "orvia", query)).toBe(hit);
  });
  it("searches the bound value on chat platforms", () => {
    const who = member("m1", { accounts: { dingtalk: { matchedBy: "mobile", matchedValue: "+8613900000000", source: "" } } });
    expect(matchesSearch(who, "dingtalk", "139000")).toBe(true);
    expect(matchesSearch(who, "orvia", "139000")).toBe(false);
  });
  it("orders unbound, bound, departed, keeping the members' order inside each", () => {
    const members = [
      member("gone", { isDeparted: true }),
      member("b1", { matchedBy: "name" }),
      member("u1"),
      member("b2", { matchedBy: "email" }),
      member("u2"),
    ];
    expect(visibleRows(members, "orvia", new Set(), "all", "").map((m) => m.id)).toEqual(["u1", "u2", "b1", "b2", "gone"]);
  });
  it("names a member by display name, then email, then the fallback", () => {
    expect(memberName(member("a", { display_name: " " }), "成员")).toBe("a@example.com");
    expect(memberName(member("a", { display_name: "", email: "" }), "成员")).toBe("成员");
  });
  it("reads members with missing fields", () => {
    expect(readMembers([{ id: "x", accounts: { wecom: { matchedBy: "mobile", matchedValue: "1" } } }, null])).toEqual([
      member("x", { display_name: "", email: "", accounts: { wecom: { matchedBy: "mobile", matchedValue: "1", source: "" } } }),
    ]);
    expect(readMembers(undefined)).toEqual([]);
  });
});

describe("badges", () => {
  const reachable = config({ feishuDmEnabled: true, emailFallbackEnabled: true }, feishuOn);
  const feishuBound = { feishu: { matchedBy: "email", matchedValue: "a", source: "" } };
  it.each([
    ["departed owner", member("a", { isDeparted: true }), true, config(), { kind: "departedOwner", tone: "error" }],
    ["departed", member("a", { isDeparted: true }), false, config(), { kind: "departedNoWork", tone: "muted" }],
    ["manual", member("a", { matchedBy: "manual" }), false, config(), { kind: "boundManual", tone: "ok" }],
    ["name", member("a", { matchedBy: "name" }), false, config(), { kind: "boundName", tone: "ok" }],
    ["email", member("a", { matchedBy: "email" }), false, config(), { kind: "boundEmail", tone: "ok" }],
    ["identity", member("a", { matchedBy: "identity" }), false, config(), { kind: "boundIdentity", tone: "ok" }],
    ["unreachable", member("a"), false, config(), { kind: "unreachable", tone: "error" }],
    ["unreachable, no email", member("a", { email: "" }), false, config(), { kind: "unreachableNoEmail", tone: "error" }],
    ["via email", member("a"), false, reachable, { kind: "viaEmail", tone: "warn" }],
    ["via feishu", member("a", { accounts: feishuBound }), false, reachable, { kind: "viaPlatform", tone: "muted", via: "feishu" }],
  ])("orvia: %s", (_, who, owner, cfg, badge) => {
    expect(orviaBadge(cfg, who, owner)).toEqual(badge);
  });
  it.each([
    ["bound", member("a", { accounts: feishuBound }), false, {}, { kind: "bound", tone: "ok" }],
    ["departed owner", member("a", { isDeparted: true }), true, {}, { kind: "departedOwner", tone: "error" }],
    ["departed", member("a", { isDeparted: true }), false, {}, { kind: "departed", tone: "muted" }],
    ["owner, switch on", member("a"), true, { feishuDmEnabled: true }, { kind: "unbound", tone: "warn" }],
    ["owner, switch off", member("a"), true, {}, { kind: "unbound", tone: "muted" }],
    ["not owner", member("a"), false, { feishuDmEnabled: true }, { kind: "unbound", tone: "muted" }],
  ])("chat platform: %s", (_, who, owner, cfg, badge) => {
    expect(accountBadge(config(cfg, feishuOn), who, "feishu", owner)).toEqual(badge);
  });
});

describe("field checks", () => {
  it.each([
    ["", "agentRequired"],
    ["  ", "agentRequired"],
    ["10a", "agentDigits"],
    [" 1000002 ", null],
    ["1".repeat(61), "agentDigits"],
  ])("AgentId %j", (value, problem) => {
    expect(checkAgentId(value)).toBe(problem);
  });
  it.each([
    ["", "requiredEmail"],
    ["a@b.cn", null],
    [" a@b.cn ", null],
    ["ab.cn", "invalidEmail"],
    ["a@b", "invalidEmail"],
    ["a@@b.cn", "invalidEmail"],
    ["@b.cn", "invalidEmail"],
    ["a b@c.cn", "invalidEmail"],
  ])("email %j", (value, problem) => {
    expect(checkBindValue("email", value)).toBe(problem);
  });
  it.each([
    ["", "requiredMobile"],
    ["+1 (23) 45-67", null],
    ["1234", "invalidMobile"],
    ["+86 139 0000 0000", null],
    ["1".repeat(21), "invalidMobile"],
    ["139x0000", "invalidMobile"],
  ])("mobile %j", (value, problem) => {
    expect(checkBindValue("mobile", value)).toBe(problem);
  });
  it("sends the mobile number without spaces, parentheses and hyphens, and the email trimmed", () => {
    expect(bindValueToSend("mobile", "+1 (23) 45-67")).toBe("+1234567");
    expect(bindValueToSend("email", " a@b.cn ")).toBe("a@b.cn");
  });
});
