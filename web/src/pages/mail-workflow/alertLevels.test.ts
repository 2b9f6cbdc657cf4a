import { describe, expect, it } from "vitest";
import { uiDictionary } from "../../i18n/dictionary";
import { defaultLevels, levelsShown, levelsStored, shownLevelName } from "./alertLevels";

describe("a level's shown name", () => {
  it("reads an unchanged default in the page's language and a team's own name as given", () => {
    const en = uiDictionary.en.alertLevels.defaultNames;
    const zh = uiDictionary.zh.alertLevels.defaultNames;
    expect(shownLevelName("P1", "当天", en)).toBe("Same day");
    expect(shownLevelName("P0", "立即", en)).toBe("Now");
    expect(shownLevelName("P1", "当天", zh)).toBe("当天");
    // A team's own name, even one that is another level's default, is its own.
    expect(shownLevelName("P1", "立即", en)).toBe("立即");
    expect(shownLevelName("P2", "Soon", zh)).toBe("Soon");
  });
});

describe("the levels the editor saves", () => {
  it("saves an untouched default as the default, and two equal names as typed", () => {
    const en = uiDictionary.en.alertLevels.defaultNames;
    const shown = levelsShown(defaultLevels, en);
    expect(levelsStored(shown, en)).toEqual(defaultLevels);
    const twice = { ...shown, P1: { ...shown.P1, name: "Now" } };
    expect([levelsStored(twice, en).P0.name, levelsStored(twice, en).P1.name]).toEqual(["Now", "Now"]);
  });
});
