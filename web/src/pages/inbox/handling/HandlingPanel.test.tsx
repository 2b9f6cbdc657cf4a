import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonResponse, settle } from "../../../testing/fakeShell";
import type { DetailReply } from "../InboxDetail";
import type { ActionResult, HandlingCardProps } from "../slots";
import { due_time_text } from "../../works/workUtils";
import { HandlingPanel } from "./HandlingPanel";
import type { PanelItem } from "./rules";

let requests: { path: string; method: string; body?: unknown }[];
let routes: Record<string, () => Response>;

const props = (over: Partial<HandlingCardProps> = {}): HandlingCardProps => ({
  item: { id: "m1", handlingState: "open", displayState: "todo", senderAddress: "a@x.com", labels: [] },
  detail: null,
  canAct: true,
  canManageTeam: false,
  personal: false,
  busy: false,
  onAction: vi.fn(async (): Promise<ActionResult> => ({ ok: true })),
  onCancelRun: vi.fn(async (): Promise<ActionResult> => ({ ok: true })),
  onDelete: vi.fn(async () => {}),
  onChanged: vi.fn(),
  ...over,
});

const show = (given: HandlingCardProps) =>
  render(
    <MemoryRouter>
      <HandlingPanel {...given} />
    </MemoryRouter>,
  );

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

describe("handling panel", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {};
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        requests.push({ path, method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
        return (routes[`${method} ${path.split("?")[0]}`] ?? (() => jsonResponse({ error: "no" }, 404)))();
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("renders nothing when the member may not act", () => {
    show(props({ canAct: false }));
    expect(screen.queryByTestId("handling-panel")).toBeNull();
  });

  it("opens a form fresh each time, closes it on a second click, and sends the chosen scope", async () => {
    const conversation: DetailReply = {
      item: { id: "m1" },
      relatedEmails: [
        { id: "a", handlingState: "open" },
        { id: "b", handlingState: "done" },
      ],
    };
    const given = props({
      item: { id: "m1", handlingState: "open", conversation: { id: "c" } },
      detail: conversation,
    });
    show(given);
    fireEvent.click(screen.getByText("标为已完成"));
    fireEvent.change(screen.getByLabelText("处理说明（选填）：怎么办完的，会写进处理记录"), { target: { value: "打过电话" } });
    fireEvent.click(screen.getByLabelText("只这一封"));
    fireEvent.click(screen.getByText("标为已完成"));
    expect(screen.queryByTestId("handling-form")).toBeNull();
    fireEvent.click(screen.getByText("标为已完成"));
    const note = screen.getByLabelText("处理说明（选填）：怎么办完的，会写进处理记录") as HTMLInputElement;
    expect(note.value).toBe("");
    expect((screen.getByLabelText("整组（2 封）") as HTMLInputElement).checked).toBe(true);
    fireEvent.change(note, { target: { value: " 打过电话 " } });
    fireEvent.click(screen.getByLabelText("只这一封"));
    fireEvent.click(screen.getByText("确认已完成"));
    await flush();
    expect(given.onAction).toHaveBeenCalledWith("done", { reason: "打过电话", scope: "email" });
    expect(screen.queryByTestId("handling-form")).toBeNull();
  });

  it("shows the work card linking to its work, and offers the whole work as the scope", () => {
    const work = {
      id: "w 1/2",
      title: "三月货款",
      status: "todo",
      emailCount: 3,
      dueAt: "2026-03-10T15:59:59.000Z",
      suggestClose: true,
      suggestCloseReason: "三封都已回复",
    };
    show(props({ detail: { item: { id: "m1" }, work } as DetailReply }));
    const card = screen.getByTestId("work-card");
    // The work's state in the works page's words and its due time as the works page writes it (in
    // the space's zone, the default one until the space names another), never the stored state or
    // the ISO text.
    expect(card.textContent).toBe(`所属工作 三月货款待处理截止 ${due_time_text(work.dueAt, "zh", "Asia/Shanghai")}三封都已回复`);
    expect(card.textContent).toMatch(/截止 3月10日 23:59/);
    expect(card.textContent).not.toMatch(/todo|T15|\.000Z/);
    expect(screen.getByRole("link", { name: "三月货款" }).getAttribute("href")).toBe("/works?work=w%201%2F2");
    fireEvent.click(screen.getByText("标为已完成"));
    expect((screen.getByLabelText("整件事（3 封）") as HTMLInputElement).checked).toBe(true);
    expect(screen.getByText("工作关闭，这件事的邮件一起变")).toBeTruthy();
    cleanup();
    // Without an id the card names the work but links nowhere.
    show(props({ detail: { item: { id: "m1" }, work: { title: "三月货款", status: "done" } } as DetailReply }));
    expect(screen.getByTestId("work-card").textContent).toContain("三月货款");
    expect(screen.queryByRole("link")).toBeNull();
  });

  it("says a manual close once, and names a closed work's state in the page's language", () => {
    const cases: [string, string, Record<string, unknown>, string, string][] = [
      ["zh", "人工标为已完成", { title: "周报", status: "done" }, "人工标为已完成", "所属工作周报已完成"],
      ["zh", "人工标为已完成（只这一封）", { title: "周报", status: "dismissed" }, "人工标为已完成（只这一封）", "所属工作周报不处理"],
      ["zh", "规则命中", { title: "周报", status: "todo" }, "规则命中 · 人工标为已完成", "所属工作周报待处理"],
      ["en", "Marked done by a member", { title: "Report", status: "done" }, "Marked done by a member", "WorkReportDone"],
      ["en", "Marked done by a member", { title: "Report", status: "dismissed" }, "Marked done by a member", "WorkReportSkipped"],
    ];
    for (const [lang, reason, work, header, card] of cases) {
      document.cookie = `tessaline-lang=${lang}; Path=/`;
      show(
        props({
          item: { id: "m1", handlingState: "done", displayState: "done", stateReason: reason, doneSource: "manual", labels: [] },
          detail: { item: { id: "m1" }, work } as DetailReply,
        }),
      );
      const panel = screen.getByTestId("handling-panel");
      expect(panel.querySelector("span.text-slate-500")?.textContent, reason).toBe(header);
      expect(screen.getByTestId("work-card").textContent?.replace(/\s+/g, ""), reason).toBe(card);
      cleanup();
    }
  });

  it("in the personal space offers the feedback chat after reopening a no-action mail and after a confirmed no action", async () => {
    const opened: unknown[] = [];
    const onOpen = (event: Event) => opened.push((event as CustomEvent).detail);
    window.addEventListener("feedback:open-chat", onOpen);
    const noAction = { id: "m1", subject: "周报", handlingState: "no_action", displayState: "no_action", labels: [] };
    const cases: [string, Partial<HandlingCardProps>, string, string | null, unknown][] = [
      ["reopen a no-action mail", { personal: true, item: noAction }, "需要处理", "以后这类都要处理？", { kind: "handle" }],
      ["reopen in a team", { personal: false, item: noAction }, "需要处理", null, null],
      ["no action", { personal: true }, "无需处理", "以后这类都不用处理？", { kind: "skip" }],
    ];
    for (const [name, over, click, label, intent] of cases) {
      const given = props(over);
      show(given);
      fireEvent.click(screen.getByRole("button", { name: click }));
      // The no-action form asks first; its own button confirms.
      if (click === "无需处理") fireEvent.click(within(screen.getByTestId("handling-form")).getByRole("button", { name: click }));
      await flush();
      const offer = (given.onAction as ReturnType<typeof vi.fn>).mock.calls[0]![2] as { label: string; run: () => void } | undefined;
      expect(offer?.label ?? null, name).toBe(label);
      if (offer) {
        opened.length = 0;
        offer.run();
        expect(opened, name).toEqual([{ emailId: "m1", subject: given.item.subject ?? "", intent }]);
      }
      cleanup();
    }
    window.removeEventListener("feedback:open-chat", onOpen);
  });

  it("sends one request for a double click", async () => {
    let finish: (result: ActionResult) => void = () => {};
    const given = props({
      item: { id: "m1", handlingState: "triaging", ai: { actionType: "noise" }, importance: "low" },
      onAction: vi.fn(() => new Promise<ActionResult>((resolve) => (finish = resolve))),
    });
    show(given);
    fireEvent.click(screen.getByText("确认无需处理"));
    fireEvent.click(screen.getByText("确认无需处理"));
    expect(given.onAction).toHaveBeenCalledTimes(1);
    await act(async () => finish({ ok: false, error: "这封邮件刚被别人改过" }));
    expect(screen.getByRole("alert").textContent).toBe("这封邮件刚被别人改过");
    // Still usable after the refusal.
    fireEvent.click(screen.getByText("确认无需处理"));
    expect(given.onAction).toHaveBeenCalledTimes(2);
  });

  it("warns about unfinished stages before closing a run, then closes anyway", async () => {
    const given = props({
      item: {
        id: "m1",
        handlingState: "open",
        workflow: { stages: [{ state: "done", label: "收单" }, { state: "open", label: "付款" }, { state: "open", label: "归档" }] },
      } as PanelItem as HandlingCardProps["item"],
      detail: { item: { id: "m1" }, run: { id: "a1", status: "in_progress", alert_no: "A-7" }, permissions: { canManageTeam: true } },
      canManageTeam: true,
    });
    show(given);
    fireEvent.click(screen.getByText("关闭工作流 A-7（已完成 / 不办了）"));
    const confirm = screen.getByText("确认已完成") as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.change(screen.getByLabelText("处理说明（必填）：怎么办完的，或为什么不用办"), { target: { value: "已付款" } });
    fireEvent.click(screen.getByText("确认已完成"));
    expect(screen.getByRole("alert").textContent).toBe(
      "还有 2 个节点没完成：付款、归档。关闭后这些节点记为跳过，并写进处理说明。",
    );
    expect(given.onAction).not.toHaveBeenCalled();
    fireEvent.click(screen.getByText("仍然关闭"));
    await flush();
    expect(given.onAction).toHaveBeenCalledWith("done", { reason: "已付款" });
  });

  it("closes the menu with Escape and gives the focus back to its button", () => {
    show(props({ canManageTeam: true }));
    const more = screen.getByText("更多处理").closest("button")!;
    fireEvent.click(more);
    fireEvent.keyDown(screen.getByRole("menu"), { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(more);
  });

  it("shows the sender rule's refusal and changes nothing", async () => {
    routes["GET /api/emails/batch-state"] = () => jsonResponse({ count: 0, skipped: 0, total: 0, senderAddress: "a@x.com" });
    routes["GET /api/alerts/auto-rules"] = () => jsonResponse({ error: "桌面版暂不支持这个功能" }, 501);
    routes["POST /api/alerts/auto-rules"] = () => jsonResponse({ error: "桌面版暂不支持这个功能" }, 501);
    const given = props({ canManageTeam: true });
    show(given);
    fireEvent.click(screen.getByText("更多处理"));
    fireEvent.click(screen.getByText("以后这个发件人的邮件都自动无需处理"));
    expect(screen.getByText("正在数待判定里这个发件人的邮件…")).toBeTruthy();
    await flush();
    expect(requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      "GET /api/emails/batch-state?senderAddress=a%40x.com",
      "GET /api/alerts/auto-rules",
    ]);
    expect(screen.getByText("这封：一起标为无需处理")).toBeTruthy();
    fireEvent.click(screen.getByText("建规则"));
    await flush();
    expect(requests.at(-1)).toMatchObject({ method: "POST", path: "/api/alerts/auto-rules", body: { emailId: "m1" } });
    expect(screen.getByRole("alert").textContent).toBe("桌面版暂不支持这个功能");
    // Nothing else was sent: no state change, no confirm rounds.
    expect(requests).toHaveLength(3);
    expect(given.onChanged).not.toHaveBeenCalled();
  });
});
