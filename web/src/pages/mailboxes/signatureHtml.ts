// The signature's two HTML forms and what the page lets through. Stored form (sent to and read
// from the back end): images only as <img src="sig-image:<uuid>">. Display form (editor and
// preview): images with their data URL and a data-signature-image attribute naming the image.
// Loaded HTML comes from a gateway row that other clients write too, and this page runs in the
// app's own web view, so before it reaches the editor or the preview it is rebuilt from an
// allow-list; nothing else survives.

export interface SignatureImage {
  id: string;
  dataUrl: string;
  width: number;
  height: number;
  size: number;
}

const uuidPattern = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export function isImageId(text: string): boolean {
  return uuidPattern.test(text);
}

const keptElements = new Set(["div", "p", "br", "b", "strong", "i", "em", "a", "img"]);
const droppedWithContent = new Set([
  "script",
  "style",
  "template",
  "noscript",
  "iframe",
  "object",
  "embed",
  "svg",
  "math",
  "head",
  "title",
]);

function safeHref(href: string): string | null {
  const text = href.trim();
  return /^(https:|mailto:|tel:)/i.test(text) ? text : null;
}

function parse(html: string): Document {
  return new DOMParser().parseFromString(`<!doctype html><body>${html}`, "text/html");
}

// Rebuilds `node`'s children into `into` (a node of `out`), keeping only the allow-list: div, p,
// br, b, strong, i, em; a with an https, mailto or tel href; img only for a loaded image, its
// source set here. Other elements lose their tags (their text stays), every other attribute goes.
function rebuild(
  node: Node,
  into: Node,
  out: Document,
  images: Map<string, SignatureImage>,
  imageOf: (el: Element) => string | null,
) {
  for (const child of Array.from(node.childNodes)) {
    if (child.nodeType === Node.TEXT_NODE) {
      into.appendChild(out.createTextNode(child.textContent ?? ""));
      continue;
    }
    if (child.nodeType !== Node.ELEMENT_NODE) continue;
    const element = child as Element;
    const name = element.localName;
    if (droppedWithContent.has(name)) continue;
    if (!keptElements.has(name)) {
      rebuild(element, into, out, images, imageOf);
      continue;
    }
    if (name === "img") {
      const id = imageOf(element);
      const image = id === null ? undefined : images.get(id.toLowerCase());
      if (image === undefined) continue;
      const img = out.createElement("img");
      img.setAttribute("src", image.dataUrl);
      img.setAttribute("data-signature-image", image.id.toLowerCase());
      for (const size of ["width", "height"]) {
        const value = element.getAttribute(size);
        if (value !== null && /^\d{1,4}$/.test(value)) img.setAttribute(size, value);
      }
      img.setAttribute("alt", "");
      into.appendChild(img);
      continue;
    }
    const copy = out.createElement(name);
    if (name === "a") {
      const href = safeHref(element.getAttribute("href") ?? "");
      if (href === null) {
        rebuild(element, into, out, images, imageOf);
        continue;
      }
      copy.setAttribute("href", href);
    }
    rebuild(element, copy, out, images, imageOf);
    into.appendChild(copy);
  }
}

function imageMap(images: SignatureImage[]): Map<string, SignatureImage> {
  return new Map(images.map((image) => [image.id.toLowerCase(), image]));
}

function storedImageId(element: Element): string | null {
  const src = element.getAttribute("src") ?? "";
  if (!src.startsWith("sig-image:")) return null;
  const id = src.slice("sig-image:".length);
  return isImageId(id) ? id : null;
}

function displayImageId(element: Element): string | null {
  const id = element.getAttribute("data-signature-image");
  return id !== null && isImageId(id) ? id : null;
}

// Stored (or any loaded) HTML to the display form, through the allow-list.
export function storedToDisplay(html: string, images: SignatureImage[]): string {
  const out = parse("");
  rebuild(parse(html).body, out.body, out, imageMap(images), storedImageId);
  return out.body.innerHTML;
}

// Display HTML (the editor's) to the stored form: images become sig-image references.
export function displayToStored(html: string, images: SignatureImage[]): string {
  const out = parse("");
  rebuild(parse(html).body, out.body, out, imageMap(images), displayImageId);
  for (const img of Array.from(out.body.querySelectorAll("img"))) {
    const id = img.getAttribute("data-signature-image")!;
    for (const attribute of Array.from(img.attributes)) img.removeAttribute(attribute.name);
    img.setAttribute("src", `sig-image:${id}`);
  }
  return out.body.innerHTML;
}

// Every well-formed UUID after "data-signature-image=" or "sig-image:", lower-cased, each once.
export function imagesInUse(html: string): string[] {
  const found: string[] = [];
  const pattern = /(?:data-signature-image="?|sig-image:)([0-9a-fA-F-]{36})/g;
  for (const match of html.matchAll(pattern)) {
    const id = match[1]!.toLowerCase();
    if (isImageId(id) && !found.includes(id)) found.push(id);
  }
  return found;
}

// No image and no text once tags are removed (a non-breaking space counts as a space).
export function isSignatureEmpty(html: string): boolean {
  if (/<img\b/i.test(html)) return false;
  const text = parse(html).body.textContent ?? "";
  return text.replace(/\u00a0/g, " ").trim() === "";
}
