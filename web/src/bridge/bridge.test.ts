import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, jsonResponse, settle } from "../testing/fakeShell";
import { ApiCache } from "./apiCache";
import { installApiImages } from "./apiImages";
import { resetErrorReporter } from "./errorReporter";
import { installEventRelay } from "./eventRelay";
import { installFetchBridge } from "./fetchBridge";
import { installFormPosts } from "./formPosts";
import { installLinkClicks } from "./linkClicks";
import { pageLoad } from "./pageLoad";

// A window whose fetch is a fake back end; the bridge is installed on it.
function bridgedWindow(answer: (address: string, init: RequestInit | undefined) => Response | Promise<Response>) {
  const sent: { address: string; init: RequestInit | undefined }[] = [];
  const target = new EventTarget();
  const win = Object.assign(target, {
    fetch: vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const address = String(input);
      sent.push({ address, init });
      return answer(address, init);
    }),
  }) as unknown as Window;
  const cache = new ApiCache(target);
  installFetchBridge(win, cache);
  return { win, sent, cache };
}

describe("fetch replacement", () => {
  let shell: FakeShell;
  beforeEach(() => {
    shell = new FakeShell({
      page_cache_owner: () => null,
      page_cache_get: () => null,
      page_cache_put: () => null,
    }).install();
    document.cookie = "tessaline-lang=en; Path=/";
  });
  afterEach(() => {
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
  });

  it("sends API paths to the API origin with the page's language", async () => {
    const { win, sent } = bridgedWindow(() => jsonResponse({ ok: true }));
    const response = await win.fetch("/api/me/profile", { cache: "no-store" });
    expect(await response.json()).toEqual({ ok: true });
    expect(sent[0].address).toBe("quillnest://localhost/api/me/profile");
    expect(sent[0].init?.cache).toBe("no-store");
    expect(new Headers(sent[0].init?.headers).get("x-ui-lang")).toBe("en");
  });

  it("keeps a language header the caller set", async () => {
    const { win, sent } = bridgedWindow(() => jsonResponse({}));
    await win.fetch("/api/me/profile", { headers: { "X-UI-Lang": "zh" } });
    expect(new Headers(sent[0].init?.headers).get("x-ui-lang")).toBe("zh");
  });

  it("takes method, headers and body over from a request object, afresh for every attempt", async () => {
    let calls = 0;
    const bodies: string[] = [];
    const { win, sent } = bridgedWindow(async (_address, init) => {
      bodies.push(new TextDecoder().decode(init?.body as ArrayBuffer));
      return ++calls === 1
        ? new Response("", { status: 503, headers: { "x-corvane-starting": "1" } })
        : jsonResponse({});
    });
    vi.useFakeTimers();
    const request = new Request("http://localhost:3000/api/me/profile", {
      method: "put",
      headers: { "Content-Type": "application/json" },
      body: '{"displayName":"A"}',
    });
    const pending = win.fetch(request);
    await vi.advanceTimersByTimeAsync(250);
    await pending;
    vi.useRealTimers();
    expect(sent.map((item) => [item.address, item.init?.method])).toEqual([
      ["quillnest://localhost/api/me/profile", "PUT"],
      ["quillnest://localhost/api/me/profile", "PUT"],
    ]);
    expect(bodies).toEqual(['{"displayName":"A"}', '{"displayName":"A"}']);
    expect(new Headers(sent[1].init?.headers).get("content-type")).toBe("application/json");
  });

  it("leaves assets, outside addresses and full API addresses to the browser's fetch", async () => {
    const { win, sent } = bridgedWindow(() => new Response("asset"));
    const init = { method: "GET" };
    for (const address of ["/assets/index.js", "https://example.com/api/x", "quillnest://localhost/api/works"]) {
      await win.fetch(address, init);
    }
    expect(sent).toEqual([
      { address: "/assets/index.js", init },
      { address: "https://example.com/api/x", init },
      { address: "quillnest://localhost/api/works", init },
    ]);
    expect(shell.calls).toEqual([]);
  });

  it("writes the timing line when the back end reports its time", async () => {
    const debug = vi.spyOn(console, "debug").mockImplementation(() => {});
    const { win } = bridgedWindow(() => jsonResponse({}, 200, { "x-corvane-took": "12" }));
    await win.fetch("/api/me/profile", { method: "post" });
    expect(debug).toHaveBeenCalledWith(
      expect.stringMatching(/^\[耗时\] POST \/api\/me\/profile 页面 \d+ms 后端 12ms$/),
    );
    debug.mockRestore();
  });
});

describe("page handlers", () => {
  let shell: FakeShell;
  const removers: (() => void)[] = [];
  beforeEach(() => {
    resetErrorReporter();
    shell = new FakeShell({
      page_cache_owner: () => null,
      download_api_file: () => {
        throw "这个链接不是文件";
      },
      open_external: () => null,
      ui_report: () => null,
    }).install();
    vi.spyOn(pageLoad, "assign").mockImplementation(() => {});
    history.replaceState(null, "", "/dashboard");
  });
  afterEach(() => {
    for (const remove of removers.splice(0)) remove();
    document.body.innerHTML = "";
    vi.restoreAllMocks();
  });

  function clickLink(href: string): boolean {
    const anchor = document.createElement("a");
    anchor.setAttribute("href", href);
    anchor.innerHTML = "<span>go</span>";
    document.body.append(anchor);
    const event = new MouseEvent("click", { bubbles: true, cancelable: true });
    // A page handler that would run after the bridge.
    anchor.addEventListener("click", (e) => e.preventDefault());
    anchor.querySelector("span")!.dispatchEvent(event);
    return shell.calls.length > 0;
  }

  it("downloads API links, opens https links of other sites and leaves the rest", async () => {
    const notices: string[] = [];
    window.addEventListener("corvane:notice", (e) => notices.push((e as CustomEvent<string>).detail));
    removers.push(installLinkClicks(document));
    expect(clickLink("/api/emails/0b5f8e2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b/attachments/1")).toBe(true);
    await settle();
    expect(shell.calls.pop()).toEqual({
      name: "download_api_file",
      args: { path: "/api/emails/0b5f8e2a-1c3d-4e5f-8a9b-0c1d2e3f4a5b/attachments/1" },
    });
    expect(notices).toEqual(["这个链接不是文件"]);
    expect(clickLink("https://Example.com/a b")).toBe(true);
    expect(shell.calls.pop()).toEqual({ name: "open_external", args: { url: "https://example.com/a%20b" } });
    expect(clickLink("http://example.com/")).toBe(false);
    expect(clickLink("/works")).toBe(false);
    expect(clickLink("mailto:a@example.com")).toBe(false);
  });

  it("names the saved file in a toast, in the page's language, and never its folder", async () => {
    const toasts: { kind: string; text: string }[] = [];
    const record = (e: Event) => toasts.push((e as CustomEvent<{ kind: string; text: string }>).detail);
    window.addEventListener("corvane:toast", record);
    removers.push(() => window.removeEventListener("corvane:toast", record));
    removers.push(installLinkClicks(document));
    shell.commands.download_api_file = () => "/home/someone/Downloads/plan (2).pdf";
    for (const [language, text] of [
      ["zh", "已保存到“下载”文件夹：plan (2).pdf"],
      ["en", "Saved to your Downloads folder: plan (2).pdf"],
    ]) {
      document.cookie = `tessaline-lang=${language}; Path=/`;
      clickLink("/api/emails/m1/attachments/a1");
      await settle();
      expect(toasts.pop()).toMatchObject({ kind: "success", text });
    }
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
    // A failed download stays the frame's error notice alone.
    shell.commands.download_api_file = () => {
      throw "保存文件失败：磁盘已满";
    };
    clickLink("/api/emails/m1/attachments/a1");
    await settle();
    expect(toasts).toEqual([]);
  });

  it("opens an inline link with the desktop's program, and offers one download where none opens it", async () => {
    type Shown = { kind: string; text: string; action?: { label: string; run: () => void } };
    const toasts: Shown[] = [];
    const notices: string[] = [];
    const record = (e: Event) => toasts.push((e as CustomEvent<Shown>).detail);
    const notice = (e: Event) => notices.push((e as CustomEvent<string>).detail);
    window.addEventListener("corvane:toast", record);
    window.addEventListener("corvane:notice", notice);
    removers.push(() => window.removeEventListener("corvane:toast", record));
    removers.push(() => window.removeEventListener("corvane:notice", notice));
    removers.push(installLinkClicks(document));
    const inline = "/api/emails/m1/attachments/a1?inline=1";
    let answer: unknown = { opened: true, name: "plan.pdf", reason: null };
    shell.commands.open_api_file = () => answer;
    shell.commands.download_api_file = () => "/home/someone/Downloads/plan.pdf";

    clickLink(inline);
    await settle();
    expect(shell.calls).toEqual([{ name: "open_api_file", args: { path: inline } }]);
    expect(toasts).toEqual([]);

    for (const [language, reason, text, label] of [
      ["zh", null, "这台电脑上没有能打开“plan.pdf”的程序", "保存到“下载”"],
      ["en", null, "No program on this computer opens “plan.pdf”", "Save to Downloads"],
      ["en", "viewer crashed", "Couldn't open “plan.pdf”: viewer crashed", "Save to Downloads"],
    ] as const) {
      document.cookie = `tessaline-lang=${language}; Path=/`;
      shell.calls.length = 0;
      answer = { opened: false, name: "plan.pdf", reason };
      clickLink(inline);
      await settle();
      // Nothing saved yet: the click asked to open, and the toast asks before saving.
      expect(shell.calls.map((c) => c.name)).toEqual(["open_api_file"]);
      const offer = toasts.pop()!;
      expect(offer).toMatchObject({ kind: "warning", text, action: { label } });
      offer.action!.run();
      await settle();
      expect(shell.calls.pop()).toEqual({ name: "download_api_file", args: { path: "/api/emails/m1/attachments/a1" } });
      expect(toasts.pop()).toMatchObject({ kind: "success", text: language === "zh" ? "已保存到“下载”文件夹：plan.pdf" : "Saved to your Downloads folder: plan.pdf" });
    }
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";

    // A link marked for download saves, inline or not; a refused open is the frame's notice.
    shell.calls.length = 0;
    const anchor = document.createElement("a");
    anchor.setAttribute("href", inline);
    anchor.setAttribute("download", "");
    document.body.append(anchor);
    anchor.dispatchEvent(new MouseEvent("click", { bubbles: true, cancelable: true }));
    await settle();
    expect(shell.calls.map((c) => c.name)).toEqual(["download_api_file"]);
    toasts.length = 0;
    shell.commands.open_api_file = () => {
      throw "这种文件不能直接打开，请下载";
    };
    clickLink(inline);
    await settle();
    expect(notices).toEqual(["这种文件不能直接打开，请下载"]);
    expect(toasts).toEqual([]);
  });

  async function submitForm(answer: Response) {
    const { win, sent } = bridgedWindow(() => answer);
    removers.push(installFormPosts(document, win));
    const form = document.createElement("form");
    form.method = "post";
    form.action = "/api/orvia-sso/logout";
    form.innerHTML = '<input name="a" value="1"><button type="submit">out</button>';
    document.body.append(form);
    form.requestSubmit();
    await settle(30);
    return sent;
  }

  it("posts API forms through the bridge and loads the answer's in-app redirect", async () => {
    const sent = await submitForm(jsonResponse({ success: true, redirect: "/login" }));
    expect(sent[0].address).toBe("quillnest://localhost/api/orvia-sso/logout");
    expect(sent[0].init?.method).toBe("POST");
    expect((sent[0].init?.body as FormData).get("a")).toBe("1");
    expect(pageLoad.assign).toHaveBeenCalledWith("/login");
  });

  it.each(["https://evil.example/", "//evil.example/x", "javascript:alert(1)", "/\\evil.example"])(
    "does not follow the redirect %s, and reports it",
    async (redirect) => {
      await submitForm(jsonResponse({ redirect }));
      expect(pageLoad.assign).not.toHaveBeenCalled();
      expect(shell.callsOf("ui_report")).toEqual([
        expect.objectContaining({ level: "error", source: "form-redirect" }),
      ]);
    },
  );

  it("shows the answer's error, and ignores an answer that is not JSON", async () => {
    const notices: string[] = [];
    const listener = (e: Event) => notices.push((e as CustomEvent<string>).detail);
    window.addEventListener("corvane:notice", listener);
    await submitForm(jsonResponse({ error: "退出失败" }, 500));
    for (const remove of removers.splice(0)) remove();
    document.body.innerHTML = "";
    await submitForm(new Response("<html>", { status: 200 }));
    window.removeEventListener("corvane:notice", listener);
    expect(notices).toEqual(["退出失败"]);
    expect(pageLoad.assign).not.toHaveBeenCalled();
  });

  it("relays change events in order, refreshing the cache groups", async () => {
    const target = new EventTarget();
    const seen: string[] = [];
    for (const name of ["corvane:works-changed", "corvane:notifications-changed", "corvane:inbox-changed"]) {
      target.addEventListener(name, () => seen.push(name));
    }
    target.addEventListener("corvane:notification-open", (e) => seen.push(JSON.stringify((e as CustomEvent).detail)));
    const cache = new ApiCache(target);
    const refreshed = vi.spyOn(cache, "refreshGroup").mockImplementation(() => {});
    installEventRelay(target as unknown as Window, cache);
    await settle();
    shell.emit("corvane:changed", { works: true, notifications: true });
    shell.emit("corvane:notification-open", { id: "n1", link: "/works" });
    expect(refreshed.mock.calls).toEqual([["works"]]);
    expect(seen).toEqual(["corvane:works-changed", "corvane:notifications-changed", '{"id":"n1","link":"/works"}']);
    target.dispatchEvent(new Event("focus"));
    expect(refreshed.mock.calls.slice(1)).toEqual([["billing"], ["teams"], ["rules"], ["spaceExtras"]]);
  });

  it("loads API images from the API origin, also when added or changed later", async () => {
    document.body.innerHTML = '<img id="a" src="/api/emails/x/images/1"><img id="b" src="/favicon.svg">';
    const observer = installApiImages(document);
    expect(document.getElementById("a")!.getAttribute("src")).toBe("quillnest://localhost/api/emails/x/images/1");
    const picture = document.createElement("picture");
    picture.innerHTML = '<source src="/api/a"><img src="/api/b">';
    document.body.append(picture);
    document.getElementById("b")!.setAttribute("src", "/api/c");
    await settle();
    expect(Array.from(document.querySelectorAll("[src]"), (e) => e.getAttribute("src"))).toEqual([
      "quillnest://localhost/api/emails/x/images/1",
      "quillnest://localhost/api/c",
      "quillnest://localhost/api/a",
      "quillnest://localhost/api/b",
    ]);
    observer.disconnect();
  });
});
