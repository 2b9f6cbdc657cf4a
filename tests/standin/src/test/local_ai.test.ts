import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000c1";
const TEAM = "00000000-0000-4000-8000-0000000000c2";

describe("the local gateway's rule-based AI", () => {
  const h = useStandin();

  async function signedIn(ruleBasedAi = true): Promise<string> {
    await h.control("POST", "seed", {
      settings: { ruleBasedAi },
      rows: { teams: [{ id: TEAM, organization_id: ORG, name: "Ann", team_type: "personal" }] },
    });
    return h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "team_admin"]]);
  }

  function call(input: object) {
    return { request_id: "r-1", tenant_id: ORG, team_id: TEAM, mode: "execute", resource: { type: "email", id: "m" }, input } as never;
  }

  async function screen(token: string, subject: string, body: string, labels: object[] = []) {
    const answer = await h.workflow(
      "tessaline-email-screening",
      call({ email: { subject, body_text: body, sender_address: "bob@example.test" }, labels, guidanceText: "" }),
      token,
    );
    assert.equal(answer.status, 200);
    assert.equal(answer.json.success, true);
    return answer.json.data;
  }

  it("judges a mail from its own words", async () => {
    const token = await signedIn();
    const cases = [
      { what: "an English invoice", subject: "Invoice 2026-118", body: "Amount due: 40 EUR by 2026-04-30.", importance: "high", action: "action_required", label: "账单", due: "2026-04-30" },
      { what: "a Chinese bill", subject: "三月电费账单", body: "本月应缴 120 元。", importance: "high", action: "action_required", label: "账单", due: null },
      { what: "an urgent bill", subject: "URGENT: billing problem", body: "Your card was declined.", importance: "urgent", action: "action_required", label: "账单", due: null },
      { what: "a newsletter", subject: "This week at the garden club", body: "News and photos.\nUnsubscribe: https://club.example/u?id=1", importance: "low", action: "noise", label: "订阅" },
      { what: "a question in English", subject: "Lunch", body: "Could you join us on Friday?", importance: "high", action: "reply_required" },
      { what: "a question in Chinese", subject: "周五的会", body: "请问你周五下午有空吗？", importance: "high", action: "reply_required" },
      { what: "a bare question mark", subject: "Plans", body: "Are we still on for the trip? Tell me soon", importance: "high", action: "reply_required" },
      { what: "a plain note", subject: "Photos from the trip", body: "Here are the photos, enjoy.", importance: "medium", action: "fyi" },
      // A word inside another word is no bill, and a link's "?" is no question.
      { what: "words inside words", subject: "Billboard photos", body: "See https://photos.example/a?b=1 for them.", importance: "medium", action: "fyi" },
    ];
    for (const c of cases) {
      const data = await screen(token, c.subject, c.body);
      assert.equal(data.importance, c.importance, c.what);
      assert.equal(data.action_type, c.action, c.what);
      assert.deepEqual(data.labels, [], c.what);
      assert.equal(data.new_label?.name, c.label, c.what);
      // In the mail's own language, down to its colon.
      assert.match(data.summary, /^(本地替身按规则判断（未用 AI 模型）：[^:]|Local stand-in, rule-based \(no AI model\): )/, c.what);
      assert.equal(typeof data.reason, "string", c.what);
      if (c.action === "action_required" || c.action === "reply_required") {
        assert.equal(typeof data.work.title, "string", c.what);
        if ("due" in c) assert.equal(data.work.dueDate, c.due, c.what);
      } else {
        assert.equal(data.work, undefined, c.what);
      }
    }
  });

  it("writes a proposed work's title in the mail's language, whatever page asked", async () => {
    // The title is stored once for the space and shown as stored to readers of either language;
    // the screening input names no language, so the mail's own words are all there is to follow.
    const token = await signedIn();
    const cases = [
      { subject: "Invoice 2026-118", body: "Amount due: 40 EUR.", lang: "zh", title: "Pay: Invoice 2026-118" },
      { subject: "Lunch", body: "Could you join us on Friday?", lang: "zh", title: "Reply: Lunch" },
      { subject: "三月电费账单", body: "本月应缴 120 元。", lang: "en", title: "处理账单：三月电费账单" },
      { subject: "周五的会", body: "请问你周五下午有空吗？", lang: "en", title: "回复：周五的会" },
    ];
    for (const c of cases) {
      for (const headers of [{}, { "x-ui-lang": c.lang }] as Record<string, string>[]) {
        const email = { subject: c.subject, body_text: c.body, sender_address: "bob@example.test" };
        const answer = await h.workflow("tessaline-email-screening", call({ email, labels: [], guidanceText: "", work: true }), token, headers);
        assert.equal(answer.json.data.work.title, c.title, JSON.stringify(headers));
      }
    }
  });

  it("uses the catalogue's labels: the category's own and labels the mail names, never a disabled one", async () => {
    const token = await signedIn();
    const labels = [
      { key: "k-bills", name: "Bills", enabled: true },
      { key: "k-acme", name: "ACME", enabled: true },
      { key: "k-off", name: "Power", enabled: false },
    ];
    const bill = await screen(token, "Power bill from ACME", "Please pay.", labels);
    assert.deepEqual(bill.labels, ["k-bills", "k-acme"]);
    assert.equal(bill.new_label, undefined);
    const question = await screen(token, "Can you call ACME?", "", labels);
    assert.deepEqual(question.labels, ["k-acme"]);
    assert.equal(question.new_label, undefined);
  });

  it("drafts a reply or a forward in the mail's language and keeps the person's own words", async () => {
    const token = await signedIn();
    const draft = async (input: object) => (await h.workflow("tessaline-reply-draft", call(input), token)).json.data;
    const english = await draft({ mode: "reply", subject: "Invoice 7", body: "Amount due: 40 EUR", draft: "" });
    assert.match(english.draft, /^Hello,\n\n.*invoice.*\n\nBest regards$/s);
    assert.match(english.note, /local stand-in/);
    const chinese = await draft({ mode: "reply_all", subject: "周五", body: "请问你有空吗？", draft: "" });
    assert.match(chinese.draft, /^你好，\n\n关于你的问题/);
    const own = await draft({ mode: "reply", subject: "Hi", body: "Hello", draft: "See you then." });
    assert.match(own.draft, /\n\nSee you then\.\n\n/);
    const forward = await draft({ mode: "forward", subject: "Hi", body: "Hello", draft: "" });
    assert.match(forward.draft, /Forwarding/);
  });

  it("drafts what the person asked for before drafting: their words, tone, length, topic and language", async () => {
    const token = await signedIn();
    const draft = async (input: object) =>
      (await h.workflow("tessaline-reply-draft", call({ mode: "reply", sender: "Tom Fischer <tom@northwind.example>", ...input }), token)).json.data.draft;
    const question = { subject: "Quick question", body: "Hi, can you send me the latest version of the slides?", draft: "" };
    const zhQuestion = { subject: "测试报告", body: "测试报告什么时候能发给我？", draft: "" };
    const cases = [
      { what: "their words, in English", input: { ...question, instruction: "tell him I will send them on Friday" }, draft: "Hello,\n\nI will send them on Friday.\n\nBest regards" },
      { what: "their words, in Chinese, for an English mail", input: { ...question, instruction: "告诉他周五前发过去" }, draft: "你好，\n\n周五前发过去。\n\n祝好" },
      { what: "plain words without a verb of telling", input: { ...zhQuestion, instruction: "下周一给你" }, draft: "你好，\n\n下周一给你。\n\n祝好" },
      { what: "a polite tone", input: { ...question, instruction: "polite" }, draft: /^Dear Tom Fischer,\n\nThank you very much for your mail\. About your question.*\n\nKind regards$/s },
      { what: "a polite tone and the pricing only", input: { ...zhQuestion, instruction: "语气客气、只回报价问题" }, draft: "您好，\n\n感谢您的来信。关于报价，我们整理好后尽快发给你。\n\n此致\n敬礼" },
      { what: "shorter, of their own text", input: { ...question, draft: "Hello,\n\nSure. I will send them tonight.\n\nBest regards", instruction: "shorter" }, draft: "Sure.\n\nThanks" },
      { what: "in English, of a Chinese draft", input: { ...zhQuestion, draft: "你好，\n\n关于你的问题，我整理一下。\n\n祝好", instruction: "改成英文" }, draft: /^Hello,\n\nAbout your question: .*\n\nBest regards$/s },
      { what: "the composer's own chip, in Chinese, of an English draft", input: { ...question, draft: "Hello,\n\nSure.\n\nBest regards", instruction: "Translate to Chinese" }, draft: /^你好，\n\n关于你的问题.*\n\n祝好$/s },
      { what: "the composer's own chip, more formal", input: { ...zhQuestion, draft: "你好，\n\n明天给你。\n\n祝好", instruction: "写得更正式" }, draft: "您好，\n\n感谢您的来信。明天给你。\n\n此致\n敬礼" },
      { what: "more said, added to their own text once", input: { ...question, draft: "Hello,\n\nSure.\n\nBest regards", instruction: "say that the file is large" }, draft: "Hello,\n\nSure.\n\nThe file is large.\n\nBest regards" },
    ];
    for (const c of cases) {
      const got = await draft(c.input);
      if (typeof c.draft === "string") assert.equal(got, c.draft, c.what);
      else assert.match(got, c.draft, c.what);
    }
  });

  it("sums up an attachment's text and describes a picture by what its file tells", async () => {
    const token = await signedIn();
    const analysis = await h.workflow(
      "tessaline-attachment-analysis",
      call({ attachment: { filename: "march.pdf", extracted_text: "Invoice 12\nTotal 40 EUR" }, email: { subject: "x" } }),
      token,
    );
    assert.match(analysis.json.data.summary, /^Local stand-in, rule-based \(no AI model\): Invoice 12 Total 40 EUR$/);
    assert.deepEqual(analysis.json.data.labels, ["账单"]);
    assert.equal(analysis.json.data.risk_level, "low");
    // A 3×2 PNG: the header's size, the file's bytes and the name's words; the content is not read.
    const png = Buffer.alloc(33);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(png);
    png.writeUInt32BE(3, 16);
    png.writeUInt32BE(2, 20);
    const picture = (attachment: object) =>
      h.workflow("tessaline-attachment-vision", call({ attachment }), token).then((a) => a.json.data.text as string);
    const en = await picture({ filename: "receipt_march-2026.png", content_type: "image/png", content_base64: png.toString("base64") });
    assert.equal(en, "Described by the local stand-in's rules (the picture's content was not looked at): A PNG picture, 3×2 pixels, 33 bytes; the file name says: receipt march.");
    const gif = Buffer.from("GIF89a\x05\x00\x04\x00", "latin1");
    assert.match(await picture({ filename: "发票 照片.gif", content_type: "image/gif", content_base64: gif.toString("base64") }), /^本地替身按规则描述.*一张 GIF 图片，5×4 像素，10 字节；文件名里的字：发票 照片。$/);
    assert.match(await picture({ filename: "x.webp", content_type: "image/webp", content_base64: "AAAA" }), /A WEBP picture, 3 bytes; the file name says: x\.$/);
  });

  it("drafts a scene from the prompt and the sample subjects, marked as its own", async () => {
    const token = await signedIn();
    const draft = async (prompt: string, subjects: string[] = []) =>
      (await h.workflow("tessaline-custom-scene-draft", call({ prompt, subjects, bodies: subjects.map(() => "b") }), token)).json.data;
    const cases = [
      { prompt: "Flight changes from the airline", icon: "Plane", name: "Flight changes from", en: true },
      { prompt: "Monthly bill from the utility company", icon: "ReceiptText", name: "Monthly bill from", en: true },
      { prompt: "物业费账单", icon: "ReceiptText", name: "物业费账单", en: false },
      { prompt: "出差行程单", icon: "Plane", name: "出差行程单", en: false },
      { prompt: "Team newsletters", icon: "Tags", name: "Team newsletters", en: true },
    ];
    for (const c of cases) {
      const answer = await draft(c.prompt);
      assert.equal(answer.icon, c.icon, c.prompt);
      assert.equal(answer.name, c.name, c.prompt);
      assert.equal(answer.description, c.prompt + (c.en ? " (drafted by the local stand-in's rules)" : "（本地替身按规则起草）"));
      assert.equal(answer.titleTemplate, "{name} {subject}");
      assert.deepEqual(answer.matterKey, ["subject"]);
    }
    const same = await draft("Invoices", ["Invoice 12 from ACME", "ACME invoice 13", "Hello"]);
    assert.deepEqual(same.keywords, ["invoice", "acme"]);
    assert.deepEqual(same, await draft("Invoices", ["Invoice 12 from ACME", "ACME invoice 13", "Hello"]));
    // A long prompt keeps its mark inside the 200 characters a description may have.
    const long = await draft("x".repeat(200));
    assert.equal([...long.description].length, 200);
    assert.ok(long.description.endsWith("(drafted by the local stand-in's rules)"));
  });

  it("writes a scene prompt from the label and its mail, in the request's language", async () => {
    const token = await signedIn();
    const prompt = async (input: object) =>
      (await h.workflow("tessaline-custom-scene-prompt", call(input), token)).json.data.prompt as string;
    const emails = [{ subject: "ACME order 12 shipped" }, { subject: "ACME order 13 shipped" }, { subject: "Hello" }];
    const label = { name: "Orders", description: "Shop orders", examples: "" };
    assert.equal(
      await prompt({ label, requirement: "the order number", currentPrompt: "", lang: "en", emails }),
      'Mail of the label "Orders" (Shop orders), stressing the order number, often saying acme, order, shipped (written by the local stand-in\'s rules)',
    );
    assert.equal(
      await prompt({ label: { name: "订单" }, requirement: "", currentPrompt: "", lang: "zh", emails: [] }),
      "识别「订单」类邮件（本地替身按规则写的提示词）",
    );
    const long = await prompt({ label: { name: "x".repeat(40), description: "y".repeat(60) }, requirement: "z".repeat(200), lang: "zh", emails });
    assert.ok([...long].length <= 200 && long.endsWith("（本地替身按规则写的提示词）"));
  });

  it("follows the team guidance's first example line that fits the mail", async () => {
    const token = await signedIn();
    const guidance = (lines: string[]) =>
      ["【参考资料·开始】", "业务背景：外贸", "过去判错的例子（同类邮件请参照）：", ...lines, "【参考资料·结束】"].join("\n");
    const judged = async (subject: string, body: string, guidanceText: string) =>
      (
        await h.workflow(
          "tessaline-email-screening",
          call({ email: { subject, body_text: body, sender_address: "a@newsletter.example" }, guidanceText }),
          token,
        )
      ).json.data;

    const domainLine = "1. 发件域 newsletter.example：要不要处理应为 fyi（仅知会）；重要性应为 low（低）";
    const followed = await judged("Could you confirm?", "Could you confirm the order?", guidance([domainLine]));
    assert.equal(followed.action_type, "fyi");
    assert.equal(followed.importance, "low");
    assert.equal(followed.reason, "Local stand-in, rule-based: following team guidance item 1");
    assert.equal(followed.work, undefined);

    // A bill from that domain becomes a mail to know of, without a work.
    const bill = await judged("Invoice 42 due", "Please pay the invoice by Friday.", guidance([domainLine]));
    assert.equal(bill.action_type, "fyi");
    assert.equal(bill.work, undefined);

    const chinese = await judged("请问价格", "请问价格是多少？", guidance([domainLine]));
    assert.equal(chinese.reason, "本地替身按规则判断：按团队 AI 指导第 1 条");

    // A line whose subject the mail lacks is passed over; the next one decides.
    const lines = [
      "1. 发件域 newsletter.example，主题像“周报”：要不要处理应为 noise（无需处理）；说明：要不要处理应为 fyi",
      "2. 任意发件域：重要性应为 urgent（紧急）",
    ];
    const second = await judged("Could you confirm?", "Could you confirm the order?", guidance(lines));
    assert.equal(second.action_type, "reply_required");
    assert.equal(second.importance, "urgent");
    assert.match(second.reason, /item 2$/);
    const weekly = await judged("本周周报", "内容见附件", guidance(lines));
    assert.equal(weekly.action_type, "noise");
    assert.match(weekly.reason, /第 1 条$/);

    // A mail the guidance says needs a reply becomes a work, though its words ask nothing.
    const raised = await judged("Team offsite agenda", "09:00 Welcome, 10:00 Roadmap", guidance(["1. 发件域 newsletter.example，主题像“offsite”：要不要处理应为 reply_required（需回信）"]));
    assert.equal(raised.action_type, "reply_required");
    assert.deepEqual(raised.work, { title: "Reply: Team offsite agenda", nextStep: "Reply as the team guidance says", dueDate: null });

    // A line with only a note, as the team feedback chat confirms one, is read for its words.
    const notes = [
      { note: "这类邮件不用回复（这封其实不用回复）", action: "fyi", importance: "medium" },
      { note: "Mail like this needs no reply (This one needs no reply)", action: "fyi", importance: "medium" },
      { note: "这类邮件需要回复", action: "reply_required", importance: "high" },
      { note: "Mail like this is not important", action: "reply_required", importance: "low" },
      { note: "这类邮件很紧急", action: "reply_required", importance: "urgent" },
      { note: "谢谢", action: "reply_required", importance: "high" },
    ];
    for (const row of notes) {
      const read = await judged("Could you confirm?", "Could you confirm the order?", guidance([`1. 发件域 newsletter.example，主题像“confirm”：说明：${row.note}`]));
      assert.equal(read.action_type, row.action, row.note);
      assert.equal(read.importance, row.importance, row.note);
    }

    // Without example lines the rules' own judgement stands.
    const plain = await judged("Could you confirm?", "Could you confirm the order?", "业务背景：外贸");
    assert.equal(plain.action_type, "reply_required");
    assert.equal(plain.importance, "high");
    assert.match(plain.reason, /asks you something/);
  });

  it("suggests a workflow from the focus label and the listed members, turn by turn", async () => {
    const token = await signedIn();
    const opening = { role: "user", content: "请根据这个分类的邮件情况，建议一条邮件工作流。" };
    const members = [
      { id: "p-bo", name: "Bohai", handled_count: 5, assigned_count: 2 },
      { id: "p-cy", name: "Cyra", handled_count: 1, assigned_count: 0 },
    ];
    const ask = async (said: string[], draft: object | null = null, language = "zh") =>
      (
        await h.workflow(
          "tessaline-mail-workflow-suggest",
          call({
            language,
            focus_label: { key: "bill", name: "账单" },
            stats: { days: 30, total: 12, reply_required: 2, action_required: 1, noise: 9 },
            members,
            current_draft: draft,
            messages: [opening, ...said.flatMap((content) => [{ role: "assistant", content: "?" }, { role: "user", content }])],
          }),
          token,
        )
      ).json.data;
    const first = await ask([]);
    assert.equal(first.ready, true);
    assert.deepEqual(
      { ...first.suggestion, reason: undefined, assignee_reason: undefined },
      { name: "账单", label_keys: ["bill"], assignee_profile_id: "p-bo", notify_via: "auto", position: "last", reason: undefined, assignee_reason: undefined },
    );
    assert.match(first.reply, /12.*5.*2.*本地替身/);
    assert.match(first.suggestion.assignee_reason, /Bohai.*5.*2.*本地替身/);
    // What the page's estimate counts (mails needing a reply or an action) is what the reason says.
    assert.match(first.suggestion.reason, /有 12 封邮件，其中 3 封需要回复或处理/);
    assert.equal(first.replies.length, 2);
    const rows = [
      { what: "another member by name", said: ["交给 cyra 吧"], draft: first.suggestion, assignee: "p-cy", position: "last" },
      { what: "first place", said: ["放到最前"], draft: first.suggestion, assignee: "p-bo", position: "first" },
      { what: "before, in English", said: ["Cyra, before the others"], draft: first.suggestion, assignee: "p-cy", position: "first" },
      { what: "the draft's member stays", said: ["好的"], draft: { ...first.suggestion, assignee_profile_id: "p-cy" }, assignee: "p-cy", position: "last" },
    ];
    for (const row of rows) {
      const data = await ask(row.said, row.draft);
      assert.equal(data.suggestion.assignee_profile_id, row.assignee, row.what);
      assert.equal(data.suggestion.position, row.position, row.what);
    }
    assert.match((await ask([], null, "en")).reply, /Bohai.*Local stand-in/);
  });

  it("answers the empty result while the setting is off", async () => {
    const token = await signedIn(false);
    for (const name of ["tessaline-email-screening", "tessaline-reply-draft", "tessaline-attachment-analysis", "tessaline-custom-scene-draft", "tessaline-custom-scene-prompt"]) {
      const answer = await h.workflow(name, call({ email: { subject: "Invoice" } }), token);
      assert.deepEqual(answer.json, { success: true, data: {} }, name);
    }
  });

  it("switches an app on for every organization", async () => {
    const token = await signedIn();
    const ask = async () =>
      (await h.table("POST", "rpc/organization_app_enabled", { token, body: { p_organization_id: ORG, p_app_id: "smart-inbox" } })).json;
    assert.equal(await ask(), false);
    await h.control("PATCH", "settings", { appsOnEverywhere: ["smart-inbox"] });
    assert.equal(await ask(), true);
    const shell = await h.workflow("desktop-shell", {}, token);
    assert.deepEqual(shell.json.data.enabledAppIds, ["smart-inbox"]);
    // Switched off on the apps page, it is off for screening and the shell too.
    await h.control("POST", "seed", { rows: { organization_app_purchases: [{ organization_id: ORG, app_id: "smart-inbox", enabled: false }] } });
    assert.equal(await ask(), false);
    assert.deepEqual((await h.workflow("desktop-shell", {}, token)).json.data.enabledAppIds, []);
  });
});
