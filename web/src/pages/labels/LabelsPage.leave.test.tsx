// Leaving the labels page inside the app frame: an in-app link (the frame's navigation or a link
// of the page) asks before it drops unsaved edits, and leaves at once when nothing is unsaved.
import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { StrictMode } from "react";
import { MemoryRouter, Route, Routes, useLocation } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { PageFrame } from "../../frame/PageFrame";
import { jsonResponse } from "../../testing/fakeShell";
import { LabelsPage } from "./LabelsPage";
import { catalogueAnswer, flush, LabelsApi, managedLabel } from "./labelsTesting";

function Elsewhere() {
  const location = useLocation();
  return <p data-testid="elsewhere">{location.pathname + location.search}</p>;
}

async function openInFrame() {
  document.cookie = "tessaline-lang=zh; Path=/";
  render(
    <StrictMode>
      <MemoryRouter initialEntries={["/email-labels"]}>
        <Routes>
          <Route element={<PageFrame />}>
            <Route path="email-labels" element={<LabelsPage />} />
            <Route path="*" element={<Elsewhere />} />
          </Route>
        </Routes>
      </MemoryRouter>
    </StrictMode>,
  );
  await flush();
  await flush();
}

const nameField = () => screen.getByLabelText(/^名称/) as HTMLInputElement;
const unsaved = () => screen.queryByRole("dialog", { name: "有未保存的修改，要放弃吗？" });
const elsewhere = () => screen.queryByTestId("elsewhere")?.textContent ?? null;

const links: [string, () => HTMLElement, string][] = [
  ["the frame's navigation", () => within(screen.getByRole("navigation")).getByRole("link", { name: "收件箱" }), "/inbox"],
  ["a mail of the label", () => screen.getByRole("link", { name: "采购单 7" }), "/inbox?focus=m0"],
];

beforeEach(() => {
  new LabelsApi({
    tray_set_lang: () => null,
    take_pending_link: () => null,
    link_shell_gone: () => null,
    update_status: () => ({ current: "0.1.9", configured: false, state: "idle", downloaded: 0 }),
    autostart_status: () => false,
  })
    .on("GET /api/desktop/shell?cached=1", () => jsonResponse({ error: "本机还没有外壳缓存" }, 404))
    .on("GET /api/desktop/shell", { user: { name: "Ann", email: "ann@example.com" }, accountEmails: [] })
    .on("POST /api/orvia-sso/refresh", { success: true })
    .on("GET /api/email-labels?manage=1", catalogueAnswer([managedLabel("top", "采购")]))
    .on("GET /api/email-labels/stats?scope=all", { scope: "all", counts: { top: 1 } })
    .on("GET /api/email-labels/emails?key=top&days=30&limit=20", {
      key: "top",
      total: 1,
      emails: [{ id: "m0", subject: "采购单 7", sender: "Bob", receivedAt: null, labels: ["top"] }],
    });
});

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
});

describe("leaving the labels page through a link", () => {
  it.each(links)("through %s asks first with unsaved edits; staying keeps them", async (_name, link, address) => {
    await openInFrame();
    fireEvent.change(nameField(), { target: { value: "采购审批" } });
    fireEvent.click(link());
    await flush();
    expect(elsewhere()).toBeNull();
    fireEvent.click(within(unsaved()!).getByRole("button", { name: "继续编辑" }));
    expect(unsaved()).toBeNull();
    expect(nameField().value).toBe("采购审批");

    fireEvent.click(link());
    await flush();
    fireEvent.click(within(unsaved()!).getByRole("button", { name: "放弃修改" }));
    await flush();
    expect(elsewhere()).toBe(address);
  });

  it.each(links)("through %s leaves at once without unsaved edits", async (_name, link, address) => {
    await openInFrame();
    fireEvent.change(nameField(), { target: { value: "采购审批" } });
    fireEvent.change(nameField(), { target: { value: "采购" } });
    fireEvent.click(link());
    await flush();
    expect(unsaved()).toBeNull();
    expect(elsewhere()).toBe(address);
  });

  it("keeps a click that opens another window out of the question", async () => {
    await openInFrame();
    fireEvent.change(nameField(), { target: { value: "采购审批" } });
    const link = links[0][1]();
    link.addEventListener("click", (event) => event.preventDefault());
    fireEvent.click(link, { ctrlKey: true });
    await flush();
    expect(unsaved()).toBeNull();
    expect(nameField().value).toBe("采购审批");
  });
});
