import { cleanup, fireEvent, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ApiCache } from "../../../bridge/apiCache";
import { confirmLeaving } from "../../../frame/leaving";
import { installFetchBridge } from "../../../bridge/fetchBridge";
import { noticeEvent } from "../../../bridge/notice";
import { useTexts } from "../../../i18n/LanguageProvider";
import { FakeShell, jsonResponse } from "../../../testing/fakeShell";
import {
  answerConfirm,
  closeLeftovers,
  FakeApi,
  flush,
  noSignature,
  pressKey,
  renderInFrame,
  sendButton,
  typeInEditor,
  zh,
} from "./composeTesting";
import { ComposeRequestSlot, DetailComposeSlot } from "./detailSlots";
import { composeMailOf, QuickCompose, useDetailCompose } from "./MailComposers";
import type { ComposeRequest } from "./switching";

const emailId = "6f1c1b1e-2a3b-4c5d-8e9f-0a1b2c3d4e5f";
const otherId = "7f1c1b1e-2a3b-4c5d-8e9f-0a1b2c3d4e5f";
const mailboxId = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const attachmentId = "a0000000-0000-4000-8000-000000000001";

const detailOf = (id: string, canAct = true) => ({
  item: {
    id,
    mailboxId,
    mailboxEmail: "team@corp.example",
    senderName: "Ann",
    senderAddress: "ann@client.example",
    subject: "Offer",
    receivedAt: "2026-12-01T08:00:00Z",
    hasAttachments: true,
  },
  email: {
    sender_name: "Ann",
    sender_address: "ann@client.example",
    to_recipients: [{ name: "", address: "team@corp.example" }],
    cc_recipients: "[]",
    reply_to: '[{"name":"Sales","address":"sales@client.example"}]',
  },
  permissions: { canAct },
});
const details: Record<string, ReturnType<typeof detailOf>> = {
  [emailId]: detailOf(emailId),
  [otherId]: detailOf(otherId),
};

const failedForward = {
  id: "r1",
  sent_by: "p1",
  reply_mode: "forward",
  to_recipients: [{ name: "", address: "boss@corp.example" }],
  cc_recipients: [],
  bcc_recipients: [],
  body_text: "Please look\n\n---------- 转发的邮件 ----------\n发件人：Ann",
  body_html: null,
  attachments: [
    { filename: "terms.pdf", contentType: "application/pdf", size: 10, source: "original", attachmentId },
    { filename: "notes.txt", contentType: "text/plain", size: 4, source: "upload" },
  ],
  status: "failed",
  error_message: "552 5.3.4 Message too big",
  sent_at: null,
  created_at: "2026-12-02T09:00:00Z",
  signature_text: null,
  sender: null,
};
const sentReply = {
  ...failedForward,
  id: "r2",
  reply_mode: "reply",
  body_text: "Thanks!",
  attachments: [],
  status: "sent",
  sent_at: "2026-12-02T10:00:00Z",
  sender: { id: "p1", display_name: "Bob", email: "bob@corp.example" },
};

function DetailHost() {
  const texts = useTexts().compose;
  const [id, setId] = useState(emailId);
  const compose = useDetailCompose(texts, id, details[id]!, {
    bodyFailedText: "读取邮件原文失败",
    detailFailedText: "读取邮件详情失败",
  });
  return (
    <div>
      <button onClick={compose.reply}>toolbar reply</button>
      <button onClick={compose.replyAll}>toolbar reply all</button>
      <button onClick={compose.forward}>toolbar forward</button>
      <button onClick={() => setId(id === emailId ? otherId : emailId)}>other mail</button>
      {compose.element}
    </div>
  );
}

let api: FakeApi;
let history: unknown[];
let notices: string[];
const noticeListener = (event: Event) => notices.push((event as CustomEvent<string>).detail);

beforeEach(() => {
  history = [failedForward, sentReply];
  notices = [];
  localStorage.clear();
  api = new FakeApi()
    .on(`GET /api/mailboxes/${mailboxId}/signature`, noSignature)
    .on(`GET /api/emails/${emailId}/reply`, () => jsonResponse({ replies: history }))
    .on(`GET /api/emails/${otherId}/reply`, { replies: [] })
    .on(`POST /api/emails/${emailId}/body`, { body: "Original text", html: null })
    .on(`GET /api/emails/${emailId}/attachments`, {
      attachments: [{ id: attachmentId, filename: "terms.pdf", size_bytes: 2048 }],
    });
  window.addEventListener(noticeEvent, noticeListener);
});

afterEach(() => {
  closeLeftovers();
  cleanup();
  window.removeEventListener(noticeEvent, noticeListener);
  vi.unstubAllGlobals();
});

const click = (name: string) => fireEvent.click(screen.getByRole("button", { name }));
const dialogTitle = () => screen.queryByRole("dialog")?.getAttribute("aria-label") ?? null;

describe("composers in the mail detail", () => {
  it("reads the mail's reply list and the sender from the detail answer", () => {
    const mail = composeMailOf(detailOf(emailId))!;
    expect(mail.replyTo).toEqual([{ name: "Sales", address: "sales@client.example" }]);
    expect(composeMailOf({ ...detailOf(emailId), email: { sender_address: "ann@client.example" } })!.replyTo).toEqual([
      { name: "Ann", address: "ann@client.example" },
    ]);
    expect(mail.original.to).toEqual([{ name: "", address: "team@corp.example" }]);
  });

  it("switches between reply and forward only after asking about unsent content", async () => {
    renderInFrame(<DetailHost />);
    await flush();
    click("toolbar reply");
    await flush();
    expect(dialogTitle()).toBe("回复");
    typeInEditor("<div>draft</div>");
    click("toolbar forward");
    await answerConfirm("取消");
    expect(dialogTitle()).toBe("回复");
    expect(screen.getByTestId("reply-editor").textContent).toBe("draft");
    click("toolbar forward");
    expect((await screen.findByRole("alertdialog")).getAttribute("aria-label")).toBe(zh.switchToForward);
    await answerConfirm("确定");
    expect(dialogTitle()).toBe("转发");

    fireEvent.change(screen.getByRole("textbox", { name: "收件人" }), { target: { value: "x@y.com," } });
    click("toolbar forward");
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getAllByTestId("address-chip")).toHaveLength(1);
    click("toolbar reply");
    expect((await screen.findByRole("alertdialog")).getAttribute("aria-label")).toBe(zh.switchToReply);
    await answerConfirm("确定");
    expect(dialogTitle()).toBe("回复");
    expect(screen.getByTestId("reply-editor").textContent).toBe("");
    // An empty composer is replaced without a question.
    click("toolbar forward");
    await flush();
    expect(dialogTitle()).toBe("转发");
  });

  // A reply on its way is not content to drop: Escape waits for it, and a leave asked meanwhile is
  // answered by the send itself once it has gone.
  it("asks nothing about a reply that is being sent, and withdraws the leave question once it went", async () => {
    let release: (response: Response) => void = () => {};
    api.on(`POST /api/emails/${emailId}/reply`, () => new Promise<Response>((resolve) => (release = resolve)));
    renderInFrame(<DetailHost />);
    await flush();
    click("toolbar reply");
    await flush();
    typeInEditor("<div>Thanks, see you Friday</div>");
    await flush();
    fireEvent.click(sendButton());
    await flush();
    pressKey("Escape");
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(dialogTitle()).toBe("回复");

    const leaving = confirmLeaving();
    expect((await screen.findByRole("alertdialog")).getAttribute("aria-label")).toBe(zh.leaveUnsent);
    release(jsonResponse({ success: true, mode: "reply" }));
    await flush();
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(dialogTitle()).toBeNull();
    expect(await leaving).toBe(true);
  });

  it("lists the sent messages and resends a failed forward with last time's values", async () => {
    renderInFrame(<DetailHost />);
    await flush();
    const records = screen.getAllByTestId("sent-record");
    expect(screen.getByText("共 2 条")).toBeTruthy();
    expect(records[0]!.textContent).toContain("已移除成员转发发送失败");
    expect(records[0]!.textContent).toContain("转发给：boss@corp.example");
    expect(records[0]!.textContent).toContain("Please look");
    expect(records[0]!.textContent).toContain("附原邮件，带 2 个附件：terms.pdf、notes.txt");
    expect(records[0]!.textContent).toContain("发送失败，可以重新发送；一直失败请检查发信邮箱的设置");
    expect(records[1]!.textContent).toContain("Bob回复发送成功");
    expect(records[1]!.textContent).toContain("收件人：boss@corp.example");
    expect(records[1]!.textContent).toContain("Thanks!");

    click("重新发送");
    await flush();
    expect(dialogTitle()).toBe("转发");
    expect(screen.getAllByTestId("address-chip").map((c) => c.textContent)).toEqual(["boss@corp.example"]);
    expect(screen.getByRole("textbox", { name: zh.notePlaceholder })).toHaveProperty("value", "Please look");
    expect(screen.getByText(/上次另外添加的附件（notes\.txt）/)).toBeTruthy();
    fireEvent.change(screen.getByRole("textbox", { name: zh.notePlaceholder }), { target: { value: "changed" } });
    click("重新发送");
    expect((await screen.findByRole("alertdialog")).getAttribute("aria-label")).toBe(zh.resendReplaces);
    await answerConfirm("确定");
    expect(screen.getByRole("textbox", { name: zh.notePlaceholder })).toHaveProperty("value", "Please look");
  });

  it("reads the sent list past the response cache, also right after a send", async () => {
    new FakeShell({
      page_cache_owner: () => "owner-1",
      page_cache_get: () => null,
      page_cache_put: () => null,
      page_cache_remove: () => null,
    }).install();
    // Components call the global fetch, which is the window's in the page.
    installFetchBridge(globalThis as unknown as Window, new ApiCache(window));
    api.on(`POST /api/emails/${emailId}/reply`, () => {
      history = [...history, { ...sentReply, id: "r3", body_text: "Second" }];
      return jsonResponse({ success: true, mode: "reply" });
    });
    const reads = () => api.to(`GET /api/emails/${emailId}/reply`);
    renderInFrame(<DetailHost />);
    await flush();
    expect(reads().map((r) => r.path)).toEqual([`/api/emails/${emailId}/reply?fresh=1`]);
    // Away and back within seconds: a cached answer would be served, the list asks again.
    click("other mail");
    await flush();
    click("other mail");
    await flush();
    expect(reads()).toHaveLength(2);

    click("toolbar reply");
    await flush();
    typeInEditor("<div>Second</div>");
    fireEvent.click(sendButton());
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByTestId("compose-status").textContent).toBe("邮件回复成功");
    expect(reads()).toHaveLength(3);
    expect(screen.getAllByTestId("sent-record")).toHaveLength(3);
  });
});

describe("the detail's slots", () => {
  // As the page mounts them: the request slot while the toolbar asks, the composers with the list.
  function SlotHost({ onSent }: { onSent: () => void }) {
    const [mode, setMode] = useState<string | null>(null);
    return (
      <div>
        <button onClick={() => setMode("reply")}>toolbar reply</button>
        <button onClick={() => setMode("forward")}>toolbar forward</button>
        <span data-testid="page-mode">{mode ?? "none"}</span>
        <DetailComposeSlot emailId={emailId} version={0} onSent={onSent} />
        {mode !== null && (
          <ComposeRequestSlot mode={mode} emailId={emailId} detail={detailOf(emailId)} onClose={() => setMode(null)} />
        )}
      </div>
    );
  }

  it("hands every toolbar press to the composers, also after a declined switch, and reports a send", async () => {
    let sentCount = 0;
    api.on(`POST /api/emails/${emailId}/reply`, { success: true, mode: "reply" });
    api.on(`GET /api/inbox/${emailId}`, detailOf(emailId));
    renderInFrame(<SlotHost onSent={() => sentCount++} />);
    await flush();
    // The host read the detail itself, so the failed forward offers its resend at once.
    expect(api.to(`GET /api/inbox/${emailId}`)).toHaveLength(1);
    expect(screen.getByRole("button", { name: "重新发送" })).toBeTruthy();
    click("toolbar reply");
    await flush();
    expect(dialogTitle()).toBe("回复");
    expect(screen.getByTestId("page-mode").textContent).toBe("none");
    typeInEditor("<div>draft</div>");
    for (let i = 0; i < 2; i++) {
      click("toolbar forward");
      expect((await screen.findByRole("alertdialog")).getAttribute("aria-label")).toBe(zh.switchToForward);
      await answerConfirm("取消");
      expect(dialogTitle()).toBe("回复");
    }
    fireEvent.click(sendButton());
    await flush();
    expect(sentCount).toBe(1);
    expect(screen.getByTestId("compose-status").textContent).toBe("邮件回复成功");
    expect(api.to(`GET /api/inbox/${emailId}`)).toHaveLength(1);
  });

  it("hides a forward's resend from a user who may not act on the mail", async () => {
    api.on(`GET /api/inbox/${emailId}`, detailOf(emailId, false));
    renderInFrame(<DetailComposeSlot emailId={emailId} version={0} onSent={() => {}} />);
    await flush();
    expect(screen.getAllByTestId("sent-record")).toHaveLength(2);
    expect(screen.queryByRole("button", { name: "重新发送" })).toBeNull();
  });
});

describe("quick action of the inbox list", () => {
  let done: (string | null)[];
  const openQuick = async (request: ComposeRequest, id = emailId) => {
    renderInFrame(
      <QuickCompose
        texts={zh}
        emailId={id}
        request={request}
        detailFailedText="读取邮件详情失败"
        bodyFailedText="读取邮件原文失败"
        onDone={(text) => done.push(text)}
      />,
    );
    await flush();
  };
  beforeEach(() => {
    done = [];
  });

  it.each([
    ["the answer's error", () => jsonResponse({ error: "未找到该邮件" }, 404), ["未找到该邮件"]],
    ["the page's text", () => new Response("", { status: 500 }), ["读取邮件详情失败"]],
    ["nothing when the user may not act", () => jsonResponse(detailOf(emailId, false)), []],
  ])("a detail that cannot be used shows %s and opens nothing", async (_, answer, shown) => {
    api.on(`GET /api/inbox/${emailId}`, answer);
    await openQuick({ kind: "reply", mode: "reply" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(notices).toEqual(shown);
    expect(done).toEqual([null]);
  });

  it("shows a loading indicator, then a reply that reports its success text", async () => {
    let answer: (response: Response) => void = () => {};
    api.on(`GET /api/inbox/${emailId}`, () => new Promise<Response>((resolve) => (answer = resolve)));
    api.on(`POST /api/emails/${emailId}/reply`, { success: true, mode: "reply_all" });
    await openQuick({ kind: "reply", mode: "reply_all" });
    expect(screen.getByRole("status").textContent).toBe(zh.loading);
    answer(jsonResponse(detailOf(emailId)));
    await flush();
    expect(dialogTitle()).toBe("回复全部");
    typeInEditor("<div>All</div>");
    pressKey("Enter", { ctrlKey: true });
    await flush();
    expect(done).toEqual(["邮件已回复全部收件人"]);
  });

  it("reads the original for a forward; a failed text read is shown and blocks sending", async () => {
    api.on(`GET /api/inbox/${emailId}`, detailOf(emailId));
    api.on(`POST /api/emails/${emailId}/body`, () => jsonResponse({ error: "桌面版暂不支持这个功能" }, 501));
    await openQuick({ kind: "forward" });
    expect(dialogTitle()).toBe("转发");
    expect(screen.getByRole("checkbox", { name: /terms\.pdf/ })).toBeTruthy();
    click("原邮件：Offer");
    expect(screen.getByTestId("quoted-original").textContent).toContain("正文没读出来：桌面版暂不支持这个功能");
    fireEvent.change(screen.getByRole("textbox", { name: "收件人" }), { target: { value: "x@y.com" } });
    fireEvent.click(sendButton());
    await flush();
    expect(screen.getByTestId("composer-error").textContent).toBe(
      "原邮件正文没读出来（桌面版暂不支持这个功能），请先在上方重新读取正文再转发",
    );
    expect(api.to(`POST /api/emails/${emailId}/forward`)).toHaveLength(0);
  });
});
