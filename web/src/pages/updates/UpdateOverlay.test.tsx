import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { FakeShell, settle } from "../../testing/fakeShell";
import { UpdateOverlay } from "./UpdateOverlay";
import type { UpdateStatus } from "./updateStatus";

const ready: UpdateStatus = {
  current: "0.1.9",
  configured: true,
  state: "ready",
  version: "0.2.0",
  notes: "First line\nSecond line",
  downloaded: 1024,
  total: 1024,
  error: null,
  minVersion: null,
  required: false,
  sending: false,
  later: false,
};

describe("UpdateOverlay", () => {
  let shell: FakeShell;
  let statusAnswer: (value: UpdateStatus) => void;

  async function flush() {
    await act(async () => {
      await settle(20);
    });
  }

  async function mount(status?: UpdateStatus) {
    render(
      <LanguageProvider>
        <button type="button">behind</button>
        <UpdateOverlay />
      </LanguageProvider>,
    );
    await flush();
    if (status) {
      statusAnswer(status);
      await flush();
    }
  }

  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    shell = new FakeShell({
      update_status: () => new Promise<UpdateStatus>((resolve) => (statusAnswer = resolve)),
      update_later: () => null,
      update_check: () => null,
      update_install: () => {
        throw "升级还没准备好";
      },
    }).install();
  });
  afterEach(() => {
    cleanup();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("shows the banner with its notes and puts the restart off", async () => {
    await mount(ready);
    const banner = screen.getByRole("status");
    expect(banner.textContent).toContain("新版本 0.2.0 已准备好，重启即可更新");
    expect(banner.textContent).not.toContain("First line");
    fireEvent.click(screen.getByRole("button", { name: "更新说明" }));
    expect(banner.querySelector("p.whitespace-pre-line")?.textContent).toBe("First line\nSecond line");
    fireEvent.click(screen.getByRole("button", { name: "稍后" }));
    await flush();
    expect(shell.callsOf("update_later")).toHaveLength(1);
    act(() => shell.emit("corvane:update-status", { ...ready, later: true }));
    expect(screen.queryByRole("status")).toBeNull();
  });

  it("shows a failed install beside the button and lets it be pressed again", async () => {
    await mount({ ...ready, notes: null });
    expect(screen.queryByRole("button", { name: "更新说明" })).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "立即重启" }));
    expect(screen.getByRole("button", { name: "正在重启…" })).toHaveProperty("disabled", true);
    await flush();
    expect(screen.getByRole("alert").textContent).toBe("升级还没准备好");
    const again = screen.getByRole("button", { name: "立即重启" }) as HTMLButtonElement;
    expect(again.disabled).toBe(false);
    act(() => shell.emit("corvane:update-status", { ...ready, sending: true }));
    expect(screen.getByRole("button", { name: "正在发送邮件…" })).toHaveProperty("disabled", true);
  });

  it("takes an event that comes before the first reply and drops that reply", async () => {
    await mount();
    act(() => shell.emit("corvane:update-status", ready));
    expect(screen.getByRole("status")).toBeTruthy();
    statusAnswer({ ...ready, state: "idle" });
    await flush();
    expect(screen.getByRole("status")).toBeTruthy();
  });

  it.each<[Partial<UpdateStatus>, string, string | null, boolean]>([
    [{ configured: false, state: "idle" }, "这个安装包没有配置自动升级，请联系管理员获取新的安装包。", null, false],
    [{ state: "idle" }, "暂时没有找到新版本，请稍后重试或联系管理员。", "重试", false],
    [{ state: "checking" }, "正在检查新版本…", "重试", true],
    [{ state: "downloading", downloaded: 99, total: 200 }, "正在下载新版本 0.2.0（50%）", "重试", true],
    [{ state: "error", error: "升级包的签名对不上" }, "检查或下载失败：升级包的签名对不上", "重试", false],
    [{ state: "ready" }, "当前版本 0.1.9。升级不会丢失本机的邮件和设置。", "升级并重启", false],
  ])("covers the window while a version is required: %j", async (change, text, buttonName, disabled) => {
    await mount({ ...ready, required: true, minVersion: "v0.2.0", ...change });
    const screenCard = screen.getByRole("alertdialog", { name: "需要升级到 v0.2.0 才能继续使用" });
    expect(screenCard.textContent).toContain(text);
    expect(screen.queryByRole("status")).toBeNull();
    const buttons = screenCard.querySelectorAll("button");
    if (buttonName === null) {
      expect(buttons).toHaveLength(0);
    } else {
      expect(buttons).toHaveLength(1);
      expect(buttons[0]!.textContent).toBe(buttonName);
      expect(buttons[0]!.disabled).toBe(disabled);
      expect(buttons[0]!.querySelector("svg")?.getAttribute("class") ?? "").toContain(disabled ? "animate-spin" : "");
    }
    if (change.state === "error") expect(screenCard.querySelector(".text-red-600")?.textContent).toContain("签名");
    if (change.state === "idle" && change.configured !== false) {
      fireEvent.click(buttons[0]!);
      await flush();
      expect(shell.callsOf("update_check")).toHaveLength(1);
    }
  });

  it("keeps the focus inside the required screen", async () => {
    await mount({ ...ready, required: true, minVersion: "0.2.0" });
    const card = screen.getByRole("alertdialog");
    screen.getByText("behind").focus();
    expect(card.contains(document.activeElement)).toBe(true);
  });
});
