import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { type ShellData, ShellDataContext } from "../../frame/shellData";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { flushTimers, jsonResponse, settle } from "../../testing/fakeShell";
import { RemindersPage, replanPollMs } from "./RemindersPage";

interface Sent {
  path: string;
  method: string;
  body: unknown;
  answer: (response: Response) => void;
}

// Every request waits until the test answers it, so what the page shows meanwhile can be seen.
let sent: Sent[];

const record = (change: Record<string, unknown> = {}) => ({
  scope: "team",
  inApp: true,
  notifyVia: "auto",
  remindHour: 20,
  timeZone: "Asia/Shanghai",
  email: "ann@corp.example",
  platformMail: true,
  orvia: { configured: false, bound: false },
  feishu: { configured: true, enabled: true, bound: true },
  dingtalk: { configured: true, enabled: false, bound: true },
  wecom: { configured: false, enabled: false, bound: false },
  ...change,
});

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

async function answer(index: number, response: Response) {
  sent[index]!.answer(response);
  await flush();
}

async function openPage(shell: ShellData = { user: {}, spaceKind: "team", canManageTeam: true }) {
  render(
    <MemoryRouter initialEntries={["/reminders"]}>
      <LanguageProvider>
        <ShellDataContext.Provider value={shell}>
          <RemindersPage />
        </ShellDataContext.Provider>
      </LanguageProvider>
    </MemoryRouter>,
  );
  await flush();
}

const hour = () => screen.getByRole("combobox", { name: "提醒时刻" }) as HTMLSelectElement;
const inApp = () => screen.getByRole("switch", { name: "站内通知" });
const patches = () => sent.filter((request) => request.method === "PATCH");

describe("reminders page", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    sent = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(
        (path: string, init?: RequestInit) =>
          new Promise<Response>((resolve) => {
            const body = init?.body ? JSON.parse(String(init.body)) : undefined;
            sent.push({ path, method: init?.method ?? "GET", body, answer: resolve });
          }),
      ),
    );
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it("opens on the space's tab and loads the other scope afresh when the tab changes", async () => {
    await openPage();
    expect(sent.map((r) => r.path)).toEqual(["/api/me/work-notify?scope=team&fresh=1"]);
    expect(screen.getByRole("tab", { name: "团队" }).getAttribute("aria-selected")).toBe("true");
    expect(
      screen.getByText("别人把团队里的工作指派给你时，按这里的方式通知你。和“个人”各存一份，互不影响。"),
    ).toBeTruthy();
    await answer(0, jsonResponse(record()));
    expect(hour().value).toBe("20");
    expect(screen.getByText("按个人空间时区（Asia/Shanghai）每天整点发送")).toBeTruthy();
    expect(screen.getByText("到期时在铃铛里提醒")).toBeTruthy();
    expect(screen.getByText("优先发到飞书")).toBeTruthy();
    expect((screen.getByRole("radio", { name: "钉钉" }) as HTMLInputElement).disabled).toBe(true);
    expect(screen.getByRole("link", { name: "管理外部集成" }).getAttribute("href")).toBe("/integrations?tab=messaging");

    fireEvent.click(screen.getByRole("tab", { name: "个人" }));
    await flush();
    expect(sent[1]!.path).toBe("/api/me/work-notify?scope=personal&fresh=1");
    // The team's record is gone at once: the defaults, inert, until the personal one arrives.
    expect(hour().value).toBe("9");
    expect(hour().disabled).toBe(true);
    expect(screen.getByText("按个人空间时区（UTC）每天整点发送")).toBeTruthy();
    await answer(1, jsonResponse(record({ scope: "personal", remindHour: 7, inApp: false })));
    expect(hour().value).toBe("7");
    expect(screen.getByText("不写站内通知")).toBeTruthy();
    expect(screen.getByText("个人空间里的工作到期时，按这里的方式提醒你。")).toBeTruthy();
  });

  it("shows a change at once, takes the answer's record and puts the old one back when a save fails", async () => {
    await openPage({ user: {}, spaceKind: "personal" });
    await answer(0, jsonResponse(record({ scope: "personal" })));
    expect(screen.queryByRole("link", { name: "管理外部集成" })).toBeNull();

    fireEvent.change(hour(), { target: { value: "8" } });
    await flush();
    expect(hour().value).toBe("8");
    expect(patches().map((r) => [r.path, r.body])).toEqual([["/api/me/work-notify?scope=personal", { remindHour: 8 }]]);
    await answer(1, jsonResponse({ error: "提醒时刻无效" }, 400));
    expect(hour().value).toBe("20");
    expect(screen.getByRole("alert").textContent).toBe("提醒时刻无效");

    fireEvent.click(inApp());
    await flush();
    expect(inApp().getAttribute("aria-checked")).toBe("false");
    expect(screen.queryByRole("alert")).toBeNull();
    expect(patches()[1]!.body).toEqual({ inApp: false });
    await answer(2, new Response("oops", { status: 502 }));
    expect(inApp().getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("alert").textContent).toBe("保存失败，请稍后重试");

    fireEvent.click(screen.getByRole("radio", { name: "邮件" }));
    await flush();
    expect(patches()[2]!.body).toEqual({ notifyVia: "email" });
    // The answer is the record as stored, which may differ from what was shown.
    await answer(3, jsonResponse(record({ scope: "personal", notifyVia: "email", remindHour: 6 })));
    expect((screen.getByRole("radio", { name: "邮件" }) as HTMLInputElement).checked).toBe(true);
    expect(hour().value).toBe("6");
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("sends nothing while a save runs or while the form is inert after a failed load", async () => {
    await openPage();
    await answer(0, jsonResponse({ error: "连不上 corvane 服务，请检查网络后重试" }, 502));
    expect(screen.getByRole("alert").textContent).toContain("连不上 corvane 服务，请检查网络后重试");
    expect(hour().value).toBe("9");
    fireEvent.change(hour(), { target: { value: "8" } });
    fireEvent.click(inApp());
    fireEvent.click(screen.getByRole("radio", { name: "自动选择" }));
    await flush();
    expect(patches()).toEqual([]);

    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    await answer(1, new Response("", { status: 500 }));
    expect(screen.getByRole("alert").textContent).toContain("读取提醒设置失败");
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    await answer(2, jsonResponse(record()));
    expect(screen.queryByRole("alert")).toBeNull();

    fireEvent.change(hour(), { target: { value: "8" } });
    await flush();
    fireEvent.change(hour(), { target: { value: "10" } });
    fireEvent.click(inApp());
    fireEvent.click(screen.getByRole("radio", { name: "飞书" }));
    // A channel that may not be chosen is never sent either.
    fireEvent.click(screen.getByRole("radio", { name: "钉钉" }));
    await flush();
    expect(patches().map((r) => r.body)).toEqual([{ remindHour: 8 }]);
    await answer(3, jsonResponse(record({ remindHour: 8 })));
    fireEvent.click(screen.getByRole("radio", { name: "钉钉" }));
    await flush();
    expect(patches()).toHaveLength(1);
  });

  it("reloads the current scope quietly when the notify group changed, but not over a running save", async () => {
    await openPage();
    await answer(0, jsonResponse(record()));
    window.dispatchEvent(new Event("corvane:notify-changed"));
    await flush();
    expect(sent[1]!.path).toBe("/api/me/work-notify?scope=team&fresh=1");
    await answer(1, jsonResponse(record({ remindHour: 21 })));
    expect(hour().value).toBe("21");

    fireEvent.change(hour(), { target: { value: "8" } });
    await flush();
    window.dispatchEvent(new Event("corvane:notify-changed"));
    await flush();
    await answer(3, jsonResponse(record({ remindHour: 21 })));
    expect(hour().value).toBe("8");
    // A quiet reload that fails changes nothing.
    await answer(2, jsonResponse(record({ remindHour: 8 })));
    window.dispatchEvent(new Event("corvane:notify-changed"));
    await flush();
    await answer(4, new Response("", { status: 500 }));
    expect(hour().value).toBe("8");
    expect(screen.queryByRole("alert")).toBeNull();
  });
  it("says while the reminders are re-planned behind a save and, once asked again, when it finished", async () => {
    vi.useFakeTimers();
    await openPage();
    await answer(0, jsonResponse(record()));
    expect(screen.queryByRole("status")).toBeNull();
    fireEvent.change(hour(), { target: { value: "8" } });
    await flush();
    const running = { running: true, finishedAt: null };
    await answer(1, jsonResponse(record({ remindHour: 8, replan: running })));
    expect(screen.getByRole("status").textContent).toBe("正在按新时刻重排到期提醒…");

    await flushTimers(replanPollMs);
    expect(sent.map((r) => r.path).slice(2)).toEqual(["/api/me/work-notify?scope=team&fresh=1"]);
    await answer(2, jsonResponse(record({ remindHour: 8, replan: running })));
    expect(screen.getByRole("status").textContent).toBe("正在按新时刻重排到期提醒…");
    await flushTimers(replanPollMs);
    expect(sent).toHaveLength(4);
    await answer(3, jsonResponse(record({ remindHour: 8, replan: { running: false, finishedAt: "2026-03-01T08:00:00.000Z" } })));
    expect(screen.getByRole("status").textContent).toMatch(/^到期提醒已按新时刻重排（.+ 完成）$/);
    // Finished: nothing more is asked.
    await flushTimers(replanPollMs * 3);
    expect(sent).toHaveLength(4);
  });
});
