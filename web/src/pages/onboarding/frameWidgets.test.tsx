import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PageFrame } from "../../frame/PageFrame";
import { FakeShell, jsonResponse, settle } from "../../testing/fakeShell";
import { refresh_onboarding } from "./progress";
import { onboardingPollMs } from "./useOnboardingProgress";

// The frame's onboarding widgets, their polling and the move to the setup guide, in the real
// frame with a fake back end.

type Handler = () => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: string[];

function Where() {
  const location = useLocation();
  return <p data-testid="where">{location.pathname}</p>;
}

function openFrame(address: string) {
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

async function tick(ms: number) {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle(30);
  });
}

const where = () => screen.getByTestId("where").textContent;
const statusAsks = () => requests.filter((path) => path === "/api/onboarding/status").length;
// The card reads as one run of text; the ring is named "开通向导 done/total".
const card = () => screen.queryByRole("link", { name: /^开通向导\d/ });
const shellWith = (fields: Record<string, unknown>) => () => jsonResponse({ user: { name: "Ann" }, ...fields });
const personal = { spaceKind: "personal", canManageTeam: true };
const started = { done: 0, total: 2, next: "mailbox" };

function setWidth(width: number) {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: width });
  window.dispatchEvent(new Event("resize"));
}

describe("the frame's onboarding widgets", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = {
      "GET /api/desktop/shell?cached=1": () => jsonResponse({ error: "本机还没有外壳缓存" }, 404),
      "GET /api/desktop/shell": shellWith({ ...personal, onboarding: started }),
      "POST /api/orvia-sso/refresh": () => jsonResponse({ success: true }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const method = init?.method ?? "GET";
        requests.push(path);
        const handler = routes[`${method} ${path}`];
        if (!handler) throw new TypeError("Failed to fetch");
        return handler();
      }),
    );
    new FakeShell({
      tray_set_lang: () => null,
      take_pending_link: () => null,
      link_shell_gone: () => null,
      update_status: () => ({ current: "0.1.9", configured: false, state: "idle", downloaded: 0 }),
      autostart_status: () => false,
    }).install();
    setWidth(1280);
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
    setWidth(1024);
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("polls only while a widget shows outside the guide, keeps it on a failed refresh and drops it once complete", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    let answer: Handler = () => jsonResponse({ error: "down" }, 502);
    routes["GET /api/onboarding/status"] = () => answer();
    openFrame("/inbox");
    await flush();
    expect(card()?.textContent).toContain("0/2");
    expect(card()?.textContent).toContain("下一步：连接邮箱");
    expect(statusAsks()).toBe(0);

    await tick(onboardingPollMs);
    expect(statusAsks()).toBe(1);
    expect(card()?.textContent).toContain("0/2");
    await act(async () => {
      window.dispatchEvent(new Event("focus"));
      await settle(30);
    });
    expect(statusAsks()).toBe(2);
    await act(async () => {
      document.dispatchEvent(new Event("visibilitychange"));
      await settle(30);
    });
    expect(statusAsks()).toBe(3);
    expect(card()?.textContent).toContain("0/2");

    // On the guide the frame asks nothing; the guide keeps the progress current.
    fireEvent.click(card()!);
    await flush();
    expect(where()).toBe("/onboarding");
    expect(card()?.getAttribute("aria-current")).toBe("page");
    await tick(onboardingPollMs * 2);
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(statusAsks()).toBe(3);

    fireEvent.click(within(screen.getByRole("navigation")).getByRole("link", { name: "工作" }));
    answer = () => jsonResponse({ progress: { done: 1, total: 2, next: "labels" }, status: {} });
    await tick(onboardingPollMs);
    expect(statusAsks()).toBe(4);
    expect(card()?.textContent).toContain("1/2");
    expect(card()?.textContent).toContain("下一步：智能分类");

    answer = () => jsonResponse({ progress: null, status: {} });
    await tick(onboardingPollMs);
    expect(statusAsks()).toBe(5);
    expect(card()).toBeNull();
    await tick(onboardingPollMs * 3);
    window.dispatchEvent(new Event("focus"));
    await flush();
    expect(statusAsks()).toBe(5);
  });

  // The shell read again (after a profile or app change) answers first from its local copy, made
  // before the checklist was seen complete: the card does not come back on that page.
  it("checks a shell value older than what the widgets read at once", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    const halfway = { done: 1, total: 2, next: "labels" };
    routes["GET /api/desktop/shell"] = shellWith({ ...personal, onboarding: halfway });
    let status = () => jsonResponse({ progress: halfway, status: {} });
    routes["GET /api/onboarding/status"] = () => status();
    openFrame("/inbox");
    await flush();
    expect(card()?.textContent).toContain("1/2");

    status = () => jsonResponse({ progress: null, status: {} });
    await tick(onboardingPollMs);
    expect(card()).toBeNull();
    const asked = statusAsks();

    // The local copy still says 1/2; the fresh shell has not answered yet.
    routes["GET /api/desktop/shell?cached=1"] = shellWith({ ...personal, onboarding: { done: 0, total: 2, next: "mailbox" } });
    routes["GET /api/desktop/shell"] = () => new Promise<Response>(() => {});
    await act(async () => {
      window.dispatchEvent(new Event("desktop:refresh"));
      await settle(30);
    });
    await flush();
    expect(statusAsks()).toBe(asked + 1);
    expect(card()).toBeNull();
  });

  it("asks nothing and shows nothing when the shell brings no progress", async () => {
    vi.useFakeTimers({ toFake: ["setInterval", "clearInterval"] });
    routes["GET /api/desktop/shell"] = shellWith({ ...personal, onboarding: null });
    openFrame("/inbox");
    await flush();
    await tick(onboardingPollMs * 2);
    expect(card()).toBeNull();
    expect(statusAsks()).toBe(0);
  });

  it("shares one request between two callers of the refresh", async () => {
    let answer: (response: Response) => void = () => {};
    routes["GET /api/onboarding/status"] = () => new Promise<Response>((resolve) => (answer = resolve));
    const seen: unknown[] = [];
    const record = (event: Event) => seen.push((event as CustomEvent).detail);
    window.addEventListener("tessaline:onboarding-progress", record);
    const both = Promise.all([refresh_onboarding(), refresh_onboarding()]);
    await settle();
    expect(statusAsks()).toBe(1);
    answer(jsonResponse({ progress: started }));
    await both;
    window.removeEventListener("tessaline:onboarding-progress", record);
    expect(seen).toEqual([started]);
  });

  it.each([
    ["a personal space at /dashboard", "/dashboard", personal, started, "/onboarding"],
    ["a personal space at /", "/", personal, started, "/onboarding"],
    ["a team space", "/dashboard", { spaceKind: "team", canManageTeam: true }, started, "/dashboard"],
    ["a complete checklist", "/dashboard", personal, null, "/dashboard"],
    ["another first path", "/inbox", personal, started, "/inbox"],
  ])("moves %s to the guide only when it should", async (_, address, space, onboarding, lands) => {
    routes["GET /api/desktop/shell"] = shellWith({ ...space, onboarding });
    openFrame(address);
    await flush();
    expect(where()).toBe(lands);
  });

  it("stays on /dashboard once the user has been elsewhere before the fresh shell came", async () => {
    let fresh: (response: Response) => void = () => {};
    routes["GET /api/desktop/shell?cached=1"] = shellWith({ ...personal, onboarding: null });
    routes["GET /api/desktop/shell"] = () => new Promise<Response>((resolve) => (fresh = resolve));
    openFrame("/dashboard");
    await flush();
    const nav = within(screen.getByRole("navigation"));
    fireEvent.click(nav.getByRole("link", { name: "工作" }));
    fireEvent.click(nav.getByRole("link", { name: "概览" }));
    await act(async () => {
      fresh(jsonResponse({ user: { name: "Ann" }, ...personal, onboarding: started }));
      await settle(30);
    });
    expect(where()).toBe("/dashboard");
    expect(card()).not.toBeNull();
  });

  it("stays where a link led when the fresh shell overtakes that navigation", async () => {
    // The address has moved on to the mailboxes while the router's state still shows the entry.
    let fresh: (response: Response) => void = () => {};
    routes["GET /api/desktop/shell?cached=1"] = shellWith({ ...personal, onboarding: null });
    routes["GET /api/desktop/shell"] = () => new Promise<Response>((resolve) => (fresh = resolve));
    openFrame("/dashboard");
    await flush();
    const before = window.location.pathname;
    window.history.replaceState(null, "", "/mailboxes");
    try {
      await act(async () => {
        fresh(jsonResponse({ user: { name: "Ann" }, ...personal, onboarding: started }));
        await settle(30);
      });
      expect(where()).toBe("/dashboard");
    } finally {
      window.history.replaceState(null, "", before);
    }
  });

  it("shows the ring and the banner in a narrow window, the card in a wide one", async () => {
    routes["GET /api/desktop/shell"] = shellWith({ ...personal, onboarding: { done: 1, total: 2, next: "labels" } });
    setWidth(600);
    openFrame("/mailboxes");
    await flush();
    expect(card()).toBeNull();
    const ring = screen.getByRole("link", { name: "开通向导 1/2" });
    expect(ring.getAttribute("href")).toBe("/onboarding");
    const fill = screen.getByTestId("onboarding-ring-fill");
    expect(Number(fill.getAttribute("stroke-dashoffset"))).toBeCloseTo(
      Number(fill.getAttribute("stroke-dasharray")) / 2,
    );
    const panel = screen.getByRole("region", { name: "邮箱已连接" });
    expect(within(panel).getByText("开通向导 1/2")).toBeTruthy();
    expect(within(panel).getByRole("link", { name: "继续：智能分类" }).getAttribute("href")).toBe("/onboarding/labels");

    fireEvent.click(within(screen.getByRole("navigation")).getByRole("link", { name: "收件箱" }));
    await flush();
    expect(screen.queryByRole("region", { name: "邮箱已连接" })).toBeNull();
    expect(screen.getByRole("link", { name: "开通向导 1/2" })).toBeTruthy();

    act(() => setWidth(1280));
    expect(screen.queryByRole("link", { name: "开通向导 1/2" })).toBeNull();
    expect(card()?.textContent).toContain("1/2");
  });

  it("shows the strip on the integrations page of a personal space, and no banner in a team space", async () => {
    routes["GET /api/desktop/shell"] = shellWith({ ...personal, onboarding: { done: 1, total: 2, next: "labels" } });
    setWidth(600);
    openFrame("/integrations");
    await flush();
    const strip = screen.getByRole("link", { name: "开通向导 1/2 · 继续：智能分类" });
    expect(strip.getAttribute("href")).toBe("/onboarding/labels");
    cleanup();

    routes["GET /api/desktop/shell"] = shellWith({
      spaceKind: "team",
      canManageTeam: true,
      onboarding: { done: 1, total: 2, next: "labels" },
    });
    openFrame("/integrations");
    await flush();
    expect(screen.queryByRole("link", { name: /继续/ })).toBeNull();
    expect(screen.getByRole("link", { name: "开通向导 1/2" })).toBeTruthy();
  });
});
