import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, jsonResponse, settle } from "../testing/fakeShell";
import { PageFrame } from "./PageFrame";

type Handler = (init: RequestInit | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: unknown }[];

const personalId = "11111111-1111-4111-8111-111111111111";
const supportId = "22222222-2222-4222-8222-222222222222";
const salesId = "33333333-3333-4333-8333-333333333333";

// The shell of Ann, who owns her personal space and the team "Support" and joined Bo's "Sales".
function shellIn(activeId: string, extra: Record<string, unknown> = {}) {
  return {
    user: { name: "Ann", email: "ann@example.com" },
    activeTeamId: activeId,
    activeSpace: { id: activeId, spaceKind: activeId === personalId ? "personal" : "team" },
    spaces: [
      { id: personalId, name: "我的", relationship: "personal" },
      { id: supportId, name: "Support", relationship: "created" },
      { id: salesId, name: "Sales", relationship: "joined", ownerName: "Bo" },
    ],
    ...extra,
  };
}

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname}</p>;
}

function openFrame(address = "/inbox") {
  render(
    <MemoryRouter initialEntries={[address]}>
      <Routes>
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

const spaceButton = () => screen.getByRole("button", { name: /^空间菜单/ });
const shellReads = () => requests.filter((r) => r.path === "/api/desktop/shell").length;

describe("space menu", () => {
  let active: string;
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    active = supportId;
    routes = {
      "GET /api/desktop/shell?cached=1": () => jsonResponse({ error: "本机还没有外壳缓存" }, 404),
      "GET /api/desktop/shell": () => jsonResponse(shellIn(active)),
      "POST /api/orvia-sso/refresh": () => jsonResponse({ success: true }),
      "POST /api/context/space": (init) => {
        active = JSON.parse(String(init?.body)).spaceId;
        return jsonResponse({ success: true });
      },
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
    new FakeShell({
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
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("shows the active space and lists every space with the active one checked", async () => {
    openFrame();
    await flush();
    expect(spaceButton().textContent).toContain("Support");
    expect(spaceButton().getAttribute("aria-expanded")).toBe("false");
    fireEvent.click(spaceButton());
    const menu = screen.getByRole("menu", { name: "空间菜单" });
    const items = within(menu).getAllByRole("menuitemradio");
    expect(items.map((item) => [item.textContent, item.getAttribute("aria-checked")])).toEqual([
      ["个人空间", "false"],
      ["Support", "true"],
      ["SalesBo的账户", "false"],
    ]);
    expect(within(menu).getByRole("menuitem", { name: "创建团队" })).toBeTruthy();
    expect(spaceButton().getAttribute("aria-expanded")).toBe("true");
    // The focus starts on the space one is in.
    expect(document.activeElement).toBe(items[1]);
  });

  it("names the personal space in the page's language, and another person's account under its team", async () => {
    document.cookie = "tessaline-lang=en; Path=/";
    active = salesId;
    routes["GET /api/desktop/shell"] = () => jsonResponse(shellIn(active, { accountOwner: { name: "Bo", email: "bo@example.com" } }));
    openFrame();
    await flush();
    const button = screen.getByRole("button", { name: /^Space menu/ });
    expect(button.textContent).toBe("Space menu SalesBo's workspace");
    fireEvent.click(button);
    expect(within(screen.getByRole("menu")).getAllByRole("menuitemradio")[0].textContent).toBe("Personal space");
  });

  it("switches through the local API, opens the dashboard and reloads the shell in the new space", async () => {
    openFrame("/inbox");
    await flush();
    const before = shellReads();
    fireEvent.click(spaceButton());
    fireEvent.click(screen.getByRole("menuitemradio", { name: "个人空间" }));
    await flush();
    expect(requests.filter((r) => r.path === "/api/context/space")).toEqual([
      { path: "/api/context/space", method: "POST", body: { spaceId: personalId } },
    ]);
    expect(screen.getByTestId("where").textContent).toBe("/dashboard");
    expect(shellReads()).toBe(before + 1);
    expect(screen.queryByRole("menu")).toBeNull();
    expect(spaceButton().textContent).toContain("个人空间");
  });

  it("keeps the menu open with the refusal's text, and the space as it was", async () => {
    routes["POST /api/context/space"] = () => jsonResponse({ error: "你不能进入这个空间" }, 403);
    openFrame("/inbox");
    await flush();
    fireEvent.click(spaceButton());
    fireEvent.click(screen.getByRole("menuitemradio", { name: /^Sales/ }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("你不能进入这个空间");
    expect(screen.getByRole("menu")).toBeTruthy();
    expect(screen.getByTestId("where").textContent).toBe("/inbox");
    // A refusal without a text of its own reads the menu's.
    routes["POST /api/context/space"] = () => new Response("", { status: 502 });
    fireEvent.click(screen.getByRole("menuitemradio", { name: /^Sales/ }));
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("没能切换空间，请稍后重试");
  });

  it("choosing the space one is in only closes the menu", async () => {
    openFrame("/inbox");
    await flush();
    fireEvent.click(spaceButton());
    fireEvent.click(screen.getByRole("menuitemradio", { name: "Support" }));
    await flush();
    expect(screen.queryByRole("menu")).toBeNull();
    expect(requests.some((r) => r.path === "/api/context/space")).toBe(false);
    expect(screen.getByTestId("where").textContent).toBe("/inbox");
  });

  it("works from the keyboard: arrows open and move with wrap-around, Escape returns to the button, Enter chooses", async () => {
    openFrame("/inbox");
    await flush();
    fireEvent.keyDown(spaceButton(), { key: "ArrowUp" });
    const menu = screen.getByRole("menu");
    const entries = [...within(menu).getAllByRole("menuitemradio"), ...within(menu).getAllByRole("menuitem")];
    expect(document.activeElement).toBe(entries[3]);
    fireEvent.keyDown(document.activeElement!, { key: "ArrowDown" });
    expect(document.activeElement).toBe(entries[0]);
    fireEvent.keyDown(document.activeElement!, { key: "End" });
    expect(document.activeElement).toBe(entries[3]);
    fireEvent.keyDown(document.activeElement!, { key: "Home" });
    fireEvent.keyDown(document.activeElement!, { key: "ArrowUp" });
    expect(document.activeElement).toBe(entries[3]);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByRole("menu")).toBeNull();
    expect(document.activeElement).toBe(spaceButton());
    fireEvent.keyDown(spaceButton(), { key: "ArrowDown" });
    expect(document.activeElement).toBe(within(screen.getByRole("menu")).getAllByRole("menuitemradio")[0]);
    // A menu item is a button: Enter on it is its click.
    fireEvent.click(document.activeElement!);
    await flush();
    expect(requests.filter((r) => r.path === "/api/context/space").map((r) => r.body)).toEqual([{ spaceId: personalId }]);
  });

  it("creates a team from the personal space: outside it the menu switches there first", async () => {
    const created: string[] = [];
    const listener = () => created.push(active);
    window.addEventListener("team:create", listener);
    try {
      openFrame("/inbox");
      await flush();
      fireEvent.click(spaceButton());
      fireEvent.click(screen.getByRole("menuitem", { name: "创建团队" }));
      await flush();
      expect(requests.filter((r) => r.path === "/api/context/space").map((r) => r.body)).toEqual([{ spaceId: personalId }]);
      expect(created).toEqual([personalId]);
      expect(screen.getByTestId("where").textContent).toBe("/dashboard");
      // In the personal space it opens the dialog at once.
      fireEvent.click(spaceButton());
      fireEvent.click(screen.getByRole("menuitem", { name: "创建团队" }));
      await flush();
      expect(requests.filter((r) => r.path === "/api/context/space")).toHaveLength(1);
      expect(created).toHaveLength(2);
    } finally {
      window.removeEventListener("team:create", listener);
    }
  });
});
