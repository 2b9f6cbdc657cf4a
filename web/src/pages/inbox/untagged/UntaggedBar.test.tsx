import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushTimers, settle } from "../../../testing/fakeShell";
import type { JsonReply } from "../../labels/requestJson";
import { ok, page } from "./untaggedTesting";
import { untaggedBarEn, untaggedBarZh } from "./texts";
import { UntaggedBar } from "./UntaggedBar";

// Requests wait until the test answers them, in order.
function heldRequests() {
  const sent: { path: string; body: Record<string, unknown>; answer: (a: JsonReply) => void }[] = [];
  const request = (path: string, _method?: string, body?: unknown) =>
    new Promise<JsonReply>((resolve) => {
      sent.push({ path, body: body as Record<string, unknown>, answer: resolve });
    });
  return { request, sent };
}

const flush = (ms = 0) => flushTimers(ms, { rounds: 20 });

async function answer(held: ReturnType<typeof heldRequests>, index: number, reply: JsonReply) {
  await act(async () => {
    held.sent[index]!.answer(reply);
    await settle(20);
  });
}

const bar = () => screen.queryByTestId("untagged-bar");
const line = () => bar()!.querySelector("p")!.textContent;
const buttons = () => screen.queryAllByRole("button");

function setLanguage(language: "zh" | "en") {
  document.cookie = `tessaline-lang=${language}; Path=/`;
}

describe("the untagged bar", () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "Date"] });
    setLanguage("zh");
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it("shows nothing while idle with nothing to offer", () => {
    const held = heldRequests();
    render(<UntaggedBar total={0} inbox="label=__none__" onDone={() => {}} request={held.request} />);
    expect(bar()).toBeNull();
  });

  it("offers, runs, waits for the analysed mail, sums up and goes idle again", async () => {
    const held = heldRequests();
    const onDone = vi.fn();
    render(<UntaggedBar total={5} inbox="label=__none__&tab=all" onDone={onDone} request={held.request} />);
    expect(line()).toBe("当前筛选下 5 封邮件还没有分类，可以用现有分类批量补打" + untaggedBarZh.offerNote);
    expect(bar()!.getAttribute("aria-live")).toBe("polite");
    expect(screen.getByText("5").tagName).toBe("STRONG");
    fireEvent.click(screen.getByRole("button", { name: "批量补打 5 封" }));
    await flush();

    // Running: the button shows the pages' progress and is disabled, the bar beside it too.
    expect(held.sent[0]!.body).toEqual({ cursor: null, inbox: "label=__none__&tab=all" });
    expect(screen.getByRole("button", { name: "正在补打 0 / 5" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("progressbar", { name: "正在补打 0 / 5" }).getAttribute("aria-valuenow")).toBe("0");
    await answer(held, 0, page(3, "c1", false, { updated: 1, waitIds: ["m1", "m2"] }));
    // 3 processed, 2 of them still to analyse: 1 of 5 done.
    expect(screen.getByRole("button", { name: "正在补打 3 / 5" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("progressbar").getAttribute("aria-valuenow")).toBe("20");
    expect(screen.getByText("20%")).toBeTruthy();
    expect(held.sent[1]!.body).toEqual({ cursor: "c1", inbox: "label=__none__&tab=all" });
    await answer(held, 1, page(3, "c2", true, { updated: 2, waitIds: ["m3"] }));

    // Waiting: x = 6 done less the 3 sent to analysis; the host refreshed once.
    expect(onDone).toHaveBeenCalledTimes(1);
    expect(line()).toBe("已处理 3 封，剩下 3 封之前没分析成功，AI 正在分析，分析完会自动打上分类");
    expect(screen.getByRole("button", { name: "AI 分析中 0 / 3" })).toHaveProperty("disabled", true);
    expect(screen.getByRole("progressbar", { name: "AI 分析中 0 / 3" }).getAttribute("aria-valuenow")).toBe("50");
    await flush(4_999);
    expect(held.sent).toHaveLength(2);
    await flush(1);
    expect(held.sent[2]!.body).toEqual({ ids: ["m1", "m2", "m3"] });
    await answer(held, 2, ok({ pendingIds: ["m3"], labeled: 1, unmatched: 0, failed: 1 }));
    expect(screen.getByRole("button", { name: "AI 分析中 2 / 3" })).toBeTruthy();
    await flush(5_000);
    expect(held.sent[3]!.body).toEqual({ ids: ["m3"] });
    await answer(held, 3, ok({ pendingIds: [], labeled: 0, unmatched: 1, failed: 0 }));

    // Done: the summary in green, no button, the host refreshed again.
    expect(line()).toBe(
      "补上 4 封（其中 AI 分析后打上 1 封），1 封没有匹配的分类，1 封 AI 分析失败，可以在邮件详情里重新分析",
    );
    expect(bar()!.querySelector("p span")!.className).toContain("text-emerald");
    expect(buttons()).toEqual([]);
    expect(screen.queryByRole("progressbar")).toBeNull();
    expect(onDone).toHaveBeenCalledTimes(2);
    await flush(7_999);
    expect(line()).toMatch(/^补上 4 封/);
    await flush(1);
    expect(line()).toMatch(/^当前筛选下 5 封/);
    expect(screen.getByRole("button", { name: "批量补打 5 封" })).toHaveProperty("disabled", false);
    expect(held.sent).toHaveLength(4);
  });

  it("shows a run's failure in red and continues it from where it stopped", async () => {
    const held = heldRequests();
    const onDone = vi.fn();
    render(<UntaggedBar total={20} inbox="" onDone={onDone} request={held.request} />);
    fireEvent.click(screen.getByRole("button", { name: "批量补打 20 封" }));
    await flush();
    await answer(held, 0, page(15, "c1", false, { updated: 15 }));
    await answer(held, 1, { ok: false, status: 502, data: { error: "网关暂时不可用" } });
    expect(line()).toBe("网关暂时不可用");
    expect(bar()!.querySelector("p span")!.className).toContain("text-rose");
    expect(screen.getByRole("progressbar", { name: "正在补打 15 / 20" }).getAttribute("aria-valuenow")).toBe("75");
    fireEvent.click(screen.getByRole("button", { name: "继续" }));
    await flush();
    expect(held.sent[2]!.body).toEqual({ cursor: "c1", inbox: "" });
    expect(screen.getByRole("button", { name: "正在补打 15 / 20" })).toHaveProperty("disabled", true);
    // A stalled page: the bar's own failure text.
    await answer(held, 2, page(0, "c1", false));
    expect(line()).toBe("有一批没补成功，可以从中断处继续");
    fireEvent.click(screen.getByRole("button", { name: "继续" }));
    await flush();
    await answer(held, 3, page(5, "c2", true, { updated: 3, unmatched: 1, skipped: 1 }));
    expect(line()).toBe("补上 18 封，1 封没有匹配的分类，跳过 1 封（分类被人清空过）");
    expect(onDone).toHaveBeenCalledTimes(1);
    await flush(8_000);
    expect(line()).toMatch(/^当前筛选下 20 封/);
  });

  it("speaks English", async () => {
    setLanguage("en");
    const held = heldRequests();
    render(<UntaggedBar total={1} inbox="" onDone={() => {}} request={held.request} />);
    expect(line()).toBe(
      "1 emails in this filter have no label yet. Label them with your current labels" + untaggedBarEn.offerNote,
    );
    fireEvent.click(screen.getByRole("button", { name: "Label 1 email" }));
    await flush();
    expect(screen.getByRole("button", { name: "Labeling 0 / 1…" })).toBeTruthy();
    await answer(held, 0, { ok: false, status: 500, data: {} });
    expect(line()).toBe("A batch failed. You can continue from where it stopped");
    fireEvent.click(screen.getByRole("button", { name: "Continue" }));
    await flush();
    await answer(held, 1, page(1, "c1", true, { waitIds: ["m1"], queued: 1 }));
    expect(line()).toBe(
      "0 processed. AI is analyzing the other 1 that were never analyzed and will label them when done",
    );
    expect(screen.getByRole("button", { name: "AI analyzing 0 / 1…" })).toBeTruthy();
    await flush(5_000);
    await answer(held, 2, ok({ pendingIds: [], labeled: 1 }));
    expect(line()).toBe("1 labeled (1 after AI analysis)");
    render(<UntaggedBar total={2} inbox="" onDone={() => {}} request={held.request} />);
    expect(screen.getByRole("button", { name: "Label 2 emails" })).toBeTruthy();
  });

  it("made anew, starts idle and the old run's answers change nothing", async () => {
    const held = heldRequests();
    const onDone = vi.fn();
    const view = (inbox: string) => (
      <UntaggedBar key={inbox} total={7} inbox={inbox} onDone={onDone} request={held.request} />
    );
    const { rerender } = render(view("label=__none__&tab=all"));
    fireEvent.click(screen.getByRole("button", { name: "批量补打 7 封" }));
    await flush();
    rerender(view("label=__none__&tab=todo"));
    expect(screen.getByRole("button", { name: "批量补打 7 封" })).toHaveProperty("disabled", false);
    await answer(held, 0, page(7, "c1", true, { updated: 7 }));
    expect(line()).toMatch(/^当前筛选下 7 封/);
    expect(onDone).not.toHaveBeenCalled();
    expect(held.sent).toHaveLength(1);
  });
});

describe("the untagged bar's summary text", () => {
  const zero = { matched: 0, aiLabeled: 0, unmatched: 0, failed: 0, pending: 0, skipped: 0 };
  it("leaves out every part after the first at 0", () => {
    const rows: [typeof zero, string, string][] = [
      [zero, "补上 0 封", "0 labeled"],
      [
        { matched: 9, aiLabeled: 2, unmatched: 1, failed: 3, pending: 4, skipped: 5 },
        "补上 9 封（其中 AI 分析后打上 2 封），1 封没有匹配的分类，3 封 AI 分析失败，可以在邮件详情里重新分析，还有 4 封在分析，分析完会自动打上分类，稍后刷新查看，跳过 5 封（分类被人清空过）",
        "9 labeled (2 after AI analysis), 1 matched no label, 3 failed AI analysis. You can reanalyze them in the email details, 4 still analyzing and will be labeled when done. Refresh later, 5 skipped (labels cleared by someone)",
      ],
      [
        { ...zero, matched: 2, pending: 1 },
        "补上 2 封，还有 1 封在分析，分析完会自动打上分类，稍后刷新查看",
        "2 labeled, 1 still analyzing and will be labeled when done. Refresh later",
      ],
    ];
    for (const [summary, zh, en] of rows) {
      expect(untaggedBarZh.summary(summary)).toBe(zh);
      expect(untaggedBarEn.summary(summary)).toBe(en);
    }
  });
});
