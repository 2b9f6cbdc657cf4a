import { apiOrigin } from "./shell";

// The page's own origin does not serve the API, so images with a relative API address load from
// the API's origin. They bypass the cache, the retries and the language header.

function rewrite(element: Element): void {
  const src = element.getAttribute("src");
  if (src !== null && src.startsWith("/api/")) element.setAttribute("src", apiOrigin() + src);
}

function rewriteTree(node: Node): void {
  if (!(node instanceof Element)) return;
  if (node.matches("img, source")) rewrite(node);
  for (const inner of node.querySelectorAll("img[src], source[src]")) rewrite(inner);
}

// Rewrites the images already in the document, then keeps watching it. A rewritten address no
// longer begins with "/api/", so a rewrite does not trigger itself.
export function installApiImages(doc: Document): MutationObserver {
  for (const element of doc.querySelectorAll("img[src], source[src]")) rewrite(element);
  const observer = new MutationObserver((records) => {
    for (const record of records) {
      if (record.type === "attributes") rewrite(record.target as Element);
      else record.addedNodes.forEach(rewriteTree);
    }
  });
  observer.observe(doc.documentElement, { subtree: true, childList: true, attributes: true, attributeFilter: ["src"] });
  return observer;
}
