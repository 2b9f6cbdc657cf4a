import { trimWhiteSpace } from "../text";

// An origin no real site has: relative paths are resolved against it to see where they lead.
const placeholder = "https://page.invalid";

export interface InAppPath {
  // The text as given, trimmed, with its query and fragment.
  text: string;
  // Its resolved path: dot segments resolved, no query or fragment.
  path: string;
}

// A text that stays on the page's own origin when followed: it begins with one "/", holds no
// backslash or control character, is at most 2,000 UTF-16 units long and resolves to a path of
// the same origin. White space around it is dropped. Null for anything else.
export function inAppPath(value: unknown): InAppPath | null {
  if (typeof value !== "string") return null;
  const text = trimWhiteSpace(value);
  if (text === "" || text.length > 2000 || !text.startsWith("/") || text.startsWith("//")) return null;
  if (/[\\\u0000-\u001f\u007f]/.test(text)) return null;
  let resolved: URL;
  try {
    resolved = new URL(text, placeholder);
  } catch {
    return null;
  }
  if (resolved.origin !== placeholder) return null;
  return { text, path: resolved.pathname };
}
