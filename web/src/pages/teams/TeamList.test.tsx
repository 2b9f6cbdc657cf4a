import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { LanguageProvider } from "../../i18n/LanguageProvider";
import { TeamList } from "./TeamsPage";
import { readTeamsData } from "./teamsModel";

afterEach(cleanup);

describe("the team list without teams", () => {
  it("points to the create button for someone who may create one, and to an admin otherwise", () => {
    const rows: [boolean, string, string][] = [
      [true, "zh", "你还没有加入任何团队，可以点“添加团队”建一个。"],
      [false, "zh", "你还没有加入任何团队，请联系账户管理员。"],
      [true, "en", "You haven't joined any teams yet. Use “Add team” to create one."],
    ];
    for (const [canCreateTeams, lang, line] of rows) {
      document.cookie = `tessaline-lang=${lang}; Path=/`;
      render(
        <LanguageProvider>
          <TeamList data={readTeamsData({ teams: [], canCreateTeams })} selected={null} saving={false} onSelect={() => {}} onCreate={() => {}} />
        </LanguageProvider>,
      );
      expect(screen.getByText(line)).toBeTruthy();
      expect(screen.queryAllByRole("button").length).toBe(canCreateTeams ? 1 : 0);
      cleanup();
    }
    document.cookie = "tessaline-lang=zh; Path=/";
  });
});
