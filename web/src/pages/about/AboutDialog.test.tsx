import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { FakeShell, settle } from "../../testing/fakeShell";
import { AboutDialog, AboutMenuItem } from "./AboutDialog";
import { openAboutDialog } from "./aboutOpener";
import { logReference } from "./logReference";
import { downloadPercent, type UpdateStatus } from "../updates/updateStatus";

const idle: UpdateStatus = {
  current: "0.1.9",
  configured: true,
  state: "idle",
  version: null,
  notes: null,
  downloaded: 0,
  total: null,
  error: null,
  minVersion: null,
  required: false,
  sending: false,
  later: false,
};

describe("logReference", () => {
  it.each([
    ["logs/day/bundle-QWERTYUIOP-x.zip", "QWERTYUI"],
    ["a/b-12-c", "12"],
    ["a/abc", ""],
    ["bundle-abc", "abc"],
    ["a-b/c", ""],
    ["x/y--z", ""],
  ])("%s gives %j", (name, reference) => {
    expect(logReference(name)).toBe(reference);
  });
});

describe("downloadPercent", () => {
  it.each<[number, number | null, number | null]>([
    [5, null, null],
    [5, 0, null],
    [1, 8, 13],
    [30, 20, 100],
  ])("%d of %j is %j", (downloaded, total, percent) => {
    expect(downloadPercent({ ...idle, downloaded, total })).toBe(percent);
  });
});

describe("About dialog", () => {
  let shell: FakeShell;
  let statusAnswer: (value: UpdateStatus) => void;

  function mount() {
    render(
      <LanguageProvider>
        <AboutMenuItem onSelect={() => {}} />
        <AboutDialog />
      </LanguageProvider>,
    );
  }

  async function flush() {
    await act(async () => {
      await settle(20);
    });
  }

  async function openWithStatus(status: UpdateStatus = idle) {
    mount();
    await flush();
    statusAnswer(status);
    await flush();
    fireEvent.click(screen.getByRole("menuitem", { name: "关于" }));
    await flush();
    return screen.getByRole("dialog", { name: "Corvane" });
  }

  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    shell = new FakeShell({
      update_status: () => new Promise<UpdateStatus>((resolve) => (statusAnswer = resolve)),
      autostart_status: () => false,
      autostart_set: () => false,
      update_check: () => null,
    }).install();
  });
  afterEach(() => {
    cleanup();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("opened before any status shows nothing, then shows when the status arrives", async () => {
    mount();
    await flush();
    act(() => openAboutDialog());
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => shell.emit("corvane:update-status", { ...idle, current: "0.2.0" }));
    expect(screen.getByRole("dialog", { name: "Corvane" }).textContent).toContain("版本 0.2.0");
    // The invoke's answer comes after the event and is dropped.
    statusAnswer(idle);
    await flush();
    expect(screen.getByRole("dialog").textContent).toContain("版本 0.2.0");
  });

  it("uploads the logs and shows the reference; reopening shows the hint again", async () => {
    shell.commands.logs_upload = () => "logs/day/bundle-QWERTYUIOP-x.zip";
    const dialog = await openWithStatus();
    fireEvent.click(within(dialog).getByRole("button", { name: "上传日志" }));
    await flush();
    expect(dialog.textContent).toContain("已上传，编号 QWERTYUI");
    fireEvent.keyDown(document, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => openAboutDialog());
    expect(screen.getByRole("dialog").textContent).toContain("遇到问题时上传给我们，便于排查");
    expect(screen.getByRole("dialog").textContent).not.toContain("已上传");
  });

  it("offers saving after a failed upload, and hides the offer once saved", async () => {
    shell.commands.logs_upload = () => {
      throw "请先登录再上传日志";
    };
    shell.commands.logs_export = () => "/root/Downloads/Corvane-日志-20240101-101010.zip";
    const dialog = await openWithStatus();
    expect(within(dialog).queryByRole("button", { name: "改为保存到本机" })).toBeNull();
    fireEvent.click(within(dialog).getByRole("button", { name: "上传日志" }));
    await flush();
    expect(within(dialog).getByRole("alert").textContent).toBe("请先登录再上传日志");
    // The back end is told which language the person reads, to write its reasons in.
    expect(shell.callsOf("logs_upload")).toEqual([{ lang: "zh" }]);
    fireEvent.click(within(dialog).getByRole("button", { name: "改为保存到本机" }));
    await flush();
    expect(dialog.textContent).toContain("已保存到“下载”文件夹，可以发给我们");
    expect(within(dialog).queryByRole("button", { name: "改为保存到本机" })).toBeNull();
    expect(within(dialog).queryByRole("alert")).toBeNull();
    expect((within(dialog).getByRole("button", { name: "上传日志" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("moves the start-at-login switch only to the state the back end answers", async () => {
    const dialog = await openWithStatus();
    const toggle = within(dialog).getByRole("switch", { name: "开机时自动启动" });
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    fireEvent.click(toggle);
    await flush();
    expect(shell.callsOf("autostart_set")).toEqual([{ enabled: true }]);
    expect(toggle.getAttribute("aria-checked")).toBe("false");
    expect(within(dialog).queryByRole("alert")).toBeNull();

    shell.commands.autostart_set = () => true;
    fireEvent.click(toggle);
    await flush();
    expect(toggle.getAttribute("aria-checked")).toBe("true");
  });

  it("leaves the switch disabled after a failed status read", async () => {
    shell.commands.autostart_status = () => {
      throw "读取开机自动启动设置失败：no";
    };
    const dialog = await openWithStatus();
    expect((within(dialog).getByRole("switch") as HTMLButtonElement).disabled).toBe(true);
    expect(within(dialog).getByRole("alert").textContent).toBe("读取开机自动启动设置失败：no");
  });

  it("closes on the close button and the backdrop, not on its own content", async () => {
    const dialog = await openWithStatus();
    fireEvent.mouseDown(dialog);
    expect(screen.getByRole("dialog")).toBe(dialog);
    fireEvent.mouseDown(dialog.parentElement!);
    expect(screen.queryByRole("dialog")).toBeNull();
    act(() => openAboutDialog());
    fireEvent.click(screen.getByRole("button", { name: "关闭" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("says up to date only after the check button was pressed in this opening", async () => {
    const dialog = await openWithStatus();
    expect(dialog.textContent).toContain("新版本会在后台下载，重启即可更新");
    fireEvent.click(within(dialog).getByRole("button", { name: "检查更新" }));
    expect(dialog.textContent).toContain("已经是最新版本");
    expect(shell.callsOf("update_check")).toHaveLength(1);
    fireEvent.keyDown(document, { key: "Escape" });
    act(() => openAboutDialog());
    expect(screen.getByRole("dialog").textContent).toContain("新版本会在后台下载，重启即可更新");
  });

  it.each<[Partial<UpdateStatus>, string]>([
    [{ configured: false }, "这个安装包没有配置自动升级，请联系管理员获取新的安装包。"],
    [{ state: "downloading", version: "0.2.0", downloaded: 1, total: 4 }, "正在下载新版本 0.2.0（25%）"],
    [{ state: "ready", version: "0.2.0" }, "新版本 0.2.0 已准备好，重启即可更新"],
    [{ state: "error", error: "Connect refused" }, "暂时连不上更新服务器，请稍后再试"],
    [{ state: "error", error: "bad signature" }, "检查或下载失败：bad signature"],
  ])("shows the update state %j", async (change, text) => {
    const dialog = await openWithStatus({ ...idle, ...change });
    expect(dialog.textContent).toContain(text);
  });

  it("shows the half of a two-language failure that the page's language reads", async () => {
    const pair = { ...idle, state: "error", error: "有新版本 0.2.0，但不能自己升级 | Version 0.2.0 is out, but this copy cannot update itself" } as UpdateStatus;
    let dialog = await openWithStatus(pair);
    expect(dialog.textContent).toContain("检查或下载失败：有新版本 0.2.0，但不能自己升级");
    expect(dialog.textContent).not.toContain("Version 0.2.0 is out");
    cleanup();
    document.cookie = "tessaline-lang=en; path=/";
    try {
      mount();
      await flush();
      statusAnswer(pair);
      await flush();
      fireEvent.click(screen.getByRole("menuitem", { name: "About" }));
      await flush();
      dialog = screen.getByRole("dialog", { name: "Corvane" });
      expect(dialog.textContent).toContain("Update failed: Version 0.2.0 is out, but this copy cannot update itself");
      expect(dialog.textContent).not.toContain("不能自己升级");
    } finally {
      document.cookie = "tessaline-lang=; path=/; max-age=0";
    }
  });
});
