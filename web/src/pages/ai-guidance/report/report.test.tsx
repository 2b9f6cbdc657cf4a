import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../../testing/fakeShell";
import type { DetailReply } from "../../inbox/InboxDetail";
import { FinanceCard } from "./FinanceCard";
import { type ReportDraft, reportBody, reportProblem } from "./reportChecks";
import { type ReportTarget, WrongJudgementDialog } from "./WrongJudgementDialog";

const unsupported = "桌面版暂不支持这个功能";
let requests: { path: string; method: string; body?: unknown }[];
let answer: (path: string, method: string) => Response | Promise<Response>;

async function flush() {
  for (let round = 0; round < 3; round++) {
    await act(async () => {
      await new Promise((done) => setTimeout(done, 0));
      await settle(20);
    });
  }
}

const draft = (patch: Partial<ReportDraft>): ReportDraft => ({
  kind: null, actionType: "", importance: "", labels: [], amount: "", currency: "", note: "", ...patch,
});
const ai = { actionType: "fyi", importance: "medium", labels: ["bills"] };

const target = (patch: Partial<ReportTarget> = {}): ReportTarget => ({
  emailId: "m 1",
  kind: null,
  ai,
  finance: false,
  labels: ["a", "b", "c", "d", "e", "f", "bills"].map((key) => ({ key, name: `L-${key}` })),
  ...patch,
});

describe("the wrong-judgement report", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    answer = () => jsonResponse({ error: unsupported }, 501);
    vi.stubGlobal("fetch", async (path: string, init: RequestInit = {}) => {
      const method = init.method ?? "GET";
      requests.push({ path, method, body: typeof init.body === "string" ? JSON.parse(init.body) : undefined });
      return answer(path, method);
    });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("checks the report in the order of its kinds", () => {
    const rows: [Partial<ReportDraft>, string | null][] = [
      [{}, "请先选哪里判错了"],
      [{ kind: "action_type" }, "请选正确的“要不要处理”"],
      [{ kind: "action_type", actionType: "fyi" }, "和 AI 判的一样，请选正确的那一项"],
      [{ kind: "importance" }, "请选正确的重要性"],
      [{ kind: "importance", importance: "medium" }, "和 AI 判的一样，请选正确的那一项"],
      [{ kind: "labels" }, "请至少选一个正确的分类"],
      [{ kind: "labels", labels: ["bills"] }, "和 AI 判的分类一样，请改成正确的分类"],
      [{ kind: "finance_amount", amount: " " }, "请填写正确的金额"],
      [{ kind: "other", note: "  " }, "请在备注里写一下哪里判错了"],
      [{ kind: "action_type", actionType: "reply_required" }, null],
      [{ kind: "other", note: "x" }, null],
    ];
    for (const [patch, problem] of rows) expect(reportProblem(draft(patch), ai, "zh")).toBe(problem);
    expect(reportBody("m", draft({ kind: "finance_amount", amount: " 12.00 ", currency: "USD", note: " n " }))).toEqual({
      emailId: "m", kind: "finance_amount", expected: { amount: "12.00", currency: "USD" }, note: "n",
    });
    expect(reportBody("m", draft({ kind: "other", note: "x" }))).toEqual({ emailId: "m", kind: "other", expected: {}, note: "x" });
  });

  it("offers the finance kind only with finance, stays usable after the listing fails, and keeps what was typed", async () => {
    const onClose = vi.fn();
    render(
      <LanguageProvider>
        <WrongJudgementDialog target={target()} onClose={onClose} />
      </LanguageProvider>,
    );
    expect(screen.queryByLabelText(/金额读错了/)).toBeNull();
    await flush();
    expect(requests[0]).toMatchObject({ method: "GET", path: "/api/ai-guidance/suggestions?status=all&emailId=m%201" });
    fireEvent.click(screen.getByLabelText(/分类判错了/));
    for (const key of ["a", "b", "c", "d", "e"]) fireEvent.click(screen.getByRole("button", { name: `L-${key}` }));
    expect((screen.getByRole("button", { name: "L-f" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("点选正确的分类，最多 5 个（已选 5 个）")).toBeTruthy();
    const note = screen.getByPlaceholderText(/为什么这样判才对/) as HTMLTextAreaElement;
    fireEvent.change(note, { target: { value: "x".repeat(600) } });
    expect(note.value).toHaveLength(500);
    fireEvent.click(screen.getByRole("button", { name: "提交给管理员" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(unsupported);
    expect(note.value).toHaveLength(500);
    expect(onClose).not.toHaveBeenCalled();
    expect(requests.at(-1)).toMatchObject({ method: "POST", path: "/api/ai-guidance/suggestions" });
  });

  it("closes on Escape and the backdrop, but not while sending, and is held from the top", async () => {
    let release: (r: Response) => void = () => {};
    const onClose = vi.fn();
    render(
      <LanguageProvider>
        <WrongJudgementDialog target={target({ kind: "other", finance: true })} onClose={onClose} />
      </LanguageProvider>,
    );
    await flush();
    expect(screen.getByLabelText(/金额读错了/)).toBeTruthy();
    // Choosing a kind adds controls under it: a centred dialog would move the kinds away.
    const backdrop = screen.getByRole("dialog").parentElement!;
    expect(backdrop.classList).toContain("items-start");
    expect(backdrop.classList).not.toContain("items-center");
    answer = () => new Promise<Response>((done) => (release = done));
    fireEvent.change(screen.getByPlaceholderText(/为什么这样判才对/), { target: { value: "写错了" } });
    fireEvent.click(screen.getByRole("button", { name: "提交给管理员" }));
    await flush();
    expect(screen.getByRole("button", { name: "提交中…" })).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(backdrop);
    expect(onClose).not.toHaveBeenCalled();
    release(jsonResponse({ error: "只有团队管理者可以执行这个操作" }, 403));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("只有团队管理者可以执行这个操作");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(backdrop);
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it("shows the finance card only with entries, and its link opens the report on the amount", async () => {
    const item = { id: "m1", subject: "账单", labels: [], handlingState: "open", isRead: true } as never;
    const detail = (finance: unknown[]) => ({ item, finance }) as unknown as DetailReply;
    const { rerender } = render(
      <LanguageProvider>
        <FinanceCard item={item} detail={detail([])} onChanged={() => {}} />
      </LanguageProvider>,
    );
    expect(screen.queryByText("金额读错了？")).toBeNull();
    rerender(
      <LanguageProvider>
        <FinanceCard item={item} detail={detail([{ amount: 120, currency: "CNY", title: "电费" }])} onChanged={() => {}} />
      </LanguageProvider>,
    );
    expect(screen.getByText("120 CNY 电费")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "金额读错了？" }));
    await flush();
    expect((screen.getByLabelText(/金额读错了/) as HTMLInputElement).checked).toBe(true);
    expect(screen.getByPlaceholderText("例如 12,800.00")).toBeTruthy();
  });
});
