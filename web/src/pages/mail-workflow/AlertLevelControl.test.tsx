import { act, cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonResponse, settle } from "../../testing/fakeShell";
import { AlertLevelControl } from "./AlertLevelControl";
import { clockText, minuteChoices, normalizeLevels, normalizeNudge, zoneChoices } from "./alertLevels";

type Handler = (init: RequestInit | undefined) => Response | Promise<Response>;

let routes: Record<string, Handler>;
let requests: { path: string; method: string; body?: unknown }[];

const answer = (over: Record<string, unknown> = {}) => ({
  canEdit: true,
  groupChannelConfigured: true,
  groupEscalationConfigured: false,
  labels: { P2: { name: "本周", color: "violet" } },
  nudge: { timeZone: "Asia/Shanghai", startMinute: 570, endMinute: 1140 },
  ...over,
});

async function flush() {
  await act(async () => {
    await settle(30);
  });
}

async function openDialog() {
  render(<AlertLevelControl />);
  await flush();
  fireEvent.click(screen.getByRole("button", { name: "紧急等级" }));
  return screen.getByRole("dialog");
}

describe("alert levels: normal form", () => {
  it("trims, cuts to 8 UTF-16 units and falls back to the defaults", () => {
    const levels = normalizeLevels({
      P0: { name: " \uFEFF一二三四五六七八九十 ", color: "Rose" },
      P1: { name: "abcdefg😀", color: "amber" },
      P2: { name: "abcdef😀", color: 3 },
      P3: { name: " " },
    });
    expect(levels.P0).toEqual({ name: "一二三四五六七八", color: "rose" });
    expect(levels.P1).toEqual({ name: "abcdefg", color: "amber" });
    expect(levels.P2).toEqual({ name: "abcdef😀", color: "sky" });
    expect(levels.P3).toEqual({ name: "1 周内", color: "slate" });
    expect(normalizeLevels(null).P0.name).toBe("立即");
    expect(normalizeNudge({ timeZone: "", startMinute: 600.5 })).toEqual({
      timeZone: "Asia/Shanghai",
      startMinute: 570,
      endMinute: 1140,
    });
  });

  it("shows times clamped and offers five-minute steps plus the current minute", () => {
    expect(clockText(1440)).toBe("23:59");
    expect(clockText(0)).toBe("00:00");
    expect(clockText(570)).toBe("09:30");
    expect(minuteChoices(30)).toHaveLength(12);
    expect(minuteChoices(7)).toEqual([0, 5, 7, 10, 15, 20, 25, 30, 35, 40, 45, 50, 55]);
    expect(zoneChoices("Asia/Tokyo")).toHaveLength(6);
    expect(zoneChoices("Europe/Berlin").at(-1)).toBe("Europe/Berlin");
  });
});

// The dialog tests click through many controls; on a loaded machine they need more than the
// default 5 seconds.
describe("alert level control", { timeout: 30_000 }, () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    requests = [];
    routes = { "GET /api/alert-levels": () => jsonResponse(answer()) };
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
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("shows nothing when the member may not edit", async () => {
    routes["GET /api/alert-levels"] = () => jsonResponse(answer({ canEdit: false, groupChannelConfigured: false }));
    const { container } = render(<AlertLevelControl />);
    await flush();
    expect(container.innerHTML).toBe("");
  });

  it("links to the group setup when no group channel exists", async () => {
    routes["GET /api/alert-levels"] = () => jsonResponse(answer({ groupChannelConfigured: false }));
    render(<AlertLevelControl />);
    await flush();
    expect(screen.getByRole("link").getAttribute("href")).toBe("/integrations?tab=webhooks");
  });

  it("on the English page shows untouched defaults in English and saves them as the defaults they are", async () => {
    document.cookie = "tessaline-lang=en; Path=/";
    routes["PUT /api/alert-levels"] = () => jsonResponse({ success: true, labels: {}, nudge: answer().nudge });
    render(<AlertLevelControl />);
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Urgency levels" }));
    const dialog = screen.getByRole("dialog");
    expect((within(dialog).getByLabelText("P1 Name") as HTMLInputElement).value).toBe("Same day");
    expect(within(dialog).getByText("Same day")).toBeTruthy();
    // A name the team gave stays as given.
    expect((within(dialog).getByLabelText("P2 Name") as HTMLInputElement).value).toBe("本周");
    expect(within(within(dialog).getByRole("radiogroup", { name: "P0 Color" })).getByRole("radio", { name: "Rose" })).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("P3 Name"), { target: { value: "Later" } });
    fireEvent.click(within(dialog).getByRole("button", { name: "Save" }));
    await flush();
    const sent = requests.find((r) => r.method === "PUT")!.body as Record<string, any>;
    expect([sent.labels.P0.name, sent.labels.P1.name, sent.labels.P2.name, sent.labels.P3.name]).toEqual(["立即", "当天", "本周", "Later"]);
    document.cookie = "tessaline-lang=zh; Path=/";
  });

  it("edits the levels and the window, and saves what the form holds", async () => {
    const dialog = await openDialog();
    expect(within(dialog).getByText("本周")).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("P2 名称"), { target: { value: "" } });
    expect(within(dialog).getByText("未命名")).toBeTruthy();
    fireEvent.change(within(dialog).getByLabelText("P2 名称"), { target: { value: "一二三四五六七八九" } });
    expect((within(dialog).getByLabelText("P2 名称") as HTMLInputElement).value).toBe("一二三四五六七八");
    fireEvent.click(within(within(dialog).getByRole("radiogroup", { name: "P0 颜色" })).getByRole("radio", { name: "琥珀" }));

    // The start picker: an hour keeps the minute and the list; a minute closes it.
    fireEvent.click(within(dialog).getByRole("button", { name: /^开始 \d\d:\d\d$/ }));
    fireEvent.click(within(dialog).getByRole("option", { name: "开始 小时 10" }));
    expect(within(dialog).getByRole("button", { name: "开始 10:30" }).textContent).toBe("10:30");
    fireEvent.click(within(dialog).getByRole("option", { name: "开始 分钟 00" }));
    expect(within(dialog).queryByRole("listbox")).toBeNull();
    expect(within(dialog).getByRole("button", { name: "开始 10:00" }).textContent).toBe("10:00");

    const zones = within(dialog).getByLabelText("时区") as HTMLSelectElement;
    expect([...zones.options].map((o) => o.textContent)).toEqual([
      "中国标准时间",
      "新加坡时间",
      "日本标准时间",
      "协调世界时",
      "伦敦时间",
      "洛杉矶时间",
    ]);
    fireEvent.change(zones, { target: { value: "Asia/Tokyo" } });

    let release!: () => void;
    routes["PUT /api/alert-levels"] = () =>
      new Promise((resolve) => {
        release = () =>
          resolve(
            jsonResponse({
              success: true,
              labels: { P0: { name: "立即", color: "amber" }, P2: { name: "一二三四五六七八", color: "violet" } },
              nudge: { timeZone: "Asia/Tokyo", startMinute: 600, endMinute: 1140 },
            }),
          );
      });
    fireEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await flush();
    // While saving, neither the close button nor a click beside the dialog closes it.
    fireEvent.click(within(dialog).getByRole("button", { name: "关闭" }));
    fireEvent.mouseDown(screen.getByTestId("alert-levels-backdrop"));
    expect(screen.queryByRole("dialog")).not.toBeNull();
    const sent = requests.find((r) => r.method === "PUT")!.body as Record<string, any>;
    expect(sent.labels.P0).toEqual({ name: "立即", color: "amber" });
    expect(sent.labels.P2.name).toBe("一二三四五六七八");
    expect(sent.nudge).toEqual({ timeZone: "Asia/Tokyo", startMinute: 600, endMinute: 1140 });
    release();
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    // The save's own answer is what the control shows; it reads nothing more.
    expect(requests.at(-1)?.method).toBe("PUT");

    // Opening again shows what was saved.
    fireEvent.click(screen.getByRole("button", { name: "紧急等级" }));
    expect((screen.getByLabelText("P2 名称") as HTMLInputElement).value).toBe("一二三四五六七八");
    expect(screen.getByRole("button", { name: "开始 10:00" }).textContent).toBe("10:00");
  });

  it("puts the current zone into the list, resets to the defaults and keeps a failed save open", async () => {
    routes["GET /api/alert-levels"] = () =>
      jsonResponse(answer({ nudge: { timeZone: "Europe/Berlin", startMinute: 1440, endMinute: 1440 } }));
    const dialog = await openDialog();
    const zones = within(dialog).getByLabelText("时区") as HTMLSelectElement;
    expect(zones.value).toBe("Europe/Berlin");
    expect([...zones.options].at(-1)!.textContent).toBe("Europe/Berlin");
    expect(within(dialog).getByRole("button", { name: "结束 23:59" }).textContent).toBe("23:59");

    fireEvent.click(within(dialog).getByRole("button", { name: "恢复默认" }));
    expect((within(dialog).getByLabelText("P2 名称") as HTMLInputElement).value).toBe("3 天内");
    expect(within(dialog).getByRole("button", { name: "开始 09:30" }).textContent).toBe("09:30");
    expect(zones.value).toBe("Asia/Shanghai");
    expect(requests.filter((r) => r.method === "PUT")).toHaveLength(0);

    routes["PUT /api/alert-levels"] = () => jsonResponse({ error: "催办时区不正确" }, 400);
    fireEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await flush();
    expect(within(dialog).getByRole("alert").textContent).toBe("催办时区不正确");
    routes["PUT /api/alert-levels"] = () => jsonResponse(null, 500);
    fireEvent.click(within(dialog).getByRole("button", { name: "保存" }));
    await flush();
    expect(within(dialog).getByRole("alert").textContent).toBe("保存失败");
    fireEvent.click(within(dialog).getByRole("button", { name: "取消" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("reloads on a change of the space's extras while the dialog is closed, and after it closes for a change while it was open", async () => {
    render(<AlertLevelControl />);
    await flush();
    const reads = () => requests.filter((r) => r.method === "GET").length;
    expect(reads()).toBe(1);
    window.dispatchEvent(new Event("corvane:space-extras-changed"));
    await flush();
    expect(reads()).toBe(2);
    fireEvent.click(screen.getByRole("button", { name: "紧急等级" }));
    window.dispatchEvent(new Event("corvane:space-extras-changed"));
    await flush();
    expect(reads()).toBe(2);
    // The change announced while the form was open is read once it closes, with no further event
    // (a refresh of the stored answer announces itself once).
    routes["GET /api/alert-levels"] = () => jsonResponse(answer({ labels: { P2: { name: "本周内", color: "violet" } } }));
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    await flush();
    expect(reads()).toBe(3);
    fireEvent.click(screen.getByRole("button", { name: "紧急等级" }));
    expect((screen.getByLabelText("P2 名称") as HTMLInputElement).value).toBe("本周内");
    fireEvent.click(screen.getByRole("button", { name: "取消" }));
    await flush();
    expect(reads()).toBe(3);
    routes["GET /api/alert-levels"] = () => jsonResponse(answer({ canEdit: false }));
    window.dispatchEvent(new Event("corvane:space-extras-changed"));
    await flush();
    expect(reads()).toBe(4);
    expect(screen.queryByRole("button", { name: "紧急等级" })).toBeNull();
  });
});
