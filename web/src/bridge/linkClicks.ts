import { showToast } from "../frame/toasts";
import { errorText } from "../text";
import { apiPathOf, sameOrigin } from "./apiPath";
import { pageLanguage } from "./language";
import { showNotice } from "./notice";
import { invokeCommand } from "./shell";
import { bridgeTexts } from "./texts";

// The saved file's name (not its folder) from the path the download answers.
function savedName(path: unknown): string {
  return typeof path === "string" ? (path.split(/[\\/]/).pop() ?? "") : "";
}

// The same file as a download: the address less its "inline" switch.
function downloadPath(apiPath: string): string {
  const address = new URL(apiPath, "quillnest://localhost");
  address.searchParams.delete("inline");
  return address.pathname + address.search;
}

function download(apiPath: string): void {
  invokeCommand<string>("download_api_file", { path: apiPath }).then(
    (saved) => {
      const name = savedName(saved);
      if (name !== "") showToast(bridgeTexts[pageLanguage()].downloaded(name));
    },
    (error) => showNotice(errorText(error)),
  );
}

interface OpenAnswer {
  opened: boolean;
  name: string;
  reason: string | null;
}

// "Open" hands the file to the desktop's program for its type. Where none takes it the toast says
// so and offers the download instead: the open itself leaves nothing in Downloads, so a user who
// then saves it has one copy there, not two.
function open(apiPath: string): void {
  invokeCommand<OpenAnswer>("open_api_file", { path: apiPath }).then(
    (answer) => {
      if (answer?.opened !== false) return;
      const texts = bridgeTexts[pageLanguage()];
      const name = typeof answer.name === "string" ? answer.name : "";
      const text = answer.reason ? texts.openFailed(name, answer.reason) : texts.noProgram(name);
      showToast(text, "warning", {
        lifetimeMs: 15_000,
        action: { label: texts.saveInstead, run: () => download(downloadPath(apiPath)) },
      });
    },
    (error) => showNotice(errorText(error)),
  );
}

// One click listener in the capture phase, ahead of every other handler of the page: links to API
// paths download the file, or open it when they ask for it in place ("inline=1"); the page stays
// where it is. https links of other sites open in the system browser. Every other link is left to
// the router or the shell. A saved file is named in a toast: where the desktop has no file manager
// to show it in, that toast is the only sign that the click did anything. Returns the function
// that removes the listener (the page itself never does).
export function installLinkClicks(doc: Document): () => void {
  const listener = (event: MouseEvent) => {
    const anchor = (event.target as Element | null)?.closest?.("a[href]");
    if (!anchor) return;
    const href = anchor.getAttribute("href") ?? "";
    const apiPath = apiPathOf(href);
    if (apiPath !== null) {
      event.preventDefault();
      const inline = new URL(apiPath, "quillnest://localhost").searchParams.get("inline") === "1";
      if (inline && !anchor.hasAttribute("download")) open(apiPath);
      else download(apiPath);
      return;
    }
    let address: URL;
    try {
      address = new URL(href, location.href);
    } catch {
      return;
    }
    if (address.protocol === "https:" && !sameOrigin(address, new URL(location.href))) {
      event.preventDefault();
      invokeCommand("open_external", { url: address.href }).catch((error) => showNotice(errorText(error)));
    }
  };
  doc.addEventListener("click", listener, true);
  return () => doc.removeEventListener("click", listener, true);
}
