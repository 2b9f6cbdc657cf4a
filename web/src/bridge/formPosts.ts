import { apiPathOf } from "./apiPath";
import { reportUiError } from "./errorReporter";
import { inAppPath } from "./inAppPath";
import { showNotice } from "./notice";
import { pageLoad } from "./pageLoad";

// One submit listener in the bubbling phase: a form whose action is an API path is sent through
// the page's fetch (so through the bridge and the cache) as multipart form data. Its JSON answer
// may name a page to load ("redirect") or an error to show ("error"); the status is not looked at.
//
// A redirect is followed only when it is a path of the page's own origin; any other value is
// reported and ignored, so that an answer cannot send the whole page elsewhere.
// Returns the function that removes the listener (the page itself never does).
export function installFormPosts(doc: Document, win: Window): () => void {
  const listener = (event: SubmitEvent) => {
    const form = event.target;
    if (!(form instanceof HTMLFormElement) || event.defaultPrevented) return;
    const apiPath = apiPathOf(form.getAttribute("action") ?? "");
    if (apiPath === null) return;
    event.preventDefault();
    void send(win, form, apiPath);
  };
  doc.addEventListener("submit", listener);
  return () => doc.removeEventListener("submit", listener);
}

async function send(win: Window, form: HTMLFormElement, apiPath: string): Promise<void> {
  const method = form.method.toUpperCase();
  const fields = new FormData(form);
  let address = apiPath;
  let init: RequestInit = { method, body: fields };
  if (method === "GET") {
    // A GET carries no body; its fields go into the query as a browser would put them.
    const params = new URLSearchParams();
    for (const [name, value] of fields) if (typeof value === "string") params.append(name, value);
    const query = params.toString();
    if (query) address += (address.includes("?") ? "&" : "?") + query;
    init = { method };
  }
  // A post that fails without an answer ends as an unhandled rejection, which the error reporter
  // sends on.
  const response = await win.fetch(address, init);
  let answer: { redirect?: unknown; error?: unknown } = {};
  try {
    const body: unknown = await response.json();
    if (typeof body === "object" && body !== null) answer = body;
  } catch {
    // not JSON: nothing to do
  }
  if (answer.redirect !== undefined && answer.redirect !== null) {
    const target = inAppPath(answer.redirect);
    if (target) pageLoad.assign(target.text);
    else reportUiError("error", "form-redirect", `表单回复的跳转地址不是本页面的路径：${String(answer.redirect)}`);
  } else if (typeof answer.error === "string" && answer.error !== "") {
    showNotice(answer.error);
  }
}
