import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushTimers, jsonResponse } from "../../../testing/fakeShell";
import type { Attachment } from "../actionRequests";
import { actionsEn, actionsZh } from "../actionTexts";
import { AiStatus } from "./AiStatus";
import { AttachmentsBlock } from "./AttachmentsBlock";
import { stateLine, visionRetryable } from "./attachments";
import { bodyContentPolicy, bodySandbox, heldBackContentPolicy, MailBody } from "./MailBody";

type Handler = (path: string, init?: RequestInit) => Response | Promise<Response>;
let handle: Handler;
let requests: { path: string; method: string; body?: unknown; cache?: string }[];

const flush = (ms = 0) => flushTimers(ms);

beforeEach(() => {
  vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout", "setInterval", "clearInterval"] });
  requests = [];
  vi.stubGlobal(
    "fetch",
    vi.fn(async (path: string, init?: RequestInit) => {
      requests.push({
        path,
        method: init?.method ?? "GET",
        body: init?.body ? JSON.parse(String(init.body)) : undefined,
        cache: init?.cache,
      });
      return handle(path, init);
    }),
  );
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe("mail body", () => {
  it("shows HTML only in a frame that may open windows but runs no script and has no origin", async () => {
    handle = () => jsonResponse({ body: "plain", html: '<p>Hi</p><script>parent.hit=1</script>' });
    render(<MailBody emailId="m 1" texts={actionsZh} preview="" />);
    await flush();
    expect(requests[0]).toMatchObject({ path: "/api/emails/m%201/body", method: "POST" });
    const frame = screen.getByTestId("mail-body") as HTMLIFrameElement;
    expect(frame.tagName).toBe("IFRAME");
    expect(frame.getAttribute("sandbox")).toBe(bodySandbox);
    expect(bodySandbox).not.toMatch(/allow-scripts|allow-same-origin/);
    expect(frame.getAttribute("srcdoc")).toContain("<p>Hi</p>");
    // The frame's own policy is read before any of the mail's markup.
    const source = frame.getAttribute("srcdoc")!;
    expect(source.indexOf('http-equiv="Content-Security-Policy"')).toBeGreaterThan(0);
    expect(source.indexOf('http-equiv="Content-Security-Policy"')).toBeLessThan(source.indexOf("<p>Hi</p>"));
    // Nothing of the mail reached the page's own document.
    expect(document.body.innerHTML).not.toContain("<p>Hi</p>");
  });

  it("shows a text body as text, and a failure with a retry", async () => {
    handle = () => jsonResponse({ body: "<b>not bold</b>", html: null });
    render(<MailBody emailId="m1" texts={actionsZh} preview="" />);
    await flush();
    expect(screen.getByTestId("mail-body").textContent).toBe("<b>not bold</b>");
    cleanup();
    requests = [];

    handle = () => jsonResponse({ error: "这封邮件的内容已清除" }, 410);
    render(<MailBody emailId="m1" texts={actionsEn} preview="" />);
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("这封邮件的内容已清除");
    handle = () => new Response("nope", { status: 500 });
    fireEvent.click(screen.getByText("Retry"));
    await flush();
    expect(screen.getByRole("alert").textContent).toContain("Could not load the original email");
    expect(requests).toHaveLength(2);
  });
});

describe("remote pictures of a received mail", () => {
  const remote =
    '<p>Hi</p><img src="corvane-img://localhost/?u=http%3A%2F%2Ft.example%2Fa.png">' +
    '<img src="data:image/png;base64,iVBORw0KGgo=">';
  const policyOf = () => {
    const source = screen.getByTestId("mail-body").getAttribute("srcdoc")!;
    return /http-equiv="Content-Security-Policy" content="([^"]*)"/.exec(source)![1];
  };

  it("are held back until the person asks, for that mail only, while the page lives", async () => {
    handle = () => jsonResponse({ body: "Hi", html: remote });
    render(<MailBody emailId="held-1" texts={actionsZh} preview="" />);
    await flush();
    const line = screen.getByTestId("remote-pictures");
    expect(line.textContent).toContain("这封邮件的远程图片没有加载，发件人不会因此知道你读了它。");
    // Inline pictures show; the frame may load nothing else.
    expect(policyOf()).toBe(heldBackContentPolicy);
    expect(heldBackContentPolicy).toContain("img-src data:;");
    expect(heldBackContentPolicy).not.toContain("corvane-img");
    fireEvent.click(screen.getByRole("button", { name: "显示图片" }));
    expect(screen.queryByTestId("remote-pictures")).toBeNull();
    expect(policyOf()).toBe(bodyContentPolicy);
    expect(bodyContentPolicy).toContain("img-src corvane-img: data:;");
    // The choice is nobody's business but the page's: only the body was asked for.
    expect(requests.map((r) => r.path)).toEqual(["/api/emails/held-1/body"]);
    cleanup();

    // Opened again, the same mail shows its pictures at once; another mail holds its own back.
    render(<MailBody emailId="held-1" texts={actionsEn} preview="" />);
    await flush();
    expect(screen.queryByTestId("remote-pictures")).toBeNull();
    expect(policyOf()).toBe(bodyContentPolicy);
    cleanup();
    render(<MailBody emailId="held-2" texts={actionsEn} preview="" />);
    await flush();
    expect(screen.getByTestId("remote-pictures").textContent).toContain(
      "Remote pictures are held back for your privacy.",
    );
    expect(screen.getByRole("button", { name: "Show pictures" })).toBeTruthy();
    expect(policyOf()).toBe(heldBackContentPolicy);
  });

  it("hold nothing back when a mail has only inline pictures", async () => {
    handle = () => jsonResponse({ body: "Hi", html: '<p>Hi</p><img src="data:image/png;base64,iVBORw0KGgo=">' });
    render(<MailBody emailId="inline-1" texts={actionsZh} preview="" />);
    await flush();
    expect(screen.queryByTestId("remote-pictures")).toBeNull();
    expect(policyOf()).toBe(heldBackContentPolicy);
  });
});

const row = (over: Partial<Attachment>): Attachment => ({
  id: "a1",
  filename: "f.pdf",
  content_type: "application/pdf",
  size_bytes: 2048,
  extraction_status: "pending",
  analysis_status: "pending",
  ...over,
});

describe("attachment states", () => {
  it.each([
    [{}, "等待读取 · 等待 AI 分析"],
    [{ extraction_status: "completed", analysis_status: "completed", analysis_risk_level: "high" }, "已读出文字 · AI 已分析 · 高风险"],
    [{ extraction_status: "unsupported", analysis_status: "skipped", scan_suspected: true }, "读不出文字 · 可能是扫描件"],
    [{ extraction_status: "failed", analysis_status: "failed" }, "读取失败 · AI 分析失败"],
    [{ extraction_status: "completed", analysis_status: "processing" }, "已读出文字 · AI 分析中"],
  ])("%j reads %s", (over, text) => {
    expect(stateLine(actionsZh, row(over)).join(" · ")).toBe(text);
  });

  it.each([
    [{ parsed_by: "AI 识别（Stonewick）", parser_status: "failed" }, true],
    [{ parsed_by: "AI 识别（已跳过）", parser_status: "completed" }, true],
    [{ parsed_by: "AI 识别（Stonewick）", parser_status: "queued" }, false],
    [{ parsed_by: "AI 识别（Stonewick）", parser_status: "completed", parser_error: null }, false],
    [
      {
        parsed_by: "AI 识别（Stonewick）",
        parser_status: "completed",
        parser_error: "只读出一部分：AI 单次输出长度到了上限，后面的内容没有识别",
      },
      false,
    ],
    [{ parsed_by: "AI 识别（Stonewick）", parser_status: "completed", parser_error: "没读出文字" }, true],
    [{ parsed_by: "pdf", parser_status: "failed" }, false],
    [{ parsed_by: null }, false],
  ])("vision retry for %j: %s", (over, expected) => {
    expect(visionRetryable(row(over))).toBe(expected);
  });
});

describe("attachments block", () => {
  it("lists without cache, polls every 15 s, and says why a list failed", async () => {
    let answer: () => Response = () => jsonResponse({ attachments: [row({ analysis_summary: "一张发票" })] });
    handle = () => answer();
    const notify = vi.fn();
    render(<AttachmentsBlock emailId="m1" texts={actionsZh} notify={notify} />);
    await flush();
    expect(requests).toEqual([{ path: "/api/emails/m1/attachments", method: "GET", cache: "no-store", body: undefined }]);
    expect(screen.getByText("一张发票")).toBeTruthy();
    expect(screen.getByText("打开").closest("a")!.getAttribute("href")).toBe("/api/emails/m1/attachments/a1?inline=1");
    answer = () => jsonResponse({ error: "邮件不存在或已被删除" }, 404);
    await flush(15_000);
    expect(requests).toHaveLength(2);
    expect(screen.getByRole("alert").textContent).toBe("邮件不存在或已被删除");
    // The rows shown before stay.
    expect(screen.getByText("一张发票")).toBeTruthy();
    answer = () => new Response("x", { status: 500 });
    await flush(15_000);
    expect(screen.getByRole("alert").textContent).toBe("读取附件列表失败");
  });

  it("unlocks a protected PDF with remember, team and keyword, and shows a wrong password's text", async () => {
    let locked = true;
    handle = (_path, init) => {
      if (init?.method === "POST") {
        const body = JSON.parse(String(init.body)) as { password: string };
        if (body.password !== "s3cret ") return jsonResponse({ error: "PDF 密码不正确，请重新输入" }, 400);
        locked = false;
        return jsonResponse({ queued: true, remember: true });
      }
      return jsonResponse({
        attachments: [
          locked
            ? row({ extraction_status: "unsupported", analysis_status: "skipped", password_required: true })
            : row({ extraction_status: "completed", analysis_status: "processing" }),
        ],
      });
    };
    const notify = vi.fn();
    render(<AttachmentsBlock emailId="m1" texts={actionsZh} notify={notify} />);
    await flush();
    fireEvent.change(screen.getByLabelText("密码"), { target: { value: "wrong" } });
    fireEvent.click(screen.getByText("解锁"));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("PDF 密码不正确，请重新输入");

    fireEvent.change(screen.getByLabelText("密码"), { target: { value: "s3cret " } });
    fireEvent.click(screen.getByLabelText("记住这个密码"));
    fireEvent.click(screen.getByLabelText("整个团队可用"));
    fireEvent.change(screen.getByLabelText("关键词（选填），下次按它匹配"), { target: { value: " 发票 " } });
    fireEvent.click(screen.getByText("解锁"));
    await flush();
    expect(requests.filter((r) => r.method === "POST").at(-1)!.body).toEqual({
      attachmentId: "a1",
      password: "s3cret ",
      remember: true,
      rememberScope: "team",
      rememberKeyword: "发票",
    });
    expect(notify).toHaveBeenCalledWith("已解锁并记住密码，正在读取附件", "success");
    expect(screen.queryByTestId("attachment-password")).toBeNull();
    expect(screen.getByTestId("attachment-state").textContent).toBe("已读出文字 · AI 分析中");
  });

  it("sends a vision retry and shows the route's answer or refusal", async () => {
    let refuse = false;
    handle = (_path, init) => {
      if (init?.method === "POST")
        return refuse
          ? jsonResponse({ error: "正在交给 AI 识别，请稍等" }, 409)
          : jsonResponse({ success: true, queued: true, message: "已重新交给 AI 识别，稍等一会儿刷新就能看到结果" });
      return jsonResponse({ attachments: [row({ parsed_by: "AI 识别（Stonewick）", parser_status: "failed" })] });
    };
    const notify = vi.fn();
    render(<AttachmentsBlock emailId="m1" texts={actionsZh} notify={notify} />);
    await flush();
    fireEvent.click(screen.getByText("让 AI 重新识别"));
    await flush();
    expect(requests.find((r) => r.method === "POST")!.path).toBe("/api/emails/m1/attachments/a1/vision");
    expect(notify).toHaveBeenLastCalledWith("已重新交给 AI 识别，稍等一会儿刷新就能看到结果", "success");
    refuse = true;
    fireEvent.click(screen.getByText("让 AI 重新识别"));
    await flush();
    expect(notify).toHaveBeenLastCalledWith("正在交给 AI 识别，请稍等", "error");
  });
});

describe("AI status", () => {
  const failed = { id: "m1", processingStatus: "failed", handlingState: "open" };

  it("shows a failed screening with its error and hands the mail back; refusals show as they come", async () => {
    let post: () => Response = () => jsonResponse({ success: true, status: "pending", previousStatus: "failed" });
    handle = (_path, init) =>
      init?.method === "POST"
        ? post()
        : jsonResponse({ processingStatus: "failed", handlingState: "open", aiError: "模型超时" });
    const notify = vi.fn();
    const changed = vi.fn();
    render(<AiStatus item={failed} texts={actionsZh} canAct notify={notify} onChanged={changed} />);
    await flush();
    expect(screen.getByText("AI 初筛失败")).toBeTruthy();
    expect(screen.getByText("模型超时")).toBeTruthy();
    post = () => jsonResponse({ error: "这封邮件已经有 AI 的结果，不用重新分析" }, 409);
    fireEvent.click(screen.getByText("让 AI 重新分析"));
    await flush();
    expect(notify).toHaveBeenLastCalledWith("这封邮件已经有 AI 的结果，不用重新分析", "error");
    expect(changed).not.toHaveBeenCalled();
    post = () => jsonResponse({ success: true, status: "pending", previousStatus: "failed" });
    fireEvent.click(screen.getByText("让 AI 重新分析"));
    await flush();
    expect(notify).toHaveBeenLastCalledWith("已交给 AI 重新分析，稍等一会儿刷新就能看到结果", "success");
    expect(changed).toHaveBeenCalledTimes(1);
    // While the screening is queued there is nothing to ask for.
    expect(screen.getByText("等 AI 分析")).toBeTruthy();
    expect(screen.queryByText("让 AI 重新分析")).toBeNull();
  });

  it("offers no analyse button to a read-only member", async () => {
    handle = () => jsonResponse({ processingStatus: "completed", handlingState: "triaging", aiError: null });
    render(
      <AiStatus item={{ id: "m1", handlingState: "triaging" }} texts={actionsEn} canAct={false} notify={vi.fn()} onChanged={vi.fn()} />,
    );
    await flush();
    expect(screen.getByText("AI has not suggested an action yet")).toBeTruthy();
    expect(screen.queryByText("Analyze again with AI")).toBeNull();
  });
});
