import { afterEach, describe, expect, it, vi } from "vitest";
import { cookieLanguage, pageLanguage, preferredLanguage, saveLanguage } from "./language";

describe("language cookie", () => {
  it.each([
    ["tessaline-lang=en", "en"],
    ["a=1; tessaline-lang=zh; b=2", "zh"],
    ["tessaline-lang=EN", null],
    ["xtessaline-lang=en", null],
    ["tessaline-lang=en-US", null],
    ["", null],
  ])("%j gives %j", (cookie, expected) => {
    expect(cookieLanguage(cookie)).toBe(expected);
  });
});

describe("preferred languages by weight", () => {
  it.each<[string[] | string, string | null]>([
    [["fr-FR", "en-US"], "en"],
    [["fr-FR"], null],
    [["zh-TW;q=0.5", "en;q=0.8"], "en"],
    ["zh-TW;q=0.5, en;q=0.8", "en"],
    ["en;q=0.5,zh;q=0.5", "en"],
    [["EN-gb"], "en"],
    [["zh;q=0", "en;q=abc", "fr"], null],
    [["zh; foo=1 ; q=0.9", "en;q=0.3"], "zh"],
    [[";q=1", "en"], "en"],
    [[], null],
  ])("%j gives %j", (languages, expected) => {
    expect(preferredLanguage(languages)).toBe(expected);
  });
});

describe("pageLanguage", () => {
  afterEach(() => {
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
    vi.restoreAllMocks();
  });

  it("takes the cookie first, then the browser's languages, then zh", () => {
    const languages = vi.spyOn(navigator, "languages", "get").mockReturnValue(["fr-FR", "en-US"]);
    expect(pageLanguage()).toBe("en");
    languages.mockReturnValue(["fr-FR"]);
    expect(pageLanguage()).toBe("zh");
    document.cookie = "tessaline-lang=EN; Path=/";
    languages.mockReturnValue(["fr-FR", "en-US"]);
    expect(pageLanguage()).toBe("en");
    saveLanguage("zh");
    expect(pageLanguage()).toBe("zh");
    expect(document.documentElement.lang).toBe("zh-CN");
    saveLanguage("en");
    expect(document.documentElement.lang).toBe("en");
    expect(pageLanguage()).toBe("en");
  });
});

describe("pageLanguage where the browser tells of cookie changes", () => {
  afterEach(() => {
    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
    vi.resetModules();
  });

  it("reads the cookie once, and again after a change of a cookie, of the browser's languages or by saveLanguage", async () => {
    const store = new EventTarget();
    vi.stubGlobal("cookieStore", store);
    // A fresh module: the one above has already looked for the cookie store and found none.
    const fresh = await import("./language");
    const reads = vi.spyOn(Document.prototype, "cookie", "get");
    const languages = vi.spyOn(navigator, "languages", "get").mockReturnValue(["fr-FR"]);
    document.cookie = "tessaline-lang=en; Path=/";
    expect([fresh.pageLanguage(), fresh.pageLanguage(), fresh.pageLanguage()]).toEqual(["en", "en", "en"]);
    expect(reads).toHaveBeenCalledTimes(1);

    document.cookie = "tessaline-lang=zh; Path=/";
    store.dispatchEvent(new Event("change"));
    expect([fresh.pageLanguage(), fresh.pageLanguage()]).toEqual(["zh", "zh"]);
    expect(reads).toHaveBeenCalledTimes(2);

    // Told before the store's own event comes.
    fresh.saveLanguage("en");
    expect(fresh.pageLanguage()).toBe("en");

    document.cookie = "tessaline-lang=; Max-Age=0; Path=/";
    store.dispatchEvent(new Event("change"));
    expect(fresh.pageLanguage()).toBe("zh");
    languages.mockReturnValue(["en-US"]);
    window.dispatchEvent(new Event("languagechange"));
    expect(fresh.pageLanguage()).toBe("en");
  });
});
