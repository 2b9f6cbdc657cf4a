import { describe, expect, it } from "vitest";
import fullView from "../../../../tests/fixtures/workflows/full_view.json";
import labelView from "../../../../tests/fixtures/workflows/label_view.json";
import preview from "../../../../tests/fixtures/workflows/preview.json";
import { type MatchMail, matchMail, parentMap, presentWorkflowEstimate, suggestionEstimate } from "./workflowEstimate";

const catalog = [
  { key: "bill", parentKey: null },
  { key: "bill-eu", parentKey: "bill" },
  { key: "bill-eu-de", parentKey: "bill-eu" },
  { key: "trip", parentKey: null },
];
const parents = parentMap(catalog);
const mail = (over: Partial<MatchMail> = {}): MatchMail => ({ id: "m", labels: ["bill"], actionType: "action_required", pending: false, ...over });
const rule = (over: Record<string, unknown> = {}) => ({ id: "w", name: "W", enabled: true, priority: 10, labelKeys: ["bill"], ...over });

async function present(path: string, body: unknown, status = 200) {
  const response = new Response(JSON.stringify(body), { status, statusText: "Fine", headers: { "content-type": "application/json", "x-test": "1" } });
  const out = await presentWorkflowEstimate(path, response);
  return { out, same: out === response, body: await out.clone().json() };
}

describe("the match of one mail against one workflow", () => {
  it("applies the nine rules in order", () => {
    const earlier = rule({ id: "e", name: "Earlier" });
    const rows: { what: string; workflow: Record<string, unknown>; mail: MatchMail; earlier?: Record<string, unknown>; in: boolean; candidate: boolean; reason: string }[] = [
      { what: "paused", workflow: rule({ enabled: false }), mail: mail(), in: false, candidate: false, reason: "工作流已暂停" },
      { what: "not covered", workflow: rule({ labelKeys: ["trip"] }), mail: mail(), in: false, candidate: false, reason: "类型未勾选" },
      { what: "an earlier one", workflow: rule(), mail: mail({ pending: true }), earlier, in: false, candidate: true, reason: "交给已有工作流「Earlier」" },
      { what: "pending", workflow: rule(), mail: mail({ pending: true }), in: false, candidate: true, reason: "AI 还没判断完" },
      { what: "no action", workflow: rule(), mail: mail({ actionType: "" }), in: false, candidate: true, reason: "AI 还没给出处理判断" },
      { what: "noise", workflow: rule(), mail: mail({ actionType: "noise" }), in: false, candidate: true, reason: "AI 判断为无关信息" },
      { what: "fyi", workflow: rule(), mail: mail({ actionType: "fyi" }), in: false, candidate: true, reason: "AI 判断只是通知，不需要人处理" },
      { what: "reply", workflow: rule(), mail: mail({ actionType: "reply_required" }), in: true, candidate: true, reason: "" },
      { what: "other", workflow: rule(), mail: mail({ actionType: "archive" }), in: false, candidate: true, reason: "处理类型不进入工作流" },
    ];
    for (const row of rows) {
      const result = matchMail(row.workflow, row.mail, parents, row.earlier);
      expect({ in: result.in, candidate: result.candidate, reason: result.reason }, row.what).toEqual({ in: row.in, candidate: row.candidate, reason: row.reason });
    }
    expect(matchMail(rule(), mail(), parents, earlier)).toMatchObject({ lostToId: "e", lostToName: "Earlier" });
  });

  it("covers a direct child label but not a grandchild", () => {
    expect(matchMail(rule(), mail({ labels: ["bill-eu"] }), parents).in).toBe(true);
    expect(matchMail(rule(), mail({ labels: ["bill-eu-de"] }), parents).reason).toBe("类型未勾选");
    expect(matchMail(rule({ labelKeys: [] }), mail(), parents).candidate).toBe(false);
  });
});

describe("the suggestion's estimate", () => {
  const material = (workflows: unknown[], emails: MatchMail[], draft: Record<string, unknown> = { name: "新规则", labelKeys: ["bill"], priority: 20 }) => ({
    days: 30,
    draft,
    workflows,
    emails,
    catalog,
  });

  it("counts the taken mails and never a pending, fyi or noise one", () => {
    const emails = [mail(), mail({ labels: ["bill-eu"] }), mail({ pending: true }), mail({ actionType: "fyi" }), mail({ actionType: "noise" }), mail({ labels: ["trip"] })];
    expect(suggestionEstimate(material([], emails))).toEqual({ days: 30, in: 2, lost: [] });
    expect(suggestionEstimate(material([], emails, { name: "x", labelKeys: [], priority: 1 }))).toEqual({ days: 30, in: 0, lost: [] });
  });

  it("gives a mail to an enabled rule of the same priority whatever its name, the first in the material's order", () => {
    const emails = [mail(), mail({ pending: true })];
    const rows = [
      { what: "same priority, later name", workflows: [rule({ name: "啊啊", priority: 20 })], in: 0, lost: [{ name: "啊啊", count: 1 }] },
      { what: "two of that priority", workflows: [rule({ id: "b", name: "B", priority: 20 }), rule({ id: "a", name: "A", priority: 20 })], in: 0, lost: [{ name: "B", count: 1 }] },
      { what: "a lower priority first", workflows: [rule({ id: "b", name: "B", priority: 20 }), rule({ id: "a", name: "A", priority: 5 })], in: 0, lost: [{ name: "A", count: 1 }] },
      { what: "a disabled one never", workflows: [rule({ enabled: false, priority: 1 })], in: 1, lost: [] },
      { what: "a higher priority never", workflows: [rule({ priority: 21 })], in: 1, lost: [] },
    ];
    for (const row of rows) expect(suggestionEstimate(material(row.workflows, emails)), row.what).toEqual({ days: 30, in: row.in, lost: row.lost });
  });

  it("gives a mail to the earliest rule over all its labels and their parents", () => {
    const cat = [...catalog, { key: "ops", parentKey: null }, { key: "ops-eu", parentKey: "ops" }];
    const first = rule({ id: "1", name: "First", priority: 1, labelKeys: ["bill"] });
    const second = rule({ id: "2", name: "Second", priority: 2, labelKeys: ["bill-eu", "ops-eu"] });
    const third = rule({ id: "3", name: "Third", priority: 3, labelKeys: ["ops"] });
    const draft = { name: "新规则", labelKeys: ["bill", "ops"], priority: 20 };
    const rows = [
      { what: "through the parent, before the label's own rule", labels: ["bill-eu"], lost: "First" },
      { what: "the second label's rule comes first", labels: ["ops-eu", "bill"], lost: "First" },
      { what: "the label's own rule, before its parent's", labels: ["ops-eu"], lost: "Second" },
      { what: "only the parent's", labels: ["ops"], lost: "Third" },
      { what: "labels that are not texts are passed over", labels: [7, null, "ops"], lost: "Third" },
    ];
    for (const row of rows) {
      const material = { days: 30, draft, workflows: [third, second, first], emails: [mail({ labels: row.labels })], catalog: cat };
      expect(suggestionEstimate(material), row.what).toEqual({ days: 30, in: 0, lost: [{ name: row.lost, count: 1 }] });
    }
    const none = { days: 30, draft, workflows: [second], emails: [mail({ labels: ["ops"] }), mail({ labels: "ops" }), mail({ labels: ["trip"] })], catalog: cat };
    expect(suggestionEstimate(none)).toEqual({ days: 30, in: 1, lost: [] });
  });

  it("asks no rival about a mail the draft would not take itself", async () => {
    const matching = {
      days: 30,
      draft: { id: "draft", name: "M", enabled: false, labelKeys: ["bill"], priority: 10 },
      workflows: [rule({ id: "a", name: "A", priority: 1 })],
      emails: [mail({ id: "1" }), mail({ id: "2", actionType: "fyi" }), mail({ id: "3", labels: ["trip"] })],
      catalog,
    };
    const paused = await present("/api/mail-workflows/preview", { days: 30, matching });
    expect(paused.body.all.map((m: { id: string; reason: string; lostToName: unknown }) => [m.id, m.reason, m.lostToName])).toEqual([
      ["1", "工作流已暂停", null],
      ["2", "工作流已暂停", null],
    ]);
    const enabled = await present("/api/mail-workflows/preview", { days: 30, matching: { ...matching, draft: { ...matching.draft, enabled: true } } });
    expect(enabled.body.all.map((m: { id: string; reason: string; lostToName: unknown }) => [m.id, m.reason, m.lostToName])).toEqual([
      ["1", "交给已有工作流「A」", "A"],
      ["2", "AI 判断只是通知，不需要人处理", null],
    ]);
  });

  it("names the three rules that take the most, ties in first-seen order", () => {
    const rules = ["r1", "r2", "r3", "r4"].map((id) => rule({ id, name: id, priority: 1, labelKeys: [id] }));
    const cat = [...catalog, ...["r1", "r2", "r3", "r4"].map((key) => ({ key, parentKey: null }))];
    const emails = [["r4"], ["r1"], ["r2"], ["r2"], ["r3"], ["r3"]].map((labels) => mail({ labels: ["bill", ...labels] }));
    expect(suggestionEstimate({ ...material(rules, emails), catalog: cat }).lost).toEqual([
      { name: "r2", count: 2 },
      { name: "r3", count: 2 },
      { name: "r4", count: 1 },
    ]);
  });
});

describe("a window of two hundred mails and twenty rules", () => {
  // Drawn from a fixed seed: labels with parents, rules of four priorities with ties, some paused,
  // mails of every handling and some pending. The figures are those of a plain search that tries
  // every rule's keys on every mail, so a quicker search must find the same winners.
  let seed = 7;
  const next = (n: number) => {
    seed = (seed * 48271) % 2147483647;
    return seed % n;
  };
  const bigCatalog = Array.from({ length: 60 }, (_, i) => ({ key: `k${i}`, parentKey: i < 10 ? null : `k${next(10)}` }));
  const workflows = Array.from({ length: 20 }, (_, i) => ({
    id: `w${i}`,
    name: `${["乙", "甲", "丙"][next(3)]}${i}`,
    enabled: next(6) !== 0,
    priority: next(4) * 10,
    labelKeys: Array.from({ length: 1 + next(3) }, () => `k${next(60)}`),
  }));
  const actions = ["action_required", "reply_required", "fyi", "noise", null, "other"];
  const emails = Array.from({ length: 200 }, (_, i) => ({
    id: `m${i}`,
    labels: Array.from({ length: 1 + next(2) }, () => `k${next(60)}`),
    actionType: actions[next(6)],
    pending: next(8) === 0,
  }));
  const draft = { id: "draft", name: "乙", enabled: true, labelKeys: ["k1", "k4", "k15", "k33", "k47"], priority: 20 };
  const matching = { days: 14, draft, workflows, emails, catalog: bigCatalog };

  it("keeps the estimate and the preview's winners as they were", async () => {
    expect(suggestionEstimate(matching)).toEqual({
      days: 14,
      in: 0,
      lost: [
        { name: "丙5", count: 5 },
        { name: "乙12", count: 4 },
        { name: "乙7", count: 4 },
      ],
    });
    const { body } = await present("/api/mail-workflows/preview", { days: 14, matching });
    expect(body.stats).toEqual({ in: 2, out: 76, all: 78 });
    const decided = body.all
      .filter((e: { in: boolean; lostToName: unknown }) => e.in || e.lostToName !== null)
      .map((e: { id: string; in: boolean; lostToName: unknown }) => `${e.id} ${e.in ? "in" : e.lostToName}`)
      .join(", ");
    expect(decided).toBe(
      "m16 甲14, m63 丙15, m72 丙5, m73 乙12, m76 甲14, m79 丙13, m93 乙12, m109 丙15, m111 乙12, m121 丙5, m122 丙5, m127 in, " +
        "m132 丙5, m143 甲19, m147 丙13, m148 丙8, m162 乙12, m172 丙15, m183 丙15, m187 丙5, m188 in, m192 甲9, m195 甲19",
    );
  });
});

describe("the presenter", () => {
  it("replaces the suggestion's material by its estimate", async () => {
    const body = { ready: true, estimate: null, matching: { days: 30, draft: { name: "x", labelKeys: ["bill"], priority: 10 }, workflows: [], emails: [mail()], catalog } };
    const { out, body: shown } = await present("/api/mail-workflows/suggest", body);
    expect(shown).toEqual({ ready: true, estimate: { days: 30, in: 1, lost: [] } });
    expect([out.status, out.statusText, out.headers.get("x-test")]).toEqual([200, "Fine", "1"]);
  });

  it("turns the preview into its lists, equal priorities going by name", async () => {
    const matching = {
      days: 30,
      draft: { id: "draft", name: "M", enabled: true, labelKeys: ["bill"], priority: 10 },
      workflows: [rule({ id: "a", name: "A", priority: 10, labelKeys: ["trip"] }), rule({ id: "z", name: "Z", priority: 10 })],
      emails: [mail({ id: "1", subject: "s" }), mail({ id: "2", labels: ["trip"] }), mail({ id: "3", actionType: "fyi" })],
      catalog,
    };
    const { body } = await present("/api/mail-workflows/preview", { days: 30, matching });
    expect(body.stats).toEqual({ in: 1, out: 1, all: 2 });
    expect(body.in[0]).toMatchObject({ id: "1", subject: "s", in: true, reason: "", lostToName: null, candidate: true });
    const lostFirst = await present("/api/mail-workflows/preview", { days: 30, matching: { ...matching, workflows: [rule({ id: "a", name: "A", priority: 10 })] } });
    expect(lostFirst.body.out[0]).toMatchObject({ id: "1", lostToName: "A", reason: "交给已有工作流「A」" });
    const recorded = await present("/api/mail-workflows/preview", preview);
    expect(recorded.body.stats).toEqual({ in: 0, out: 1, all: 1 });
    expect(recorded.body.out[0].reason).toBe("AI 还没判断完");
  });

  it("sorts the list's members by their Chinese names and drops the material", async () => {
    const { body } = await present("/api/mail-workflows?days=30", { ...fullView, members: [{ name: "张三" }, { name: "阿明" }, { name: "李四" }] });
    expect(body.members.map((m: { name: string }) => m.name)).toEqual(["阿明", "李四", "张三"]);
    expect(body.matching).toBeUndefined();
    expect(body.workflows).toEqual(fullView.workflows);
  });

  it("passes other answers through unchanged", async () => {
    const cases = [
      { path: "/api/mail-workflows?view=labels", body: labelView, status: 200 },
      { path: "/api/mail-workflows/suggest", body: { error: "no", matching: { emails: [] } }, status: 502 },
      { path: "/api/mail-workflows/suggestions", body: { matching: { emails: [] } }, status: 200 },
      { path: "/api/works", body: { matching: { emails: [] } }, status: 200 },
      { path: "/api/mail-workflows/suggest", body: { matching: null }, status: 200 },
    ];
    for (const c of cases) expect((await present(c.path, c.body, c.status)).same, c.path).toBe(true);
  });
});
