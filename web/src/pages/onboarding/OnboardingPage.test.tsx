import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ShellData, ShellDataContext } from "../../frame/shellData";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { OnboardingPage } from "./OnboardingPage";
import { onboardingProgressEvent, onboardingStatusEvent } from "./progress";

let answers: (() => Response)[];
let asked: number;

const personalShell: ShellData = { user: {}, spaceKind: "personal", canManageTeam: true };
const managerShell: ShellData = { user: {}, spaceKind: "team", canManageTeam: true };
const memberShell: ShellData = { user: {}, spaceKind: "team" };

const step = (key: string, href: string, done: boolean, optional = false) => ({ key, href, done, optional });
const personalStatus = (mailboxDone: boolean, labelsDone: boolean, facts: Record<string, number> = {}) => {
  const done = Number(mailboxDone) + Number(labelsDone);
  return {
    steps: [
      step("mailbox", "/mailboxes", mailboxDone),
      step("labels", "/onboarding/labels", labelsDone),
      step("notifications", "/integrations?tab=messaging", false, true),
    ],
    facts: {
      mailboxes: Number(mailboxDone),
      mailboxErrors: 0,
      synced: 0,
      analyzed: 0,
      labels: Number(labelsDone),
      workflows: 0,
      members: 1,
      imApps: 0,
      ...facts,
    },
    requiredDone: done,
    requiredTotal: 2,
    complete: done === 2,
  };
};
const reply = (status: unknown) => () => jsonResponse({ progress: null, status });

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

function openGuide(shell: ShellData = personalShell) {
  render(
    <MemoryRouter initialEntries={["/onboarding"]}>
      <ShellDataContext.Provider value={shell}>
        <LanguageProvider>
          <OnboardingPage />
        </LanguageProvider>
      </ShellDataContext.Provider>
    </MemoryRouter>,
  );
}

function listen() {
  const progress: unknown[] = [];
  const record = (event: Event) => progress.push((event as CustomEvent).detail);
  window.addEventListener(onboardingProgressEvent, record);
  return { progress, stop: () => window.removeEventListener(onboardingProgressEvent, record) };
}

const entries = () =>
  within(screen.getByRole("list"))
    .getAllByRole("link")
    .map((link) => [link.getAttribute("href"), link.textContent]);

describe("the setup guide", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    asked = 0;
    answers = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string) => {
        if (path !== "/api/onboarding/status") throw new TypeError("Failed to fetch");
        const answer = answers.length > 1 ? answers.shift()! : answers[0];
        asked += 1;
        if (!answer) throw new TypeError("Failed to fetch");
        return answer();
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("offers a retry when the first load fails, then shows the steps and tells the frame", async () => {
    answers = [() => jsonResponse({ error: "down" }, 502), reply(personalStatus(false, false))];
    const { progress, stop } = listen();
    openGuide();
    expect(screen.getByText("正在读取开通进度…")).toBeTruthy();
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("开通进度读取失败，请稍后再试");
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    expect(screen.getByRole("heading", { name: "开通向导" })).toBeTruthy();
    expect(screen.getByText("0/2")).toBeTruthy();
    expect(entries()).toEqual([
      ["/mailboxes", "1连接邮箱接入 Gmail、Microsoft 365 或 IMAP 邮箱下一步"],
      ["/onboarding/labels", "2智能分类连接邮箱后，AI 会根据真实邮件归纳分类去设置"],
    ]);
    expect(screen.getByRole("link", { name: "继续：连接邮箱" }).getAttribute("href")).toBe("/mailboxes");
    const optional = screen.getByRole("region", { name: "需要时再开启" });
    expect(within(optional).getByRole("link").getAttribute("href")).toBe("/integrations?tab=messaging");
    expect(within(optional).getByRole("link").textContent).toContain("配置通知渠道");
    // The first load, then the one refresh on opening.
    expect(asked).toBe(3);
    expect(progress).toContainEqual({ done: 0, total: 2, next: "mailbox" });
    stop();
  });

  it("follows status events and hands its own progress to the frame each time", async () => {
    answers = [reply(personalStatus(false, false))];
    openGuide();
    await flush();
    const { progress, stop } = listen();
    act(() => {
      window.dispatchEvent(
        new CustomEvent(onboardingStatusEvent, { detail: personalStatus(true, false, { synced: 1 }) }),
      );
    });
    expect(screen.getByText("1/2")).toBeTruthy();
    expect(entries()[0]![1]).toBe("连接邮箱已完成");
    expect(entries()[1]![1]).toContain("已同步 1 封邮件，可以让 AI 归纳分类下一步");
    expect(progress).toEqual([{ done: 1, total: 2, next: "labels" }]);
    // A status event that is no status changes nothing.
    act(() => {
      window.dispatchEvent(new CustomEvent(onboardingStatusEvent, { detail: "broken" }));
    });
    expect(screen.getByText("1/2")).toBeTruthy();
    stop();
  });

  it("shows the completion box and the optional card once the required steps are done", async () => {
    answers = [reply(personalStatus(true, true))];
    const { progress, stop } = listen();
    openGuide();
    await flush();
    const box = screen.getByRole("region", { name: "基础能力已全部开启" });
    expect(box.textContent).toContain("新邮件会自动分类，需要你处理的会整理成工作。");
    expect(within(box).getByRole("link", { name: "进入工作台" }).getAttribute("href")).toBe("/dashboard");
    expect(screen.queryByRole("link", { name: /^继续/ })).toBeNull();
    expect(screen.getByRole("region", { name: "需要时再开启" }).textContent).toContain("接入常用 IM 工具");
    expect(progress).toContain(null);
    stop();
  });

  it.each([
    ["a member", memberShell, "你已经认领过工作了。之后新的工作会出现在「我的」里。"],
    ["a manager", managerShell, "新邮件会生成团队工作，没命中规则的进「未指派」，成员认领或由你指派。"],
  ])("tells %s of a team space that the team is set up", async (_, shell, text) => {
    answers = [
      reply({
        steps: [step("claim", "/dashboard", true)],
        facts: { claimed: 1, unassigned: 0 },
        requiredDone: 1,
        requiredTotal: 1,
        complete: true,
      }),
    ];
    openGuide(shell);
    await flush();
    const box = screen.getByRole("region", { name: "团队已经配置好" });
    expect(box.textContent).toContain(text);
    expect(within(box).getByRole("link", { name: "进入团队工作" })).toBeTruthy();
  });

  it("gives a team member the single claim step, in English with its plural", async () => {
    document.cookie = "tessaline-lang=en; Path=/";
    answers = [
      reply({
        steps: [step("claim", "/dashboard", false)],
        facts: { claimed: 0, unassigned: 3 },
        requiredDone: 0,
        requiredTotal: 1,
        complete: false,
      }),
    ];
    openGuide(memberShell);
    await flush();
    expect(entries()).toEqual([
      [
        "/dashboard",
        "1Claim your first task3 tasks in Unassigned waiting to be claimed. Open one and choose ClaimNext",
      ],
    ]);
    expect(screen.queryByRole("region", { name: "Turn on when needed" })).toBeNull();
    expect(screen.getByRole("link", { name: "Continue: Claim your first task" })).toBeTruthy();
  });
});
