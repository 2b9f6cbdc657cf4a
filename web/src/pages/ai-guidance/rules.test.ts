import { afterEach, describe, expect, it, vi } from "vitest";
import contentFixture from "../../../../tests/fixtures/guidance/content.json?raw";
import keysFixture from "../../../../tests/fixtures/guidance/keys.json?raw";
import {
  counter,
  detailLine,
  emptyOverview,
  type GuidanceExample,
  guidanceRequest,
  itemKey,
  readOverview,
  ruleEntries,
} from "./rules";
import { guidanceEn, guidanceZh } from "./texts";

const example = (domain: string, subject: string, note: string, action?: string, importance?: string): GuidanceExample => ({
  sender_domain: domain,
  subject,
  expected: { note, ...(action ? { action_type: action } : {}), ...(importance ? { importance } : {}) },
});

const version = (examples: GuidanceExample[]) => ({ id: "v", revision: 1, content: { examples } });

describe("the guidance page's logic", () => {
  afterEach(() => vi.unstubAllGlobals());

  it("computes the item key as the back end does", () => {
    const cases = JSON.parse(keysFixture) as { name: string; item: unknown; key: string }[];
    expect(cases.length).toBeGreaterThan(0);
    for (const entry of cases) {
      const overview = readOverview({ draft: version([entry.item as GuidanceExample]) });
      expect(itemKey(overview.draft!.content.examples[0]!), entry.name).toBe(entry.key);
    }
    expect(JSON.parse(contentFixture)).toBeTruthy();
  });

  it("lists drafts first, each key once, published over draft", () => {
    const a = example("a.example", "", "A", "fyi");
    const b = example("b.example", "", "B");
    const c = example("c.example", "", "C");
    const overview = readOverview({ active: version([a, b]), draft: version([b, c, c, a]) });
    expect(ruleEntries(overview).map((e) => [e.example.expected.note, e.status])).toEqual([
      ["C", "draft"],
      ["A", "published"],
      ["B", "published"],
    ]);
  });

  it("writes the detail line from what the rule names", () => {
    const overview = readOverview({ actionTypes: [{ value: "other", label: "别的" }] });
    const rows: [GuidanceExample, string, string][] = [
      [example("", "", "n"), "不限发件人和主题", "Any sender or subject"],
      [example("x.com", "", "n"), "只看 x.com", "Sender: x.com"],
      [example("", "发票", "n"), "主题含「发票」", "Subject contains “发票”"],
      [example("", "", "n", "fyi"), "仅知会", "For your information"],
      [example("", "", "n", undefined, "medium"), "普通", "Normal"],
      [example("x.com", "发票", "n", "reply_required", "urgent"), "只看 x.com · 主题含「发票」 · 需要回复 · 紧急",
        "Sender: x.com · Subject contains “发票” · Reply required · Urgent"],
      [example("", "", "n", "other"), "别的", "别的"],
    ];
    for (const [rule, zh, en] of rows) {
      expect(detailLine(rule, guidanceZh, overview)).toBe(zh);
      expect(detailLine(rule, guidanceEn, overview)).toBe(en);
    }
  });

  it("counts characters against the maximum without blocking", () => {
    expect(counter("a".repeat(200) + "😀", 200)).toEqual({ text: "201/200", tone: "red" });
    expect(counter("a".repeat(181), 200)).toEqual({ text: "181/200", tone: "amber" });
    expect(counter("a".repeat(180), 200)).toEqual({ text: "180/200", tone: "plain" });
    expect(counter("x", emptyOverview().limits.exampleSubject!)).toEqual({ text: "1/0", tone: "red" });
  });

  it("tells how many mails go back, with the total only when it is larger", () => {
    expect(guidanceZh.rescreenText(2, 195, 350)).toContain("最近的 195 封（一共 350 封）。");
    expect(guidanceZh.rescreenText(2, 5, 5)).toContain("最近的 5 封。");
    expect(guidanceEn.rescreenText(1, 1, 1)).toMatch(/^1 published rule selected\. The 1 most recent pending, AI-judged, unhandled email will be re-evaluated\./);
    expect(guidanceEn.rescreenText(2, 195, 350)).toContain("2 published rules selected. The 195 most recent pending, AI-judged, unhandled emails will be re-evaluated (350 eligible in total).");
    expect(guidanceEn.queued(1)).toBe("1 email queued for AI re-evaluation");
    expect(guidanceEn.queued(3)).toBe("3 emails queued for AI re-evaluation");
  });

  it("gives failed requests their own error texts", async () => {
    const answers: (() => Promise<Response>)[] = [
      async () => new Response("<html>", { status: 502 }),
      async () => new Response(JSON.stringify({ code: "x" }), { status: 409 }),
      async () => {
        throw new TypeError("offline");
      },
      async () => new Response(JSON.stringify({ error: "没找到这条草稿" }), { status: 404 }),
      async () => new Response("", { status: 200 }),
    ];
    const seen: RequestInit[] = [];
    vi.stubGlobal("fetch", (_path: string, init: RequestInit) => {
      seen.push(init);
      return answers.shift()!();
    });
    expect((await guidanceRequest(guidanceZh, "GET", "/api/ai-guidance")).data.error).toBe("服务器响应格式异常（HTTP 502）");
    expect((await guidanceRequest(guidanceEn, "POST", "/api/ai-guidance/items", { a: 1 })).data.error).toBe("Request failed (HTTP 409)");
    const offline = await guidanceRequest(guidanceZh, "GET", "/api/ai-guidance");
    expect(offline).toEqual({ ok: false, status: 0, data: { error: "网络连接失败，请稍后重试" } });
    expect((await guidanceRequest(guidanceZh, "GET", "/api/x")).data.error).toBe("没找到这条草稿");
    expect(await guidanceRequest(guidanceZh, "GET", "/api/x")).toEqual({ ok: true, status: 200, data: {} });
    expect(seen.every((init) => init.cache === "no-store")).toBe(true);
  });
});
