import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonResponse } from "../../../testing/fakeShell";
import {
  answerConfirm,
  chooseFiles,
  closeLeftovers,
  en,
  FakeApi,
  flush,
  formFields,
  noSignature,
  pressKey,
  renderInFrame,
  sendButton,
  sizedFile,
  zh,
} from "./composeTesting";
import type { BodyState, OriginalAttachment } from "./forwardChecks";
import { ForwardComposer } from "./ForwardComposer";
import type { ForwardInitial } from "./records";

const emailId = "6f1c1b1e-2a3b-4c5d-8e9f-0a1b2c3d4e5f";
const mailboxId = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const MiB = 1024 * 1024;
const small = { id: "a0000000-0000-4000-8000-000000000001", filename: "terms.pdf", size: 200_000 };
const huge = { id: "a0000000-0000-4000-8000-000000000002", filename: "scan.zip", size: 9 * MiB };
const forwardRoute = `POST /api/emails/${emailId}/forward`;
let api: FakeApi;
let closed: number;
let sentTexts: string[];

async function openForward(
  options: {
    body?: BodyState;
    attachments?: OriginalAttachment[] | null;
    initial?: ForwardInitial;
    language?: "zh" | "en";
  } = {},
) {
  const language = options.language ?? "zh";
  renderInFrame(
    <ForwardComposer
      texts={language === "zh" ? zh : en}
      target={{ emailId, mailboxId, mailboxEmail: "team@corp.example" }}
      original={{
        senderName: "Ann",
        senderAddress: "ann@client.example",
        receivedAt: "2026-12-01T08:00:00Z",
        subject: "Offer",
        to: [{ name: "", address: "team@corp.example" }],
        cc: [],
        hasAttachments: true,
      }}
      body={options.body ?? { state: "loaded", text: "Original text", html: false }}
      attachments={options.attachments === undefined ? [small, huge] : options.attachments}
      initial={options.initial}
      onClose={() => closed++}
      onSent={(text) => sentTexts.push(text)}
    />,
    language,
  );
  await flush();
}

const field = (name: string) => screen.getByRole("textbox", { name }) as HTMLInputElement;
const chipTexts = () => screen.queryAllByTestId("address-chip").map((chip) => chip.textContent);

function type(name: string, text: string) {
  fireEvent.change(field(name), { target: { value: text } });
}

beforeEach(() => {
  api = new FakeApi().on(`GET /api/mailboxes/${mailboxId}/signature`, noSignature);
  closed = 0;
  sentTexts = [];
  localStorage.clear();
});

afterEach(() => {
  closeLeftovers();
  cleanup();
  vi.unstubAllGlobals();
});

describe("forward composer", () => {
  it("turns typed text into chips and marks the invalid ones", async () => {
    await openForward();
    type("收件人", "ann@x.com bob@y.com,");
    expect(chipTexts()).toEqual(["ann@x.com", "bob@y.com"]);
    expect(field("收件人").value).toBe("");
    type("收件人", "ANN@X.com");
    pressKey("Enter", {}, field("收件人"));
    expect(chipTexts()).toEqual(["ann@x.com", "bob@y.com"]);
    type("收件人", "not-an-address");
    fireEvent.blur(field("收件人"));
    const chips = screen.getAllByTestId("address-chip");
    expect(chips[2]!.textContent).toBe("not-an-address（格式不对）");
    expect(chips[2]!.getAttribute("title")).toBe("邮箱地址格式不对");
    type("收件人", "cat@z.com");
    pressKey("；", {}, field("收件人"));
    expect(chipTexts()).toHaveLength(4);
    fireEvent.click(screen.getByRole("button", { name: "去掉 bob@y.com" }));
    pressKey("Backspace", {}, field("收件人"));
    expect(chipTexts()).toEqual(["ann@x.com", "not-an-address（格式不对）"]);
  });

  it("leaves a 9 MiB original unticked for good and sends its id as excluded", async () => {
    api.on(forwardRoute, { success: true, summary: "转发给 ann@x.com、cat@y.com（带 1 个附件）" });
    await openForward();
    const box = (name: string) =>
      within(screen.getByTestId("forward-attachments")).getByRole("checkbox", {
        name: new RegExp(name),
      }) as HTMLInputElement;
    expect(box("terms.pdf").checked).toBe(true);
    expect(box("scan.zip").checked).toBe(false);
    expect(box("scan.zip").disabled).toBe(true);
    expect(screen.getByText("太大，没法转发")).toBeTruthy();
    expect(screen.getByText("合计 195 KB（编码后约 267 KB / 25 MB）")).toBeTruthy();
    fireEvent.click(box("scan.zip"));
    expect(box("scan.zip").checked).toBe(false);

    type("收件人", "ann@x.com");
    fireEvent.click(screen.getByRole("button", { name: "添加抄送/密送" }));
    type("抄送", "cat@y.com");
    fireEvent.change(screen.getByRole("textbox", { name: zh.notePlaceholder }), { target: { value: "FYI" } });
    pressKey("Enter", { ctrlKey: true });
    await flush();
    const posts = api.to(forwardRoute);
    expect(posts).toHaveLength(1);
    expect(formFields(posts[0]!.form)).toEqual({
      to: ["ann@x.com"],
      cc: ["cat@y.com"],
      bcc: [""],
      content: ["FYI"],
      signature: ["on"],
      excludeAttachmentIds: [huge.id],
    });
    expect(sentTexts).toEqual(["已转发给 ann@x.com、cat@y.com（带 1 个附件）"]);
  });

  it("blocks three 7 MiB uploads by their encoded size", async () => {
    await openForward({ attachments: [] });
    type("收件人", "ann@x.com");
    chooseFiles(
      "forward-files",
      [1, 2, 3].map((n) => sizedFile(`part${n}.bin`, 7 * MiB)),
    );
    expect(screen.getByText("合计 21.0 MB（编码后约 28.7 MB / 25 MB）").getAttribute("title")).toBe(zh.encodedTooltip);
    fireEvent.click(sendButton());
    await flush();
    expect(screen.getByTestId("composer-error").textContent).toBe(
      "附件合计 21.0 MB，发出时编码后约 28.7 MB，超过 25MB，请去掉一些",
    );
    expect(api.to(forwardRoute)).toHaveLength(0);
    chooseFiles(
      "forward-files",
      Array.from({ length: 8 }, (_, n) => sizedFile(`more${n}`, 1)),
    );
    expect(screen.getAllByRole("button", { name: /^移除附件 / })).toHaveLength(3);
  });

  it.each([
    ["the original still loading", { state: "loading" } as BodyState, "ann@x.com", zh.originalLoading],
    [
      "a failed original",
      { state: "failed", error: "桌面版暂不支持这个功能" } as BodyState,
      "ann@x.com",
      "原邮件正文没读出来（桌面版暂不支持这个功能），请先在上方重新读取正文再转发",
    ],
    ["no recipient", undefined, "", "请填写收件人"],
    ["invalid addresses, typed text counting", undefined, "ann@x.com bad@", "这些地址格式不对：bad@"],
  ])("sends nothing with %s", async (_, body, typed, shown) => {
    await openForward({ body });
    type("收件人", typed);
    fireEvent.click(sendButton());
    await flush();
    expect(screen.getByTestId("composer-error").textContent).toBe(shown);
    expect(api.to(forwardRoute)).toHaveLength(0);
  });

  it.each([
    ["not JSON", () => new Response("<h1>502</h1>", { status: 502 }), "服务器响应格式异常（HTTP 502）"],
    [
      "the server's text",
      () => jsonResponse({ error: "邮件太大，被邮箱服务拒收了，请去掉一些附件后再试" }, 502),
      "邮件太大，被邮箱服务拒收了，请去掉一些附件后再试",
    ],
    ["an empty failure", () => new Response("", { status: 500 }), "转发失败（HTTP 500）"],
    ["an empty success", () => new Response("", { status: 200 }), "转发失败（HTTP 200）"],
    ["no answer", () => Promise.reject(new TypeError("Failed to fetch")), "转发失败"],
  ])("keeps everything when the answer is %s", async (_, answer, shown) => {
    api.on(forwardRoute, answer);
    await openForward();
    type("收件人", "ann@x.com");
    fireEvent.click(sendButton());
    await flush();
    expect(screen.getByTestId("composer-error").textContent).toBe(shown + "没发出去，内容还在，可以直接重试");
    expect(chipTexts()).toEqual(["ann@x.com"]);
    expect(sentTexts).toEqual([]);
  });

  it("without a summary names the To and Cc addresses; in English the summary's facts are told in English", async () => {
    api.on(forwardRoute, { success: true });
    await openForward();
    type("收件人", "ann@x.com");
    fireEvent.click(sendButton());
    await flush();
    expect(sentTexts).toEqual(["已转发给 ann@x.com"]);
    const cases: [Record<string, unknown>, string][] = [
      [
        {
          summary: "转发给 ann@x.com、cat@y.com（密送 2 人，带 1 个附件）",
          to: [{ name: "Ann", address: "ann@x.com" }],
          cc: [{ name: "", address: "cat@y.com" }],
          bcc: [{ name: "", address: "b1@z.com" }, { name: "", address: "b2@z.com" }],
          attachmentCount: 1,
        },
        "Forwarded to ann@x.com, cat@y.com (2 Bcc recipients, 1 attachment)",
      ],
      [
        { summary: "转发给 ann@x.com", to: [{ name: "", address: "ann@x.com" }], cc: [], bcc: [], attachmentCount: 0 },
        "Forwarded to ann@x.com",
      ],
      // A summary without the lists: the addresses typed.
      [{ summary: "转发给 ann@x.com（带 3 个附件）", attachmentCount: 3 }, "Forwarded to ann@x.com (3 attachments)"],
    ];
    for (const [answer, shown] of cases) {
      cleanup();
      sentTexts = [];
      api.on(forwardRoute, { success: true, ...answer });
      await openForward({ language: "en" });
      type("To", "ann@x.com");
      fireEvent.click(sendButton());
      await flush();
      expect(sentTexts).toEqual([shown]);
    }
  });

  it("a resend re-ticks last time's originals, fills the note and names the uploads to pick again", async () => {
    const other = { id: "a0000000-0000-4000-8000-000000000003", filename: "price.xlsx", size: 5000 };
    await openForward({
      attachments: [small, huge, other],
      initial: {
        to: ["ann@x.com"],
        cc: ["cat@y.com"],
        bcc: [],
        note: "Please see",
        attachmentIds: [other.id],
        uploadNames: ["notes.txt", "photo.jpg"],
      },
    });
    const boxes = within(screen.getByTestId("forward-attachments")).getAllByRole("checkbox") as HTMLInputElement[];
    expect(boxes.map((b) => b.checked)).toEqual([false, false, true]);
    expect(screen.getByText(zh.resentTicked)).toBeTruthy();
    expect(
      screen.getByText("上次另外添加的附件（notes.txt、photo.jpg）没法自动带上，需要的话请点“再添加附件”重新选择。"),
    ).toBeTruthy();
    expect(chipTexts()).toEqual(["ann@x.com", "cat@y.com"]);
    expect(screen.getByRole("textbox", { name: zh.notePlaceholder })).toHaveProperty("value", "Please see");
    pressKey("Escape");
    await flush();
    expect(screen.getByRole("alertdialog", { name: zh.discardUnsent })).toBeTruthy();
  });

  it("counts a changed attachment choice as unsent, and nothing else as nothing", async () => {
    await openForward();
    pressKey("Escape");
    await flush();
    expect(closed).toBe(1);
    cleanup();
    await openForward();
    fireEvent.click(within(screen.getByTestId("forward-attachments")).getAllByRole("checkbox")[0]!);
    pressKey("Escape");
    await answerConfirm("确定");
    expect(closed).toBe(2);
  });

  it("shows the quoted original with its header and the body's states", async () => {
    await openForward({ body: { state: "loaded", text: "", html: true }, attachments: null });
    expect(screen.getByText("原邮件的附件还在读取，稍等一下再发就能带上。")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "原邮件：Offer" }));
    const quoted = screen.getByTestId("quoted-original");
    expect(quoted.textContent).toContain("---------- 转发的邮件 ----------发件人：Ann <ann@client.example>");
    expect(quoted.textContent).toContain("收件人：team@corp.example");
    expect(quoted.textContent).not.toContain("抄送");
    expect(quoted.textContent).toContain("原邮件是网页格式，发出时会原样附上。");
  });
});
