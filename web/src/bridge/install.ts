import { ApiCache } from "./apiCache";
import { installApiImages } from "./apiImages";
import { installEventRelay } from "./eventRelay";
import { installFetchBridge } from "./fetchBridge";
import { installFormPosts } from "./formPosts";
import { installLinkClicks } from "./linkClicks";

// The page's one response cache; empty at every page load.
export const apiCache = new ApiCache();

// Installs the bridge once per page load, in this order: the fetch replacement with the cache,
// API images, link clicks, form posts, the event relay. Nothing of it is ever removed.
export function installBridge(win: Window = window): void {
  installFetchBridge(win, apiCache);
  installApiImages(win.document);
  installLinkClicks(win.document);
  installFormPosts(win.document, win);
  installEventRelay(win, apiCache);
}
