import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDataContext } from "../../frame/shellData";
import { jsonResponse } from "../../testing/fakeShell";
import { defaultLevels } from "../mail-workflow/alertLevels";
import { type TeamWorkContext, useTeamWorkContext } from "./teamContext";
import { forget_space_time_zones } from "./spaceZone";
import { WorkDetail } from "./WorkDetail";
import { work } from "./worksTesting";
import type { WorkDetailReply, WorkItem } from "./workTypes";

const idA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
const idB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
const mailId = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// A fake local API: each request is recorded; an answer is a function of method and path, and a
// held answer waits until released.
type Sent = { method: string; path: string; body: unknown };
let sent: Sent[];
let answer: (request: Sent) => Response | Promise<Response>;
const ownFetch = globalThis.fetch;

let spaceZone: string;

beforeEach(() => {
  sent = [];
  spaceZone = "Asia/Shanghai";
  forget_space_time_zones();
  document.cookie = "tessaline-lang=zh; Path=/";
  globalThis.fetch = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
    const request = { method: init?.method ?? "GET", path: String(input), body: init?.body ? JSON.parse(String(init.body)) : null };
    // The space's time zone, which every due time is read in, is asked of the reminder settings.
    if (request.path === "/api/me/work-notify") return new Response(JSON.stringify({ timeZone: spaceZone }), { status: 200 });
    sent.push(request);
    return answer(request);
  }) as typeof fetch;
});

afterEach(() => {
  cleanup();
  globalThis.fetch = ownFetch;
  document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
});

function detailOf(over: Omit<Partial<WorkDetailReply>, "work"> & { work?: Partial<WorkItem> } = {}): WorkDetailReply {
  return {
    emails: [],
    attachments: [],
    events: [],
    ...over,
    work: work({ id: idA, ...over.work }),
  };
}

const shell = { user: { name: "Ann" }, canManageTeam: false };

function mount(node: ReactNode) {
  return render(
    <MemoryRouter>
      <ShellDataContext.Provider value={shell}>{node}</ShellDataContext.Provider>
    </MemoryRouter>,
  );
}

const team = (over: Partial<TeamWorkContext> = {}): TeamWorkContext => ({
  levels: defaultLevels,
  members: [
    { id: "me-1", name: "Ann", me: true },
    { id: "bo-2", name: "Bo", me: false },
  ],
  meId: "me-1",
  canManage: false,
  ...over,
});

describe("the work detail", () => {
  // A due time is the end of its day in the space's zone: the detail reads it in that zone, the
  // one the reminder settings name, not in the computer's.
  it.each([
    ["Asia/Shanghai", /^截止 1月8日 23:59(（中国时间）)?$/],
    ["Pacific/Kiritimati", /^截止 1月9日 05:59（基里地马地岛时间）$/],
  ])("shows the due time in the space's zone %s", async (zone, line) => {
    spaceZone = zone;
    answer = () => jsonResponse(detailOf({ work: { title: "账单", dueAt: "2027-01-08T15:59:59.000Z" } }));
    mount(<WorkDetail workId={idA} team={null} onClose={() => {}} />);
    await waitFor(() => expect(screen.getByText(/^截止 /).textContent).toMatch(line));
  });

  it("shows fields, mails, attachments and the timeline as text, with encoded links", async () => {
    answer = () =>
      jsonResponse(
        detailOf({
          work: {
            title: "<b>付款</b>",
            facts: [
              { field: "amountDue", label: "应还金额", value: "¥100" },
              { field: "bank", label: "银行", value: "招行" },
            ],
            fieldChanges: [{ field: "amountDue" }],
          },
          emails: [{ id: mailId, subject: "<img src=x onerror=alert(1)>", senderName: null, senderAddress: "a@b.test", receivedAt: null }],
          attachments: [
            { id: "att/1", filename: "bill.pdf", size: 1536, emailId: mailId, subject: "账单", receivedAt: null, passwordRequired: false },
            { id: "att-2", filename: "locked.pdf", size: 10, emailId: mailId, subject: null, receivedAt: null, passwordRequired: true },
          ],
          events: [
            { id: "e1", kind: "reminded", detail: { daysBefore: -2 }, createdAt: null },
            { id: "e2", kind: "fields_changed", detail: { changes: [{ field: "amountDue" }, { field: "period" }] }, createdAt: null },
            { id: "e3", kind: "moved", detail: {}, createdAt: null },
            { id: "e4", kind: "closed", detail: { note: "已转账" }, createdAt: null },
            { id: "e5", kind: "assigned", detail: {}, createdAt: null },
          ],
        }),
      );
    const { container } = mount(<WorkDetail workId={idA} team={null} onClose={() => {}} />);
    await screen.findByText("<img src=x onerror=alert(1)>");
    expect(container.querySelector("img")).toBeNull();
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("<b>付款</b>");
    expect(sent[0]).toMatchObject({ method: "GET", path: `/api/works/${idA}` });

    const amount = container.querySelector('[data-field="amountDue"]')!;
    expect(amount.textContent).toBe("应还金额¥100已更新");
    expect(container.querySelector('[data-field="bank"]')!.textContent).toBe("银行招行");
    expect(container.querySelector(`[data-mail="${mailId}"]`)!.getAttribute("href")).toBe(`/inbox?focus=${mailId}`);
    const links = [...container.querySelectorAll("[data-attachment] a")].map((a) => [a.getAttribute("href"), a.getAttribute("title")]);
    expect(links).toEqual([
      [`/api/emails/${mailId}/attachments/att%2F1`, null],
      [`/inbox?focus=${mailId}`, "到邮件里输入密码"],
    ]);
    expect(container.querySelector('[data-attachment="att/1"]')!.textContent).toContain("1.5 KB · 账单");
    expect([...container.querySelectorAll("[data-event]")].map((e) => e.firstChild!.textContent)).toEqual([
      "提醒：已逾期 2 天",
      "信息有变化：应还金额, period",
      "邮件已转成单独一项工作",
      "关闭",
      "其他变化",
    ]);
    expect(screen.getByText("已转账")).toBeTruthy();
  });

  it("closes a work with its note, then shows the close note and reopens it without one", async () => {
    let status = "todo";
    answer = ({ method, body }) => {
      if (method === "PATCH") {
        status = (body as { action: string }).action === "reopen" ? "todo" : "done";
        return jsonResponse({ work: {} });
      }
      return jsonResponse(
        detailOf({
          work: status === "done"
            ? { status: "done", closedAt: "2026-12-16T01:30:00.000Z", closeNote: "已转账" }
            : { status: "todo", doneLabel: "已还款" },
        }),
      );
    };
    mount(<WorkDetail workId={idA} team={null} onClose={() => {}} />);
    fireEvent.change(await screen.findByLabelText("备注（选填）"), { target: { value: "  已转账 " } });
    fireEvent.click(screen.getByRole("button", { name: "已还款" }));
    await screen.findByText("备注：已转账");
    expect(sent.find((r) => r.method === "PATCH")).toEqual({ method: "PATCH", path: `/api/works/${idA}`, body: { action: "done", note: "已转账" } });
    fireEvent.click(screen.getByRole("button", { name: "重新打开" }));
    await screen.findByRole("button", { name: "不处理" });
    expect(sent.filter((r) => r.method === "PATCH").at(-1)!.body).toEqual({ action: "reopen" });
  });

  it("confirms a suggested close and shows a refusal under the buttons", async () => {
    answer = ({ method }) =>
      method === "PATCH"
        ? jsonResponse({ error: "这项工作刚刚被改过，请刷新后再试" }, 409)
        : jsonResponse(detailOf({ work: { suggestClose: true, suggestCloseReason: "航班已取消" } }));
    mount(<WorkDetail workId={idA} team={null} onClose={() => {}} />);
    expect((await screen.findByText(/可能已经办完：/)).textContent).toBe("可能已经办完：航班已取消");
    fireEvent.click(screen.getByRole("button", { name: "确认完成" }));
    expect((await screen.findByRole("alert")).textContent).toBe("这项工作刚刚被改过，请刷新后再试");
    expect(sent.at(-1)!.body).toEqual({ action: "confirm_close" });
  });

  it("drops the reply of a work that is no longer open", async () => {
    const held: Record<string, (response: Response) => void> = {};
    answer = ({ path }) => new Promise<Response>((resolve) => (held[path] = resolve));
    const view = mount(<WorkDetail workId={idA} team={null} onClose={() => {}} />);
    await waitFor(() => expect(held[`/api/works/${idA}`]).toBeDefined());
    view.rerender(
      <MemoryRouter>
        <ShellDataContext.Provider value={shell}>
          <WorkDetail workId={idB} team={null} onClose={() => {}} />
        </ShellDataContext.Provider>
      </MemoryRouter>,
    );
    await waitFor(() => expect(held[`/api/works/${idB}`]).toBeDefined());
    await act(async () => held[`/api/works/${idB}`](jsonResponse(detailOf({ work: { id: idB, title: "乙" } }))));
    await act(async () => held[`/api/works/${idA}`](jsonResponse(detailOf({ work: { title: "甲" } }))));
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("乙");
  });

  it("loads again when the page cache refreshed this work, and shows a failure with retry", async () => {
    let title = "旧标题";
    let fail: "refused" | "no reply" | null = "no reply";
    answer = () => {
      if (fail === "no reply") throw new TypeError("Failed to fetch");
      if (fail === "refused") return jsonResponse({ error: "连不上 corvane 服务，请检查网络后重试" }, 502);
      return jsonResponse(detailOf({ work: { title } }));
    };
    mount(<WorkDetail workId={idA} team={null} onClose={() => {}} />);
    expect((await screen.findByRole("alert")).textContent).toContain("读取工作详情失败，请稍后重试。");
    fail = "refused";
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await screen.findByText("连不上 corvane 服务，请检查网络后重试");
    fail = null;
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await screen.findByRole("heading", { name: "旧标题" });
    title = "新标题";
    act(() => {
      window.dispatchEvent(new CustomEvent("corvane:api-refreshed", { detail: { path: `/api/works/${idB}` } }));
    });
    act(() => {
      window.dispatchEvent(new CustomEvent("corvane:api-refreshed", { detail: { path: `/api/works/${idA}` } }));
    });
    await screen.findByRole("heading", { name: "新标题" });
    expect(sent).toHaveLength(4);
  });
});

describe("the work detail in a team space", () => {
  it.each([
    ["an unowned work: claim, no done or dismiss", { ownerId: null }, team(), ["认领"], "未指派"],
    ["someone else's work for a member: nothing", { ownerId: "bo-2", ownerName: "Bo" }, team(), [], "负责人：Bo"],
    ["the user's own work: done and dismiss", { ownerId: "me-1", ownerName: "Ann" }, team(), ["完成", "不处理"], "负责人：我"],
    [
      "someone else's work for a manager: reassign, done and dismiss",
      { ownerId: "bo-2", ownerName: null },
      team({ canManage: true }),
      ["改派", "完成", "不处理"],
      "负责人：—",
    ],
    ["an unowned work before the member id is known: nothing", { ownerId: null }, team({ meId: null }), [], "未指派"],
  ])("%s", async (_name, over, context, buttons, ownerChip) => {
    answer = () => jsonResponse(detailOf({ work: over }));
    mount(<WorkDetail workId={idA} team={context} onClose={() => {}} />);
    await screen.findByText(ownerChip);
    const shown = screen
      .getAllByRole("button")
      .map((b) => b.textContent)
      .filter((text) => text !== "");
    expect(shown).toEqual(buttons);
  });

  it("keeps an open member menu and a note being written while a newer version loads", async () => {
    let title = "旧标题";
    answer = () => jsonResponse(detailOf({ work: { ownerId: "me-1", ownerName: "Ann", title } }));
    const detail = (version: number) => (
      <MemoryRouter>
        <ShellDataContext.Provider value={shell}>
          <WorkDetail workId={idA} version={version} team={team({ canManage: true })} onClose={() => {}} />
        </ShellDataContext.Provider>
      </MemoryRouter>
    );
    const view = render(detail(0));
    fireEvent.change(await screen.findByLabelText("备注（选填）"), { target: { value: "写了一半" } });
    fireEvent.click(screen.getByRole("button", { name: "改派" }));
    title = "新标题";
    view.rerender(detail(1));
    expect(screen.getByRole("heading", { name: "旧标题" })).toBeTruthy();
    await screen.findByRole("heading", { name: "新标题" });
    expect(screen.getByRole("menu", { name: "选择负责人" })).toBeTruthy();
    expect((screen.getByLabelText("备注（选填）") as HTMLTextAreaElement).value).toBe("写了一半");
  });

  it("claims a work and assigns one from the member menu", async () => {
    const changed = vi.fn();
    window.addEventListener("corvane:works-changed", changed);
    const toasts: string[] = [];
    const toast = (event: Event) => toasts.push((event as CustomEvent<{ text: string }>).detail.text);
    window.addEventListener("corvane:toast", toast);
    answer = ({ method }) => (method === "POST" ? jsonResponse({ work: {} }) : jsonResponse(detailOf({ work: { ownerId: null, level: "P1" } })));
    mount(<WorkDetail workId={idA} team={team({ canManage: true })} onClose={() => {}} />);
    expect((await screen.findByText("P1 · 当天")).getAttribute("data-level")).toBe("P1");
    fireEvent.click(screen.getByRole("button", { name: "认领" }));
    await waitFor(() => expect(toasts).toEqual(["已认领，这项工作现在归你"]));
    fireEvent.click(await screen.findByRole("button", { name: "指派" }));
    const menu = screen.getByRole("menu", { name: "选择负责人" });
    expect(within(menu).getAllByRole("menuitem").map((item) => item.textContent)).toEqual(["Ann · 我", "Bo"]);
    fireEvent.click(within(menu).getByRole("menuitem", { name: "Bo" }));
    await waitFor(() => expect(toasts).toEqual(["已认领，这项工作现在归你", "已指派"]));
    expect(sent.filter((r) => r.method === "POST")).toEqual([
      { method: "POST", path: `/api/works/${idA}/owner`, body: { ownerId: "me-1" } },
      { method: "POST", path: `/api/works/${idA}/owner`, body: { ownerId: "bo-2" } },
    ]);
    expect(changed).toHaveBeenCalledTimes(2);
    window.removeEventListener("corvane:works-changed", changed);
    window.removeEventListener("corvane:toast", toast);
  });
});

describe("the team context", () => {
  function Probe({ teamMode }: { teamMode: boolean }) {
    const context = useTeamWorkContext(teamMode);
    return <pre data-testid="context">{JSON.stringify(context)}</pre>;
  }
  const read = () => JSON.parse(screen.getByTestId("context").textContent!);

  it("cuts level names to 8 characters, takes defaults for bad ones, and flags the user", async () => {
    answer = ({ path }) =>
      path === "/api/alert-levels"
        ? jsonResponse({ labels: { P0: { name: "一二三四五六七八九十十一", color: "violet" }, P1: { name: "", color: "pink" } } })
        : jsonResponse({ members: [{ id: "bo-2", name: "Bo", me: false }, { id: "me-1", name: "Ann", me: true }, { name: "x" }] });
    mount(<Probe teamMode />);
    await waitFor(() => expect(read()?.meId).toBe("me-1"));
    const context = read();
    expect(context.levels.P0).toEqual({ name: "一二三四五六七八", color: "violet" });
    expect(context.levels.P1).toEqual(defaultLevels.P1);
    expect(context.members).toHaveLength(2);
    expect(context.canManage).toBe(false);
  });

  it("keeps the defaults when the reads fail, and asks nothing in a personal space", async () => {
    answer = () => jsonResponse({ error: "没有权限" }, 403);
    const view = mount(<Probe teamMode />);
    await waitFor(() => expect(sent).toHaveLength(2));
    expect(read()).toEqual({ levels: defaultLevels, members: [], meId: null, canManage: false });
    view.unmount();
    sent = [];
    mount(<Probe teamMode={false} />);
    expect(read()).toBeNull();
    expect(sent).toEqual([]);
  });
});
