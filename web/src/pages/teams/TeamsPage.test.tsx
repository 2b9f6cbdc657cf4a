import { act, cleanup, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDataContext } from "../../frame/shellData";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { TeamsPage } from "./TeamsPage";
import { teamsChangedEvent } from "./teamsRequests";

const sales = "5b0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d40";
const teams = {
  teams: [{ id: sales, name: "Sales", description: "", team_type: "finance", relationship: "created" }],
  activeTeamId: "",
  activeSpaceKind: "personal",
  canCreateTeams: true,
  canManageTenant: true,
  enterableTeamIds: [sales],
  manageableTeamIds: [sales],
  teamMembers: [],
  tenantMembers: [],
  invitations: [],
  mailboxes: [],
};

// The reads of "/api/teams" in the order they were sent, each answered when the test says.
let reads: { answer: (response: Response | Error) => void }[];

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

function openPage() {
  render(
    <MemoryRouter initialEntries={["/teams"]}>
      <LanguageProvider>
        <ShellDataContext.Provider value={{ user: { name: "Olga" }, activeSpaceKind: "personal" }}>
          <TeamsPage />
        </ShellDataContext.Provider>
      </LanguageProvider>
    </MemoryRouter>,
  );
}

describe("teams page", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    reads = [];
    vi.stubGlobal(
      "fetch",
      vi.fn(
        (path: string) =>
          new Promise<Response>((resolve, reject) => {
            if (path !== "/api/teams") return reject(new TypeError("Failed to fetch"));
            reads.push({ answer: (response) => (response instanceof Error ? reject(response) : resolve(response)) });
          }),
      ),
    );
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  // A re-read started while the page's own first read is on its way (the data changed, the
  // language switched) answers for both, whichever of the two comes back first.
  it.each<[string, "first" | "second", boolean]>([
    ["the first answers first", "first", true],
    ["the re-read answers first", "second", true],
    ["the first answers first, the re-read fails", "first", false],
  ])("ends a read overtaken by a re-read with what the re-read brought: %s", async (_case, order, reReadOk) => {
    openPage();
    await flush();
    expect(screen.getByText("正在加载团队…")).toBeTruthy();
    act(() => void window.dispatchEvent(new Event(teamsChangedEvent)));
    await flush();
    expect(reads).toHaveLength(2);
    const [first, second] = reads;
    const reReadAnswer = reReadOk ? jsonResponse(teams) : new TypeError("Failed to fetch");
    if (order === "first") {
      first.answer(jsonResponse(teams));
      await flush();
      second.answer(reReadAnswer);
    } else {
      second.answer(reReadAnswer);
      await flush();
      first.answer(jsonResponse(teams));
    }
    await flush();
    expect(screen.queryByText("正在加载团队…")).toBeNull();
    if (reReadOk) {
      expect(screen.getByRole("heading", { name: "Sales" })).toBeTruthy();
      expect(screen.queryByRole("alert")).toBeNull();
    } else {
      // The page asked for that read: its failure is shown, not a page loading for ever.
      expect(screen.getByRole("alert").textContent).toContain("网络连接失败，请稍后重试");
    }
  });
});
