import { describe, expect, it, vi } from "vitest";
import { chooseTransport, type DesktopShell, harnessTransport } from "./shell";

describe("harness transport", () => {
  it("posts commands and reads their result or error text", async () => {
    const fetched: [string, RequestInit | undefined][] = [];
    const answers = [
      new Response('{"owner":"a"}', { status: 200 }),
      new Response("", { status: 200 }),
      new Response('{"error":"没有这个命令：nope"}', { status: 404 }),
      new Response("gateway down", { status: 502 }),
    ];
    const nativeFetch = vi.fn(async (address: RequestInfo | URL, init?: RequestInit) => {
      fetched.push([String(address), init]);
      return answers.shift()!;
    }) as unknown as typeof fetch;
    const transport = harnessTransport("http://127.0.0.1:4000", nativeFetch, () => {
      throw new Error("no events here");
    });
    expect(transport.apiOrigin).toBe("http://127.0.0.1:4000");
    expect(await transport.invoke("page_cache_get", { path: "/api/works" })).toEqual({ owner: "a" });
    expect(fetched[0][0]).toBe("http://127.0.0.1:4000/__shell/invoke");
    expect(JSON.parse(String(fetched[0][1]?.body))).toEqual({
      command: "page_cache_get",
      args: { path: "/api/works" },
    });
    expect(await transport.invoke("link_shell_gone", {})).toBeNull();
    await expect(transport.invoke("nope", {})).rejects.toBe("没有这个命令：nope");
    await expect(transport.invoke("x", {})).rejects.toBe("gateway down");
  });

  it("opens one event stream and delivers its messages by event name", async () => {
    const opened: string[] = [];
    const stream = { onmessage: null as ((message: MessageEvent) => void) | null };
    const transport = harnessTransport("http://127.0.0.1:4000", fetch, (address) => {
      opened.push(address);
      return stream as unknown as EventSource;
    });
    const seen: unknown[] = [];
    const stop = await transport.listen("corvane:navigate", (event) => seen.push(event));
    await transport.listen("corvane:changed", () => seen.push("changed"));
    expect(opened).toEqual(["http://127.0.0.1:4000/__shell/events"]);
    const send = (data: string) => stream.onmessage!(new MessageEvent("message", { data }));
    send('{"event":"corvane:navigate","payload":{"path":"/inbox"}}');
    send("not json");
    send('{"event":"other","payload":1}');
    stop();
    send('{"event":"corvane:navigate","payload":{"path":"/works"}}');
    expect(seen).toEqual([{ event: "corvane:navigate", payload: { path: "/inbox" } }]);
  });
});

describe("choosing the transport", () => {
  it("takes the desktop shell's script when it is there, with the quillnest origin", async () => {
    const shell: DesktopShell = {
      invoke: vi.fn(async () => 5),
      listen: vi.fn(() => () => {}),
      dispatch: () => {},
    };
    const win = {
      __corvaneShell: shell,
      navigator: { userAgent: "Mozilla/5.0 (X11; Linux x86_64)" },
    } as unknown as Window;
    const transport = chooseTransport(win);
    expect(transport.apiOrigin).toBe("quillnest://localhost");
    expect(await transport.invoke("update_status", {})).toBe(5);
    expect(typeof (await transport.listen("x", () => {}))).toBe("function");
  });

  it("uses the page's own origin without the desktop shell", () => {
    const win = { location: { origin: "http://127.0.0.1:4000" }, fetch } as unknown as Window;
    expect(chooseTransport(win).apiOrigin).toBe("http://127.0.0.1:4000");
  });
});
