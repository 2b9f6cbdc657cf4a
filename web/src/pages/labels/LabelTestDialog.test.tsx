import { cleanup, fireEvent, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonResponse } from "../../testing/fakeShell";
import { flush, held, LabelsApi, managedLabel, renderLabelsPage } from "./labelsTesting";

const testRoute = "POST /api/email-labels/test";

const label = (key: string, name: string, color: string) => managedLabel(key, name, { color });

let api: LabelsApi;

async function openPage(language: "zh" | "en" = "zh", role: "admin" | "viewer" = "admin") {
  api.on("GET /api/email-labels?manage=1", () =>
    jsonResponse({
      ready: true,
      labels: [label("inv", "发票", "amber"), label("pur", "采购", "teal")],
      members: [],
      currentProfileId: "p-me",
      canManage: role === "admin",
      canAct: role === "admin",
      limits: { name: 20, description: 500, examples: 2000, total: 100 },
    }),
  );
  await renderLabelsPage(language);
}

const dialog = () => within(screen.getByRole("dialog"));
const subject = () => dialog().getByLabelText(/^主题|^Subject/) as HTMLInputElement;
const body = () => dialog().getByLabelText(/^正文|^Body/) as HTMLTextAreaElement;

async function openTest(language: "zh" | "en" = "zh") {
  fireEvent.click(screen.getByRole("button", { name: language === "zh" ? "测试分类" : "Test classification" }));
  await flush();
}

async function run(subjectText: string, bodyText: string, language: "zh" | "en" = "zh") {
  fireEvent.change(subject(), { target: { value: subjectText } });
  fireEvent.change(body(), { target: { value: bodyText } });
  fireEvent.click(dialog().getByRole("button", { name: language === "zh" ? "运行测试" : "Run test" }));
  await flush();
}

beforeEach(() => {
  api = new LabelsApi();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe("the label test dialog", () => {
  it.each([
    ["a body of blanks", "发票", "  \n\t "],
    ["a subject without a body", "Invoice 7", ""],
  ])("refuses %s without a request", async (_name, subjectText, bodyText) => {
    await openPage();
    await openTest();
    await run(subjectText, bodyText);
    expect(dialog().getByRole("alert").textContent).toBe("请填写邮件正文");
    expect(api.to(testRoute)).toHaveLength(0);
  });

  it("sends subject and body as typed and shows the chips with reasons, an unknown key in slate", async () => {
    api.on(testRoute, {
      labels: [
        { key: "inv", name: "发票", reason: "正文有发票号" },
        { key: "gone", name: "旧分类", reason: "" },
      ],
      note: "",
    });
    await openPage();
    await openTest();
    expect(body().maxLength).toBe(5000);
    expect(body().rows).toBe(6);
    expect(document.body.style.overflow).toBe("hidden");
    await run("  Invoice 7 ", "  please pay\n");
    expect(api.to(testRoute)[0].body).toEqual({ subject: "  Invoice 7 ", body: "  please pay\n" });
    const result = within(dialog().getByRole("region", { name: "预计分类" }));
    const chips = result.getAllByTestId("test-hit-chip").map((c) => [c.textContent, c.dataset.color]);
    expect(chips).toEqual([
      ["发票", "amber"],
      ["旧分类", "slate"],
    ]);
    expect(result.getByText("正文有发票号")).toBeTruthy();
    expect(result.getAllByTestId("test-hit")[1].querySelector("p")).toBeNull();
  });

  it.each([
    ["the route's note", { labels: [], note: "不属于任何现有分类" }, "不属于任何现有分类"],
    ["the dialog's own text without a note", { labels: [], note: "" }, "不属于任何现有分类"],
    ["the dialog's own text without labels", { note: 3 }, "不属于任何现有分类"],
    ["another note", { labels: [], note: "像是广告" }, "像是广告"],
  ])("without hits shows %s", async (_name, reply, shown) => {
    api.on(testRoute, reply);
    await openPage();
    await openTest();
    await run("", "hello");
    expect(within(dialog().getByRole("region", { name: "预计分类" })).getByText(shown)).toBeTruthy();
  });

  it.each([
    [
      "a refusal with its text",
      () => jsonResponse({ error: "只读成员不能执行这项 AI 分类操作" }, 403),
      "zh",
      "只读成员不能执行这项 AI 分类操作",
    ],
    ["a refusal without a text", () => jsonResponse({}, 500), "zh", "读取分类失败"],
    ["a body that is not JSON", () => new Response("oops", { status: 502 }), "en", "Failed to load categories"],
    [
      "no reply, in Chinese on the English page too",
      () => Promise.reject(new TypeError("Failed to fetch")),
      "en",
      "网络连接失败，请稍后重试",
    ],
  ] as const)("shows %s", async (_name, answer, language, shown) => {
    api.on(testRoute, answer);
    await openPage(language);
    await openTest(language);
    await run("", "hello", language);
    expect(dialog().getByRole("alert").textContent).toBe(shown);
    expect(dialog().queryByRole("region")).toBeNull();
  });

  it("is busy while a test runs, lets the close icon close it, and opens empty again", async () => {
    const answer = held<Response>();
    api.on(testRoute, () => answer.promise);
    await openPage();
    await openTest();
    await run("Hi", "body");
    expect(dialog().getByRole("button", { name: "测试中…" })).toHaveProperty("disabled", true);
    const footerClose = dialog()
      .getAllByRole("button", { name: "关闭" })
      .find((b) => b.textContent === "关闭")!;
    expect(footerClose).toHaveProperty("disabled", true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeNull();
    // The icon closes at any time; the answer then only fills the page's state.
    fireEvent.click(
      dialog()
        .getAllByRole("button", { name: "关闭" })
        .find((b) => b.textContent === "")!,
    );
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.body.style.overflow).toBe("");
    answer.resolve(jsonResponse({ labels: [{ key: "inv", name: "发票", reason: "r" }], note: "" }));
    await flush();
    await openTest();
    expect(subject().value).toBe("");
    expect(body().value).toBe("");
    expect(dialog().queryByRole("region")).toBeNull();
    expect(document.activeElement).toBe(subject());
  });

  it("lets a user who may not act run the test", async () => {
    api.on(testRoute, { labels: [{ key: "pur", name: "采购", reason: "" }], note: "" });
    await openPage("zh", "viewer");
    await openTest();
    await run("", "order");
    expect(
      dialog()
        .getAllByTestId("test-hit-chip")
        .map((c) => c.dataset.color),
    ).toEqual(["teal"]);
  });
});
