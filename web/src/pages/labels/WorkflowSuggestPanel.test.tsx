import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import { ShellDataContext } from "../../frame/shellData";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { jsonResponse } from "../../testing/fakeShell";
import { LabelsPage } from "./LabelsPage";
import { catalogueAnswer, flush, held, LabelsApi, managedLabel, routesForEachTest } from "./labelsTesting";

const suggestRoute = "POST /api/mail-workflows/suggest";
const createRoute = "POST /api/team-assign-rules";
const catalogueRoute = "GET /api/email-labels?manage=1";

const proposal = (fields: Record<string, unknown> = {}) => ({
  name: "账单派给 Bob",
  labelKeys: ["bill"],
  assigneeProfileId: "p-bob",
  notifyVia: "auto",
  position: "last",
  reason: "<b>近 30 天 2 封</b>",
  assigneeReason: "Bob 处理过 2 封",
  priority: 30,
  labelNames: ["账单"],
  assigneeName: "Bob",
  ...fields,
});

const mail = (id: string, fields: Record<string, unknown> = {}) => ({
  id,
  labels: ["bill"],
  actionType: "action_required",
  importance: "high",
  pending: false,
  ...fields,
});

// A suggestion reply with the material the presenter turns into the estimate.
function reply(fields: Record<string, unknown> = {}, workflows: unknown[] = [], emails: unknown[] = [mail("m1"), mail("m2")]) {
  const suggestion = "suggestion" in fields ? fields.suggestion : proposal();
  const body: Record<string, unknown> = {
    coverage: { workflows: [], disabled: 0 },
    parentName: null,
    cached: false,
    reply: "建议交给 Bob",
    replies: ["放到最前", "换个负责人"],
    ready: suggestion !== null,
    suggestion,
    estimate: null,
    ...fields,
  };
  if (suggestion !== null) {
    const s = suggestion as { name: string; labelKeys: string[]; priority: number };
    body.matching = {
      days: 30,
      draft: { name: s.name, labelKeys: s.labelKeys, priority: s.priority },
      workflows,
      emails,
      catalog: [{ key: "bill", parentKey: null }, { key: "trip", parentKey: null }],
    };
  }
  return body;
}

let api: LabelsApi;
// A fresh fake back end (and page cache) with the labels page's own routes.
function freshApi(): LabelsApi {
  return new LabelsApi()
    .on(catalogueRoute, catalogueAnswer([managedLabel("bill", "账单", { sortOrder: 0 }), managedLabel("trip", "出差"), managedLabel("off", "旧", { enabled: false })]))
    .on("GET /api/email-labels/stats?scope=all", { counts: {} })
    .on("GET /api/mail-workflows?view=labels", { workflows: [] })
    .on("GET /api/email-labels/emails?key=bill&days=30&limit=20", { total: 0, emails: [] })
    .on("GET /api/email-labels/emails?key=trip&days=30&limit=20", { total: 0, emails: [] })
    .on("GET /api/email-labels/emails?key=off&days=30&limit=20", { total: 0, emails: [] });
}
routesForEachTest(() => {
  api = freshApi();
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

async function openPage(language: "zh" | "en" = "zh", teamType = "general") {
  document.cookie = `tessaline-lang=${language}; Path=/`;
  render(
    <MemoryRouter initialEntries={["/email-labels"]}>
      <ShellDataContext.Provider value={{ user: {}, activeTeamType: teamType }}>
        <LanguageProvider>
          <LabelsPage />
        </LanguageProvider>
      </ShellDataContext.Provider>
    </MemoryRouter>,
  );
  await flush();
}

const list = () => within(screen.getByRole("region", { name: /分类目录|Categories/ }));
const panel = () => screen.getByTestId("wf-suggest");
async function select(name: string) {
  fireEvent.click(list().getByText(name));
  await flush();
}
const suggests = () => api.to(suggestRoute).map((r) => r.body);

describe("the workflow suggestion panel", () => {
  it("asks once per label per visit and keeps each label's entry", async () => {
    api.on(suggestRoute, (request) => jsonResponse(reply({ suggestion: proposal({ name: `规则 ${String(request.body?.labelKey)}` }) })));
    await openPage();
    expect(suggests()).toEqual([{ labelKey: "bill", messages: [], draft: null }]);
    expect(within(panel()).getByText("规则 bill")).toBeTruthy();
    await select("出差");
    expect(within(panel()).getByText("规则 trip")).toBeTruthy();
    await select("账单");
    await select("出差");
    expect(suggests().map((b) => b?.labelKey)).toEqual(["bill", "trip"]);
    expect(within(panel()).getByText("规则 trip")).toBeTruthy();
  });

  it("shows the checking line until the first answer, then the proposal and its estimate as text", async () => {
    const answer = held<Response>();
    api.on(suggestRoute, () => answer.promise);
    await openPage();
    expect(within(panel()).getByText("正在检查规则并生成建议…")).toBeTruthy();
    await act(async () => answer.resolve(jsonResponse(reply({}, [{ id: "w1", name: "老规则", enabled: true, priority: 30, labelKeys: ["bill"] }], [mail("m1"), mail("m2"), mail("m3")]))));
    await flush();
    const card = within(panel());
    expect(card.getByText("<b>近 30 天 2 封</b>")).toBeTruthy();
    expect(card.getByText("近 30 天预计进来 0 封")).toBeTruthy();
    expect(card.getByText("另有 3 封会被「老规则」先接走")).toBeTruthy();
    expect(card.getByText("排在现有规则后面")).toBeTruthy();
  });

  it("offers a retry after a failed first ask, which asks again without refresh", async () => {
    let calls = 0;
    api.on(suggestRoute, () => (++calls === 1 ? jsonResponse({ error: "AI 服务暂时不可用" }, 503) : jsonResponse(reply())));
    await openPage();
    expect(within(panel()).getByTestId("wf-suggest-error").textContent).toContain("AI 服务暂时不可用");
    fireEvent.click(within(panel()).getByRole("button", { name: "重试" }));
    await flush();
    expect(suggests()[1]).toEqual({ labelKey: "bill", messages: [], draft: null });
    expect(within(panel()).getByText("账单派给 Bob")).toBeTruthy();

    fireEvent.click(within(panel()).getByRole("button", { name: "重新生成" }));
    await flush();
    expect(suggests()[2]).toEqual({ labelKey: "bill", messages: [], draft: null, refresh: true });
  });

  it("refines the proposal turn by turn in the dialog", async () => {
    const turns: Response[] = [
      jsonResponse(reply()),
      jsonResponse(reply({ suggestion: null, reply: "还想改什么？", replies: ["就这样"] })),
      jsonResponse({ error: "对话内容无效，一次最多沟通 8 轮" }, 400),
      jsonResponse(reply({ suggestion: proposal({ position: "first", name: "新名字" }), reply: "" })),
    ];
    api.on(suggestRoute, () => turns.shift() ?? jsonResponse({}, 500));
    await openPage();
    fireEvent.click(within(panel()).getByRole("button", { name: "和 AI 沟通调整" }));
    const dialog = within(screen.getByRole("dialog"));
    const input = dialog.getByPlaceholderText(/例如/) as HTMLInputElement;

    // A reply without a proposal keeps the earlier one and its estimate, takes the new quick replies.
    fireEvent.change(input, { target: { value: "  再想想  " } });
    fireEvent.submit(input.closest("form") as HTMLFormElement);
    await flush();
    expect(suggests()[1]).toEqual({
      labelKey: "bill",
      messages: [{ role: "assistant", content: "建议交给 Bob" }, { role: "user", content: "再想想" }],
      draft: proposal(),
    });
    expect(dialog.getByText("还想改什么？")).toBeTruthy();
    expect(dialog.getByRole("button", { name: "就这样" })).toBeTruthy();
    expect(dialog.getByText("账单派给 Bob")).toBeTruthy();
    expect(dialog.getByText("近 30 天预计进来 2 封")).toBeTruthy();

    // A failed turn drops the message and gives the text back.
    fireEvent.change(input, { target: { value: "第九轮" } });
    fireEvent.submit(input.closest("form") as HTMLFormElement);
    await flush();
    expect(dialog.getByRole("alert").textContent).toBe("对话内容无效，一次最多沟通 8 轮");
    expect(input.value).toBe("第九轮");
    expect(dialog.queryByText("第九轮", { selector: "p" })).toBeNull();

    // An empty reply adds no message.
    fireEvent.click(dialog.getByRole("button", { name: "就这样" }));
    await flush();
    expect(dialog.getAllByTestId("wf-suggest-message").map((m) => m.textContent)).toEqual(["建议交给 Bob", "再想想", "还想改什么？", "就这样"]);
    expect(dialog.getByText("排在所有规则最前面")).toBeTruthy();
    expect(within(panel()).getByText("新名字")).toBeTruthy();
  });

  it("cannot close the dialog while a turn runs", async () => {
    const later = held<Response>();
    let calls = 0;
    api.on(suggestRoute, () => (++calls === 1 ? jsonResponse(reply()) : later.promise));
    await openPage();
    fireEvent.click(within(panel()).getByRole("button", { name: "和 AI 沟通调整" }));
    const dialog = within(screen.getByRole("dialog"));
    fireEvent.click(dialog.getByRole("button", { name: "放到最前" }));
    await flush();
    expect(dialog.getByText("AI 正在调整…")).toBeTruthy();
    expect((dialog.getByRole("button", { name: "关闭" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).not.toBeNull();
    await act(async () => later.resolve(jsonResponse(reply())));
    await flush();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("creates the proposal as an auto-assign rule once and reloads the page", async () => {
    api.on(suggestRoute, () => jsonResponse(reply()));
    const created = held<Response>();
    api.on(createRoute, () => created.promise);
    await openPage();
    const catalogueReads = api.to(catalogueRoute).length;
    const button = within(panel()).getByRole("button", { name: "按这个建议生成规则" });
    fireEvent.click(button);
    fireEvent.click(button);
    await flush();
    expect(within(panel()).getByText("生成中…")).toBeTruthy();
    expect(api.to(createRoute).map((r) => r.body)).toEqual([
      { name: "账单派给 Bob", enabled: true, labelKeys: ["bill"], assigneeProfileId: "p-bob", priority: 30 },
    ]);
    await act(async () => created.resolve(jsonResponse({ rule: { id: "r1", name: "账单派给 Bob" } }, 201)));
    await flush();
    expect(within(panel()).getByText("已生成并启用「账单派给 Bob」")).toBeTruthy();
    expect(within(panel()).queryByText("和 AI 沟通调整")).toBeNull();
    expect(api.to(catalogueRoute).length).toBe(catalogueReads + 1);
    expect(api.to("GET /api/mail-workflows?view=labels").length).toBeGreaterThan(1);
    expect(api.to("GET /api/email-labels/stats?scope=all").length).toBeGreaterThan(1);
  });

  it("shows the rule route's refusal and the network text", async () => {
    api.on(suggestRoute, () => jsonResponse(reply()));
    let calls = 0;
    api.on(createRoute, () => {
      calls += 1;
      if (calls === 1) return jsonResponse({ error: "同名规则已存在" }, 409);
      throw new TypeError("Failed to fetch");
    });
    await openPage();
    fireEvent.click(within(panel()).getByRole("button", { name: "按这个建议生成规则" }));
    await flush();
    expect(within(panel()).getByTestId("wf-suggest-create-error").textContent).toBe("同名规则已存在");
    fireEvent.click(within(panel()).getByRole("button", { name: "按这个建议生成规则" }));
    await flush();
    expect(within(panel()).getByTestId("wf-suggest-create-error").textContent).toBe("网络连接失败，请稍后重试");
  });

  it("decides the card from the coverage", async () => {
    const cases = [
      { what: "named by a rule", body: reply({ coverage: { workflows: [{ id: "w", name: "W", via: "self" }], disabled: 0 }, suggestion: null }), card: false, text: null },
      {
        what: "through the parent",
        body: reply({ coverage: { workflows: [{ id: "a", name: "A", via: "parent" }, { id: "b", name: "B", via: "parent" }], disabled: 0 }, parentName: "财务", suggestion: null }),
        card: true,
        text: "这个分类的邮件由一级分类「财务」的规则「A、B」接手",
      },
      { what: "all paused", body: reply({ coverage: { workflows: [], disabled: 2 } }), card: true, text: "关联的规则都已暂停，新邮件目前没有规则接，会进“未指派”" },
      { what: "no proposal", body: reply({ suggestion: null }), card: true, text: "AI 这次没有给出建议，可以和 AI 沟通补充要求。" },
    ];
    for (const c of cases) {
      api.on(suggestRoute, () => jsonResponse(c.body));
      await openPage();
      if (!c.card) expect(screen.queryByTestId("wf-suggest"), c.what).toBeNull();
      else expect(within(panel()).getByText(c.text as string), c.what).toBeTruthy();
      cleanup();
    }
  });

  it("writes the estimate in English, one email in the singular", async () => {
    api.on(suggestRoute, () => jsonResponse(reply({}, [{ id: "w1", name: "Old", enabled: true, priority: 1, labelKeys: ["bill"] }], [mail("m1", { labels: ["trip", "bill"] }), mail("m2", { labels: ["trip"] })])));
    api.on(catalogueRoute, catalogueAnswer([managedLabel("bill", "Bills", { sortOrder: 0 })]));
    await openPage("en");
    const card = within(panel());
    expect(card.getByText("~0 emails in the last 30 days")).toBeTruthy();
    expect(card.getByText("1 more would go to “Old” first")).toBeTruthy();
    cleanup();
    api.on(suggestRoute, () => jsonResponse(reply({}, [], [mail("m1")])));
    await openPage("en");
    expect(within(panel()).getByText("~1 email in the last 30 days")).toBeTruthy();
  });

  it("shows nothing and asks nothing outside a manager's team space with a ready catalogue", async () => {
    api.on(suggestRoute, () => jsonResponse(reply()));
    const bill = managedLabel("bill", "账单", { sortOrder: 0 });
    const cases: { what: string; teamType?: string; labels?: unknown[]; catalogue?: Record<string, unknown>; select?: string }[] = [
      { what: "personal space", teamType: "personal" },
      { what: "not a manager", catalogue: { canManage: false } },
      { what: "not ready", catalogue: { ready: false } },
      { what: "a disabled label", labels: [managedLabel("off", "旧", { enabled: false }), bill], select: "旧" },
      { what: "the control case", catalogue: {} },
    ];
    for (const c of cases) {
      api = freshApi().on(suggestRoute, () => jsonResponse(reply()));
      api.on(catalogueRoute, catalogueAnswer(c.labels ?? [bill], c.catalogue ?? {}));
      await openPage("zh", c.teamType ?? "general");
      if (c.select) await select(c.select);
      const shown = c.what === "the control case";
      expect(screen.queryByTestId("wf-suggest") !== null, c.what).toBe(shown);
      expect(suggests().filter((b) => b?.labelKey === (c.select ? "off" : "bill")).length, c.what).toBe(shown ? 1 : 0);
      cleanup();
    }
  });
});
