import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ShellDataContext } from "../../frame/shellData";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { LabelsPage } from "./LabelsPage";
import type { LabelTestSlotProps } from "./slots";

// The test dialog lives in its own area; here a stand-in shows what the page hands its slot.
vi.mock("./slots", async (original) => {
  const real = await original<typeof import("./slots")>();
  return {
    ...real,
    LabelTestSlot: ({ open, state, setState }: LabelTestSlotProps) => (
      <div data-testid="test-slot" data-open={String(open)}>
        <span data-testid="test-state">{JSON.stringify(state)}</span>
        <button
          type="button"
          onClick={() =>
            setState({ subject: "s", body: "b", running: false, error: "x", hits: [{ key: "a", name: "A", reason: "" }], note: "n" })
          }
        >
          fill
        </button>
      </div>
    ),
  };
});

const label = { key: "a", name: "采购", color: "sky", enabled: true, sortOrder: 0, parentKey: null };

describe("labels page test slot", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string) => {
        if (path === "/api/email-labels?manage=1") {
          return jsonResponse({ labels: [label], members: [], currentProfileId: "p", canManage: false, canAct: false });
        }
        return jsonResponse({ error: "桌面版暂不支持这个功能" }, 501);
      }),
    );
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("opens the slot from the toolbar for every user, emptying the state the page keeps", async () => {
    render(
      <MemoryRouter initialEntries={["/email-labels"]}>
        <ShellDataContext.Provider value={{ user: {}, activeTeamType: "general" }}>
          <LanguageProvider>
            <LabelsPage />
          </LanguageProvider>
        </ShellDataContext.Provider>
      </MemoryRouter>,
    );
    await act(async () => {
      await settle(40);
    });
    expect(screen.getByTestId("test-slot").dataset.open).toBe("false");
    fireEvent.click(screen.getByRole("button", { name: "fill" }));
    expect(JSON.parse(screen.getByTestId("test-state").textContent ?? "")).toMatchObject({ subject: "s", note: "n" });
    fireEvent.click(screen.getByRole("button", { name: "测试分类" }));
    expect(screen.getByTestId("test-slot").dataset.open).toBe("true");
    expect(JSON.parse(screen.getByTestId("test-state").textContent ?? "")).toEqual({
      subject: "",
      body: "",
      running: false,
      error: null,
      hits: null,
      note: "",
    });
  });
});
