import { describe, expect, it } from "vitest";
import {
  shellAccountOwner,
  shellCanManageTeam,
  shellEnabledAppIds,
  shellSpaceKind,
  shellUserName,
  type ShellData,
} from "./shellData";

const shell = (over: Record<string, unknown>): ShellData => ({ user: null, ...over });

describe("the shell readers", () => {
  it.each([
    ["the shell's own kind", shell({ spaceKind: "team" }), "team"],
    ["the active space's kind", shell({ activeSpace: { spaceKind: "personal" } }), "personal"],
    [
      "the personal entry of the space list",
      shell({ activeTeamId: "t1", spaces: [{ id: "t2" }, { id: "t1", relationship: "personal" }] }),
      "personal",
    ],
    ["another entry of the space list", shell({ activeTeamId: "t2", spaces: [{ id: "t2", relationship: "member" }] }), "team"],
    ["nothing to go by", shell({}), "team"],
  ])("reads the space kind from %s", (_name, data, kind) => {
    expect(shellSpaceKind(data)).toBe(kind);
  });

  it("reads rights, names, apps and the account owner only in the types they should have", () => {
    expect(shellCanManageTeam(shell({ canManageTeam: "true" }))).toBe(false);
    expect(shellCanManageTeam(shell({ canManageTeam: true }))).toBe(true);
    expect(shellUserName(shell({ user: { name: "  王小明 " } }))).toBe("王小明");
    expect(shellUserName(shell({ user: { name: " " } }))).toBeNull();
    expect(shellEnabledAppIds(shell({ enabledAppIds: ["bills", 3, "", "trips"] }))).toEqual(["bills", "trips"]);
    expect(shellEnabledAppIds(shell({ enabledAppIds: null }))).toEqual([]);
    expect(shellAccountOwner(shell({ accountOwner: { name: "Ann", email: 5 } }))).toEqual({ name: "Ann", email: null });
    expect(shellAccountOwner(shell({}))).toBeNull();
  });
});
