// The page's language: "zh" (the default) or "en". It reaches the back end in the request header
// "x-ui-lang" and the tray through the command `tray_set_lang`.
//
// It is worked out afresh at every use, so a changed cookie counts from the next request on.

export type Language = "zh" | "en";

export const languageCookie = "tessaline-lang";

// The language kept in the cookie text, when it holds exactly "zh" or "en".
export function cookieLanguage(cookieText: string): Language | null {
  const prefix = `${languageCookie}=`;
  const piece = cookieText.split("; ").find((part) => part.startsWith(prefix));
  const value = piece?.slice(prefix.length);
  return value === "zh" || value === "en" ? value : null;
}

// The first of "zh" and "en" among the browser's preferred languages, by weight (highest first,
// equal weights in list order). Entries are language tags with optional ";q=" weights, given as a
// list or as one Accept-Language text.
export function preferredLanguage(languages: readonly string[] | string): Language | null {
  const entries = (typeof languages === "string" ? [languages] : languages).flatMap((text) => text.split(","));
  const weighted: { tag: string; weight: number }[] = [];
  for (const entry of entries) {
    const [tag, ...parameters] = entry.trim().toLowerCase().split(";");
    const q = parameters.map((part) => part.trim()).find((part) => part.startsWith("q="));
    let weight = q === undefined ? 1 : Number(q.slice(2));
    if (!Number.isFinite(weight)) weight = 0;
    if (tag === "" || weight <= 0) continue;
    weighted.push({ tag, weight });
  }
  // Array.prototype.sort is stable, so equal weights keep their list order.
  weighted.sort((a, b) => b.weight - a.weight);
  for (const { tag } of weighted) {
    const primary = tag.split("-")[0];
    if (primary === "zh" || primary === "en") return primary;
  }
  return null;
}

export function pageLanguage(): Language {
  return (
    cookieLanguage(document.cookie) ??
    preferredLanguage(navigator.languages?.length ? navigator.languages : (navigator.language ?? "")) ??
    "zh"
  );
}

export function documentLanguage(language: Language): string {
  return language === "zh" ? "zh-CN" : "en";
}

// Keeps the language for the next page loads (one year) and sets the document's language.
export function saveLanguage(language: Language): void {
  document.cookie = `${languageCookie}=${language}; Path=/; Max-Age=31536000; SameSite=Lax`;
  document.documentElement.lang = documentLanguage(language);
}
