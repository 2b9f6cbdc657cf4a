import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../i18n/LanguageProvider";
import { ModalFrame } from "../pages/labels/ModalFrame";
import { ConfirmDialog } from "./ConfirmDialog";
import { requestConfirm } from "./confirm";

// A page dialog that asks the frame's confirmation from inside it.
function PageDialog() {
  const [open, setOpen] = useState(true);
  if (!open) return null;
  return (
    <ModalFrame label="页面对话框" busy={false} onClose={() => setOpen(false)} className="p-4">
      <button type="button">页面按钮</button>
    </ModalFrame>
  );
}

function renderDialog(withPageDialog = false) {
  render(
    <LanguageProvider>
      {withPageDialog && <PageDialog />}
      <ConfirmDialog />
    </LanguageProvider>,
  );
}

describe("confirm dialog", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
  });
  afterEach(() => {
    cleanup();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("is held from the top, takes focus to cancel and gives it back when answered", async () => {
    renderDialog();
    const opener = document.createElement("button");
    document.body.append(opener);
    opener.focus();
    let answer!: Promise<boolean>;
    act(() => void (answer = requestConfirm({ action: "删除", message: "删除后不能恢复" })));
    const dialog = screen.getByRole("alertdialog", { name: "确定要删除吗？" });
    // A message that grows the dialog must not move its buttons from under the pointer.
    expect(dialog.parentElement!.classList).toContain("items-start");
    expect(dialog.parentElement!.classList).not.toContain("items-center");
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "取消" }));
    act(() => void fireEvent.mouseDown(dialog.parentElement!));
    await expect(answer).resolves.toBe(false);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(document.activeElement).toBe(opener);
    opener.remove();
  });

  it("stays open while busy: neither Escape nor a press beside it declines", async () => {
    renderDialog();
    let finish = () => {};
    let answer!: Promise<boolean>;
    act(
      () =>
        void (answer = requestConfirm({
          action: "解绑",
          run: () => new Promise<void>((done) => (finish = done)),
        })),
    );
    act(() => void fireEvent.click(screen.getByRole("button", { name: "解绑" })));
    const dialog = screen.getByRole("alertdialog");
    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    act(() => void fireEvent.mouseDown(dialog.parentElement!));
    expect(screen.getByRole("alertdialog")).toBe(dialog);
    await act(async () => finish());
    await expect(answer).resolves.toBe(true);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("answers Escape itself when asked from inside a page dialog, which stays open", async () => {
    renderDialog(true);
    let answer!: Promise<boolean>;
    act(() => void (answer = requestConfirm({ action: "放弃修改" })));
    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    await expect(answer).resolves.toBe(false);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(screen.getByRole("dialog", { name: "页面对话框" })).toBeTruthy();
    act(() => void fireEvent.keyDown(window, { key: "Escape" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
