import { errorText } from "../text";
import { apiPathOf, sameOrigin } from "./apiPath";
import { showNotice } from "./notice";
import { invokeCommand } from "./shell";

// One click listener in the capture phase, ahead of every other handler of the page: links to API
// paths download the file (the page stays where it is), https links of other sites open in the
// system browser. Every other link is left to the router or the shell. Returns the function that
// removes the listener (the page itself never does).
export function installLinkClicks(doc: Document): () => void {
  const listener = (event: MouseEvent) => {
    const anchor = (event.target as Element | null)?.closest?.("a[href]");
    if (!anchor) return;
    const href = anchor.getAttribute("href") ?? "";
    const apiPath = apiPathOf(href);
    if (apiPath !== null) {
      event.preventDefault();
      invokeCommand("download_api_file", { path: apiPath }).catch((error) => showNotice(errorText(error)));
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
