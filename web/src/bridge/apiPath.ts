// Which addresses are local API requests. Page code writes API paths ("/api/…") in fetch calls,
// links, images and forms; the bridge sends them to the local API's origin.

// Same scheme, host and port. (URL.origin cannot be compared here: it is "null" for every custom
// scheme, the desktop page's own included.)
export function sameOrigin(a: URL, b: URL): boolean {
  return a.protocol === b.protocol && a.host === b.host;
}

// The API path (path and query, no fragment) of a text: the text itself when it begins with
// "/api/", else its resolution against the page's address when that stays on the page's origin
// and its path begins with "/api/". Null for anything else, full addresses of the API's own
// origin included.
export function apiPathOf(text: string, pageAddress: string = location.href): string | null {
  if (text.startsWith("/api/")) return text;
  let page: URL;
  let resolved: URL;
  try {
    page = new URL(pageAddress);
    resolved = new URL(text, page);
  } catch {
    return null;
  }
  if (!sameOrigin(resolved, page) || !resolved.pathname.startsWith("/api/")) return null;
  return resolved.pathname + resolved.search;
}
