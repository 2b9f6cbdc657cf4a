import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { MemoryRouter, Route, Routes } from "react-router-dom";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { LanguageProvider, useLanguage } from "../../i18n/LanguageProvider";
import { FakeShell, jsonResponse, settle } from "../../testing/fakeShell";
import { SignaturePage } from "./SignaturePage";

const mailbox = "1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d";
const image = "0f8fad5b-d9cb-469f-a165-70867728950e";
let puts: Array<{ body: unknown; keepalive: boolean }>;
let answer: Record<string, unknown>;

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

function ToEnglish() {
  const { setLanguage } = useLanguage();
  return (
    <button type="button" onClick={() => setLanguage("en")}>
      to English
    </button>
  );
}

async function openPage() {
  render(
    <MemoryRouter initialEntries={[`/mailboxes/${mailbox}/signature`]}>
      <LanguageProvider>
        <ToEnglish />
        <Routes>
          <Route path="mailboxes/:id/signature" element={<SignaturePage />} />
          <Route path="mailboxes" element={<p>list</p>} />
        </Routes>
      </LanguageProvider>
    </MemoryRouter>,
  );
  await flush();
}

describe("signature editor page", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    puts = [];
    answer = {
      email: "ann@example.com",
      html: `<p>Ann<img src="sig-image:${image}" onerror="window.ran=1"><a href="javascript:alert(1)">x</a></p><script>window.ran=1</script>`,
      images: [
        {
          id: image,
          contentType: "image/png",
          width: 10,
          height: 10,
          size: 2048,
          dataUrl: "data:image/png;base64,AAAA",
        },
      ],
      isSet: true,
      updatedAt: "2026-01-01T00:00:00.000Z",
      canEdit: true,
    };
    vi.stubGlobal(
      "fetch",
      vi.fn(async (path: string, init?: RequestInit) => {
        if ((init?.method ?? "GET") === "GET" && path === `/api/mailboxes/${mailbox}/signature`)
          return jsonResponse(answer);
        if (init?.method === "PUT") {
          puts.push({
            body: JSON.parse(String(init.body)),
            keepalive: init.keepalive === true,
          });
          return jsonResponse({ ...answer, html: "" });
        }
        throw new TypeError("Failed to fetch");
      }),
    );
    new FakeShell({ open_external: () => null }).install();
  });

  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it("shows a hostile stored row inert in the editor and the preview", async () => {
    await openPage();
    for (const testId of ["signature-editor", "signature-preview"]) {
      const html = screen.getByTestId(testId).innerHTML;
      expect(html).not.toMatch(/script|onerror|javascript:/);
      expect(html).toContain(`data-signature-image="${image}"`);
    }
    expect((window as unknown as { ran?: number }).ran).toBeUndefined();
    expect(screen.getByText("图片 1/3 张，约 2 KB（上限 600 KB）", { exact: false })).toBeTruthy();
  });

  it("sends one PUT of the stored form 1.5 s after quick edits stop", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await openPage();
    const editor = screen.getByTestId("signature-editor");
    for (const text of ["A", "An", "Ann B"]) {
      editor.innerHTML = `<p>${text}<img src="data:image/png;base64,AAAA" data-signature-image="${image}"></p>`;
      fireEvent.input(editor);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(500);
      });
    }
    expect(screen.getByTestId("save-status").textContent).toBe("有修改，稍后自动保存");
    expect(puts).toHaveLength(0);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(puts).toEqual([
      {
        body: { html: `<p>Ann B<img src="sig-image:${image}"></p>` },
        keepalive: false,
      },
    ]);
    expect(screen.getByTestId("save-status").textContent).toBe("已自动保存");
  });

  it("keeps the edits made since loading when the language changes", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    await openPage();
    const editor = screen.getByTestId("signature-editor");
    editor.innerHTML = "<p>Ann Lee</p>";
    fireEvent.input(editor);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(puts).toHaveLength(1);
    fireEvent.click(screen.getByRole("button", { name: "to English" }));
    await flush();
    expect(screen.getByTestId("save-status").textContent).toBe("Saved automatically");
    expect(screen.getByText(/^Added automatically when replying/).textContent).toBe(
      "Added automatically when replying or forwarding from ann@example.com. Everyone who replies from this mailbox uses the same signature.",
    );
    expect(screen.getByTestId("signature-editor")).toBe(editor);
    expect(editor.innerHTML).toBe("<p>Ann Lee</p>");
    editor.innerHTML = "<p>Ann Lee, Sales</p>";
    fireEvent.input(editor);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1500);
    });
    expect(puts.map((put) => put.body)).toEqual([{ html: "<p>Ann Lee</p>" }, { html: "<p>Ann Lee, Sales</p>" }]);
  });

  it("saves with keepalive when the page is hidden", async () => {
    await openPage();
    const editor = screen.getByTestId("signature-editor");
    editor.innerHTML = "<p>left in a hurry</p>";
    fireEvent.input(editor);
    window.dispatchEvent(new Event("pagehide"));
    await flush();
    expect(puts).toEqual([{ body: { html: "<p>left in a hurry</p>" }, keepalive: true }]);
  });

  it("shows a reader the signature without toolbar or save status", async () => {
    answer.canEdit = false;
    await openPage();
    expect(screen.queryByRole("toolbar")).toBeNull();
    expect(screen.queryByTestId("save-status")).toBeNull();
    expect(screen.getByText("只有邮箱管理员可以修改")).toBeTruthy();
    expect(screen.getByTestId("signature-editor").getAttribute("contenteditable")).toBe("false");
  });

  it("refuses a fourth image before the file picker opens", async () => {
    const three = ["7c9e6679-7425-40de-944b-e07fc1f90ae7", "11111111-2222-4333-8444-555555555555", image];
    answer.images = three.map((id) => ({
      id,
      contentType: "image/png",
      width: 1,
      height: 1,
      size: 1,
      dataUrl: "data:image/png;base64,AA==",
    }));
    answer.html = three.map((id) => `<img src="sig-image:${id}">`).join("");
    await openPage();
    const picker = screen.getByTestId("signature-image-input") as HTMLInputElement;
    const opened = vi.spyOn(picker, "click");
    fireEvent.click(screen.getByRole("button", { name: "插入图片" }));
    expect(opened).not.toHaveBeenCalled();
    expect(screen.getByRole("alert").textContent).toBe("签名最多 3 张图片，请先删掉一张");
  });
});
