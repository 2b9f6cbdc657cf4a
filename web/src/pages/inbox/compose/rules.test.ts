import { describe, expect, it } from "vitest";
import { readAnswer } from "./answers";
import { addChips, chipPieces, endsWithSeparator, isChipAddress } from "./chips";
import { isApplePlatform, sendHint } from "./ComposerFrame";
import { forwardBlock, isIncluded } from "./forwardChecks";
import { forwardInitial, forwardNote, replyInitial, type SentRecord } from "./records";
import { plainTextOf, textToEditorHtml } from "./richText";
import { encodedEstimate, forwardAdditionRefusal, mebibyte, replyAdditionRefusal, sizeText } from "./sizes";
import { switchDecision } from "./switching";
import { composeEn, composeZh } from "./texts";

describe("address chips", () => {
  it("splits at the separators and white space, trims and drops empty pieces", () => {
    expect(chipPieces(" a@x.com b@y.com,")).toEqual(["a@x.com", "b@y.com"]);
    expect(chipPieces("a@x.com;;b@y.com，c@z.com；\td@w.com\n")).toEqual(["a@x.com", "b@y.com", "c@z.com", "d@w.com"]);
    expect(chipPieces(" ,； ")).toEqual([]);
    expect(endsWithSeparator("a@x.com ")).toBe(true);
    expect(endsWithSeparator("a@x.com，")).toBe(true);
    expect(endsWithSeparator("a@x.com")).toBe(false);
  });

  it("ignores a repeat in other letter case, also within one typed text", () => {
    const chips = addChips([], "Ann@Example.com bob@example.com,");
    expect(chips).toEqual(["Ann@Example.com", "bob@example.com"]);
    expect(addChips(chips, "ann@example.COM")).toEqual(chips);
    expect(addChips([], "a@x.com A@X.COM")).toEqual(["a@x.com"]);
  });

  it.each([
    ["a@x.com", true],
    ["first.last@sub.example.org", true],
    ["a@x", false],
    ["@x.com", false],
    ["a@@x.com", false],
    ["a@x.", false],
    ["a@.com", false],
    ["a b@x.com", false],
    ["a@x.c@d.com", false],
    ["张三@例子.中国", true],
  ])("address check of %s", (text, valid) => {
    expect(isChipAddress(text)).toBe(valid);
  });
});

describe("sizes", () => {
  it("estimates the encoded size and writes sizes as the composer shows them", () => {
    const three = 3 * 7 * mebibyte;
    expect(encodedEstimate(three)).toBe(30_132_764);
    expect(sizeText(encodedEstimate(three))).toBe("28.7 MB");
    expect(sizeText(three)).toBe("21.0 MB");
    expect(encodedEstimate(0)).toBe(0);
    expect(sizeText(0)).toBe("0 KB");
    expect(sizeText(-5)).toBe("0 KB");
    expect(sizeText(1)).toBe("1 KB");
    expect(sizeText(mebibyte - 1)).toBe("1024 KB");
    expect(sizeText(mebibyte)).toBe("1.0 MB");
  });

  it("refuses a reply's whole addition at the first limit it breaks", () => {
    const files = (n: number, size = 1) => Array.from({ length: n }, () => ({ size }));
    expect(replyAdditionRefusal(files(10), files(1))).toBe("tooMany");
    expect(replyAdditionRefusal(files(9), files(1))).toBeNull();
    expect(replyAdditionRefusal([], files(1, 10 * mebibyte + 1))).toBe("tooLarge");
    expect(replyAdditionRefusal([], files(1, 10 * mebibyte))).toBeNull();
    expect(replyAdditionRefusal(files(2, 9 * mebibyte), files(1, 7 * mebibyte + 1))).toBe("totalTooLarge");
    expect(replyAdditionRefusal(files(2, 9 * mebibyte), files(1, 7 * mebibyte))).toBeNull();
    // A forward's extras have no total of their own.
    expect(forwardAdditionRefusal(files(2, 9 * mebibyte), files(1, 9 * mebibyte))).toBeNull();
    expect(forwardAdditionRefusal(files(10), files(1))).toBe("tooMany");
  });
});

describe("forward checks", () => {
  const loaded = { state: "loaded" as const, text: "body", html: false };
  const draft = { body: loaded, to: ["a@x.com"], cc: [], bcc: [], includedBytes: 0, uploadBytes: 0 };

  it("blocks with the first reason in order", () => {
    expect(forwardBlock(composeZh, { ...draft, body: { state: "loading" }, to: [] })).toBe(composeZh.originalLoading);
    expect(forwardBlock(composeZh, { ...draft, body: { state: "failed", error: "连不上" }, to: [] })).toBe(
      "原邮件正文没读出来（连不上），请先在上方重新读取正文再转发",
    );
    expect(forwardBlock(composeZh, { ...draft, to: [], cc: ["bad"] })).toBe("请填写收件人");
    expect(forwardBlock(composeEn, { ...draft, to: ["a@x.com", "bad"], bcc: ["worse@"] })).toBe(
      "Invalid addresses: bad, worse@",
    );
    expect(forwardBlock(composeZh, { ...draft, uploadBytes: 3 * 7 * mebibyte })).toBe(
      "附件合计 21.0 MB，发出时编码后约 28.7 MB，超过 25MB，请去掉一些",
    );
    expect(forwardBlock(composeZh, { ...draft, includedBytes: 8 * mebibyte, uploadBytes: 10 * mebibyte })).toBeNull();
  });

  it("ticks forwardable originals, or on a resend only those that went along", () => {
    const small = { id: "A1", filename: "a.pdf", size: 100 };
    const big = { id: "b2", filename: "b.zip", size: 9 * mebibyte };
    expect(isIncluded(small, {}, null)).toBe(true);
    expect(isIncluded(big, {}, null)).toBe(false);
    expect(isIncluded(big, { b2: true }, null)).toBe(false);
    expect(isIncluded(small, {}, ["a1"])).toBe(true);
    expect(isIncluded(small, {}, [])).toBe(false);
    expect(isIncluded(small, { A1: false }, ["a1"])).toBe(false);
  });
});

describe("resend values", () => {
  const record = (fields: Partial<SentRecord>): SentRecord => ({
    id: "r1",
    reply_mode: "forward",
    to_recipients: [{ name: "Ann", address: "ann@x.com" }],
    cc_recipients: '[{"name":"","address":"cat@x.com"},{"name":"","address":"dan@x.com"}]',
    bcc_recipients: null,
    body_text: "",
    attachments: [],
    status: "failed",
    ...fields,
  });

  it.each([
    ["请看下面\n\n---------- 转发的邮件 ----------\n发件人：x", "请看下面"],
    ["  See below  \n---------- Forwarded message ----------\nFrom: x\n---------- 转发的邮件 ----------", "See below"],
    ["---------- 转发的邮件 ----------\nFrom: x", ""],
    ["no quote at all\n", "no quote at all"],
    [
      "a line with ---------- 转发的邮件 ---------- inside\nmore",
      "a line with ---------- 转发的邮件 ---------- inside\nmore",
    ],
  ])("cuts the note of %j", (body, note) => {
    expect(forwardNote(body)).toBe(note);
  });

  it("takes last time's addresses, note, originals and upload names", () => {
    const initial = forwardInitial(
      record({
        body_text: "FYI\n---------- 转发的邮件 ----------\n…",
        attachments: [
          { filename: "a.pdf", source: "original", attachmentId: "AAAA0000-0000-4000-8000-000000000001" },
          { filename: "notes.txt", source: "upload" },
          { filename: "b.pdf", source: "original", attachmentId: "aaaa0000-0000-4000-8000-000000000002" },
        ],
      }),
    );
    expect(initial).toEqual({
      to: ["ann@x.com"],
      cc: ["cat@x.com", "dan@x.com"],
      bcc: [],
      note: "FYI",
      attachmentIds: ["aaaa0000-0000-4000-8000-000000000001", "aaaa0000-0000-4000-8000-000000000002"],
      uploadNames: ["notes.txt"],
    });
    expect(replyInitial(record({ reply_mode: "reply", body_text: "Thanks!\nBob" }))).toEqual({
      content: "Thanks!\nBob",
      cc: "cat@x.com, dan@x.com",
      bcc: "",
    });
  });
});

describe("switching between composers", () => {
  const reply = { kind: "reply" as const, mode: "reply" as const };
  const forward = { kind: "forward" as const };
  const resend = { kind: "forward" as const, initial: forwardInitial({} as SentRecord) };

  it.each([
    ["nothing open", null, false, reply, { action: "open" }],
    ["reply over an unsent forward", forward, true, reply, { action: "ask", question: composeZh.switchToReply }],
    ["reply over an empty forward", forward, false, reply, { action: "open" }],
    ["forward over an open forward", forward, true, forward, { action: "keep" }],
    ["resend over an unsent forward", forward, true, resend, { action: "ask", question: composeZh.resendReplaces }],
    ["resend over an empty forward", forward, false, resend, { action: "open" }],
    ["forward over an unsent reply", reply, true, forward, { action: "ask", question: composeZh.switchToForward }],
    ["forward over an empty reply", reply, false, forward, { action: "open" }],
    ["the same reply again", reply, true, reply, { action: "keep" }],
  ] as const)("%s", (_, current, unsent, request, decision) => {
    expect(switchDecision(composeZh, current, unsent, request)).toEqual(decision);
  });
});

describe("reading answers", () => {
  it.each([
    [new Response("", { status: 200 }), "empty", 200],
    [new Response("", { status: 502 }), "empty", 502],
    [new Response("<html>Bad gateway</html>", { status: 502 }), "invalid", 502],
    [new Response("[1,2]", { status: 200 }), "invalid", 200],
    [new Response('{"success":true}', { status: 200 }), "json", 200],
  ])("%#", async (response, kind, status) => {
    const answer = await readAnswer(response);
    expect(answer.kind).toBe(kind);
    expect(answer.status).toBe(status);
  });
});

describe("send hint", () => {
  it.each([
    [{ platform: "MacIntel" }, "⌘Enter 发送 · Esc 关闭"],
    [{ platform: "", userAgent: "Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)" }, "⌘Enter 发送 · Esc 关闭"],
    [{ platform: "Linux x86_64" }, "Ctrl+Enter 发送 · Esc 关闭"],
    [{ platform: "Win32" }, "Ctrl+Enter 发送 · Esc 关闭"],
  ])("%j", (nav, hint) => {
    expect(sendHint(composeZh, isApplePlatform(nav))).toBe(hint);
  });
  it("in English", () => {
    expect(sendHint(composeEn, true)).toBe("⌘Enter to send · Esc to close");
    expect(sendHint(composeEn, false)).toBe("Ctrl+Enter to send · Esc to close");
  });
});

describe("editor text", () => {
  const textOf = (html: string) => {
    const div = document.createElement("div");
    div.innerHTML = html;
    return plainTextOf(div);
  };
  it.each([
    ["hello<div>world</div>", "hello\nworld"],
    ["<div>a</div><div><br></div><div>b</div>", "a\n\nb"],
    ["<b>bold</b> and <i>it</i><br>next", "bold and it\nnext"],
    ["<ul><li>one</li><li>two</li></ul>", "• one\n• two"],
    ["intro<ol><li>first</li><li>second</li></ol>end", "intro\n1. first\n2. second\nend"],
    ["a&nbsp;b", "a b"],
    ["<div><br></div>", ""],
  ])("%s", (html, text) => {
    expect(textOf(html)).toBe(text);
  });

  it("puts plain text back as lines that read the same", () => {
    const text = "Dear Ann,\n\nThanks <b>& bye</b>\nBob";
    expect(textOf(textToEditorHtml(text))).toBe(text);
  });
});
