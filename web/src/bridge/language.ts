// The page's language: "zh" (the default) or "en". It reaches the back end in the request header
// "x-ui-lang" and the tray through the command `tray_set_lang`.
//
// A changed cookie counts from the next request on. Reading the cookie is a call into the
// browser's cookie store, and every API request needs the language several times, so where the
// browser tells of cookie changes (the Cookie Store API) the language is worked out once and
// again only after a change (of a cookie, of the browser's languages, or by `saveLanguage`);
// elsewhere at every use.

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

let known: Language | null = null;
let watching = false;

// Whether changes are told; starts listening at the first call that finds the cookie store.
function watchChanges(): boolean {
  if (watching) return true;
  const store = (globalThis as { cookieStore?: EventTarget }).cookieStore;
  if (typeof store?.addEventListener !== "function") return false;
  const forget = () => {
    known = null;
  };
  store.addEventListener("change", forget);
  window.addEventListener("languagechange", forget);
  watching = true;
  return true;
}

export function pageLanguage(): Language {
  if (known !== null) return known;
  const language =
    cookieLanguage(document.cookie) ??
    preferredLanguage(navigator.languages?.length ? navigator.languages : (navigator.language ?? "")) ??
    "zh";
  if (watchChanges()) known = language;
  return language;
}

export function documentLanguage(language: Language): string {
  return language === "zh" ? "zh-CN" : "en";
}

// Keeps the language for the next page loads (one year) and sets the document's language.
export function saveLanguage(language: Language): void {
  document.cookie = `${languageCookie}=${language}; Path=/; Max-Age=31536000; SameSite=Lax`;
  // The cookie store tells of this write only later; the next request already goes in it.
  known = null;
  document.documentElement.lang = documentLanguage(language);
}
