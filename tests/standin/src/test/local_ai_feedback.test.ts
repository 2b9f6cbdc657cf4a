import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000c1";
const TEAM = "00000000-0000-4000-8000-0000000000c2";

type Data = Record<string, any>;

describe("the local gateway's feedback chats", () => {
  const h = useStandin();

  async function signedIn(): Promise<string> {
    await h.control("POST", "seed", {
      settings: { ruleBasedAi: true },
      rows: { teams: [{ id: TEAM, organization_id: ORG, name: "Ann", team_type: "team" }] },
      users: [
        { email: "bo@example.test", profile_id: "p-bo", display_name: "Bohai" },
        { email: "cy@example.test", profile_id: "p-cy", display_name: "Cyra" },
      ],
      memberships: [
        { profile_id: "p-bo", organization_id: ORG, team_id: TEAM, role: "member" },
        { profile_id: "p-cy", organization_id: ORG, team_id: TEAM, role: "member" },
      ],
    });
    await h.control("POST", "seed", {
      rows: {
        team_work_assign_rules: [{ id: "r-bo", team_id: TEAM, organization_id: ORG, name: "To Bo", label_keys: ["bill"], assignee_profile_id: "p-bo" }],
      },
    });
    return h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "team_admin"]]);
  }

  function call(input: object) {
    return { request_id: "r-1", tenant_id: ORG, team_id: TEAM, mode: "execute", resource: { type: "email", id: "m" }, input } as never;
  }

  /** Runs a chat as the page does: each turn sends what was said so far and the answers back. */
  async function chatUntilPlan(name: string, opening: string, said: string[], input: object, token: string) {
    const messages: { role: string; content: string }[] = [{ role: "assistant", content: opening }];
    let data: Data = {};
    for (const content of said) {
      messages.push({ role: "user", content });
      data = (await h.workflow(name, call({ ...input, messages }), token)).json.data;
      for (const reply of data.replies ?? []) assert.ok([...reply].length <= 16, `quick reply "${reply}" is cut by the client`);
      messages.push({ role: "assistant", content: data.reply });
    }
    return data;
  }

  const personalChat = {
    subject: "Weekly digest 1042",
    senderDomain: "news.example",
    labels: [
      { key: "bill", name: "账单", description: "账单、发票与缴费通知" },
      { key: "news", name: "订阅", description: "带退订链接的订阅通讯与推广" },
    ],
    labelNames: ["账单"],
    rules: [{ id: 0, handling: "handle" }, { id: 3, handling: "skip" }],
  };

  it("turns what a person says into a personal plan as wide as the words, within three turns", async () => {
    const token = await signedIn();
    const rows = [
      // The page's own opening buttons.
      { said: ["这类都不用处理"], plan: { issue: "handling", handling: "skip", scope: "domain", subjectHint: "", conflicts: [0] }, rule: /^来自 news\.example 的邮件不用处理$/ },
      { said: ["None of these need action"], lang: "en", plan: { issue: "handling", handling: "skip", scope: "domain", subjectHint: "", conflicts: [0] }, rule: /^Mail from news\.example needs no action$/ },
      { said: ["只有 news.example 发来的要处理"], plan: { issue: "handling", handling: "handle", scope: "domain", conflicts: [3] } },
      { said: ["Only ones from news.example don't"], lang: "en", plan: { issue: "handling", handling: "skip", scope: "domain" } },
      { said: ["All of these need action"], lang: "en", plan: { issue: "handling", handling: "handle", scope: "domain", conflicts: [3] } },
      // Ordinary phrasings; the person's words stay in the rule.
      { said: ["不需要处理"], plan: { handling: "skip", scope: "domain" } },
      { said: ["this needs no reply"], lang: "en", plan: { handling: "skip", scope: "domain" }, rule: /needs no action: this needs no reply$/ },
      { said: ["不用回复"], plan: { handling: "skip", scope: "domain" } },
      { said: ["all mail from this sender is for my information only, FYI"], lang: "en", plan: { handling: "skip", scope: "domain" } },
      { said: ["这个发件人的所有邮件都只是知会一下，不用回复"], plan: { handling: "skip", scope: "domain", subjectHint: "" } },
      { said: ["这种主题的邮件不用处理"], plan: { handling: "skip", scope: "domain", subjectHint: "Weekly digest #" } },
      // "all" / "所有" widens it to the whole space.
      { said: ["所有邮件都不用处理"], plan: { handling: "skip", scope: "any", subjectHint: "" }, rule: /^所有邮件不用处理：/ },
      { said: ["No action needed for all mail"], lang: "en", plan: { handling: "skip", scope: "any", subjectHint: "" } },
      // A mail without a sender domain: its kind of subject.
      { said: ["这类都不用处理"], chat: { senderDomain: "" }, plan: { handling: "skip", scope: "any", subjectHint: "Weekly digest #" } },
      // A label correction names the sender's domain in the label's description.
      { said: ["应该是 订阅"], plan: { issue: "label", labels: ["news"] }, description: /^带退订链接的订阅通讯与推广\n来自 news\.example 的邮件也归这一类（应该是 订阅）$/ },
      { said: ["this is a newsletter"], lang: "en", plan: { issue: "label", labels: ["news"] }, description: /Mail from news\.example belongs here too \(this is a newsletter\)$/ },
      { said: ["这是订阅通讯"], plan: { issue: "label", labels: ["news"] }, description: /\n来自 news\.example 的邮件也归这一类（这是订阅通讯）$/ },
      { said: ["it should be 订阅"], lang: "en", plan: { issue: "label", labels: ["news"] } },
      { said: ["about handling: this is a newsletter"], issue: "handling", lang: "en", plan: { issue: "handling", handling: "skip" } },
      // Buttons that ask: one question, then its own quick reply leads to a plan.
      { said: ["要不要处理判错了", "这类都不用处理"], plan: { handling: "skip", scope: "domain" } },
      { said: ["Wrong about action", "No action needed"], lang: "en", plan: { handling: "skip", scope: "domain" } },
      { said: ["分类不对", "订阅"], plan: { issue: "label", labels: ["news"] } },
      { said: ["我来说明", "这些邮件我都不用处理"], plan: { handling: "skip" } },
      { said: ["嗯", "要处理"], plan: { handling: "handle" } },
      // The label issue's offered label names.
      { said: ["订阅"], issue: "label", plan: { issue: "label", labels: ["news"] } },
    ];
    for (const row of rows) {
      const what = row.said.join(" → ");
      const chat = { ...personalChat, ...(row.chat ?? {}) };
      const data = await chatUntilPlan("tessaline-personal-feedback-chat", "?", row.said, { chat, issue: row.issue ?? null, lang: row.lang ?? "zh" }, token);
      assert.ok(data.proposal, `${what}: a plan`);
      for (const [key, value] of Object.entries(row.plan)) assert.deepEqual(data.proposal[key], value, `${what}: ${key}`);
      if (row.rule) assert.match(data.proposal.rule, row.rule, what);
      if (row.description) assert.match(data.proposal.rewrites[0].description, row.description, what);
      assert.deepEqual(data.replies, [], what);
      assert.match(data.reply, row.lang === "en" ? /^Understood.*Local stand-in/ : /^明白了.*本地替身/, what);
    }
    // A button that asks gets the question and quick replies in the page's language.
    const asked = await chatUntilPlan("tessaline-personal-feedback-chat", "?", ["Wrong category"], { chat: personalChat, issue: null, lang: "en" }, token);
    assert.equal(asked.proposal, undefined);
    assert.match(asked.reply, /^Which category.*Local stand-in/);
    assert.deepEqual(asked.replies, ["订阅"]);
  });

  const teamChat = {
    subject: "Invoice 7788 for March",
    senderDomain: "shop.example",
    labelKeys: ["bill"],
    labels: [{ key: "bill", name: "账单" }, { key: "news", name: "订阅" }, { key: "trip", name: "Travel" }],
    flows: [{ id: "r-bo", name: "To Bo", enabled: true, labelKeys: ["bill"] }],
  };
  const zhOpening = "这封现在打成了『账单』，走的是『To Bo』。你觉得主要哪里判断错了？";
  const enOpening = "This email is labeled “账单” and goes to “To Bo”. What did AI mainly get wrong?";

  it("turns what a team member says into a fix the client takes, within three turns, with its own buttons leading there", async () => {
    const token = await signedIn();
    const hint = "Invoice # for March";
    const rows = [
      // The issue's own conversation: no reply, twice, then the label, then the draft button.
      { said: ["this needs no reply", "Draft the change"], en: true, plan: { issueType: "importance_action", labels: [], workflow: { mode: "keep" }, importanceActionInstruction: "Mail like this needs no reply (this needs no reply)", subjectHint: hint } },
      { said: ["this needs no reply", "this needs no reply", "分类打错了", "应该是 订阅", "Draft the change"], en: true, plan: { issueType: "mixed", labels: ["news"] } },
      { said: ["不用回复"], plan: { issueType: "importance_action", importanceActionInstruction: "这类邮件不用回复" } },
      { said: ["应该是 订阅", "生成修改方案"], plan: { issueType: "classification", labels: ["news"], classificationInstruction: "这类邮件应归入「订阅」（应该是 订阅）" } },
      { said: ["this is a newsletter", "Draft the change"], en: true, plan: { issueType: "classification", labels: ["news"] } },
      { said: ["应该是 travel 标签", "生成修改方案"], plan: { issueType: "classification", labels: ["trip"] } },
      { said: ["这个该给 Bohai 处理", "生成修改方案"], plan: { issueType: "workflow", workflow: { mode: "add", ruleId: "r-bo" }, workflowInstruction: "这类邮件交给 Bohai 处理（这个该给 Bohai 处理）" } },
      { said: ["this should go to Cyra", "Draft the change"], en: true, plan: { issueType: "workflow", workflow: { mode: "create", name: "To Cyra" } } },
      { said: ["Bohai should handle this one", "Draft the change"], en: true, plan: { issueType: "workflow", workflow: { mode: "add", ruleId: "r-bo" } } },
      { said: ["这是订阅通讯", "生成修改方案"], plan: { issueType: "classification", labels: ["news"] } },
      { said: ["it should be 订阅", "Draft the change"], en: true, plan: { issueType: "classification", labels: ["news"] } },
      { said: ["all mail from this sender is for information only", "Draft the change"], en: true, plan: { issueType: "importance_action", importanceActionInstruction: "Mail like this needs no action (all mail from this sender is for information only)" } },
      { said: ["这个发件人的邮件都不用回复", "生成修改方案"], plan: { issueType: "importance_action", importanceActionInstruction: "这类邮件不用回复（这个发件人的邮件都不用回复）" } },
      { said: ["分类该是订阅，负责人是 Bohai", "生成修改方案"], plan: { issueType: "mixed", labels: ["news"], workflow: { mode: "add", ruleId: "r-bo" } } },
      { said: ["not important, it's a newsletter", "Draft the change"], en: true, plan: { issueType: "mixed", labels: ["news"], importanceActionInstruction: "Mail like this is not important (not important, it's a newsletter)" } },
      { said: ["这封很紧急", "生成修改方案"], plan: { issueType: "importance_action", importanceActionInstruction: "这类邮件很紧急（这封很紧急）" } },
      // The dialog's starters and the fallback buttons: a question whose answers are buttons.
      { said: ["分类不对", "订阅"], plan: { issueType: "classification", labels: ["news"], classificationInstruction: "这类邮件应归入「订阅」" } },
      { said: ["Wrong categories", "Travel"], en: true, plan: { issueType: "classification", labels: ["trip"], classificationInstruction: "Mail like this belongs under \"Travel\"" } },
      { said: ["重要性或处理判断不对", "这封其实不用回复", "生成修改方案"], plan: { issueType: "importance_action", importanceActionInstruction: "这类邮件不用回复（这封其实不用回复）" } },
      { said: ["Wrong importance or handling", "This one needs no reply", "Draft the change"], en: true, plan: { issueType: "importance_action", importanceActionInstruction: "Mail like this needs no reply (This one needs no reply)" } },
      { said: ["重要性或处理判断不对", "不用回复"], plan: { issueType: "importance_action", importanceActionInstruction: "这类邮件不用回复" } },
      { said: ["Wrong importance or handling", "Not important"], en: true, plan: { issueType: "importance_action", importanceActionInstruction: "Mail like this is not important" } },
      { said: ["不该交给这个人", "Cyra"], plan: { issueType: "workflow", workflow: { mode: "create", name: "交给 Cyra" } } },
      { said: ["规则不对", "Bohai"], plan: { issueType: "workflow", workflow: { mode: "add", ruleId: "r-bo" } } },
      { said: ["多处不对", "订阅", "不用回复"], plan: { issueType: "mixed", labels: ["news"] } },
      { said: ["这封不对", "生成修改方案", "不重要"], plan: { issueType: "importance_action" } },
      { said: ["wrong one", "Draft the change", "Travel"], en: true, plan: { issueType: "classification", labels: ["trip"] } },
    ];
    for (const row of rows) {
      const what = row.said.join(" → ");
      const data = await chatUntilPlan("tessaline-feedback-chat", row.en ? enOpening : zhOpening, row.said, { chat: teamChat }, token);
      assert.ok(row.said.length <= 3 || what.startsWith("this needs no reply"), what);
      // Typed words were said back first, without buttons, so the dialog offers its draft button.
      if (row.said.length >= 2 && /^(生成修改方案|Draft the change)$/.test(row.said[row.said.length - 1]!)) {
        const before = await chatUntilPlan("tessaline-feedback-chat", row.en ? enOpening : zhOpening, row.said.slice(0, -1), { chat: teamChat }, token);
        assert.equal(before.proposal, undefined, what);
        assert.deepEqual(before.replies, [], what);
        assert.match(before.reply, row.en ? /^Understood: .*Anything else wrong/ : /^明白了：.*还有别的不对吗/, what);
      }
      assert.ok(data.proposal, `${what}: a fix`);
      for (const [key, value] of Object.entries(row.plan)) assert.deepEqual(data.proposal[key], value, `${what}: ${key}`);
      assert.deepEqual(data.replies, [], what);
      assert.match(data.reply, row.en ? /^Understood.*Local stand-in/ : /^明白了.*本地替身/, what);
    }
    // Until something is known: a question in the page's language, whose buttons are answers.
    const questions = [
      { said: ["这封不对"], en: false, reply: /^我还不知道该改什么.*本地替身/, replies: ["订阅", "Travel", "不用回复", "需要回复"] },
      { said: ["wrong one"], en: true, reply: /^I can't tell yet.*Local stand-in/, replies: ["订阅", "Travel", "Needs no reply", "Needs a reply"] },
      { said: ["分类打错了"], en: false, reply: /^这封应该是哪个分类/, replies: ["订阅", "Travel"] },
      { said: ["Wrong rule"], en: true, reply: /^Who should handle/, replies: ["Bohai", "Cyra"] },
      // The handling starter names no handling, though it holds the word "重要".
      { said: ["重要性或处理判断不对"], en: false, reply: /^这类邮件应该怎么处理/, replies: ["不用回复", "需要回复", "不重要", "很紧急"] },
      { said: ["Wrong importance or handling"], en: true, reply: /^How should mail like this be handled/, replies: ["Needs no reply", "Needs a reply", "Not important", "Urgent"] },
      { said: ["生成修改方案"], en: false, reply: /^我还不知道该改什么/, replies: ["订阅", "Travel", "不用回复", "需要回复"] },
    ];
    for (const q of questions) {
      const data = await chatUntilPlan("tessaline-feedback-chat", q.en ? enOpening : zhOpening, q.said, { chat: teamChat }, token);
      assert.equal(data.proposal, undefined, q.said.join());
      assert.match(data.reply, q.reply, q.said.join());
      assert.deepEqual(data.replies, q.replies, q.said.join());
    }
  });

  it("a plain member names someone without a rule: no rule change offered, a question instead", async () => {
    const token = await signedIn();
    const member = await h.signedIn("bo@example.test", "p-bo", [[ORG, TEAM, "member"]]);
    void token;
    const data = await chatUntilPlan("tessaline-feedback-chat", zhOpening, ["应该交给 Cyra"], { chat: teamChat }, member);
    assert.equal(data.proposal, undefined);
    assert.match(data.reply, /Cyra 还没有自己的指派规则/);
  });

  it("judges later mail by what was confirmed: label rules and guidance lines read as the client keeps them", async () => {
    const token = await signedIn();
    const labels = [
      { key: "news", name: "订阅", description: "带退订链接的订阅通讯与推广", enabled: true },
      { key: "digest", name: "Digests", description: "Summaries like 「Weekly digest #」", enabled: true },
    ];
    const screen = async (subject: string, sender: string, guidanceText = "") =>
      (await h.workflow("tessaline-email-screening", call({ email: { subject, body_text: "Hello there.", sender_address: sender }, labels, guidanceText }), token)).json.data;
    assert.deepEqual((await screen("Brew Club news 413", "news@brewclub.example")).labels, []);
    // The caller's own confirmed rule for a label takes the place of its description.
    await h.control("POST", "seed", {
      rows: {
        personal_label_rules: [
          { team_id: TEAM, organization_id: ORG, profile_id: "p-ann", label_key: "news", description: "带退订链接的订阅通讯与推广\n来自 brewclub.example 的邮件也归这一类（应该是 订阅）", original: "" },
          { team_id: TEAM, organization_id: ORG, profile_id: "p-bo", label_key: "digest", description: "来自 other.example 的邮件也归这一类", original: "" },
        ],
      },
    });
    const rows = [
      { what: "the confirmed domain", subject: "Brew Club news 413", sender: "news@brewclub.example", labels: ["news"] },
      { what: "a subdomain of it", subject: "Brew Club news 414", sender: "a@mail.brewclub.example", labels: ["news"] },
      { what: "another sender", subject: "Brew Club news 415", sender: "news@otherbrewclub.example", labels: [] },
      { what: "another person's rule is not the caller's", subject: "Hi", sender: "x@other.example", labels: [] },
      { what: "a quoted subject kind, digits masked", subject: "Weekly digest 1043", sender: "d@digest.example", labels: ["digest"] },
      { what: "short digit runs stay digits", subject: "Weekly digest 12", sender: "d@digest.example", labels: [] },
    ];
    for (const row of rows) assert.deepEqual((await screen(row.subject, row.sender)).labels, row.labels, row.what);

    // A guidance line's subject kind holds "#" for the digits, as the client keeps it; a line that
    // says no action also takes the mail's importance down.
    const guidance = "过去判错的例子（同类邮件请参照）：\n1. 发件域 shop.example，主题像“Invoice # for March”：要不要处理应为 fyi（仅知会）；说明：不用处理";
    const followed = await screen("Invoice 7788 for March: could you pay?", "billing@shop.example", guidance);
    assert.equal(followed.action_type, "fyi");
    assert.equal(followed.importance, "medium");
    assert.equal(followed.work, undefined);
    assert.equal((await screen("Invoice 12 for March", "billing@shop.example", guidance)).action_type, "action_required");

    // The label classifier reads the same descriptions.
    const relabel = await h.workflow(
      "tessaline-label-relabel",
      call({ labels, emails: [{ subject: "Hello", sender_address: "x@brewclub.example" }, { subject: "Weekly digest 2044", sender_address: "y@z.example" }] }),
      token,
    );
    assert.deepEqual(relabel.json.data.results.map((r: Data) => r.labels), [[], ["digest"]]);
  });

  it("the label rule chat answers the page's opening with findings and one question, and drafts only the person's words", async () => {
    const token = await signedIn();
    const opening = "请先研究当前分类规则和已有纠错素材。请用不超过 180 字简要说明核心发现，并且一次只问我一个最关键的问题。不要直接生成规则草稿。";
    const labels = [{ key: "trip", name: "出行", description: "出行相关的邮件", enabled: true }];
    const evidence = [{ effect: "include", instruction: "航班变更也算", email: { subject: "Flight CA1831 changed" } }];
    const turn = async (said: string[], language = "zh", withEvidence = evidence) => {
      const messages = said.flatMap((content, i) => [{ role: "user", content }, ...(i < said.length - 1 ? [{ role: "assistant", content: "…" }] : [])]);
      return (await h.workflow("tessaline-label-rule-optimize", call({ language, messages, labels, evidence: withEvidence, focus_label_key: "trip", current_draft: null }), token)).json.data;
    };
    const first = await turn([opening]);
    assert.equal(first.ready, false);
    assert.equal(first.suggestion, null);
    assert.match(first.reply, /^「出行」现在的规则：出行相关的邮件。已有 1 条纠错素材（1 条应进、0 条不应进），例如「Flight CA1831 changed」。哪些邮件该进「出行」却没进？（本地替身/);
    assert.equal(first.reply.split("？").length - 1, 1, "one question");
    assert.deepEqual(first.replies, ["按纠错素材改写"]);
    assert.match((await turn([opening], "en")).reply, /^"出行" now says: .*Which mail should "出行" take that it misses now\? \(Local stand-in/);

    const rows = [
      { what: "the person's words and the corrections", said: [opening, "来自 travel.example 的邮件都算"], description: "出行相关的邮件；来自 travel.example 的邮件都算；航班变更也算" },
      { what: "a confirming word adds nothing", said: [opening, "来自 travel.example 的邮件都算", "就这样"], description: "出行相关的邮件；来自 travel.example 的邮件都算；航班变更也算" },
      { what: "the corrections button", said: [opening, "按纠错素材改写"], description: "出行相关的邮件；航班变更也算" },
      { what: "the restart after a structure change is the page's too", said: ["分类结构已经按刚才确认的方案更新。请基于最新分类目录重新研究。", "酒店预订也算"], description: "出行相关的邮件；酒店预订也算；航班变更也算" },
    ];
    for (const row of rows) {
      const data = await turn(row.said);
      assert.equal(data.ready, true, row.what);
      assert.equal(data.suggestion.description, row.description, row.what);
      assert.doesNotMatch(JSON.stringify(data.suggestion), /请先研究|分类结构已经/, row.what);
      assert.match(data.reply, /^已按你的话和 1 条纠错素材写好「出行」的规则草稿/, row.what);
    }
    // Without words or corrections there is nothing to draft yet: a question back.
    const nothing = await turn([opening, "就这样"], "zh", []);
    assert.equal(nothing.ready, false);
    assert.match(nothing.reply, /^用你的话说说「出行」该收哪些邮件/);
  });
});
