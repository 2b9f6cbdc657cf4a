import { describe, expect, it } from "vitest";
import { filledPercent, type OnboardingStatus, progressFromStatus, progressOf, statusOf } from "./progress";
import { type SpaceKind, stepBanner, stepDetail, stepTitle } from "./steps";
import { guideEn, guideZh } from "./texts";

const step = (key: string, done: boolean, optional = false) => ({ key, href: `/${key}`, done, optional });
const status = (steps: ReturnType<typeof step>[], complete = false): OnboardingStatus => ({
  steps,
  facts: {},
  requiredDone: steps.filter((s) => !s.optional && s.done).length,
  requiredTotal: steps.filter((s) => !s.optional).length,
  complete,
});

describe("progress from a status", () => {
  it.each([
    [
      "nothing done",
      status([step("mailbox", false), step("labels", false), step("notifications", false, true)]),
      { done: 0, total: 2, next: "mailbox" },
    ],
    [
      "the first step done",
      status([step("mailbox", true), step("labels", false)]),
      { done: 1, total: 2, next: "labels" },
    ],
    [
      "an optional step never is next",
      status([step("notifications", false, true), step("claim", false)]),
      { done: 0, total: 1, next: "claim" },
    ],
    // Not complete, yet nothing required is left (a hand-made status): "next" is null.
    [
      "no required step left",
      status([step("mailbox", true), step("members", false, true)]),
      { done: 1, total: 1, next: null },
    ],
    ["complete", status([step("mailbox", true), step("labels", true)], true), null],
  ])("%s", (_, given, expected) => {
    expect(progressFromStatus(given)).toEqual(expected);
  });

  it("reads the back end's values leniently", () => {
    expect(progressOf({ done: 1, total: 2, next: "labels" })).toEqual({ done: 1, total: 2, next: "labels" });
    expect(progressOf({ done: 1, total: 2 })).toEqual({ done: 1, total: 2, next: null });
    for (const value of [null, undefined, "1/2", [], { done: "1", total: 2 }]) expect(progressOf(value)).toBeNull();
    expect(
      statusOf({ steps: [{ key: "mailbox", done: "true" }, { done: true }], facts: { mailboxes: "2", labels: 3 } }),
    ).toEqual({
      steps: [{ key: "mailbox", href: "/onboarding", done: false, optional: false }],
      facts: { mailboxes: 0, labels: 3 },
      requiredDone: 0,
      requiredTotal: 0,
      complete: false,
    });
    expect(statusOf({ facts: {} })).toBeNull();
  });

  it.each([
    [0, 2, 0],
    [1, 2, 50],
    [1, 3, 33],
    [2, 3, 67],
    [2, 2, 100],
    [0, 0, 0],
  ])("fills %i of %i to %i percent", (done, total, percent) => {
    expect(filledPercent(done, total)).toBe(percent);
  });
});

describe("step titles and details", () => {
  it.each([
    ["personal", "mailbox", "连接邮箱", "Connect a mailbox"],
    ["personal", "labels", "智能分类", "Smart categories"],
    ["personal", "notifications", "配置通知渠道", "Set up notifications"],
    ["team", "mailbox", "接入团队邮箱", "Connect the team mailbox"],
    ["team", "labels", "智能分类", "Smart categories"],
    ["team", "members", "邀请成员", "Invite members"],
    ["team", "claim", "认领第一项工作", "Claim your first task"],
    // The team set has no notifications: the general title stands in.
    ["team", "notifications", "配置通知渠道", "Set up notifications"],
  ] as [SpaceKind, string, string, string][])("%s %s", (space, key, zh, en) => {
    expect(stepTitle(guideZh, space, key)).toBe(zh);
    expect(stepTitle(guideEn, space, key)).toBe(en);
  });

  it.each([
    [
      "personal",
      "mailbox",
      { mailboxes: 0 },
      "接入 Gmail、Microsoft 365 或 IMAP 邮箱",
      "Connect Gmail, Microsoft 365 or a company IMAP mailbox",
    ],
    [
      "personal",
      "mailbox",
      { mailboxes: 1, mailboxErrors: 1 },
      "已连接 1 个邮箱，其中 1 个需要处理",
      "1 mailbox connected, 1 need attention",
    ],
    [
      "personal",
      "mailbox",
      { mailboxes: 2, mailboxErrors: 1 },
      "已连接 2 个邮箱，其中 1 个需要处理",
      "2 mailboxes connected, 1 need attention",
    ],
    ["personal", "mailbox", { mailboxes: 2, mailboxErrors: 0 }, null, null],
    ["personal", "labels", { labels: 3, synced: 10 }, null, null],
    [
      "personal",
      "labels",
      { labels: 0, synced: 1 },
      "已同步 1 封邮件，可以让 AI 归纳分类",
      "1 email synced — let AI suggest categories",
    ],
    [
      "personal",
      "labels",
      { labels: 0, synced: 240 },
      "已同步 240 封邮件，可以让 AI 归纳分类",
      "240 emails synced — let AI suggest categories",
    ],
    [
      "personal",
      "labels",
      { labels: 0, synced: 0 },
      "连接邮箱后，AI 会根据真实邮件归纳分类",
      "Once a mailbox is connected, AI suggests categories from real mail",
    ],
    ["personal", "notifications", { imApps: 1 }, null, null],
    [
      "personal",
      "notifications",
      { imApps: 0 },
      "接入常用 IM 工具，派单时私聊通知负责人",
      "Connect your team's IM to message owners when mail is assigned",
    ],
    [
      "team",
      "mailbox",
      { mailboxes: 0 },
      "在「团队管理」里接入团队邮箱，邮件里需要处理的事会进到团队工作里",
      "Connect the team mailbox under Team management; mail that needs action becomes team work",
    ],
    [
      "team",
      "mailbox",
      { mailboxes: 1, mailboxErrors: 1 },
      "已接入 1 个邮箱，其中 1 个需要处理",
      "1 mailbox connected, 1 need attention",
    ],
    [
      "team",
      "mailbox",
      { mailboxes: 3, mailboxErrors: 2 },
      "已接入 3 个邮箱，其中 2 个需要处理",
      "3 mailboxes connected, 2 need attention",
    ],
    ["team", "mailbox", { mailboxes: 3, mailboxErrors: 0 }, null, null],
    ["team", "labels", { labels: 2 }, null, null],
    [
      "team",
      "labels",
      { labels: 0, mailboxes: 1 },
      "让 AI 根据团队邮件归纳分类，新邮件才能按类型自动指派",
      "Let AI suggest categories from the team's mail so new mail can be assigned by type",
    ],
    [
      "team",
      "labels",
      { labels: 0, mailboxes: 0 },
      "接入团队邮箱后，AI 会根据真实邮件归纳分类",
      "After you connect the team mailbox, AI suggests categories from real mail",
    ],
    ["team", "members", { members: 2 }, null, null],
    [
      "team",
      "members",
      { members: 1 },
      "可选：在「团队管理」里把同事加进来，才能把工作交给他们",
      "Optional: add teammates under Team management so you can hand work to them",
    ],
    ["team", "claim", { claimed: 1, unassigned: 4 }, null, null],
    [
      "team",
      "claim",
      { claimed: 0, unassigned: 1 },
      "「未指派」里有 1 项工作在等人认领，点开一项，选「认领」",
      "1 task in Unassigned waiting to be claimed. Open one and choose Claim",
    ],
    [
      "team",
      "claim",
      { claimed: 0, unassigned: 3 },
      "「未指派」里有 3 项工作在等人认领，点开一项，选「认领」",
      "3 tasks in Unassigned waiting to be claimed. Open one and choose Claim",
    ],
    [
      "team",
      "claim",
      { claimed: 0, unassigned: 0 },
      "「未指派」里暂时没有工作，有新邮件进来后会出现在这里",
      "Nothing in Unassigned yet. New work shows up here once mail arrives",
    ],
    // A fact the status left out counts as 0.
    [
      "personal",
      "mailbox",
      {},
      "接入 Gmail、Microsoft 365 或 IMAP 邮箱",
      "Connect Gmail, Microsoft 365 or a company IMAP mailbox",
    ],
    ["personal", "unknown", {}, null, null],
  ] as [SpaceKind, string, Record<string, number>, string | null, string | null][])(
    "%s %s %j",
    (space, key, facts, zh, en) => {
      expect(stepDetail(guideZh, space, key, facts)).toBe(zh);
      expect(stepDetail(guideEn, space, key, facts)).toBe(en);
    },
  );
});

describe("the step banner", () => {
  const progress = (next: string | null) => ({ done: next === "mailbox" ? 0 : 1, total: 2, next });
  const back = "返回开通向导";

  it.each([
    ["/mailboxes", "labels", { target: "/onboarding/labels", label: "继续：智能分类", panel: true }],
    ["/integrations", "labels", { target: "/onboarding/labels", label: "继续：智能分类", panel: false }],
    ["/integrations", "mailbox", { target: "/mailboxes", label: "继续：连接邮箱", panel: false }],
    ["/mailboxes", "mailbox", { target: "/onboarding", label: back, panel: false }],
    ["/mailboxes/m1/signature", "labels", { target: "/onboarding/labels", label: "继续：智能分类", panel: false }],
    ["/integrations", null, { target: "/onboarding", label: back, panel: false }],
    // A step with no page of its own leads back to the guide.
    ["/integrations", "notifications", { target: "/onboarding", label: back, panel: false }],
  ])("on %s with next %s", (path, next, expected) => {
    expect(stepBanner(guideZh, back, progress(next), "personal", path)).toEqual(expected);
  });

  it("reads in English too", () => {
    expect(stepBanner(guideEn, "Back to setup guide", progress("labels"), "personal", "/integrations")).toEqual({
      target: "/onboarding/labels",
      label: "Continue: Smart categories",
      panel: false,
    });
    expect(stepBanner(guideEn, "Back to setup guide", progress("mailbox"), "personal", "/mailboxes")?.label).toBe(
      "Back to setup guide",
    );
  });

  it.each([
    ["a team space", progress("labels"), "team", "/mailboxes"],
    ["nothing to show", null, "personal", "/mailboxes"],
    ["another page", progress("labels"), "personal", "/inbox"],
    ["a page that only starts alike", progress("labels"), "personal", "/mailboxes-old"],
  ] as [string, ReturnType<typeof progress> | null, SpaceKind, string][])(
    "shows none for %s",
    (_, given, space, path) => {
      expect(stepBanner(guideZh, back, given, space, path)).toBeNull();
    },
  );
});
