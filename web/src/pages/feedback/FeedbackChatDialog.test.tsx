import { act, cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { FeedbackChatDialog, type FeedbackIntent } from "./FeedbackChatDialog";

type Handler = (body: Record<string, unknown>) => Response | Promise<Response>;
let requests: Array<{ path: string; body: Record<string, unknown> }>;
let routes: Record<string, Handler[]>;

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { "Content-Type": "application/json" } });

const chat = "/api/works/feedback-chat";
const proposal = {
  issue: "handling",
  handling: "skip",
  rule: "Shop bills need no action",
  scope: "domain",
  senderDomain: "shop.example",
  subjectHint: "",
  conflicts: [0],
  baseVersionId: null,
};
const view = {
  senderDomain: "shop.example",
  labels: [
    { key: "bill", name: "Bills" },
    { key: "news", name: "News" },
  ],
  labelKeys: ["bill"],
  labelsBefore: [],
  rules: [{ id: 0, senderDomain: "shop.example", handling: "handle", note: "Shop mail needs action" }],
};
const trial = (tried: number) =>
  json({
    samples: [
      {
        emailId: "m1", subject: "<b>Invoice</b>", senderAddress: "ann@shop.example", current: true,
        before: { becomesWork: true }, after: { becomesWork: false }, changed: true, failed: false,
      },
    ],
    conclusion: { tried, changed: tried, failed: 0, sentence: `试了 ${tried} 封` },
    sameKind: { sentence: "确认后同类也会重新判断" },
  });

// Answers the next requests of a path with the handlers queued for it, in order.
function answer(path: string, ...handlers: Handler[]) {
  routes[path] = [...(routes[path] ?? []), ...handlers];
}

function open(intent: FeedbackIntent = { kind: "skip", title: "Pay the shop" }) {
  const onClose = vi.fn();
  const onChanged = vi.fn();
  render(
    <MemoryRouter>
      <LanguageProvider>
        <FeedbackChatDialog open emailId="m1" subject="<b>Invoice</b>" intent={intent} onClose={onClose} onChanged={onChanged} />
      </LanguageProvider>
    </MemoryRouter>,
  );
  return { onClose, onChanged };
}

const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
const bubbles = () => Array.from(document.querySelectorAll("[data-role]")).map((node) => [node.getAttribute("data-role"), node.textContent]);

async function say(text: string) {
  fireEvent.change(screen.getByPlaceholderText("说说哪里不对…"), { target: { value: text } });
  await act(async () => {
    fireEvent.click(button("发送"));
  });
}

describe("the feedback chat dialog", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {};
    vi.stubGlobal("fetch", async (path: string, init: RequestInit = {}) => {
      const body = typeof init.body === "string" ? JSON.parse(init.body) : {};
      requests.push({ path, body });
      const handler = routes[path]?.shift();
      return handler ? handler(body) : json({ error: "桌面版暂不支持这个功能" }, 501);
    });
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("opens with the intro, tries the proposal at once and applies it with confirmLooser", async () => {
    answer(chat, () => json({ reply: "<i>好的</i>，这样改：", replies: [], proposal, ...view }));
    answer(`${chat}/preview`, () => trial(2));
    answer(`${chat}/confirm`, () => json({ notices: ["<b>已生效</b>（第 1 版）"] }));
    const { onChanged } = open();
    // The intro shows before the answer.
    expect(bubbles()).toEqual([
      ["assistant", "你把『Pay the shop』标成了不处理。以后这类邮件也不用处理吗？"],
      ["user", "以后这类邮件都不用处理"],
    ]);
    // The AI's and the gateway's words are text, never markup.
    expect(await screen.findByText("<i>好的</i>，这样改：")).toBeTruthy();
    expect(screen.getAllByText("<b>Invoice</b>").length).toBeGreaterThan(0);
    expect(document.querySelector("i, b")).toBeNull();
    expect(await screen.findByText("试了 2 封")).toBeTruthy();
    expect(requests[0]).toEqual({
      path: chat,
      body: {
        emailId: "m1",
        issue: "handling",
        messages: [
          { role: "assistant", content: "你把『Pay the shop』标成了不处理。以后这类邮件也不用处理吗？" },
          { role: "user", content: "以后这类邮件都不用处理" },
        ],
      },
    });
    expect(requests[1]!.body).toEqual({ emailId: "m1", proposal });
    // The plan: the sentence, the scope choices and the rule it replaces.
    expect(screen.getByText("只管 shop.example 发来的")).toBeTruthy();
    expect(screen.getByText("会替换掉这些意思相反的旧规则：")).toBeTruthy();
    expect(screen.getByText("Shop mail needs action")).toBeTruthy();
    expect(screen.getByText("以后同类邮件不会再成为工作")).toBeTruthy();
    fireEvent.click(button("看每封的前后对比"));
    expect(screen.getByText("现在：会成为工作")).toBeTruthy();
    expect(screen.getByText("改了之后：不会成为工作")).toBeTruthy();
    await waitFor(() => expect(button("就按这个改").disabled).toBe(false));
    await act(async () => {
      fireEvent.click(button("就按这个改"));
    });
    expect(await screen.findByText("改好了")).toBeTruthy();
    expect(screen.getByText("<b>已生效</b>（第 1 版）")).toBeTruthy();
    expect(screen.getByRole("link", { name: "去 AI 智能优化" }).getAttribute("href")).toBe("/ai-guidance");
    expect(screen.queryByPlaceholderText("说说哪里不对…")).toBeNull();
    expect(requests[2]!.body).toEqual({ emailId: "m1", proposal, confirmLooser: true });
    expect(onChanged).toHaveBeenCalledTimes(1);
  });

  it("fades a trial once the rule is edited and keeps confirm off until tried again", async () => {
    answer(chat, () => json({ reply: "好的", proposal, ...view }));
    answer(`${chat}/preview`, () => trial(2), () => trial(3));
    open();
    expect(await screen.findByText("试了 2 封")).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: "以后这类邮件不用处理" }), { target: { value: "Other rule" } });
    expect(screen.getByText("方案改过了，请重新试一试再确认")).toBeTruthy();
    expect(screen.getByTestId("feedback-trial-result").getAttribute("data-current")).toBe("false");
    expect(button("就按这个改").disabled).toBe(true);
    await act(async () => {
      fireEvent.click(button("重新试一试"));
    });
    expect(await screen.findByText("试了 3 封")).toBeTruthy();
    expect(requests[2]!.body.proposal).toMatchObject({ rule: "Other rule" });
    expect(button("就按这个改").disabled).toBe(false);
  });

  it("keeps confirm off for a trial that tried nothing, and a handle plan confirms with confirmLooser false", async () => {
    const handle = { ...proposal, handling: "handle", conflicts: [] };
    answer(chat, () => json({ reply: "好的", proposal: handle, ...view }));
    answer(`${chat}/preview`, () => trial(0), () => trial(1));
    answer(`${chat}/confirm`, () => json({ notices: [] }));
    open({ kind: "handle" });
    expect(await screen.findByText("试了 0 封")).toBeTruthy();
    expect(button("就按这个改").disabled).toBe(true);
    expect(screen.queryByText("以后同类邮件不会再成为工作")).toBeNull();
    // A current trial offers no second try; the scope choice makes the plan new.
    expect(screen.queryByRole("button", { name: "重新试一试" })).toBeNull();
    fireEvent.click(screen.getByLabelText("不限发件域"));
    await act(async () => {
      fireEvent.click(button("重新试一试"));
    });
    await waitFor(() => expect(button("就按这个改").disabled).toBe(false));
    expect(requests[2]!.body.proposal).toMatchObject({ scope: "any", senderDomain: "" });
    await act(async () => {
      fireEvent.click(button("就按这个改"));
    });
    expect(requests[3]!.body.confirmLooser).toBe(false);
  });

  it("drops a late trial after a new proposal and every answer after closing", async () => {
    let late: (r: Response) => void = () => {};
    let lateChat: (r: Response) => void = () => {};
    answer(chat, () => json({ reply: "第一版", proposal, ...view }));
    answer(`${chat}/preview`, () => new Promise<Response>((resolve) => (late = resolve)), () => trial(4));
    answer(chat, () => json({ reply: "第二版", proposal: { ...proposal, rule: "Second" }, ...view }));
    const { onClose } = open();
    expect(await screen.findByText("第一版")).toBeTruthy();
    await say("换一个");
    expect(await screen.findByText("试了 4 封")).toBeTruthy();
    await act(async () => late(trial(1)));
    expect(screen.queryByText("试了 1 封")).toBeNull();
    expect(screen.getByText("试了 4 封")).toBeTruthy();
    // A turn on its way when the dialog closes is dropped too.
    answer(chat, () => new Promise<Response>((resolve) => (lateChat = resolve)));
    fireEvent.change(screen.getByPlaceholderText("说说哪里不对…"), { target: { value: "再换" } });
    fireEvent.click(button("发送"));
    // Busy: neither Escape nor the close button closes.
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).not.toHaveBeenCalled();
    expect(button("关闭").disabled).toBe(true);
    await act(async () => lateChat(json({ reply: "第三版", ...view })));
    expect(await screen.findByText("第三版")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("clears the plan when the rules changed, at the trial or at the confirm, and the chat goes on", async () => {
    answer(chat, () => json({ reply: "好的", proposal, ...view }), () => json({ reply: "再来", proposal, ...view }));
    answer(`${chat}/preview`, () => trial(2), () => json({ error: "规则刚变过，请回到聊天重新确认", code: "rules_changed" }, 409));
    answer(`${chat}/confirm`, () => json({ error: "规则刚变过，请回到聊天重新确认", code: "rules_changed" }, 409));
    open();
    await waitFor(() => expect(button("就按这个改").disabled).toBe(false));
    await act(async () => {
      fireEvent.click(button("就按这个改"));
    });
    expect(await screen.findByText("规则刚变过，请回到聊天重新确认")).toBeTruthy();
    expect(screen.queryByTestId("feedback-plan")).toBeNull();
    expect(screen.queryByTestId("feedback-trial")).toBeNull();
    await say("再说一次");
    expect(await screen.findByText("再来")).toBeTruthy();
    await waitFor(() => expect(screen.queryByTestId("feedback-plan")).toBeNull());
    expect(screen.getByRole("alert").textContent).toBe("规则刚变过，请回到聊天重新确认");
  });

  it("a trial refused because the rules changed clears the plan, and a trial answered after closing changes nothing", async () => {
    answer(chat, () => json({ reply: "好的", proposal, ...view }), () => json({ reply: "再来", proposal, ...view }));
    let late: (r: Response) => void = () => {};
    answer(
      `${chat}/preview`,
      () => json({ error: "规则刚变过，请回到聊天重新确认", code: "rules_changed" }, 409),
      () => new Promise<Response>((resolve) => (late = resolve)),
    );
    const { onClose } = open();
    expect(await screen.findByText("规则刚变过，请回到聊天重新确认")).toBeTruthy();
    expect(screen.queryByTestId("feedback-plan")).toBeNull();
    await say("再说一次");
    expect(await screen.findByText("正在试一试…")).toBeTruthy();
    fireEvent.click(button("关闭"));
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => late(trial(3)));
    expect(screen.queryByText("试了 3 封")).toBeNull();
    expect(screen.getByText("正在试一试…")).toBeTruthy();
  });

  it("offers the intro's answer when the opening fails, and takes a failed message back out", async () => {
    answer(chat, () => json({ error: "聊天没有成功，请稍后重试" }, 502), () => json({}, 502), () => {
      throw new TypeError("offline");
    });
    open({ kind: "handle" });
    expect(await screen.findByText("聊天没有成功，请稍后重试")).toBeTruthy();
    expect(bubbles()).toEqual([["assistant", "你把这封改成了需要处理。以后这类邮件也要处理吗？"]]);
    expect(button("以后这类邮件都要处理")).toBeTruthy();
    await say("都要处理");
    await waitFor(() => expect(requests).toHaveLength(2));
    expect(bubbles()).toEqual([["assistant", "你把这封改成了需要处理。以后这类邮件也要处理吗？"]]);
    expect((screen.getByPlaceholderText("说说哪里不对…") as HTMLInputElement).value).toBe("都要处理");
    // A request that throws shows the chat's fallback.
    await act(async () => {
      fireEvent.click(button("发送"));
    });
    expect(screen.getByRole("alert").textContent).toBe("聊天没有成功，请稍后重试");
  });

  it("shows a label plan's rule as a struck and inserted difference, with at most five labels", async () => {
    const labels = Array.from({ length: 7 }, (_, i) => ({ key: `l${i}`, name: `L${i}` }));
    const label = {
      issue: "label",
      labels: ["l0"],
      rewrites: [{ labelKey: "l0", description: "Money owed now", original: "Money owed" }],
      noFit: false,
    };
    answer(chat, () => json({ reply: "好的", proposal: label, ...view, labels, labelKeys: ["l1"] }));
    answer(`${chat}/preview`, () => trial(1));
    open({ kind: "label", from: ["News"], to: ["Bills", "Shop"] });
    expect(bubbles()[0]).toEqual(["assistant", "你把这封从『News』改到了『Bills、Shop』。以后同类邮件也这样分吗？"]);
    const diff = await screen.findByTestId("feedback-diff");
    expect(diff.querySelector("ins")?.textContent).toBe(" now");
    expect(diff.querySelector("ins")?.getAttribute("title")).toBe("改后");
    expect(requests[0]!.body.issue).toBe("label");
    expect(screen.getByText("这封应该分到（最多 5 个）")).toBeTruthy();
    for (const name of ["L1", "L2", "L3", "L4", "L5", "L6"]) fireEvent.click(button(name));
    const on = screen.getAllByRole("button", { pressed: true }).map((node) => node.textContent);
    expect(on).toEqual(["L0", "L1", "L2", "L3", "L4"]);
    // Every label off: nothing to try or confirm.
    for (const name of on) fireEvent.click(button(name!));
    expect(screen.queryByTestId("feedback-trial")).toBeNull();
    expect(screen.queryByRole("button", { name: "就按这个改" })).toBeNull();
  });

  it("a no-fit label plan links to the labels page, and the dialog speaks English", async () => {
    document.cookie = "tessaline-lang=en; Path=/";
    answer(chat, () => json({ reply: "None fit", proposal: { issue: "label", labels: [], rewrites: [], noFit: true }, ...view }));
    open({ kind: "skip" });
    expect(screen.getByText("You marked this email as no action needed. Should emails like this need no action from now on?")).toBeTruthy();
    expect(await screen.findByText("None of your categories fit. Create one on the Smart categories page first.")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Go to Smart categories" }).getAttribute("href")).toBe("/email-labels");
    expect(screen.queryByTestId("feedback-trial")).toBeNull();
    expect(screen.getByPlaceholderText("Tell me what's wrong…")).toBeTruthy();
    expect(requests).toHaveLength(1);
  });
});
