// Test support for the label pages: the page's fetch is the real fetch bridge (with its reply
// cache over a fake shell) in front of a table of routes; every request that reaches the network
// is recorded with its parsed body.
import { act, cleanup, fireEvent, render } from "@testing-library/react";
import { type ReactElement, StrictMode } from "react";
import { MemoryRouter } from "react-router-dom";
import { afterEach, beforeEach, vi } from "vitest";
import { ApiCache } from "../../bridge/apiCache";
import { installFetchBridge } from "../../bridge/fetchBridge";
import { ShellDataContext } from "../../frame/shellData";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { FakeShell, jsonResponse, settle } from "../../testing/fakeShell";
import { LabelsPage } from "./LabelsPage";

export interface SentRequest {
  method: string;
  path: string;
  body: Record<string, unknown> | undefined;
  cache: RequestCache | undefined;
}

type Handler = (request: SentRequest) => Response | Promise<Response>;

export class LabelsApi {
  sent: SentRequest[] = [];
  private routes = new Map<string, Handler>();

  // `commands`: more shell commands, for the parts around the page (the frame) that call them.
  constructor(commands: ConstructorParameters<typeof FakeShell>[0] = {}) {
    new FakeShell({
      page_cache_owner: () => "owner-1",
      page_cache_get: () => null,
      page_cache_put: () => null,
      page_cache_remove: () => null,
      ...commands,
    }).install();
    vi.stubGlobal(
      "fetch",
      vi.fn(async (input: string, init?: RequestInit) => {
        const request: SentRequest = {
          method: (init?.method ?? "GET").toUpperCase(),
          path: String(input).replace(/^quillnest:\/\/localhost/, ""),
          body: typeof init?.body === "string" ? (JSON.parse(init.body) as Record<string, unknown>) : undefined,
          cache: init?.cache,
        };
        this.sent.push(request);
        const handler = this.routes.get(`${request.method} ${request.path}`);
        if (!handler) return jsonResponse({ error: "no route" }, 404);
        return handler(request);
      }),
    );
    installFetchBridge(globalThis as unknown as Window, new ApiCache(window));
  }

  // A handler, or a body answered with 200.
  on(route: string, handler: Handler | object): this {
    this.routes.set(route, typeof handler === "function" ? (handler as Handler) : () => jsonResponse(handler));
    return this;
  }

  to(route: string): SentRequest[] {
    return this.sent.filter((request) => `${request.method} ${request.path}` === route);
  }
}

// A fresh route table for every test of the file, handed to `take`; after each test the page is
// unmounted and fetch is the real one again.
export function routesForEachTest(take: (api: LabelsApi) => void): void {
  beforeEach(() => take(new LabelsApi()));
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });
}

// A promise answered later by the test: for a request that is still running.
export function held<T>(): { promise: Promise<T>; resolve: (value: T) => void } {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

// One label of the management answer.
export const managedLabel = (key: string, name: string, fields: Record<string, unknown> = {}) => ({
  key,
  name,
  color: "sky",
  description: "",
  examples: "",
  enabled: true,
  allowOverlap: true,
  visibility: "everyone",
  visibleProfileIds: [],
  sortOrder: 10,
  parentKey: null,
  selfVisible: true,
  ...fields,
});

// The management answer of the catalogue for Ann ("p-me"), a team admin; `fields` override.
export function catalogueAnswer(labels: unknown[], fields: Record<string, unknown> = {}) {
  return {
    ready: true,
    labels,
    members: [{ id: "p-me", name: "Ann", email: "ann@example.com", role: "owner" }],
    currentProfileId: "p-me",
    canManage: true,
    canAct: true,
    canManageTeam: false,
    chainName: "Sales",
    limits: { name: 20, description: 500, examples: 2000, total: 100 },
    ...fields,
  };
}

export async function flush() {
  await act(async () => {
    await settle(40);
  });
}

// The labels page in a team space, in the given language, once its first answers are in.
export async function renderLabelsPage(language: "zh" | "en" = "zh") {
  document.cookie = `tessaline-lang=${language}; Path=/`;
  render(
    <MemoryRouter initialEntries={["/email-labels"]}>
      <ShellDataContext.Provider value={{ user: {}, activeTeamType: "general" }}>
        <LanguageProvider>
          <LabelsPage />
        </LanguageProvider>
      </ShellDataContext.Provider>
    </MemoryRouter>,
  );
  await flush();
}

// One of the page's dialogs on its own, rendered as the app renders it (strict mode, inside a
// router for its links), in the given language.
export function renderDialog(dialog: ReactElement, language: "zh" | "en" = "zh") {
  document.cookie = `tessaline-lang=${language}; Path=/`;
  return render(
    <StrictMode>
      <MemoryRouter>
        <LanguageProvider>{dialog}</LanguageProvider>
      </MemoryRouter>
    </StrictMode>,
  );
}

// Types `text` into a chat's input and submits its form, then lets the answers in.
export async function submitText(field: HTMLElement, text: string) {
  fireEvent.change(field, { target: { value: text } });
  fireEvent.submit(field.closest("form")!);
  await flush();
}
