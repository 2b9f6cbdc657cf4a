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

// One click listener in the capture phase, ahead of every other handler of the page: links to API
// paths download the file (the page stays where it is), https links of other sites open in the
// system browser. Every other link is left to the router or the shell. A saved file is named in a
// toast: where the desktop has no file manager to show it in, that toast is the only sign that
// the click did anything. Returns the function that removes the listener (the page itself never
// does).
export function installLinkClicks(doc: Document): () => void {
  const listener = (event: MouseEvent) => {
    const anchor = (event.target as Element | null)?.closest?.("a[href]");
    if (!anchor) return;
    const href = anchor.getAttribute("href") ?? "";
    const apiPath = apiPathOf(href);
    if (apiPath !== null) {
      event.preventDefault();
      invokeCommand<string>("download_api_file", { path: apiPath }).then(
        (saved) => {
          const name = savedName(saved);
          if (name !== "") showToast(bridgeTexts[pageLanguage()].downloaded(name));
        },
        (error) => showNotice(errorText(error)),
      );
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
