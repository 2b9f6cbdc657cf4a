// Test support for the composers: a fake local API behind `fetch`, files of any size, and the
// frame pieces (router, language, confirmation dialog) the composers render in.

import { act, fireEvent, render, screen } from "@testing-library/react";
import type { ReactNode } from "react";
import { MemoryRouter } from "react-router-dom";
import { vi } from "vitest";
import { answerConfirm as declineOpenConfirm } from "../../../frame/confirm";
import { ConfirmDialog } from "../../../frame/ConfirmDialog";
import { uiDictionary } from "../../../i18n/dictionary";
import { LanguageProvider } from "../../../i18n/LanguageProvider";
import { jsonResponse, settle } from "../../../testing/fakeShell";

export const zh = uiDictionary.zh.compose;
export const en = uiDictionary.en.compose;

export interface Sent {
  method: string;
  path: string;
  init: RequestInit | undefined;
  form: FormData | null;
}

type Handler = (sent: Sent) => Response | Promise<Response>;

// Routes keyed "METHOD /api/path" (the query left out); unknown routes answer 404.
export class FakeApi {
  sent: Sent[] = [];
  routes = new Map<string, Handler>();

  constructor() {
    vi.stubGlobal(
      "fetch",
      vi.fn(async (input: string, init?: RequestInit) => {
        const method = (init?.method ?? "GET").toUpperCase();
        const sent: Sent = {
          method,
          // Through the bridge the address carries the API origin.
          path: String(input).replace(/^quillnest:\/\/localhost/, ""),
          init,
          form: init?.body instanceof FormData ? init.body : null,
        };
        this.sent.push(sent);
        const handler = this.routes.get(`${method} ${sent.path.split("?")[0]}`);
        if (!handler) return jsonResponse({ error: "no route" }, 404);
        return handler(sent);
      }),
    );
  }

  on(route: string, handler: Handler | unknown): this {
    this.routes.set(route, typeof handler === "function" ? (handler as Handler) : () => jsonResponse(handler));
    return this;
  }

  to(route: string): Sent[] {
    const [method, path] = route.split(" ");
    return this.sent.filter((s) => s.method === method && s.path.split("?")[0] === path);
  }
}

// A file whose size is what the test says, without holding that many bytes.
export function sizedFile(name: string, size: number): File {
  const file = new File(["x"], name, { type: "application/octet-stream" });
  Object.defineProperty(file, "size", { value: size });
  return file;
}

export async function flush() {
  await act(async () => {
    await settle(30);
  });
}

export function renderInFrame(node: ReactNode, language: "zh" | "en" = "zh") {
  document.cookie = `tessaline-lang=${language}; Path=/`;
  const result = render(
    <MemoryRouter>
      <LanguageProvider>
        {node}
        <ConfirmDialog />
      </LanguageProvider>
    </MemoryRouter>,
  );
  return result;
}

export function chooseFiles(testId: string, files: File[]) {
  fireEvent.change(screen.getByTestId(testId), { target: { files } });
}

export function typeInEditor(html: string) {
  const editor = screen.getByTestId("reply-editor");
  editor.innerHTML = html;
  fireEvent.input(editor);
}

export function pressKey(key: string, init: KeyboardEventInit = {}, target: Element | Window = window) {
  fireEvent.keyDown(target, { key, ...init });
}

export async function answerConfirm(button: string) {
  const dialog = await screen.findByRole("alertdialog");
  fireEvent.click(Array.from(dialog.querySelectorAll("button")).find((b) => b.textContent === button)!);
  await flush();
}

export function sendButton(): HTMLButtonElement {
  return screen.getByTestId("composer-send") as HTMLButtonElement;
}

export function formFields(form: FormData | null): Record<string, string[]> {
  const out: Record<string, string[]> = {};
  for (const [name, value] of form ?? []) (out[name] ??= []).push(typeof value === "string" ? value : value.name);
  return out;
}

export const signatureSet = {
  email: "team@corp.example",
  html: '<p>Ann Lee<img src="sig-image:0f8fad5b-d9cb-469f-a165-70867728950e" onerror="parent.ran=1"></p><script>parent.ran=1</script>',
  images: [
    {
      id: "0f8fad5b-d9cb-469f-a165-70867728950e",
      contentType: "image/png",
      width: 10,
      height: 10,
      size: 100,
      dataUrl: "data:image/png;base64,AAAA",
    },
  ],
  isSet: true,
  canEdit: true,
};

export const noSignature = { email: "team@corp.example", html: "", images: [], isSet: false, canEdit: false };

// The confirmation a test left open would otherwise still be open in the next test.
export function closeLeftovers() {
  declineOpenConfirm(false);
}
