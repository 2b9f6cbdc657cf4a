import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDataContext } from "../../frame/shellData";
import { LanguageProvider, useLanguage } from "../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { LabelsPage } from "./LabelsPage";
import { managedLabel as detail } from "./labelsTesting";
import { OverrideTable } from "./overrides";

type Handler = (body: Record<string, unknown> | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: Record<string, unknown>; cache?: RequestCache }[];

const me = "p-me";

const purchase = detail("top", "采购", { sortOrder: 10 });
const contract = detail("c1", "合同", { parentKey: "top", sortOrder: 20 });
const invoice = detail("c2", "发票", { parentKey: "top", sortOrder: 30 });
const archive = detail("off", "归档", { enabled: false, sortOrder: 5 });
const secret = detail("sec", "私密", {
  visibility: "members",
  visibleProfileIds: ["p-other"],
  selfVisible: false,
  sortOrder: 40,
});

function catalogue(labels: unknown[], role: "team_admin" | "member" = "team_admin") {
  return {
    ready: true,
    labels,
    members: [{ id: me, name: "Ann", email: "ann@example.com", role: "owner" }],
    currentProfileId: me,
    canManage: role === "team_admin",
    canAct: true,
    canManageTeam: false,
    chainName: "Sales",
    limits: { name: 20, description: 500, examples: 2000, total: 100 },
  };
}

const allLabels = [purchase, contract, invoice, archive, secret];

async function flush() {
  await act(async () => {
    await settle(40);
  });
}

async function openPage(path = "/email-labels", overrides?: OverrideTable) {
  render(
    <MemoryRouter initialEntries={[path]}>
      <ShellDataContext.Provider value={{ user: {}, activeTeamType: "general" }}>
        <LanguageProvider>
          <LabelsPage overrides={overrides} />
        </LanguageProvider>
      </ShellDataContext.Provider>
    </MemoryRouter>,
  );
  await flush();
}

const list = () => within(screen.getByRole("region", { name: "分类目录" }));
const nameField = () => screen.getByLabelText(/^名称/) as HTMLInputElement;
const sent = (method: string, prefix: string) =>
  requests.filter((r) => r.method === method && r.path.startsWith(prefix));

describe("labels page", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {
      "GET /api/email-labels?manage=1": () => jsonResponse(catalogue(allLabels)),
      "GET /api/email-labels/stats?scope=all": () => jsonResponse({ scope: "all", counts: { top: 4, c1: 2, c2: 1 } }),
      "GET /api/mail-workflows?view=labels": () => jsonResponse({ error: "桌面版暂不支持这个功能" }, 501),
      "GET /api/mail-tidy/current": () => jsonResponse({ error: "桌面版暂不支持这个功能" }, 501),
      "GET /api/email-labels/emails?key=top&days=30&limit=20": () =>
        jsonResponse({
          key: "top",
          total: 4,
          emails: [{ id: "m0", subject: "采购单 7", sender: "Bob", receivedAt: null, labels: ["top"] }],
          days: 30,
        }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        const body = init?.body ? (JSON.parse(String(init.body)) as Record<string, unknown>) : undefined;
        requests.push({ path, method, body, cache: init?.cache });
        const handler = routes[`${method} ${path}`];
        if (!handler) {
          if (path.startsWith("/api/email-labels/emails?")) return jsonResponse({ total: 0, emails: [] });
          throw new TypeError("Failed to fetch");
        }
        return handler(body);
      }),
    );
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("lists the catalogue in order with counts, asks past the HTTP cache, and selects the first label", async () => {
    await openPage();
    const entries = list()
      .getAllByRole("button")
      .map((b) => b.textContent)
      // The header's buttons are not entries.
      .filter((t) => t !== "" && t !== "新建分类" && t !== "调整架构");
    expect(entries).toEqual(["采购4 封", "合同2 封", "发票1 封", "私密0 封", "归档已停用0 封"]);
    expect(nameField().value).toBe("采购");
    expect(requests.every((r) => r.cache === "no-store")).toBe(true);
    expect(sent("GET", "/api/email-labels/emails")[0].path).toBe("/api/email-labels/emails?key=top&days=30&limit=20");
    expect(screen.getByText("近 30 天 4 封，显示最新 1 封")).toBeTruthy();
    expect(screen.getByRole("link", { name: "采购单 7" }).getAttribute("href")).toBe("/inbox?focus=m0");
  });

  it("keeps the label's mails and the catalogue's counts from the same reading when the language switches", async () => {
    let english: () => void = () => undefined;
    function Switch() {
      const { setLanguage } = useLanguage();
      english = () => setLanguage("en");
      return null;
    }
    render(
      <MemoryRouter initialEntries={["/email-labels"]}>
        <ShellDataContext.Provider value={{ user: {}, activeTeamType: "general" }}>
          <LanguageProvider>
            <Switch />
            <LabelsPage />
          </LanguageProvider>
        </ShellDataContext.Provider>
      </MemoryRouter>,
    );
    await flush();
    // Mail arrives meanwhile: a second reading of the list would hold one more than the counts.
    routes["GET /api/email-labels/emails?key=top&days=30&limit=20"] = () =>
      jsonResponse({ key: "top", total: 5, emails: [], days: 30 });
    act(() => english());
    await flush();
    expect(screen.getByText(/^4 in last 30 days/)).toBeTruthy();
    expect(sent("GET", "/api/email-labels/emails")).toHaveLength(1);
    expect(sent("GET", "/api/email-labels/stats")).toHaveLength(1);
  });

  it("opens the label the address names", async () => {
    await openPage("/email-labels?key=c2");
    expect(nameField().value).toBe("发票");
  });

  it("asks before dropping unsaved edits; staying keeps the draft", async () => {
    await openPage();
    fireEvent.change(nameField(), { target: { value: "采购审批" } });
    fireEvent.click(list().getByRole("button", { name: /^合同/ }));
    const dialog = screen.getByRole("dialog", { name: "有未保存的修改，要放弃吗？" });
    fireEvent.click(within(dialog).getByRole("button", { name: "继续编辑" }));
    expect(nameField().value).toBe("采购审批");
    fireEvent.click(list().getByRole("button", { name: /^合同/ }));
    fireEvent.click(screen.getByRole("button", { name: "放弃修改" }));
    await flush();
    expect(nameField().value).toBe("合同");
  });

  it("keeps a saved name against a stale listing for 15 s, then lets the listing win", async () => {
    let now = 1_000_000;
    const overrides = new OverrideTable(() => now);
    routes["PATCH /api/email-labels"] = (body) =>
      jsonResponse({ success: true, label: { ...purchase, name: body?.name } });
    await openPage("/email-labels", overrides);
    fireEvent.change(nameField(), { target: { value: "采购审批" } });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await flush();
    expect(sent("PATCH", "/api/email-labels")[0].body).toMatchObject({ key: "top", name: "采购审批", color: "sky" });
    expect(screen.getByText("分类「采购审批」已保存")).toBeTruthy();
    expect(list().getByRole("button", { name: /^采购审批/ })).toBeTruthy();

    now += 14_000;
    await act(async () => {
      window.dispatchEvent(new Event("corvane:labels-changed"));
    });
    await flush();
    expect(list().getByRole("button", { name: /^采购审批/ })).toBeTruthy();

    now += 2_000;
    await act(async () => {
      window.dispatchEvent(new Event("corvane:labels-changed"));
    });
    await flush();
    expect(list().getByRole("button", { name: /^采购4/ })).toBeTruthy();
  });

  it("ignores the statistics of an older load", async () => {
    let releaseOld: (response: Response) => void = () => undefined;
    let call = 0;
    routes["GET /api/email-labels/stats?scope=all"] = () => {
      call += 1;
      if (call === 1) return new Promise<Response>((resolve) => (releaseOld = resolve));
      return jsonResponse({ counts: { top: 9 } });
    };
    await openPage();
    await act(async () => {
      window.dispatchEvent(new Event("corvane:labels-changed"));
    });
    await flush();
    releaseOld(jsonResponse({ counts: { top: 1 } }));
    await flush();
    expect(list().getByRole("button", { name: /^采购/ }).textContent).toBe("采购9 封");
  });

  it("creates a child label with the draft's defaults and shows it at once", async () => {
    routes["POST /api/email-labels"] = (body) =>
      jsonResponse({ success: true, label: detail("new", String(body?.name), { parentKey: "top", color: "violet" }) });
    await openPage();
    fireEvent.click(list().getByRole("button", { name: "新建子分类 · 采购" }));
    expect(list().getByText("新分类")).toBeTruthy();
    fireEvent.change(nameField(), { target: { value: " 合同审批 " } });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await flush();
    expect(sent("POST", "/api/email-labels")[0].body).toEqual({
      name: "合同审批",
      description: "",
      examples: "",
      color: "violet",
      enabled: true,
      allowOverlap: true,
      visibility: "everyone",
      visibleProfileIds: [],
      parentKey: "top",
    });
    expect(screen.getByText("已新建分类「合同审批」")).toBeTruthy();
    expect(list().getByRole("button", { name: /^合同审批/ }).getAttribute("aria-current")).toBe("true");
  });

  it("keeps the form open with the server's text when a save fails", async () => {
    routes["PATCH /api/email-labels"] = () => jsonResponse({ error: "已经有叫「合同」的分类了，换个名字" }, 409);
    await openPage();
    fireEvent.change(nameField(), { target: { value: "合同" } });
    fireEvent.click(screen.getByRole("button", { name: "保存" }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("已经有叫「合同」的分类了，换个名字");
    expect(nameField().value).toBe("合同");
  });

  it("shows the validation text and keeps save off for a name with a comma", async () => {
    await openPage();
    fireEvent.change(nameField(), { target: { value: "采购，审批" } });
    expect(screen.getByText("分类名里不能有逗号")).toBeTruthy();
    expect((screen.getByRole("button", { name: "保存" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("previews a merge with the visibility warning and keeps the dialog open when the merge fails", async () => {
    routes["GET /api/email-labels/emails?key=sec&days=30&limit=20"] = () => jsonResponse({ total: 0, emails: [] });
    routes["POST /api/email-labels/merge"] = (body) =>
      body?.dryRun === true
        ? jsonResponse({
            success: true,
            dryRun: true,
            affected: { emails: 3, alerts: 1, rules: 1, suggestions: 1, workflows: 2 },
            visibilityWarning: "源分类只给指定成员看，合并到所有人可见的目标后，这些邮件会对所有人可见",
          })
        : jsonResponse({ error: "分类不存在，可能已被删除，请刷新页面" }, 404);
    await openPage("/email-labels?key=sec");
    fireEvent.click(screen.getByRole("button", { name: "合并" }));
    await flush();
    const dialog = screen.getByRole("dialog", { name: "合并分类" });
    expect((within(dialog).getByRole("combobox") as HTMLSelectElement).value).toBe("c1");
    expect(within(dialog).getByText("将迁移约 3 封邮件、3 条规则引用、2 条指派规则。")).toBeTruthy();
    expect(within(dialog).getByText(/合并到所有人可见的目标后/)).toBeTruthy();
    expect(sent("POST", "/api/email-labels/merge")[0].body).toEqual({ source: "sec", target: "c1", dryRun: true });
    fireEvent.click(within(dialog).getByRole("button", { name: "确认合并" }));
    await flush();
    expect(within(screen.getByRole("dialog", { name: "合并分类" })).getByRole("alert").textContent).toBe(
      "分类不存在，可能已被删除，请刷新页面",
    );
  });

  it("refuses to merge a label with children at once", async () => {
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "合并" }));
    expect(screen.getByText("该分类包含子分类，请先移动或删除子分类后再合并。")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(sent("POST", "/api/email-labels/merge")).toHaveLength(0);
  });

  it("closes the delete dialog when its preview fails", async () => {
    routes["DELETE /api/email-labels"] = () => jsonResponse({ error: "先把下面的子分类移走或删除，才能删除这个分类" }, 400);
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "删除" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(screen.getByText("先把下面的子分类移走或删除，才能删除这个分类")).toBeTruthy();
  });

  it("deletes an unused label, a 404 counting as done, and selects the first remaining label", async () => {
    routes["DELETE /api/email-labels"] = (body) =>
      body?.dryRun === true
        ? jsonResponse({ success: true, dryRun: true, affected: { emails: 0, alerts: 0, rules: 0, suggestions: 0 } })
        : jsonResponse({ error: "这个分类不存在，可能已被删除，请刷新页面" }, 404);
    await openPage("/email-labels?key=c2");
    fireEvent.click(screen.getByRole("button", { name: "删除" }));
    await flush();
    const dialog = screen.getByRole("dialog", { name: "删除分类" });
    expect(within(dialog).getByText("这个分类还没有被使用，可以永久删除。删除后不能恢复。")).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "永久删除" }));
    await flush();
    expect(sent("DELETE", "/api/email-labels").map((r) => r.body)).toEqual([{ key: "c2", dryRun: true }, { key: "c2" }]);
    expect(screen.getByText("分类「发票」已删除")).toBeTruthy();
    expect(list().queryByRole("button", { name: /^发票/ })).toBeNull();
    expect(nameField().value).toBe("采购");
  });

  it("offers disabling or merging instead for a label in use", async () => {
    routes["DELETE /api/email-labels"] = () =>
      jsonResponse({ success: true, dryRun: true, affected: { emails: 2, alerts: 0, rules: 0, suggestions: 0 } });
    routes["PATCH /api/email-labels"] = () => jsonResponse({ success: true, label: { ...contract, enabled: false } });
    await openPage("/email-labels?key=c1");
    fireEvent.click(screen.getByRole("button", { name: "删除" }));
    await flush();
    const dialog = screen.getByRole("dialog", { name: "删除分类" });
    expect(within(dialog).getByText(/这个分类正在使用/)).toBeTruthy();
    expect(within(dialog).queryByRole("button", { name: "永久删除" })).toBeNull();
    expect(within(dialog).getByRole("button", { name: "改为合并到其他分类" })).toBeTruthy();
    fireEvent.click(within(dialog).getByRole("button", { name: "保留历史并停用" }));
    await flush();
    expect(sent("PATCH", "/api/email-labels")[0].body).toEqual({ key: "c1", enabled: false });
    expect(screen.getByText("「合同」已停用，新邮件不会再进入这个分类")).toBeTruthy();
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("moves a mail to another label with a reason and moves the counts by one", async () => {
    routes["GET /api/email-labels/emails?key=top&days=30&limit=20"] = () =>
      jsonResponse({
        total: 4,
        emails: [{ id: "m1", subject: "采购单 42", sender: "Bob", receivedAt: null, labels: ["top", "x"] }],
      });
    routes["PATCH /api/emails/m1/labels"] = (body) => jsonResponse({ success: true, labels: body?.labels });
    await openPage();
    fireEvent.change(screen.getByRole("combobox", { name: /采购单 42/ }), { target: { value: "c2" } });
    const dialog = screen.getByRole("dialog", { name: "说明为什么这样调整" });
    expect(within(dialog).getByText("分类调整：采购 → 发票")).toBeTruthy();
    const confirm = within(dialog).getByRole("button", { name: "确认调整" }) as HTMLButtonElement;
    expect(confirm.disabled).toBe(true);
    fireEvent.change(within(dialog).getByLabelText("你的判断依据"), { target: { value: "  是发票  " } });
    fireEvent.click(confirm);
    await flush();
    expect(sent("PATCH", "/api/emails/m1/labels")[0].body).toEqual({ labels: ["c2", "x"], instruction: "是发票" });
    expect(screen.getByText("已改为「发票」")).toBeTruthy();
    expect(list().getByRole("button", { name: /^采购/ }).textContent).toBe("采购3 封");
    expect(list().getByRole("button", { name: /^发票/ }).textContent).toBe("发票2 封");
    expect(screen.queryByText("采购单 42")).toBeNull();
  });

  it("shows a member the read-only form and the correction choices, without create buttons", async () => {
    routes["GET /api/email-labels?manage=1"] = () => jsonResponse(catalogue(allLabels, "member"));
    routes["GET /api/email-labels/emails?key=top&days=30&limit=20"] = () =>
      jsonResponse({ total: 1, emails: [{ id: "m1", subject: "采购单", sender: null, receivedAt: null, labels: ["top"] }] });
    await openPage();
    expect(screen.getByText(/不能在表单中直接维护分类目录/)).toBeTruthy();
    expect(nameField().matches(":disabled")).toBe(true);
    expect(screen.queryByRole("button", { name: "新建分类" })).toBeNull();
    expect(screen.queryByRole("button", { name: "删除" })).toBeNull();
    expect(screen.getByRole("combobox", { name: /采购单/ })).toBeTruthy();
    expect(sent("GET", "/api/mail-tidy/current")).toHaveLength(0);
  });

  it("keeps the test button off for an empty catalogue and offers the manager a way to start", async () => {
    routes["GET /api/email-labels?manage=1"] = () => jsonResponse(catalogue([]));
    await openPage();
    expect((screen.getByRole("button", { name: "测试分类" }) as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("还没有分类")).toBeTruthy();
    expect(screen.getByRole("link", { name: "去分析邮件" }).getAttribute("href")).toBe("/onboarding/labels");
    fireEvent.click(screen.getByRole("button", { name: "手动新建分类" }));
    expect(nameField().value).toBe("");
  });

  it("shows the load failure with a retry", async () => {
    routes["GET /api/email-labels?manage=1"] = () => jsonResponse({ error: "网关暂时不可用" }, 502);
    await openPage();
    expect(screen.getByRole("alert").textContent).toBe("网关暂时不可用");
    routes["GET /api/email-labels?manage=1"] = () => jsonResponse(catalogue(allLabels));
    fireEvent.click(screen.getByRole("button", { name: "重试" }));
    await flush();
    expect(nameField().value).toBe("采购");
  });

  it("polls the tidy job every 5 s for a manager and stops when the page goes", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    routes["GET /api/mail-tidy/current"] = () => jsonResponse({ job: { state: "running" } });
    await openPage();
    expect(screen.getByText("邮件整理").closest("[aria-disabled]")).toBeTruthy();
    const polls = () => sent("GET", "/api/mail-tidy/current").length;
    const before = polls();
    await act(async () => {
      vi.advanceTimersByTime(5000);
    });
    expect(polls()).toBe(before + 1);
    cleanup();
    await act(async () => {
      vi.advanceTimersByTime(15000);
    });
    expect(polls()).toBe(before + 1);
  });
});
