import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { groupEvents } from "../bridge/apiCache";
import { FakeShell, jsonResponse, settle } from "../testing/fakeShell";
import { PageFrame } from "./PageFrame";
import { accountName } from "./shellData";

type Handler = (init: RequestInit | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: unknown }[];
let shell: FakeShell;

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname + location.search}</p>;
}

function openFrame(address = "/dashboard") {
  render(
    <MemoryRouter initialEntries={[address]}>
      <Routes>
        <Route path="login" element={<Where />} />
        <Route element={<PageFrame />}>
          <Route path="*" element={<Where />} />
        </Route>
      </Routes>
    </MemoryRouter>,
  );
}

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

const accountButton = () => screen.getByRole("button", { name: /^账号菜单/ });

describe("page frame", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {
      "GET /api/desktop/shell?cached=1": () => jsonResponse({ error: "本机还没有外壳缓存" }, 404),
      "GET /api/desktop/shell": () =>
        jsonResponse({ user: { name: "  Ann  ", email: "ann@example.com" }, accountEmails: ["ann@example.com"] }),
      "POST /api/orvia-sso/refresh": () => jsonResponse({ success: true }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        requests.push({ path, method, body: init?.body ? JSON.parse(String(init.body)) : undefined });
        const handler = routes[`${method} ${path}`];
        if (!handler) throw new TypeError("Failed to fetch");
        return handler(init);
      }),
    );
    shell = new FakeShell({
      tray_set_lang: () => null,
      take_pending_link: () => null,
      link_shell_gone: () => null,
      update_status: () => ({ current: "0.1.9", configured: false, state: "idle", downloaded: 0 }),
      autostart_status: () => false,
    }).install();
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("shows the user's name once the shell data are in, and keeps the session alive", async () => {
    openFrame();
    expect(screen.getByText("正在加载…")).toBeTruthy();
    await flush();
    expect(within(accountButton()).getByText("Ann")).toBeTruthy();
    expect(screen.getByTestId("where").textContent).toBe("/dashboard");
    expect(requests.filter((r) => r.path === "/api/orvia-sso/refresh")).toHaveLength(1);
    // The frame's mark is the program's icon, the one About, the window and the tray show.
    expect([...document.querySelectorAll("aside img")].map((img) => img.getAttribute("src"))).toEqual(["/favicon.svg"]);
  });

  it("leads to every page area from its navigation, in the page language", async () => {
    routes["GET /api/desktop/shell"] = () => jsonResponse({ user: { name: "Ann" }, canManageTeam: true });
    openFrame();
    await flush();
    const links = () =>
      within(screen.getByRole("navigation")).getAllByRole("link").map((a) => [a.textContent, a.getAttribute("href")]);
    expect(links()).toEqual([
      ["概览", "/dashboard"],
      ["工作", "/works"],
      ["收件箱", "/inbox"],
      ["智能分类", "/email-labels"],
      ["AI 智能优化", "/ai-guidance"],
      ["邮箱", "/mailboxes"],
      ["团队管理", "/teams"],
      ["自动指派", "/mail-workflow"],
      ["外部集成", "/integrations"],
      ["提醒设置", "/reminders"],
      ["应用中心", "/apps"],
    ]);
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: "English" }));
    await flush();
    expect(links().map(([label]) => label)).toEqual(["Dashboard", "Tasks", "Inbox", "Smart categories", "AI tuning", "Mailboxes", "Teams", "Auto-assign", "Integrations", "Reminders", "App center"]);
  });

  it("tells the page shown when its own navigation entry is pressed again, and no page otherwise", async () => {
    openFrame("/works");
    await flush();
    const raised: unknown[] = [];
    const listener = (event: Event) => raised.push((event as CustomEvent<unknown>).detail);
    window.addEventListener("nav:reselect", listener);
    try {
      const nav = within(screen.getByRole("navigation"));
      fireEvent.click(nav.getByRole("link", { name: "工作" }));
      fireEvent.click(nav.getByRole("link", { name: "收件箱" }));
      expect(screen.getByTestId("where").textContent).toBe("/inbox");
      fireEvent.click(nav.getByRole("link", { name: "收件箱" }));
      expect(raised).toEqual(["/works", "/inbox"]);
    } finally {
      window.removeEventListener("nav:reselect", listener);
    }
  });

  it("shows the integrations entry to managers only and sends anyone else from its path to the inbox", async () => {
    const cases = [
      { flags: {}, link: false, lands: "/inbox" },
      { flags: { canManageTeam: true }, link: true, lands: "/integrations" },
      { flags: { canManageTenant: true }, link: true, lands: "/integrations" },
    ];
    for (const { flags, link, lands } of cases) {
      routes["GET /api/desktop/shell"] = () => jsonResponse({ user: { name: "Ann" }, ...flags });
      openFrame("/integrations");
      await flush();
      const hrefs = within(screen.getByRole("navigation"))
        .getAllByRole("link")
        .map((a) => a.getAttribute("href"));
      expect(hrefs.includes("/integrations")).toBe(link);
      expect(screen.getByTestId("where").textContent).toBe(lands);
      cleanup();
    }
  });

  it("sends a user who manages neither the team nor the account from the managers' pages to the inbox", async () => {
    const cases = [
      { flags: {}, path: "/mailboxes", lands: "/inbox" },
      { flags: {}, path: "/mailboxes/new", lands: "/inbox" },
      { flags: {}, path: "/teams", lands: "/inbox" },
      { flags: {}, path: "/integrations/feishu", lands: "/inbox" },
      { flags: { canManageTeam: true }, path: "/mailboxes", lands: "/mailboxes" },
      { flags: { canManageTenant: true }, path: "/mailboxes", lands: "/mailboxes" },
      { flags: {}, path: "/mailboxesque", lands: "/mailboxesque" },
      { flags: { spaceKind: "personal" }, path: "/teams", lands: "/dashboard" },
    ];
    for (const { flags, path, lands } of cases) {
      routes["GET /api/desktop/shell"] = () => jsonResponse({ user: { name: "Ann" }, ...flags });
      openFrame(path);
      await flush();
      expect([path, screen.getByTestId("where").textContent]).toEqual([path, lands]);
      // Nor does the navigation offer an entry it would turn away.
      const hrefs = within(screen.getByRole("navigation")).getAllByRole("link").map((a) => a.getAttribute("href"));
      if (["/mailboxes", "/teams"].includes(path)) expect([path, hrefs.includes(path)]).toEqual([path, lands === path]);
      cleanup();
    }
  });

  it("renames the user through the profile dialog and reloads the shell data", async () => {
    let savedName = "Ann";
    routes["GET /api/desktop/shell"] = () => jsonResponse({ user: { name: savedName } });
    routes["GET /api/me/profile"] = (init) => {
      expect(init?.cache).toBe("no-store");
      return jsonResponse({ displayName: savedName, email: null, maxLength: 60 });
    };
    routes["PUT /api/me/profile"] = (init) => {
      const { displayName } = JSON.parse(String(init?.body));
      savedName = String(displayName).split(/\s+/).filter(Boolean).join(" ");
      return jsonResponse({ success: true, displayName: savedName, maxLength: 60 });
    };
    openFrame();
    await flush();
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: "我的信息" }));
    expect(screen.queryByRole("menu")).toBeNull();
    await flush();
    const dialog = screen.getByRole("dialog", { name: "我的信息" });
    const name = within(dialog).getByLabelText("姓名") as HTMLInputElement;
    const email = within(dialog).getByLabelText("登录邮箱") as HTMLInputElement;
    const save = within(dialog).getByRole("button", { name: "保存" }) as HTMLButtonElement;
    expect(name.value).toBe("Ann");
    expect(name.maxLength).toBe(60);
    expect(email.value).toBe("");
    expect(email.readOnly).toBe(true);
    expect(save.disabled).toBe(true);

    for (const [typed, enabled] of [
      ["   ", false],
      ["Ann ", false],
      ["Annie", true],
      ["Ann", false],
      ["Ann  Lee", true],
    ] as const) {
      fireEvent.change(name, { target: { value: typed } });
      expect([typed, save.disabled]).toEqual([typed, !enabled]);
    }
    const refreshes = vi.fn();
    window.addEventListener("desktop:refresh", refreshes);
    fireEvent.click(save);
    await flush();
    window.removeEventListener("desktop:refresh", refreshes);

    expect(requests.find((r) => r.method === "PUT")?.body).toEqual({ displayName: "Ann  Lee" });
    expect(refreshes).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(within(accountButton()).getByText("Ann Lee")).toBeTruthy();
    expect(requests.filter((r) => r.path === "/api/desktop/shell")).toHaveLength(2);
  });

  it("keeps the dialog open, held from the top, with the typed name when the save is refused", async () => {
    routes["GET /api/me/profile"] = () => jsonResponse({ displayName: "Ann", email: "ann@example.com", maxLength: 60 });
    routes["PUT /api/me/profile"] = () => jsonResponse({ error: "姓名最多 60 个字" }, 400);
    openFrame();
    await flush();
    fireEvent.click(accountButton());
    const item = screen.getByRole("button", { name: "我的信息" });
    item.focus();
    fireEvent.click(item);
    await flush();
    const dialog = screen.getByRole("dialog");
    expect(document.activeElement).toBe(within(dialog).getByLabelText("关闭"));
    // The refusal's line grows the dialog: a centred one would move its save button away.
    expect(dialog.parentElement!.classList).toContain("items-start");
    expect(dialog.parentElement!.classList).not.toContain("items-center");
    expect((within(dialog).getByLabelText("登录邮箱") as HTMLInputElement).value).toBe("ann@example.com");
    fireEvent.change(within(dialog).getByLabelText("姓名"), { target: { value: "A much longer name" } });
    const refreshes = vi.fn();
    window.addEventListener("desktop:refresh", refreshes);
    fireEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await flush();
    window.removeEventListener("desktop:refresh", refreshes);
    expect(within(dialog).getByRole("status").textContent).toBe("姓名最多 60 个字");
    expect((within(dialog).getByLabelText("姓名") as HTMLInputElement).value).toBe("A much longer name");
    expect(refreshes).not.toHaveBeenCalled();
    expect(within(accountButton()).getByText("Ann")).toBeTruthy();

    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    // Focus comes back to the account button: the menu item that opened the dialog is gone.
    expect(document.activeElement).toBe(accountButton());
  });

  it.each<[string, Handler, string]>([
    ["an error text", () => jsonResponse({ error: "请先登录" }, 401), "请先登录"],
    ["no text displayName", () => jsonResponse({ displayName: 7 }), "读取我的信息失败"],
    ["a body that is not JSON", () => new Response("<html>", { status: 500 }), "JSON"],
  ])("shows a failed load (%s) and allows only closing", async (_case, answer, shown) => {
    routes["GET /api/me/profile"] = answer;
    openFrame();
    await flush();
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: "我的信息" }));
    await flush();
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("status").textContent).toContain(shown);
    expect((within(dialog).getByLabelText("姓名") as HTMLInputElement).disabled).toBe(true);
    fireEvent.mouseDown(dialog);
    expect(screen.getByRole("dialog")).toBe(dialog);
    fireEvent.mouseDown(dialog.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows the local copy at once and the fresh data when they arrive", async () => {
    let release!: () => void;
    routes["GET /api/desktop/shell?cached=1"] = () => jsonResponse({ user: { name: "Cached" } });
    routes["GET /api/desktop/shell"] = async () => {
      await new Promise<void>((resolve) => (release = resolve));
      return jsonResponse({ user: { name: "Fresh" } });
    };
    openFrame();
    await flush();
    expect(within(accountButton()).getByText("Cached")).toBeTruthy();
    release();
    await flush();
    expect(within(accountButton()).getByText("Fresh")).toBeTruthy();
  });

  it("offers what the enabled apps allow once their own read is in, and keeps the shell's on a failed one", async () => {
    const admin = { user: { name: "Ann" }, activeTeamId: "t1", canManageTeam: true, enabledAppIds: [] };
    routes["GET /api/desktop/shell"] = () => jsonResponse(admin);
    routes["GET /api/desktop/shell/extras"] = () => jsonResponse({ enabledAppIds: ["smart-inbox"] });
    openFrame();
    await flush();
    expect(screen.getByRole("link", { name: "邮件整理" })).toBeTruthy();
    cleanup();
    routes["GET /api/desktop/shell"] = () => jsonResponse({ ...admin, enabledAppIds: ["smart-inbox"] });
    routes["GET /api/desktop/shell/extras"] = () => jsonResponse({ error: "网关不可用" }, 502);
    openFrame();
    await flush();
    expect(screen.getByRole("link", { name: "邮件整理" })).toBeTruthy();
  });

  it("goes to the sign-in page with the way back when nobody is signed in", async () => {
    routes["GET /api/desktop/shell?cached=1"] = () => jsonResponse({ error: "请先登录" }, 401);
    routes["GET /api/desktop/shell"] = () => jsonResponse({ error: "请先登录" }, 401);
    openFrame("/works?work=a b");
    await flush();
    expect(screen.getByTestId("where").textContent).toBe("/login?next=%2Fworks%3Fwork%3Da+b");
  });

  it("sends a gone session to sign-in from the keep-alive, every 300 s and when visible again", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let refreshStatus = 200;
    routes["POST /api/orvia-sso/refresh"] = () => jsonResponse({}, refreshStatus);
    openFrame("/inbox");
    await flush();
    const pings = () => requests.filter((r) => r.path === "/api/orvia-sso/refresh").length;
    expect(pings()).toBe(1);
    vi.advanceTimersByTime(300_000);
    await flush();
    expect(pings()).toBe(2);
    window.dispatchEvent(new Event("online"));
    await flush();
    expect(pings()).toBe(3);
    refreshStatus = 401;
    document.dispatchEvent(new Event("visibilitychange"));
    await flush();
    expect(pings()).toBe(4);
    expect(screen.getByTestId("where").textContent).toBe("/login?next=%2Finbox");
  });

  it("shows notices until dismissed", async () => {
    openFrame();
    await flush();
    act(() => void window.dispatchEvent(new CustomEvent("corvane:notice", { detail: "只能打开网页链接" })));
    expect(screen.getByRole("alert").textContent).toBe("只能打开网页链接");
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.queryByRole("alert")).toBeNull();
    act(() => void window.dispatchEvent(new CustomEvent("corvane:notice", { detail: "" })));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("switches the language of the frame, the cookie and the tray", async () => {
    openFrame();
    await flush();
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: "English" }));
    await flush();
    expect(document.cookie).toContain("tessaline-lang=en");
    expect(document.documentElement.lang).toBe("en");
    expect(screen.getByRole("menuitem", { name: "Sign out" })).toBeTruthy();
    expect(screen.getByRole("menuitem", { name: "About" })).toBeTruthy();
    expect(shell.callsOf("tray_set_lang").at(-1)).toEqual({ lang: "en" });
  });

  it("takes away a toast and an error notice written in the language it switches from", async () => {
    openFrame();
    await flush();
    act(() => {
      window.dispatchEvent(new CustomEvent("corvane:toast", { detail: { kind: "success", text: "已标为已完成" } }));
      window.dispatchEvent(new CustomEvent("corvane:notice", { detail: "保存失败" }));
    });
    expect(screen.getByRole("status").textContent).toContain("已标为已完成");
    expect(screen.getByRole("alert").textContent).toContain("保存失败");
    fireEvent.click(accountButton());
    fireEvent.click(screen.getByRole("button", { name: "English" }));
    await flush();
    expect(screen.queryByText("已标为已完成")).toBeNull();
    expect(screen.queryByText("保存失败")).toBeNull();
    // What comes after the switch shows as before.
    act(() => void window.dispatchEvent(new CustomEvent("corvane:toast", { detail: { kind: "success", text: "Marked done" } })));
    expect(screen.getByRole("status").textContent).toContain("Marked done");
  });

  it("has every page read again in place what the back end wrote when the language changes", async () => {
    openFrame("/inbox?tab=all&email=1");
    await flush();
    const page = screen.getByTestId("where");
    const heard: string[] = [];
    const names = Object.values(groupEvents);
    const hear = (event: Event) => heard.push(event.type);
    for (const name of names) window.addEventListener(name, hear);
    try {
      fireEvent.click(accountButton());
      fireEvent.click(screen.getByRole("button", { name: "中文" }));
      await flush();
      expect(heard).toEqual([]);
      fireEvent.click(screen.getByRole("button", { name: "English" }));
      await flush();
      expect([...heard].sort()).toEqual([...names].sort());
      // The page is not started over: the open mail stays open.
      expect(screen.getByTestId("where")).toBe(page);
      expect(page.textContent).toBe("/inbox?tab=all&email=1");
    } finally {
      for (const name of names) window.removeEventListener(name, hear);
    }
  });

  it("opens a pending deep link once the frame has mounted, and later navigate events", async () => {
    // The back end's one pending slot: a route stays there until taken.
    let pending: string | null = "/works?work=1";
    shell.commands.take_pending_link = () => {
      const route = pending;
      pending = null;
      return route;
    };
    openFrame();
    await flush();
    expect(screen.getByTestId("where").textContent).toBe("/works?work=1");
    pending = "/inbox";
    act(() => shell.emit("corvane:navigate", { path: "/inbox" }));
    expect(screen.getByTestId("where").textContent).toBe("/inbox");
    await flush();
    expect(pending, "the sent route is taken from the slot once opened").toBeNull();
    expect(screen.getByTestId("where").textContent).toBe("/inbox");
    act(() => shell.emit("corvane:navigate", { path: "https://example.com/" }));
    expect(screen.getByTestId("where").textContent).toBe("/inbox");

    // A link that came in while the last one was being opened is opened after it.
    pending = "/open/mail/m2";
    act(() => shell.emit("corvane:navigate", { path: "/works" }));
    await flush();
    expect(screen.getByTestId("where").textContent).toBe("/open/mail/m2");
    cleanup();
    expect(shell.callsOf("link_shell_gone").length).toBeGreaterThan(0);
  });
});

describe("account name", () => {
  it.each<[unknown, unknown, string | null, string]>([
    [{ name: " Ann " }, ["a@x.com"], null, "Ann"],
    [{ name: "Ann" }, [], "Saved", "Saved"],
    [{ name: "  ", email: "u@x.com" }, ["a@x.com"], null, "a@x.com"],
    [{ email: "u@x.com" }, [], null, "u@x.com"],
    [null, undefined, null, "Orvia 用户"],
  ])("user %j with addresses %j and saved %j shows %j", (user, accountEmails, saved, shown) => {
    expect(accountName({ user, accountEmails }, saved, "Orvia 用户")).toBe(shown);
  });
});
