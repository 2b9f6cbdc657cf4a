import assert from "node:assert/strict";
import { describe, it } from "node:test";
import { useStandin } from "./helpers.js";

const ORG = "00000000-0000-4000-8000-0000000000d1";
const TEAM = "00000000-0000-4000-8000-0000000000d2";
const MAIL = "00000000-0000-4000-8000-0000000000d3";

const CATALOGUE = [
  { key: "bills", name: "账单", description: "账单与发票", examples: "", enabled: true, parentKey: null },
  { key: "travel", name: "出行", description: "机票与酒店", examples: "机票\n酒店预订", enabled: true, parentKey: null },
  { key: "club", name: "Garden club", description: "", examples: "", enabled: true, parentKey: null },
  { key: "old", name: "Old", description: "", examples: "", enabled: false, parentKey: null },
];

describe("the local gateway's label, ORL and extraction answers", () => {
  const h = useStandin();

  async function signedIn(ruleBasedAi = true): Promise<string> {
    await h.control("POST", "seed", {
      settings: { ruleBasedAi },
      rows: { teams: [{ id: TEAM, organization_id: ORG, name: "Ann", team_type: "personal" }] },
    });
    return h.signedIn("ann@example.test", "p-ann", [[ORG, TEAM, "team_admin"]]);
  }

  async function ask(token: string, name: string, input: object) {
    const answer = await h.workflow(
      name,
      { request_id: "r-1", tenant_id: ORG, team_id: TEAM, mode: "preview", resource: { type: "team", id: TEAM }, input } as never,
      token,
    );
    assert.equal(answer.status, 200, name);
    assert.equal(answer.json.success, true, name);
    return answer.json.data;
  }

  it("classifies and relabels by the category, the label names and their examples", async () => {
    const token = await signedIn();
    const cases = [
      { what: "a bill", subject: "12月电费账单", body: "本月应缴 120 元", keys: ["bills"] },
      { what: "an example line", subject: "您的机票已出票", body: "祝旅途愉快", keys: ["travel"] },
      { what: "a label's name, case folded", subject: "News from the GARDEN CLUB", body: "Tulips.", keys: ["club"] },
      { what: "nothing fits", subject: "Hello", body: "Just saying hi.", keys: [] },
      { what: "a disabled label is never given", subject: "Old photos", body: "From the old days.", keys: [] },
    ];
    for (const c of cases) {
      const classified = await ask(token, "tessaline-label-classify", { subject: c.subject, body: c.body, labels: CATALOGUE });
      assert.deepEqual(classified.labels.map((l: { key: string }) => l.key), c.keys, c.what);
      for (const l of classified.labels) assert.match(l.reason, /本地替身|stand-in/, c.what);
      assert.match(classified.note, /本地替身|stand-in/, c.what);
    }
    const relabelled = await ask(token, "tessaline-label-relabel", {
      labels: CATALOGUE,
      emails: cases.map((c, i) => ({ id: `m${i}`, subject: c.subject, body_preview: c.body })),
    });
    assert.deepEqual(
      relabelled.results,
      cases.map((c, i) => ({ n: i + 1, labels: c.keys })),
    );
  });

  it("relabels by the descriptions it is given, a replaced one included", async () => {
    const token = await signedIn();
    const emails = [
      { id: "m1", subject: "Garden tulips for sale", body_preview: "Spring bulbs" },
      { id: "m2", subject: "酒店预订确认", body_preview: "入住两晚" },
    ];
    const relabel = async (labels: object[]) => (await ask(token, "tessaline-label-relabel", { labels, emails })).results;
    const plain = [{ key: "flowers", name: "Flowers", description: "Roses only", examples: "", enabled: true }];
    assert.deepEqual(await relabel(plain), [{ n: 1, labels: [] }, { n: 2, labels: [] }]);
    const replaced = [
      { key: "flowers", name: "Flowers", description: "Tulips and other bulbs", examples: "", enabled: true },
      { key: "stays", name: "Stays", description: "酒店与民宿", examples: "", enabled: true },
    ];
    assert.deepEqual(await relabel(replaced), [{ n: 1, labels: ["flowers"] }, { n: 2, labels: ["stays"] }]);
  });

  it("suggests a catalogue from the sample mails and the user's requirements", async () => {
    const token = await signedIn();
    const mail = (subject: string, sender: string, body = "") => ({ id: subject, subject, sender_address: sender, body_preview: body });
    const data = await ask(token, "tessaline-label-suggestion", {
      language: "zh",
      requirements: "把「客户」单独分出来",
      sample_emails: [
        mail("Invoice INV-1", "billing@host.example"),
        mail("三月电费账单", "service@power.example.cn"),
        mail("Weekly news", "news@brew.example", "Unsubscribe here"),
        mail("Planning notes", "tom@northwind.example"),
        mail("Q4 numbers", "ines@northwind.example"),
        mail("Photos", "maya@friends.example"),
      ],
    });
    const byName = Object.fromEntries(data.groups.map((g: { name: string }) => [g.name, g]));
    assert.deepEqual(Object.keys(byName).sort(), ["Northwind 来信", "客户", "订阅", "账单", "通知"].sort());
    assert.equal(byName["账单"].count, 2);
    assert.deepEqual(byName["账单"].examples, ["Invoice INV-1", "三月电费账单"]);
    assert.equal(byName["Northwind 来信"].count, 2);
    assert.equal(byName["通知"].count, 1);
    assert.equal(byName["客户"].recommended, true);
    for (const g of data.groups) {
      assert.match(g.note, /本地替身/);
      assert.deepEqual(g.children, []);
    }
    const english = await ask(token, "tessaline-label-suggestion", { language: "en", sample_emails: [mail("Invoice", "a@b.example")] });
    assert.equal(english.groups[0].name, "Bills");
    assert.match(english.groups[0].note, /stand-in/);
  });

  it("reads the adjustment chat's last message as a merge, a rename or a new label", async () => {
    const token = await signedIn();
    const turn = async (content: string, language = "zh", draft: object = {}) =>
      ask(token, "tessaline-label-catalog-adjust", {
        contract_version: 3,
        language,
        labels: CATALOGUE,
        sample_emails: [],
        messages: [{ role: "assistant", content: "?" }, { role: "user", content }],
        draft,
      });
    const cases = [
      { said: "把出行合并到账单", op: { type: "merge", sourceKey: "travel", targetKey: "bills" } },
      { said: "把出行改名为「旅行」", op: { type: "update", key: "travel", name: "旅行" } },
      { said: "rename Garden club to Plants", op: { type: "update", key: "club", name: "Plants" } },
      { said: "新增一个「客户」分类", op: { type: "create", name: "客户", tempId: "new_1" } },
      { said: "add Receipts", op: { type: "create", name: "Receipts" } },
    ];
    for (const c of cases) {
      const data = await turn(c.said);
      assert.equal(data.ready, true, c.said);
      assert.equal(data.operations.length, 1, c.said);
      for (const [k, v] of Object.entries(c.op)) assert.equal(data.operations[0][k], v, `${c.said}: ${k}`);
      assert.match(data.reply, /本地替身|stand-in/, c.said);
    }
    const unclear = await turn("随便整理一下");
    assert.equal(unclear.ready, false);
    assert.deepEqual(unclear.operations, []);
    assert.equal(unclear.replies.length, 2);
    const confirmed = await turn("确认", "zh", { operations: [{ type: "merge", sourceKey: "travel", targetKey: "bills" }] });
    assert.equal(confirmed.ready, true);
    assert.deepEqual(confirmed.operations, [{ type: "merge", sourceKey: "travel", targetKey: "bills" }]);
  });

  it("rewrites the focus label's rule from the user's words and the evidence", async () => {
    const token = await signedIn();
    const data = await ask(token, "tessaline-label-rule-optimize", {
      language: "zh",
      labels: CATALOGUE,
      focus_label_key: "travel",
      messages: [{ role: "user", content: "火车票也算" }],
      evidence: [
        { effect: "include", instruction: "高铁订单也放这里", email: { subject: "您的高铁订单" } },
        { effect: "include", instruction: "", email: { subject: "您的高铁订单" } },
      ],
      current_draft: null,
    });
    assert.equal(data.ready, true);
    assert.equal(data.structure_issue, false);
    assert.equal(data.suggestion.label_key, "travel");
    assert.equal(data.suggestion.description, "机票与酒店；火车票也算；高铁订单也放这里");
    assert.deepEqual(data.suggestion.examples, ["您的高铁订单"]);
    assert.match(data.reply, /本地替身/);
    const unknown = await ask(token, "tessaline-label-rule-optimize", { labels: CATALOGUE, focus_label_key: "old", messages: [] });
    assert.equal(unknown.ready, false);
  });

  it("classifies for ORL by the mail team's enabled labels", async () => {
    const token = await signedIn();
    await h.control("POST", "rows/email_labels", CATALOGUE.map(({ parentKey: _p, ...l }) => ({ ...l, organization_id: ORG, team_id: TEAM })));
    await h.control("POST", "rows/email_messages", [{ id: MAIL, organization_id: ORG, team_id: TEAM, subject: "机票" }]);
    const classify = async (subject: string) =>
      (await h.workflow("desktop-orl-classify", { request_id: `desktop:${MAIL}:0123456789abcdef`, email: { subject, body: "" }, instructions: "" }, token)).json;
    assert.deepEqual(await classify("您的机票行程"), { success: true, data: { classification: { key: "travel", probability: 0.9 } } });
    assert.deepEqual(await classify("Hello"), { success: true, data: { classification: null } });
  });

  it("reads bills, trips and a user scene's fields from the mail's text", async () => {
    const token = await signedIn();
    const email = (subject: string, body: string) => ({ id: MAIL, subject, body_text: body, received_at: "2026-12-19T08:00:00Z" });
    const bills = [
      {
        what: "a Chinese card statement",
        subject: "招商银行信用卡电子账单（2026年12月）",
        body: "尊敬的客户：您尾号 8841 的信用卡 2026年12月账单已出。本期应还金额：¥3,245.60，最低还款额：¥324.56，到期还款日：2027年1月8日。",
        want: { mailType: "statement", last4: "8841", period: "2026-12", amountDue: [{ amount: 3245.6, currency: "CNY" }], minimumDue: [{ amount: 324.56, currency: "CNY" }], dueDate: "2027-01-08", paidOn: null },
      },
      {
        what: "an English statement",
        subject: "Your December statement",
        body: "Card ending in 1234. New balance: $812.40. Minimum payment due: $25.00. Payment due date: January 15, 2027.",
        want: { mailType: "statement", last4: "1234", amountDue: [{ amount: 812.4, currency: "USD" }], minimumDue: [{ amount: 25, currency: "USD" }], dueDate: "2027-01-15" },
      },
      { what: "a paid notice", subject: "还款成功通知", body: "您尾号 8841 的信用卡已还款 ¥3,245.60，还款日期 2026-12-18。", want: { mailType: "paid", last4: "8841", paidOn: "2026-12-18" } },
      { what: "no bill at all", subject: "Hello", body: "Nothing to pay.", want: { mailType: "other", last4: null, amountDue: null, dueDate: null } },
    ];
    for (const c of bills) {
      const data = await ask(token, "tessaline-bill-extraction", { email: email(c.subject, c.body), attachments: [], bank: { id: "cmb", name: "招行" } });
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(data[k], v, `${c.what}: ${k}`);
    }
    const trips = [
      {
        what: "a Chinese itinerary",
        subject: "行程确认：CA1831 北京—上海 2027年1月12日",
        body: "您的机票已出票。航班 CA1831，2027年1月12日 08:30 起飞，10:45 到达。座位 32A，订座记录 KX7P2M。",
        want: { mailType: "itinerary", flightNumber: "CA1831", date: "2027-01-12", origin: "北京", destination: "上海", departureTime: "08:30", arrivalTime: "10:45", seat: "32A", pnr: "KX7P2M" },
      },
      {
        what: "an English schedule change",
        subject: "Schedule change for MU 5101",
        body: "Your flight MU5101 from Shanghai to Beijing on 2027-02-03 now departs at 9:05 and arrives at 11:20. Gate: B12. Booking reference: QW3ERT.",
        want: { mailType: "change", flightNumber: "MU5101", date: "2027-02-03", origin: "Shanghai", destination: "Beijing", departureTime: "09:05", arrivalTime: "11:20", gate: "B12", pnr: "QW3ERT" },
      },
    ];
    for (const c of trips) {
      const data = await ask(token, "tessaline-trip-extraction", { email: email(c.subject, c.body), attachments: [], carrier: { id: "ca", name: "国航", kind: "airline" } });
      for (const [k, v] of Object.entries(c.want)) assert.deepEqual(data[k], v, `${c.what}: ${k}`);
    }
    const custom = await ask(token, "tessaline-custom-extraction", {
      email: email("Parcel 88231 is on its way", "Tracking number: 88231\nDelivery date: 2026-12-22\nFee: ¥12.50"),
      fields: [
        { name: "tracking", type: "text", hint: "Tracking number" },
        { name: "arrives", type: "date", hint: "Delivery date" },
        { name: "fee", type: "money", hint: "Fee" },
        { name: "pieces", type: "number", hint: "" },
      ],
      purpose: "parcels",
    });
    assert.deepEqual(custom.fields, {
      tracking: "88231",
      arrives: "2026-12-22",
      fee: [{ amount: 12.5, currency: "CNY" }],
      pieces: 88231,
    });
  });

  it("drafts the fields a scene's words ask for and fills them from a matching mail", async () => {
    const token = await signedIn();
    const cases = [
      { prompt: "物业发来的停水通知，记下停水的日期和时间", names: ["date", "time"], labels: ["日期", "时间"], due: "date" },
      { prompt: "Keep the amount and the due date of each bill", names: ["amount", "dueDate"], labels: ["Amount", "Due date"], due: "dueDate" },
      { prompt: "活动通知：记下截止日期、地点和人数", names: ["dueDate", "place", "count"], labels: ["截止日期", "地点", "数量"], due: "dueDate" },
      { prompt: "Shipping notices with their tracking number", names: ["reference"], labels: ["Reference"], due: null },
      { prompt: "Team newsletters", names: [], labels: [], due: null },
    ];
    for (const c of cases) {
      const draft = await ask(token, "tessaline-custom-scene-draft", { prompt: c.prompt, subjects: [], bodies: [] });
      const asked = (draft.fields as { name: string; label: string }[]).slice(2);
      assert.deepEqual(asked.map((f) => f.name), c.names, c.prompt);
      assert.deepEqual(asked.map((f) => f.label), c.labels, c.prompt);
      assert.deepEqual(draft.highlight, c.names.length > 0 ? c.names : ["subject"], c.prompt);
      assert.equal(draft.dueDateField, c.due, c.prompt);
    }

    const water = await ask(token, "tessaline-custom-scene-draft", { prompt: cases[0]!.prompt, subjects: ["小区停水通知"], bodies: [] });
    const read = async (subject: string, body: string, receivedAt: string) =>
      (await ask(token, "tessaline-custom-extraction", {
        email: { id: MAIL, subject, body_text: body, received_at: receivedAt },
        fields: water.fields,
        purpose: "water",
      })).fields;
    // Thursday the 17th: "this Saturday" is the 19th.
    const notice = await read("小区停水通知", "各位业主：\n\n因管道维修，本周六上午八点至十二点停水，请提前储水。", "2026-12-17T09:00:00Z");
    assert.equal(notice.date, "2026-12-19");
    assert.equal(notice.time, "08:00–12:00");
    const rows = [
      { body: "下周一下午两点半停水。", at: "2026-12-17T09:00:00Z", date: "2026-12-21", time: "14:30" },
      { body: "12月24日 9:00-17:00 停水。", at: "2026-12-17T09:00:00Z", date: "2026-12-24", time: "09:00–17:00" },
      { body: "明天晚上8点停水。", at: "2026-12-31T09:00:00Z", date: "2027-01-01", time: "20:00" },
      { body: "Water is off on Dec 30, 2026 from 10 am to 2 pm.", at: "2026-12-17T09:00:00Z", date: "2026-12-30", time: "10:00–14:00" },
      { body: "近期将停水，时间另行通知。", at: "2026-12-17T09:00:00Z", date: null, time: null },
    ];
    for (const row of rows) {
      const got = await read("停水通知", row.body, row.at);
      assert.equal(got.date, row.date, row.body);
      assert.equal(got.time, row.time, row.body);
    }
    const event = await ask(token, "tessaline-custom-extraction", {
      email: { id: MAIL, subject: "年会通知", body_text: "地点：滨江会议中心三楼。报名人数 40 人，订单号 AB-20931。", received_at: "2026-12-17T09:00:00Z" },
      fields: [
        { name: "place", type: "text", hint: "在哪里，地点或地址" },
        { name: "reference", type: "text", hint: "编号或单号" },
      ],
    });
    assert.deepEqual(event.fields, { place: "滨江会议中心三楼", reference: "AB-20931" });
  });

  it("answers the empty result while the setting is off", async () => {
    const token = await signedIn(false);
    const names = [
      "tessaline-label-suggestion",
      "tessaline-label-classify",
      "tessaline-label-relabel",
      "tessaline-label-catalog-adjust",
      "tessaline-label-rule-optimize",
      "tessaline-bill-extraction",
      "tessaline-trip-extraction",
      "tessaline-custom-extraction",
    ];
    for (const name of names) assert.deepEqual(await ask(token, name, { email: { subject: "Invoice" } }), {}, name);
    const orl = await h.workflow("desktop-orl-classify", { request_id: `desktop:${MAIL}:0123456789abcdef`, email: { subject: "x" } }, token);
    assert.equal(orl.status, 503);
  });
});
