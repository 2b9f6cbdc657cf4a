import { inAppPath } from "../../bridge/inAppPath";

// The path to return to after signing in: an in-app path of the page's own origin that is not the
// root, the sign-in page or the API. A list counts as its first element. Gives the trimmed text
// with its query and fragment, or null.
export function checkNextPath(value: unknown): string | null {
  const candidate = inAppPath(Array.isArray(value) ? value[0] : value);
  if (!candidate) return null;
  const { path } = candidate;
  if (path === "/" || path === "/login" || path.startsWith("/login/") || path.startsWith("/api/")) return null;
  return candidate.text;
}

// The sign-in address that returns to `next` when it is an accepted return path.
export function signInPath(next: string | null | undefined): string {
  const accepted = checkNextPath(next);
  return accepted === null ? "/login" : `/login?${new URLSearchParams({ next: accepted })}`;
}
