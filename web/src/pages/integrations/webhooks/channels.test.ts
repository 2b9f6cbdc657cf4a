import { describe, expect, it } from "vitest";
import {
  addBody,
  type AddForm,
  addressText,
  applyLookup,
  canAdd,
  type Channel,
  channelEvents,
  channelUsage,
  channelWarning,
  chooseProvider,
  editBody,
  emptyAddForm,
  readChannels,
  sortChannels,
  toggleEvent,
  typeGroupCode,
} from "./channels";

function channel(fields: Partial<Channel> & Record<string, unknown>): Channel {
  return readChannels([{ id: "c", provider: "feishu", name: "群", enabled: true, deliverable: true, ...fields }])[0];
}

describe("channel list", () => {
  it("sorts by provider in display order and keeps the received order within one", () => {
    const list = readChannels(
      ["generic:g1", "feishu:f1", "orvia:o1", "wecom:w1", "feishu:f2", "dingtalk:d1", "orvia:o2", "generic:g2"].map((entry) => {
        const [provider, id] = entry.split(":");
        return { id, provider };
      }),
    );
    expect(sortChannels(list).map((entry) => entry.id)).toEqual(["o1", "o2", "f1", "f2", "d1", "w1", "g1", "g2"]);
  });

  it.each([
    [{ provider: "orvia", groupCode: "&OAE6OW" }, "&OAE6OW"],
    [{ provider: "orvia", groupCode: "" }, "—"],
    [{ provider: "feishu", webhookHint: "a1b2" }, "…a1b2"],
    [{ provider: "dingtalk", webhookHint: "…a1b2" }, "…a1b2"],
    [{ provider: "wecom", webhookHint: "" }, "—"],
    [{ provider: "generic", webhookHint: "erp.example.com/…/hook" }, "erp.example.com/…/hook"],
    [{ provider: "generic" }, "—"],
  ])("shows the address of %o as %s", (fields, shown) => {
    expect(addressText(channel(fields))).toBe(shown);
  });

  it.each([
    [{ provider: "orvia", groupCode: "", deliverable: false }, "missingGroupCode"],
    [{ provider: "orvia", groupCode: "&A", deliverable: false }, "notDeliverable"],
    [{ provider: "feishu", deliverable: false }, "notDeliverable"],
    [{ provider: "feishu", deliverable: true }, null],
    [{ provider: "orvia", groupCode: "&A" }, null],
  ])("warns %o with %s", (fields, warning) => {
    expect(channelWarning(channel(fields))).toBe(warning);
  });

  it.each([
    [[], { kind: "none" }],
    [[{ team: "t", rule: "A" }], { kind: "one", rule: "A" }],
    [[{ team: "t", rule: "A" }, { team: "t", rule: "B" }], { kind: "many", count: 2, names: "A, B" }],
    [[{ team: "t", rule: "A" }, { team: "t", rule: "B" }, { team: "u", rule: "C" }], { kind: "many", count: 3, names: "A, B…" }],
  ])("counts the workflows using it: %o", (usedBy, usage) => {
    expect(channelUsage(channel({ usedBy }))).toEqual(usage);
  });

  it("takes missing or empty events as all three purposes, in stored order", () => {
    expect(channelEvents(undefined)).toEqual(["announce", "escalate", "unassigned"]);
    expect(channelEvents([])).toEqual(["announce", "escalate", "unassigned"]);
    expect(channelEvents(["unassigned", "announce", "bogus"])).toEqual(["announce", "unassigned"]);
  });
});

describe("add form", () => {
  it("sends the chosen purposes in stored order", () => {
    let form: AddForm = { ...emptyAddForm("feishu"), events: [], webhookUrl: " https://hook " };
    form = { ...form, events: toggleEvent(toggleEvent(form.events, "escalate"), "announce") };
    expect(addBody(form)).toEqual({ provider: "feishu", webhookUrl: "https://hook", secret: "", name: "", events: ["announce", "escalate"], minLevel: "P1" });
  });

  it("sends an outside system only new-workflow notices whatever was chosen before", () => {
    let form: AddForm = { ...emptyAddForm("feishu"), events: ["unassigned"] };
    form = { ...chooseProvider(form, "generic"), webhookUrl: "https://erp/x", secret: "s3", name: " ERP " };
    expect(addBody(form)).toEqual({ provider: "generic", webhookUrl: "https://erp/x", secret: "s3", name: "ERP", events: ["announce"], minLevel: "P1" });
  });

  it("sends a WeCom bot an empty secret and an Orvia group its trimmed code", () => {
    expect(addBody({ ...emptyAddForm("wecom"), webhookUrl: "https://w", secret: "left over" }).secret).toBe("");
    expect(addBody({ ...emptyAddForm("orvia"), groupCode: " &ab " })).toEqual({
      provider: "orvia",
      groupCode: "&ab",
      name: "",
      events: ["announce", "escalate", "unassigned"],
      minLevel: "P1",
    });
  });

  it("clears the address, code, secret and name when the platform changes", () => {
    const form = { ...emptyAddForm("feishu"), webhookUrl: "u", secret: "s", name: "n", groupCode: "g" };
    expect(chooseProvider(form, "orvia")).toMatchObject({ provider: "orvia", webhookUrl: "", secret: "", name: "", groupCode: "" });
  });

  const dismissed = { groupCode: "&A", name: "旧群", dismissed: true };
  it.each([
    ["a blank code", { ...emptyAddForm("orvia"), groupCode: " " }, 0, false],
    ["a code", { ...emptyAddForm("orvia"), groupCode: "&A" }, 0, true],
    ["a dismissed group", { ...emptyAddForm("orvia"), groupCode: "&A", group: dismissed }, 0, false],
    ["a blank address", { ...emptyAddForm("feishu"), webhookUrl: "  " }, 0, false],
    ["no purpose", { ...emptyAddForm("feishu"), webhookUrl: "https://h", events: [] }, 0, false],
    ["an outside system without purposes", { ...emptyAddForm("generic"), webhookUrl: "https://h", events: [] }, 0, true],
    ["nine channels", { ...emptyAddForm("feishu"), webhookUrl: "https://h" }, 9, true],
    ["ten channels", { ...emptyAddForm("feishu"), webhookUrl: "https://h" }, 10, false],
  ])("the add button with %s", (_, form, count, enabled) => {
    expect(canAdd(form, count)).toBe(enabled);
  });

  it("takes the looked-up code and fills only a blank name with 60 characters", () => {
    const long = "群".repeat(70);
    const found = applyLookup({ ...emptyAddForm("orvia"), groupCode: "&oae6ow" }, { groupCode: "&OAE6OW", name: long, dismissed: false });
    expect(found.groupCode).toBe("&OAE6OW");
    expect(found.name).toBe("群".repeat(60));
    const named = applyLookup({ ...emptyAddForm("orvia"), groupCode: "&x", name: "我的名字" }, { groupCode: "&X", name: "群名", dismissed: false });
    expect(named.name).toBe("我的名字");
  });

  it("blocks a dismissed group until the code changes", () => {
    const found = applyLookup({ ...emptyAddForm("orvia"), groupCode: "&a" }, { groupCode: "&A", name: "旧群", dismissed: true });
    expect(canAdd(found, 0)).toBe(false);
    expect(canAdd(typeGroupCode(found, "&B"), 0)).toBe(true);
  });
});

describe("edit form", () => {
  it.each([
    ["a blank name", " ", ["announce"], { ok: false, nameMissing: true, eventsMissing: false }],
    ["no purpose", "群", [], { ok: false, nameMissing: false, eventsMissing: true }],
  ])("refuses %s", (_, name, events, check) => {
    expect(editBody(channel({ provider: "feishu", minLevel: "P0" }), name, events as never)).toEqual(check);
  });

  it("sends the trimmed name, the purposes in stored order and the channel's own level", () => {
    expect(editBody(channel({ id: "c9", provider: "feishu", minLevel: "P0" }), " 新名 ", ["unassigned", "announce"])).toEqual({
      ok: true,
      body: { id: "c9", name: "新名", events: ["announce", "unassigned"], minLevel: "P0" },
    });
    expect(editBody(channel({ provider: "generic", minLevel: "P1" }), "ERP", []).ok).toBe(true);
  });
});
