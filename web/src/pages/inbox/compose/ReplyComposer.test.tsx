import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { noticeEvent } from "../../../bridge/notice";
import { jsonResponse } from "../../../testing/fakeShell";
import {
  answerConfirm,
  chooseFiles,
  closeLeftovers,
  FakeApi,
  flush,
  formFields,
  noSignature,
  pressKey,
  renderInFrame,
  sendButton,
  signatureSet,
  sizedFile,
  typeInEditor,
  zh,
} from "./composeTesting";
import { ReplyComposer, type ReplyMode } from "./ReplyComposer";
import type { ReplyInitial } from "./records";
import { signatureHintKey } from "./SignatureStrip";

const emailId = "6f1c1b1e-2a3b-4c5d-8e9f-0a1b2c3d4e5f";
const mailboxId = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
let api: FakeApi;
let notices: string[];
let closed: number;
let sent: ReplyMode[];

const noticeListener = (event: Event) => notices.push((event as CustomEvent<string>).detail);

async function openReply(mode: ReplyMode = "reply", initial?: ReplyInitial, language: "zh" | "en" = "zh") {
  renderInFrame(
    <ReplyComposer
      texts={language === "zh" ? zh : (await import("./composeTesting")).en}
      target={{
        emailId,
        mailboxId,
        mailboxEmail: "team@corp.example",
        replyTo: [{ name: "Ann", address: "ann@client.example" }],
      }}
      mode={mode}
      initial={initial}
      onClose={() => closed++}
      onSent={(m) => sent.push(m)}
    />,
    language,
  );
  await flush();
}

beforeEach(() => {
  api = new FakeApi().on(`GET /api/mailboxes/${mailboxId}/signature`, noSignature);
  notices = [];
  closed = 0;
  sent = [];
  localStorage.clear();
  window.addEventListener(noticeEvent, noticeListener);
});

afterEach(() => {
  closeLeftovers();
  cleanup();
  window.removeEventListener(noticeEvent, noticeListener);
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("reply composer", () => {
  it("shows who it goes to, and keeps send disabled until there is text or a file", async () => {
    await openReply();
    expect(screen.getByRole("dialog", { name: "回复" })).toBeTruthy();
    expect(screen.getByText("通过 team@corp.example 发送，回复至 Ann <ann@client.example>")).toBeTruthy();
    expect(sendButton().disabled).toBe(true);
    // HTML without text, and a filled cc, do not make a reply.
    typeInEditor("<b></b><div><br></div>");
    fireEvent.click(screen.getByRole("button", { name: "添加抄送/密送" }));
    fireEvent.change(screen.getByRole("textbox", { name: "抄送" }), { target: { value: "cat@corp.example" } });
    expect(sendButton().disabled).toBe(true);
    typeInEditor("<div>Thanks</div>");
    expect(sendButton().disabled).toBe(false);
    typeInEditor("<div> </div>");
    expect(sendButton().disabled).toBe(true);
    chooseFiles("reply-files", [sizedFile("offer.pdf", 3000)]);
    expect(sendButton().disabled).toBe(false);
    expect(screen.getByText("3 KB")).toBeTruthy();
  });

  it("refuses an eleventh file and keeps the ten", async () => {
    await openReply();
    chooseFiles(
      "reply-files",
      Array.from({ length: 10 }, (_, i) => sizedFile(`f${i}.txt`, 100)),
    );
    chooseFiles("reply-files", [sizedFile("eleven.txt", 100)]);
    expect(notices).toEqual(["单封邮件最多添加 10 个附件"]);
    expect(screen.getAllByRole("button", { name: /^移除附件 / })).toHaveLength(10);
    expect(screen.queryByText("eleven.txt")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "移除附件 f0.txt" }));
    chooseFiles("reply-files", [sizedFile("big.bin", 10 * 1024 * 1024 + 1)]);
    expect(notices[1]).toBe("单个附件不能超过 10MB");
    expect(screen.getAllByRole("button", { name: /^移除附件 / })).toHaveLength(9);
  });

  it("closes at once when nothing is unsent, and asks first when something is", async () => {
    await openReply();
    pressKey("Escape");
    await flush();
    expect(closed).toBe(1);

    cleanup();
    await openReply();
    fireEvent.click(screen.getByRole("button", { name: "添加抄送/密送" }));
    fireEvent.change(screen.getByRole("textbox", { name: "密送" }), { target: { value: "x@corp.example" } });
    pressKey("Escape");
    await flush();
    expect(screen.getByRole("alertdialog", { name: zh.discardUnsent })).toBeTruthy();
    // Escape answers the question only; the composer stays.
    pressKey("Escape");
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(closed).toBe(1);
    fireEvent.mouseDown(screen.getByTestId("composer-backdrop"));
    await answerConfirm("取消");
    expect(closed).toBe(1);
    fireEvent.mouseDown(screen.getByTestId("composer-backdrop"));
    await answerConfirm("确定");
    expect(closed).toBe(2);
  });

  it("sends the form on Ctrl+Enter or ⌘+Enter, with the signature choice", async () => {
    api.on(`GET /api/mailboxes/${mailboxId}/signature`, signatureSet);
    api.on(`POST /api/emails/${emailId}/reply`, { success: true, mode: "reply_all" });
    await openReply("reply_all");
    expect(screen.getByText(/，系统会自动排除当前收件邮箱和重复地址$/)).toBeTruthy();
    pressKey("Enter", { ctrlKey: true });
    await flush();
    expect(api.to(`POST /api/emails/${emailId}/reply`)).toHaveLength(0);

    typeInEditor("<div><b>Hi</b> Ann</div><ul><li>one</li></ul>");
    chooseFiles("reply-files", [sizedFile("a.pdf", 10)]);
    fireEvent.click(screen.getByRole("button", { name: "本封不带" }));
    expect(screen.getByText("这封不带签名发出")).toBeTruthy();
    pressKey("Enter", { metaKey: true });
    await flush();
    const posts = api.to(`POST /api/emails/${emailId}/reply`);
    expect(posts).toHaveLength(1);
    expect(formFields(posts[0]!.form)).toEqual({
      mode: ["reply_all"],
      content: ["Hi Ann\n• one"],
      html: ["<div><b>Hi</b> Ann</div><ul><li>one</li></ul>"],
      cc: [""],
      bcc: [""],
      signature: ["off"],
      attachments: ["a.pdf"],
    });
    expect(sent).toEqual(["reply_all"]);
  });

  it.each([
    [
      "the server's refusal",
      () => jsonResponse({ error: "邮件太大，被邮箱服务拒收了，请去掉一些附件后再试" }, 502),
      "邮件太大，被邮箱服务拒收了，请去掉一些附件后再试",
    ],
    ["an empty body on success", () => new Response("", { status: 200 }), "邮件回复失败"],
    ["an empty body on failure", () => new Response("", { status: 500 }), "邮件回复失败"],
    ["a body that is not JSON", () => new Response("<h1>Bad gateway</h1>", { status: 502 }), "邮件回复失败"],
    ["success false", () => jsonResponse({ success: false }), "邮件回复失败"],
    ["no answer at all", () => Promise.reject(new TypeError("Failed to fetch")), "邮件回复失败"],
  ])("keeps everything after %s and says why", async (_, answer, shown) => {
    api.on(`POST /api/emails/${emailId}/reply`, answer);
    await openReply();
    typeInEditor("<div>Thanks</div>");
    fireEvent.click(sendButton());
    await flush();
    expect(screen.getByTestId("composer-error").textContent).toBe(shown + "没发出去，内容还在，可以直接重试");
    expect(screen.getByTestId("reply-editor").textContent).toBe("Thanks");
    expect(sendButton().disabled).toBe(false);
    expect(sent).toEqual([]);
  });

  it("starts a resend with last time's text and copies shown", async () => {
    await openReply("reply", { content: "Line one\n\nLine two", cc: "cat@corp.example, dan@corp.example", bcc: "" });
    expect(screen.getByRole("textbox", { name: "抄送" })).toHaveProperty("value", "cat@corp.example, dan@corp.example");
    expect(screen.getByTestId("reply-editor").innerHTML).toBe("<div>Line one</div><div><br></div><div>Line two</div>");
    expect(sendButton().disabled).toBe(false);
  });
});

describe("AI draft panel", () => {
  const draftRoute = `POST /api/emails/${emailId}/reply-draft`;
  const openPanel = () => fireEvent.click(screen.getByRole("button", { name: "AI 帮写" }));
  const instruction = () => screen.getByRole("textbox", { name: "AI 帮写" }) as HTMLInputElement;

  it("drafts from a blank body, and the draft replaces the body with its note", async () => {
    api.on(draftRoute, { draft: "Dear Ann,\nThank you.", note: "按原文语气" });
    await openReply();
    openPanel();
    expect(instruction().placeholder).toBe(zh.aiPlaceholderBlank);
    expect(screen.getByRole("button", { name: "起草" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "更简短" })).toBeNull();
    pressKey("Enter", {}, instruction());
    await flush();
    const posts = api.to(draftRoute);
    expect(JSON.parse(String(posts[0]!.init!.body))).toEqual({ mode: "reply", draft: "", instruction: "" });
    expect(screen.getByTestId("reply-editor").innerHTML).toBe("<div>Dear Ann,</div><div>Thank you.</div>");
    expect(screen.getByRole("status").textContent).toBe("已更新正文，请检查后再发送。按原文语气");
    expect(sendButton().disabled).toBe(false);
  });

  it("with body text: revise, chips run their text, an empty instruction does not run", async () => {
    api.on(draftRoute, { draft: "Shorter text" });
    await openReply();
    typeInEditor("<div>A long reply</div>");
    openPanel();
    expect(instruction().placeholder).toBe(zh.aiPlaceholderRevise);
    expect(screen.getByRole("button", { name: "修改" })).toBeTruthy();
    pressKey("Enter", {}, instruction());
    await flush();
    expect(api.to(draftRoute)).toHaveLength(0);
    fireEvent.click(screen.getByRole("button", { name: "语气更客气" }));
    await flush();
    expect(JSON.parse(String(api.to(draftRoute)[0]!.init!.body))).toEqual({
      mode: "reply",
      draft: "A long reply",
      instruction: "语气更客气",
    });
    expect(screen.getByTestId("reply-editor").textContent).toBe("Shorter text");
  });

  it("runs one at a time; cancel and closing abort, and the body stays", async () => {
    const signals: AbortSignal[] = [];
    api.on(draftRoute, (s: { init?: RequestInit }) => {
      signals.push(s.init!.signal!);
      return new Promise<Response>((_, reject) =>
        s.init!.signal!.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))),
      );
    });
    await openReply();
    typeInEditor("<div>Mine</div>");
    openPanel();
    fireEvent.change(instruction(), { target: { value: "更正式" } });
    pressKey("Enter", {}, instruction());
    await flush();
    expect(screen.getByText("AI 正在写…")).toBeTruthy();
    expect(screen.getByRole("progressbar")).toBeTruthy();
    expect(screen.queryByRole("button", { name: "更简短" })).toBeNull();
    pressKey("Enter", {}, instruction());
    await flush();
    expect(signals).toHaveLength(1);
    fireEvent.click(within(screen.getByTestId("ai-draft-panel")).getByRole("button", { name: "取消" }));
    await flush();
    expect(signals[0]!.aborted).toBe(true);
    expect(screen.getByRole("status").textContent).toBe("已取消，正文没有改动");
    expect(screen.getByTestId("reply-editor").textContent).toBe("Mine");

    pressKey("Enter", {}, instruction());
    await flush();
    expect(signals).toHaveLength(2);
    cleanup();
    expect(signals[1]!.aborted).toBe(true);
  });

  it("Escape in the instruction closes the panel, not the composer", async () => {
    await openReply();
    typeInEditor("<div>Mine</div>");
    openPanel();
    pressKey("Escape", {}, instruction());
    await flush();
    expect(screen.queryByTestId("ai-draft-panel")).toBeNull();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("dialog")).toBeTruthy();
    expect(closed).toBe(0);
  });

  it.each([
    [
      "the answer's error",
      () => jsonResponse({ error: "AI 服务暂时不可用", code: "AI_SERVICE_UNAVAILABLE" }, 503),
      "AI 服务暂时不可用",
    ],
    ["an empty body", () => new Response("", { status: 200 }), zh.aiFailed],
    ["a blank draft", () => jsonResponse({ draft: "  ", note: "x" }), zh.aiFailed],
    ["a body that is not JSON", () => new Response("oops", { status: 502 }), zh.aiFailed],
  ])("a failed run shows %s and leaves the body", async (_, answer, shown) => {
    api.on(draftRoute, answer);
    await openReply();
    typeInEditor("<div>Mine</div>");
    openPanel();
    fireEvent.change(instruction(), { target: { value: "shorter" } });
    pressKey("Enter", {}, instruction());
    await flush();
    expect(screen.getByRole("alert").textContent).toBe(shown);
    expect(screen.getByTestId("reply-editor").textContent).toBe("Mine");
  });
});

describe("signature strip", () => {
  const signatureRoute = `GET /api/mailboxes/${mailboxId}/signature`;

  it.each([
    ["while it loads", () => new Promise<Response>(() => {})],
    ["when the read fails", () => jsonResponse({ error: "桌面版暂不支持这个功能" }, 501)],
  ])("shows only the footer %s", async (_, answer) => {
    api.on(signatureRoute, answer);
    await openReply();
    const strip = screen.getByTestId("signature-strip");
    expect(strip.textContent).toBe("Sent by corvane.app · 发送时自动附上，不能修改");
  });

  it("previews a set signature in a frame without script or origin, with its toggle", async () => {
    api.on(signatureRoute, { ...signatureSet, canEdit: false });
    await openReply();
    const frame = screen.getByTestId("signature-preview") as HTMLIFrameElement;
    expect(frame.getAttribute("sandbox")).toBe("");
    const source = frame.getAttribute("srcdoc")!;
    expect(source).toContain('<img src="data:image/png;base64,AAAA"');
    expect(source).not.toMatch(/script|onerror/);
    expect(screen.getByText("所有用这个邮箱回复的人共用")).toBeTruthy();
    expect(screen.queryByRole("link", { name: "编辑签名" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "本封不带" }));
    expect(screen.queryByTestId("signature-preview")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "恢复签名" }));
    expect(screen.getByTestId("signature-preview")).toBeTruthy();
    expect((window as unknown as { ran?: number }).ran).toBeUndefined();
  });

  it("links to the signature page for those who may edit it", async () => {
    api.on(signatureRoute, signatureSet);
    await openReply();
    expect(screen.getByRole("link", { name: "编辑签名" }).getAttribute("href")).toBe(
      `/mailboxes/${mailboxId}/signature`,
    );
  });

  it("hides the no-signature hint for good in every later composer", async () => {
    api.on(signatureRoute, { ...noSignature, canEdit: true });
    await openReply();
    expect(screen.getByTestId("signature-hint").textContent).toBe(
      "这个邮箱还没有设置签名，发出的信只带 Sent by 页脚。去设置不再提示",
    );
    fireEvent.click(screen.getByRole("button", { name: "不再提示" }));
    expect(screen.queryByTestId("signature-hint")).toBeNull();
    expect(localStorage.getItem(signatureHintKey)).toBe("1");
    cleanup();
    await openReply("reply_all", undefined, "en");
    expect(screen.queryByTestId("signature-hint")).toBeNull();
    expect(screen.getByTestId("signature-strip").textContent).toBe(
      "Sent by corvane.app · Added automatically when sent and can't be edited",
    );
  });
});
