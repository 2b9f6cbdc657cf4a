// The page's way to the desktop shell: commands invoked by name and events from the back end.
//
// The transport is chosen once, when the script loads (see README.md beside this file):
// - desktop: the shell's own script has put `window.__corvaneShell` in place before the page runs
//   (commands over the WebKit message handler "corvane", events delivered by the back end calling
//   `window.__corvaneShell.dispatch(name, payload)`); the local API is the "quillnest" scheme;
// - harness (headless tests): commands are `POST /__shell/invoke`, events the server-sent events
//   of `/__shell/events`, and the local API is served on the page's own origin.
//
// Every call runs on the page's single event loop.

export interface ShellEvent<T = unknown> {
  event: string;
  payload: T;
}

export type ShellEventHandler<T = unknown> = (event: ShellEvent<T>) => void;

export interface ShellTransport {
  // Origin of the local API, without a trailing slash.
  readonly apiOrigin: string;
  // Resolves with the command's JSON result; rejects with the command's error text (a string).
  invoke(name: string, args: Record<string, unknown>, options?: unknown): Promise<unknown>;
  // Resolves with the function that removes the handler again.
  listen(name: string, handler: ShellEventHandler, target?: string): Promise<() => void>;
}

// What the desktop shell's script installs on the window.
export interface DesktopShell {
  invoke(name: string, args: unknown, options?: unknown): Promise<unknown>;
  listen(name: string, handler: ShellEventHandler, target?: string): () => void;
  dispatch(name: string, payload: unknown): void;
}

declare global {
  interface Window {
    __corvaneShell?: DesktopShell;
  }
}

// The desktop serves its local API under the "quillnest" scheme; a web view on Windows exposes a
// custom scheme as plain http under "<scheme>.localhost" instead.
export function desktopApiOrigin(userAgent: string): string {
  return userAgent.includes("Windows") ? "http://quillnest.localhost" : "quillnest://localhost";
}

export function desktopTransport(shell: DesktopShell, userAgent: string): ShellTransport {
  return {
    apiOrigin: desktopApiOrigin(userAgent),
    invoke: (name, args, options) => shell.invoke(name, args, options),
    listen: async (name, handler, target) => shell.listen(name, handler, target),
  };
}

// Harness transport. `nativeFetch` is the browser's own fetch (the bridge's replacement must not
// see these requests); `openEvents` opens the event stream, once, at the first subscription.
export function harnessTransport(
  origin: string,
  nativeFetch: typeof fetch,
  openEvents: (address: string) => EventSource,
): ShellTransport {
  const handlers = new Map<string, Set<ShellEventHandler>>();
  let stream: EventSource | null = null;

  const deliver = (message: MessageEvent) => {
    let data: unknown;
    try {
      data = JSON.parse(String(message.data));
    } catch {
      return;
    }
    if (typeof data !== "object" || data === null) return;
    const { event, payload } = data as { event?: unknown; payload?: unknown };
    if (typeof event !== "string") return;
    for (const handler of Array.from(handlers.get(event) ?? [])) {
      try {
        handler({ event, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  return {
    apiOrigin: origin,
    async invoke(name, args) {
      const response = await nativeFetch(`${origin}/__shell/invoke`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify({ command: name, args }),
      });
      const text = await response.text();
      let value: unknown = null;
      if (text !== "") {
        try {
          value = JSON.parse(text);
        } catch {
          value = text;
        }
      }
      if (response.ok) return value;
      const error = (value as { error?: unknown } | null)?.error;
      throw typeof error === "string" ? error : typeof value === "string" && value ? value : `HTTP ${response.status}`;
    },
    async listen(name, handler) {
      if (!stream) {
        stream = openEvents(`${origin}/__shell/events`);
        stream.onmessage = deliver;
      }
      let set = handlers.get(name);
      if (!set) handlers.set(name, (set = new Set()));
      const entry: ShellEventHandler = (event) => handler(event);
      set.add(entry);
      return () => {
        handlers.get(name)?.delete(entry);
      };
    },
  };
}

// Chooses the transport for this page load.
export function chooseTransport(win: Window): ShellTransport {
  if (win.__corvaneShell) return desktopTransport(win.__corvaneShell, win.navigator.userAgent);
  return harnessTransport(win.location.origin, win.fetch.bind(win), (address) => new EventSource(address));
}

let transport: ShellTransport | null = null;

function current(): ShellTransport {
  if (!transport) transport = chooseTransport(window);
  return transport;
}

// Replaces the transport; for tests, which give the page fake commands and events.
export function setShellTransport(replacement: ShellTransport | null): void {
  transport = replacement;
}

export function apiOrigin(): string {
  return current().apiOrigin;
}

// Invokes a command of the back end by name. The promise is rejected with the command's error
// text, a plain string.
export function invokeCommand<T = unknown>(
  name: string,
  args: Record<string, unknown> = {},
  options?: unknown,
): Promise<T> {
  try {
    return current().invoke(name, args, options) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

// Subscribes `handler` to a back-end event; with a `target` window label only to events for
// windows of that label. Resolves with the unsubscribe function.
export function listenShellEvent<T = unknown>(
  name: string,
  handler: ShellEventHandler<T>,
  target?: string,
): Promise<() => void> {
  try {
    return current().listen(name, handler as ShellEventHandler, target);
  } catch (error) {
    return Promise.reject(error);
  }
}
