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
