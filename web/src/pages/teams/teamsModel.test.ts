import { describe, expect, it } from "vitest";
import {
  addDismissed,
  atTeamLimit,
  automaticManagers,
  canEnterTeam,
  canManageTeam,
  inviteOutcome,
  isPersonalView,
  liveMailboxCount,
  peopleWhoCanEnter,
  readDismissed,
  readTeamsData,
  safeRedirect,
  selectTeam,
  showsResend,
  waitingForMail,
} from "./teamsModel";
import { teamsEn, teamsZh } from "./texts";

const reply = (fields: Record<string, unknown>) =>
  readTeamsData({
    teams: [
      { id: "a", name: "A", team_type: "sales" },
      { id: "b", name: "B", team_type: "finance" },
    ],
    ...fields,
  });

describe("the selected team", () => {
  it.each([
    ["kept while still listed", { activeSpaceKind: "team", activeTeamId: "a" }, "b", "b"],
    ["the personal view's first team", { activeSpaceKind: "personal", activeTeamId: "b" }, null, "a"],
    ["an archived selection falls back", { activeSpaceKind: "personal" }, "gone", "a"],
    ["the active team", { activeSpaceKind: "team", activeTeamId: "b" }, null, "b"],
    ["the first team without an active one", { activeSpaceKind: "team", activeTeamId: "" }, null, "a"],
  ])("%s", (_, fields, current, expected) => {
    expect(selectTeam(reply(fields), current)).toBe(expected);
  });

  it("is none without teams", () => {
    expect(selectTeam(readTeamsData({ activeSpaceKind: "personal" }), null)).toBeNull();
  });
});

describe("rights and counts", () => {
  const data = reply({
    activeTeamId: "a",
    activeSpaceKind: "team",
    enterableTeamIds: ["a", "b"],
    manageableTeamIds: ["b"],
    chainLimit: 2,
    teamMembers: [
      { team_id: "a", profile_id: "p1", role: "member" },
      { team_id: "a", profile_id: "owner", role: "team_admin" },
      { team_id: "b", profile_id: "p2", role: "viewer" },
    ],
    tenantMembers: [
      { profile_id: "owner", role: "owner", status: "active" },
      { profile_id: "owner2", role: "owner", status: "active" },
      { profile_id: "sleeping", role: "owner", status: "disabled" },
      { profile_id: "admin", role: "admin", status: "active" },
    ],
    mailboxes: [
      { id: "m1", team_id: "b", status: "connected" },
      { id: "m2", team_id: "b", status: "revoked" },
      { id: "m3", team_id: "a", status: "error" },
    ],
  });

  it("may enter a team other than the active one that is enterable", () => {
    expect([canEnterTeam(data, "a"), canEnterTeam(data, "b"), canEnterTeam(data, "c")]).toEqual([false, true, false]);
  });

  it("manages a listed team, or every team as an account manager", () => {
    expect([canManageTeam(data, "a"), canManageTeam(data, "b")]).toEqual([false, true]);
    expect(canManageTeam({ ...data, canManageTenant: true }, "a")).toBe(true);
  });

  it("counts active owners as automatic managers; an owner whose account is not active is none", () => {
    expect(automaticManagers(data).map((m) => m.profile_id)).toEqual(["owner", "owner2"]);
    // Team a: two members, one of them an owner already, plus the other owner.
    expect(peopleWhoCanEnter(data, "a")).toBe(3);
    expect(peopleWhoCanEnter(data, "b")).toBe(3);
  });

  it("counts the mailboxes that are not revoked as live", () => {
    expect([liveMailboxCount(data, "a"), liveMailboxCount(data, "b")]).toEqual([1, 1]);
  });

  it.each([
    [2, true],
    [3, false],
    [null, false],
  ])("with the limit %s the account is at it: %s", (limit, expected) => {
    expect(atTeamLimit({ ...data, chainLimit: limit })).toBe(expected);
  });

  it("takes the personal view from the reply, before it from the shell", () => {
    expect(isPersonalView(null, true)).toBe(true);
    expect(isPersonalView(null, false)).toBe(false);
    expect(isPersonalView(reply({ activeSpaceKind: "personal" }), false)).toBe(true);
    expect(isPersonalView(reply({ activeSpaceKind: "team" }), true)).toBe(false);
  });
});

describe("texts", () => {
  it.each([
    [1, 1, "1 person can enter · 1 mailbox"],
    [2, 0, "2 people can enter · 0 mailboxes"],
  ])("English counts %s and %s", (people, mailboxes, expected) => {
    expect(teamsEn.rowCounts(people, mailboxes)).toBe(expected);
  });

  it("says mailbox for one in the type warning", () => {
    expect(teamsEn.typeWarning(1)).toContain("1 connected mailbox.");
    expect(teamsEn.typeWarning(2)).toContain("2 connected mailboxes.");
    expect(teamsZh.rowCounts(3, 2)).toBe("3 人可进入 · 2 个邮箱");
  });
});

describe("invitations", () => {
  const invitation = (delivery: string, canResend = true) => ({
    id: "i",
    email: "x@example.com",
    team_ids: ["a"],
    expired: false,
    delivery_status: delivery,
    retrying: false,
    last_send_error: "",
    can_resend: canResend,
  });

  it.each([
    ["failed", true, true, true],
    ["sent", true, true, true],
    ["pending", true, true, false],
    ["failed", false, true, false],
    ["failed", true, false, false],
  ])("delivery %s, can_resend %s, manager %s: Resend %s", (delivery, canResend, manages, expected) => {
    expect(showsResend(invitation(delivery, canResend), manages)).toBe(expected);
  });

  it("waits while a mail that has not expired is still queued", () => {
    expect(waitingForMail([invitation("pending")])).toBe(true);
    expect(waitingForMail([invitation("sent")])).toBe(false);
    expect(waitingForMail([{ ...invitation("pending"), expired: true }])).toBe(false);
    // No mail under the local gateway: the page waits for the invitee to sign in and join.
    expect(waitingForMail([invitation("sign-in")])).toBe(true);
    expect(waitingForMail([{ ...invitation("sign-in"), expired: true }])).toBe(false);
  });

  it.each([
    [{ directAdded: true, emailSent: true, emailQueued: true }, "directAdded"],
    [{ emailSent: true, emailQueued: true }, "emailSent"],
    [{ emailQueued: true }, "emailQueued"],
    [{ emailSent: false, emailQueued: false, inviteDelivery: "sign-in" }, "signIn"],
    [{ emailQueued: true, inviteDelivery: "sign-in" }, "emailQueued"],
    [{ emailError: "SMTP down" }, "emailFailed"],
    [{}, "emailFailed"],
  ])("the result of %j is %s", (body, kind) => {
    expect(inviteOutcome({ success: true, ...body }, "  bo@example.com ").kind).toBe(kind);
  });

  it("names the trimmed address and links only an inviteUrl", () => {
    expect(inviteOutcome({ emailQueued: true, inviteUrl: "https://app.example/invite/x" }, " bo@example.com ")).toEqual({
      kind: "emailQueued",
      email: "bo@example.com",
      link: "https://app.example/invite/x",
    });
    expect(inviteOutcome({ emailQueued: true, invitePath: "/invite/x" }, "bo@example.com").link).toBeNull();
    expect(inviteOutcome({ emailError: "SMTP down" }, "bo")).toEqual({ kind: "emailFailed", why: "SMTP down", link: null });
  });

  it.each([
    [null, []],
    ['{"a":1}', []],
    ["not json", []],
    ['["a", 2, null, "b"]', ["a", "b"]],
  ])("reads the dismissed list %s", (stored, expected) => {
    expect(readDismissed(stored)).toEqual(expected);
  });

  it("keeps the last 50 dismissed ids", () => {
    let list: string[] = [];
    for (let i = 0; i < 55; i++) list = addDismissed(list, `id${i}`);
    expect(list).toHaveLength(50);
    expect(list[0]).toBe("id5");
    expect(addDismissed(["a", "b"], "a")).toEqual(["b", "a"]);
  });
});

describe("the redirect filter", () => {
  it.each([
    ["/inbox", "/inbox"],
    ["/teams?tab=members", "/teams?tab=members"],
    ["//evil.example", "/fallback"],
    ["https://evil.example", "/fallback"],
    ["javascript:alert(1)", "/fallback"],
    ["\\\\x", "/fallback"],
    ["/a\\b", "/fallback"],
    [5, "/fallback"],
    [undefined, "/fallback"],
  ])("%s goes to %s", (value, expected) => {
    expect(safeRedirect(value, "/fallback")).toBe(expected);
  });
});
