import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "../../../frame/ConfirmDialog";
import { type ShellData, ShellDataContext } from "../../../frame/shellData";
import { LanguageProvider } from "../../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../../testing/fakeShell";
import { SceneCards, useSceneList } from "./SceneCards";

type Handler = () => Response | Promise<Response>;
let routes: Record<string, Handler>;

const shell: ShellData = { user: {}, spaceKind: "personal", canManageTenant: true, canActInSpace: true };
const scene = { id: "s1", name: "快递", description: "d", status: "public", canEdit: true, publicVersionId: "v1", definition: {} };

function Cards() {
  const [scenes, setScenes] = useSceneList();
  return <SceneCards scenes={scenes} setScenes={setScenes} />;
}

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

describe("the scene cards' drawer", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    routes = {
      "GET /api/user-scenes": () => jsonResponse({ items: [scene] }),
      "GET /api/user-scenes/s1": () => jsonResponse({ item: scene }),
      "GET /api/user-scenes/samples": () => jsonResponse({ items: [], picked: [], days: 30 }),
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        const handler = routes[`${init?.method ?? "GET"} ${path.split("?")[0]}`];
        if (!handler) throw new TypeError("Failed to fetch");
        return handler();
      }),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("stays closed when an action's answer comes after the drawer was closed, and the card still takes the answer", async () => {
    let answer: (() => void) | null = null;
    routes["POST /api/user-scenes/s1/take-down"] = () =>
      new Promise((done) => {
        answer = () => done(jsonResponse({ item: { ...scene, status: "taken_down" } }));
      });
    render(
      <MemoryRouter>
        <ShellDataContext.Provider value={shell}>
          <LanguageProvider>
            <Cards />
            <ConfirmDialog />
          </LanguageProvider>
        </ShellDataContext.Provider>
      </MemoryRouter>,
    );
    await flush();
    fireEvent.click(within(screen.getByRole("article", { name: "快递" })).getByRole("button", { name: "编辑" }));
    await flush();
    const drawer = screen.getByRole("dialog", { name: "编辑插件" });
    fireEvent.click(within(drawer).getByRole("button", { name: "下架" }));
    await flush();
    fireEvent.click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "下架" }));
    await flush();
    expect(answer).not.toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("dialog", { name: "编辑插件" })).toBeNull();
    answer!();
    await flush();
    expect(screen.queryByRole("dialog", { name: "编辑插件" })).toBeNull();
    expect(within(screen.getByRole("article", { name: "快递" })).queryByRole("button", { name: "下架" })).toBeNull();
  });
});
