import { describe, expect, it } from "vitest";
import senderFixture from "../../../../../tests/fixtures/scenes/sender_pieces.json";
import { appsEn, appsZh } from "../texts";
import { replaceFilledLines } from "./ScenePromptAssistant";
import {
  checkSample,
  featureChips,
  firstSamplesChoice,
  parseSenders,
  pieceDomain,
  type Sample,
  sceneEntry,
  senderLine,
  uncheckSample,
  withSearchedAddress,
} from "./sceneLogic";

const sample = (id: string, senderAddress: string, senderName = "", old = false): Sample => ({
  id,
  subject: `s${id}`,
  senderAddress,
  senderName,
  old,
});

describe("sender lines and parsing", () => {
  it("turns a sample's name and address into one line", () => {
    const rows: Array<[string, string, string]> = [
      ["Acme Billing", "b@acme.com", "Acme Billing <b@acme.com>"],
      ["", "b@acme.com", "b@acme.com"],
      ['Smith, "Co"; <x>', "s@x.com", "Smith Co x <s@x.com>"],
      ["  A\nB\r\n", "a@b.com", "A B <a@b.com>"],
      [" , ", "a@b.com", "a@b.com"],
    ];
    for (const [name, address, line] of rows) expect(senderLine({ senderName: name, senderAddress: address })).toBe(line);
  });

  it("reads the shared sender pieces as the back end does", () => {
    for (const row of senderFixture as Array<{ piece: string; domain?: string; public?: string; none?: boolean }>) {
      const parsed = parseSenders(row.piece);
      if (row.domain !== undefined) expect(parsed.domains, row.piece).toEqual([row.domain]);
      else if (row.public !== undefined) expect(parsed.dropped, row.piece).toEqual([row.public]);
      else expect([...parsed.domains, ...parsed.dropped], row.piece).toEqual([]);
    }
  });

  it("splits a sender text into pieces and domains", () => {
    const rows: Array<[string, string[], string[], string[]]> = [
      ["Acme Billing <b@acme.com>, ops@ACME.com.\nfoo.org; bar.org", ["Acme Billing <b@acme.com>", "ops@ACME.com.", "foo.org", "bar.org"], ["acme.com", "foo.org", "bar.org"], []],
      ["a@gmail.com x@mail.qq.com", ["a@gmail.com", "x@mail.qq.com"], [], ["gmail.com", "mail.qq.com"]],
      ["10.0.0.1 *.acme.com a/b.com", ["10.0.0.1", "*.acme.com", "a/b.com"], [], []],
      ["Name <a@one.com> <b@two.com>", ["Name <a@one.com> <b@two.com>"], ["two.com"], []],
      ["", [], [], []],
    ];
    for (const [text, pieces, domains, dropped] of rows) {
      expect(parseSenders(text), text).toEqual({ pieces, domains, dropped });
    }
    expect(pieceDomain("acme.com...")).toBe("acme.com");
    expect(pieceDomain(`${"a".repeat(64)}.com`)).toBeNull();
  });
});

describe("samples", () => {
  const definition = { senderAddresses: [], domains: ["acme.com"] };

  it("chooses the first samples of an existing scene", () => {
    const items = [sample("1", "x@other.com"), sample("2", "a@mail.acme.com", "Acme"), sample("3", "b@acme.com")];
    expect(firstSamplesChoice(definition, items, [])).toEqual({ checked: ["2", "3"], senderText: "Acme <a@mail.acme.com>\nb@acme.com" });
    expect(firstSamplesChoice(definition, items, [sample("9", "z@z.com")])).toEqual({ checked: ["9"], senderText: "z@z.com" });
    expect(firstSamplesChoice({ senderAddresses: ["B@acme.com", "c@d.com"], domains: [] }, items, [])).toEqual({
      checked: ["3"],
      senderText: "B@acme.com\nc@d.com",
    });
    expect(firstSamplesChoice(definition, [sample("1", "x@other.com")], [])).toEqual({ checked: [], senderText: "acme.com" });
    const many = Array.from({ length: 12 }, (_, i) => sample(String(i), `n${i}@acme.com`));
    expect(firstSamplesChoice(definition, many, []).checked).toHaveLength(10);
  });

  it("checks at most ten samples and unchecks without losing a shared sender", () => {
    let state = { checked: [] as string[], senderText: "typed.com" };
    const known = new Map<string, Sample>();
    for (let i = 0; i < 10; i++) {
      const s = sample(String(i), `a${i}@acme.com`);
      known.set(s.id, s);
      state = checkSample(state, s);
    }
    expect(state.checked).toHaveLength(10);
    const eleventh = checkSample(state, sample("x", "x@acme.com"));
    expect(eleventh).toBe(state);

    const one = sample("a", "bill@acme.com", "Acme");
    const two = sample("b", "bill@acme.com", "Acme");
    known.set("a", one).set("b", two);
    let pair = checkSample(checkSample({ checked: [], senderText: "" }, one), two);
    expect(pair.senderText).toBe("Acme <bill@acme.com>");
    pair = uncheckSample(pair, one, known);
    expect(pair).toEqual({ checked: ["b"], senderText: "Acme <bill@acme.com>" });
    pair = uncheckSample(pair, two, known);
    expect(pair).toEqual({ checked: [], senderText: "" });
  });

  it("adds a searched whole address to the sender text once", () => {
    expect(withSearchedAddress("acme.com", " ann@shop.com ")).toBe("acme.com\nann@shop.com");
    expect(withSearchedAddress("ann@shop.com", "ANN@shop.com")).toBe("ann@shop.com");
    expect(withSearchedAddress("", "ann@shop")).toBe("");
    expect(withSearchedAddress("", "invoice march")).toBe("");
  });

  it("replaces only the sender lines the assistant filled in", () => {
    expect(replaceFilledLines("typed@me.com\nA <a@x.com>", ["A <a@x.com>"], ["B <b@y.com>"])).toBe("typed@me.com\nB <b@y.com>");
    expect(replaceFilledLines("", [], ["B <b@y.com>"])).toBe("B <b@y.com>");
  });
});

describe("cards", () => {
  it("reads page entries with their defaults", () => {
    expect(sceneEntry({ id: "1" })).toMatchObject({ mine: true, canEdit: true, origin: "mine", hasUpdate: false, icon: "Tags", publicVersionId: null });
    expect(sceneEntry({ id: "1", mine: false })).toMatchObject({ origin: "community", canEdit: true });
    expect(sceneEntry({ id: "1", mine: false, origin: "colleague", canEdit: false, hasUpdate: "yes", icon: "Plane" })).toMatchObject({
      origin: "colleague",
      canEdit: false,
      hasUpdate: false,
      icon: "Plane",
    });
    expect(sceneEntry({ icon: "Nope" }).icon).toBe("Tags");
  });

  it("picks the feature chips", () => {
    const words = ["房子", "小区", "物业", "运营商", "电话卡", "缴费", "手机", "宽带", "房租", "House", "CARRIER", "property fee"];
    for (const word of words) expect(featureChips({ description: `关于${word}`, definition: {} }), word).toEqual(["featureObjectHouse"]);
    const perPeriod: Array<Parameters<typeof featureChips>[0]> = [
      { description: "每期账单", definition: {} },
      { description: "账期", definition: {} },
      { description: "不并", definition: {} },
      { description: "x", definition: { matterKey: ["period"] } },
      { description: "x", definition: { fields: [{ name: "period" }] } },
    ];
    for (const entry of perPeriod) expect(featureChips(entry)).toEqual(["featureByObject", "featurePerPeriod"]);
    expect(featureChips({ description: "物业 每期", definition: {} })).toEqual(["featureObjectHouse", "featurePerPeriod", "featureNewPeriod"]);
    expect(featureChips({ description: "x", definition: { fields: [{ name: "a", label: "宽带账号", hint: "" }] } })).toEqual(["featureObjectHouse"]);
    expect(featureChips({ description: "订单", definition: {} })).toEqual(["featureByObject"]);
  });
});

describe("enabledBackfill", () => {
  const zh = appsZh.userScenes.enabledBackfill;
  const en = appsEn.userScenes.enabledBackfill;
  it("says what the switch-on found, in both languages", () => {
    const rows: Array<[[number, number, number], string, string]> = [
      [[0, 0, 0], "已启用。最近 30 天没有对得上的邮件，之后收到的会变成事。", "Enabled. No matching emails in the last 30 days. New ones will become work."],
      [[1, 0, 0], "已启用。最近 30 天有 1 封对得上，正在变成事。", "Enabled. 1 email from the last 30 days match and is becoming work."],
      [[3, 0, 0], "已启用。最近 30 天有 3 封对得上，正在变成事。", "Enabled. 3 emails from the last 30 days match and are becoming work."],
      [[0, 1, 0], "已启用。你勾选的 1 封更早的样例正在变成事。", "Enabled. The 1 older sample you picked is becoming work."],
      [[0, 2, 0], "已启用。你勾选的 2 封更早的样例正在变成事。", "Enabled. The 2 older samples you picked are becoming work."],
      [[2, 1, 0], "已启用。最近 30 天有 2 封对得上，另有你勾选的 1 封更早的样例，正在变成事。", "Enabled. 2 emails from the last 30 days match, plus the 1 older sample you picked. They're becoming work."],
      [[1, 0, 1], "已启用。最近 30 天有 1 封对得上，正在变成事；其中 1 封你已处理过，会放进已完成或不处理。", "Enabled. 1 email from the last 30 days match and is becoming work. You already handled 1, so it goes to Done or Skipped."],
      [[4, 2, 3], "已启用。最近 30 天有 4 封对得上，另有你勾选的 2 封更早的样例，正在变成事；其中 3 封你已处理过，会放进已完成或不处理。", "Enabled. 4 emails from the last 30 days match, plus the 2 older samples you picked. They're becoming work. You already handled 3, so they go to Done or Skipped."],
    ];
    for (const [[matched, older, decided], chinese, english] of rows) {
      const counts = { days: 30, matched, older, decided };
      expect(zh(counts)).toBe(chinese);
      expect(en(counts)).toBe(english);
    }
  });

  it("keeps the same keys in both dictionary halves", () => {
    const keys = (value: unknown, prefix = ""): string[] =>
      typeof value === "object" && value !== null
        ? Object.entries(value).flatMap(([k, v]) => keys(v, `${prefix}${k}.`))
        : [prefix];
    expect(keys(appsEn).sort()).toEqual(keys(appsZh).sort());
  });
});
