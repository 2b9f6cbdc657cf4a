// Users' own scenes in the engine: reading and repairing stored definitions, the compiled scene's
// texts, the choice among matching scenes, loading from the gateway stand-in, the three exports
// the back end calls, and claims of user-scene mail end to end.
import { describe, expect, it } from "vitest";
import { loadKit, ORG, PROFILE, TEAM, useStandin } from "./harness";
import { M, SCREENED, type Row, fixtureMail, mail, personalSpace, plain, scriptExtractions, uuid, work } from "./claims-fixture";
import {
  applyTemplate,
  checkUserSceneDefinition,
  compileCustomScene,
  fieldText,
  normalizeCustomExtraction,
  parseUserSceneId,
  pickCustomScene,
  presentUserScene,
  repairDefinition,
  userSceneReminderText,
  userSceneSummary,
  validateUserSceneDefinition,
} from "../src/lib/user-scenes";

const world = useStandin();
const OTHER_ORG = "00000000-0000-4000-8000-0000000000a9";
const S = (n: number) => uuid("6", n);
const V = (n: number) => uuid("7", n);
const app = (n: number) => `us:${S(n)}`;

// A small valid definition: invoices from acme.test, due on a date, keyed by the number.
const definition = (more: Row = {}): Row => ({
  domains: ["acme.test"],
  keywords: ["发票"],
  fields: [
    { name: "number", type: "text", hint: "发票号" },
    { name: "amount", type: "money", hint: "金额", label: "金额" },
    { name: "due", type: "date", hint: "付款日", label: "付款日" },
    { name: "state", type: "text", hint: "状态" },
  ],
  matterKey: ["number"],
  titleTemplate: "{name} {number} {due}",
  nextStepTemplate: "付 {amount}",
  dueDateField: "due",
  doneLabel: "已付",
  suggestClose: { field: "state", equals: "已付款" },
  highlight: [],
  reminders: { daysBefore: [2, 0], textTemplate: "{name} {number} 要付 {amount}" },
  ...more,
});
const fine = (raw: unknown) => {
  const check = checkUserSceneDefinition(raw);
  if (!check.ok) throw new Error(check.reason);
  return check.definition;
};

describe("reading a stored definition", () => {
  it.each([
    ["a public mailbox domain", { domains: ["acme.test", "mail@GMAIL.com"] }],
    ["a sub-domain of a public mailbox", { domains: ["eu.outlook.com"] }],
    ["a due field of type text", { dueDateField: "number" }],
    ["a due field that is no field", { dueDateField: "paid" }],
    ["a title placeholder that is no field", { titleTemplate: "{name} {customer}" }],
    ["a reminder with a currency sign", { reminders: { daysBefore: [1], textTemplate: "要付 ¥300" } }],
    ["a reminder with two decimals", { reminders: { daysBefore: [1], textTemplate: "要付 300.00" } }],
    ["a reminder without days", { reminders: { daysBefore: [40, "x"], textTemplate: "{name}" } }],
    ["no field", { fields: [] }],
    ["a repeated field name", { fields: [{ name: "a", type: "text", hint: "x" }, { name: "a", type: "text", hint: "y" }] }],
    ["no matter key among the fields", { matterKey: ["nope"] }],
    ["a close suggestion on no field", { suggestClose: { field: "nope", equals: "x" } }],
  ])("%s makes the whole definition fall back", (_name, change) => {
    expect(checkUserSceneDefinition(definition(change)).ok).toBe(false);
    expect(validateUserSceneDefinition(definition(change))).toEqual(repairDefinition());
  });

  it.each([null, "{}", [definition()], 7])("a definition that is no object falls back: %j", (raw) => {
    expect(validateUserSceneDefinition(raw)).toEqual(repairDefinition());
  });

  it("takes domains out of addresses and drops what is no domain", () => {
    const read = fine(definition({ domains: ["Billing@Acme.Test", "10.0.0.1", "*.acme.test", "localhost", "sub.acme.test.", "acme.test", 5, "a/b.test"] }));
    expect(read.domains).toEqual(["acme.test", "sub.acme.test"]);
  });

  it("cleans keywords, addresses, samples and senders", () => {
    const read = fine(
      definition({
        keywords: ["  月度   账单 ", "x", "月度 账单", "y".repeat(50), "😀".repeat(50)],
        senderAddresses: ["Acme <bills@acme.test>", "BILLS@acme.test", "bills@ACME.test", "me@qq.com", "nobody"],
        sampleEmailIds: [M(1), M(1), "not-a-uuid", M(2)],
        senders: [
          { address: "Acme <Bills@Acme.Test>", name: "  Acme   Billing " },
          { address: "bills@acme.test" },
          { address: "bills@acme.test", name: "acme billing" },
          { address: "bills@acme.test", name: "Other" },
          { address: "x@gmail.com", name: "X" },
        ],
      }),
    );
    // Characters as the back end counts them when it saves a definition: an emoji is one.
    expect(read.keywords).toEqual(["月度 账单", "y".repeat(40), "😀".repeat(40)]);
    expect(read.senderAddresses).toEqual(["Acme <bills@acme.test>", "BILLS@acme.test"]);
    expect(read.sampleEmailIds).toEqual([M(1), M(2)]);
    expect(read.senders).toEqual([
      { address: "bills@acme.test", name: "Acme Billing" },
      { address: "bills@acme.test", name: "Other" },
    ]);
  });

  it("accepts a reminder that names a money field by its placeholder", () => {
    expect(fine(definition()).reminders).toEqual({ daysBefore: [2, 0], textTemplate: "{name} {number} 要付 {amount}" });
    expect(fine(definition({ reminders: { daysBefore: ["3", 3, 1.5, 0], textTemplate: "{name}" } })).reminders?.daysBefore).toEqual([3, 0]);
  });

  it("keeps script, patterns and format strings in a definition as plain text", () => {
    const hostile = fine(
      definition({
        titleTemplate: "<script>alert(1)</script> {number} %s ${1+1} $& /(a+)+$/",
        nextStepTemplate: "{state}",
        fields: [
          { name: "number", type: "text", hint: "/(a+)+$/ %s <img onerror=x>" },
          { name: "state", type: "text", hint: "状态" },
        ],
        dueDateField: null,
        suggestClose: { field: "state", equals: ".*" },
        reminders: { daysBefore: [1], textTemplate: "%d {number} \\1 %x" },
      }),
    );
    const scene = compileCustomScene(S(1), "恶意", "", "Tags", hostile, null).scene;
    const shown = scene.present({ number: "$' A1", state: "anything" }, "zh");
    expect(shown.title).toBe("<script>alert(1)</script> $' A1 %s ${1+1} $& /(a+)+$/");
    // The close value is compared as text, never as a pattern.
    expect(shown.suggestClose).toBeNull();
    expect(scene.present({ number: "1", state: ".*" }, "zh").suggestClose).toBe("可能已经办完");
    expect(scene.reminders?.text({ title: "T", fields: { number: "$&" } }, "zh")).toBe("%d $& \\1 %x");
    expect(parseUserSceneId(app(1))).toBe(S(1));
    expect(parseUserSceneId("us:not-a-uuid")).toBeNull();
  });
});

describe("the compiled scene", () => {
  const compiled = (more: Row = {}, enabledAt: string | null = null, n = 1) =>
    compileCustomScene(S(n), "发票", "  ", "Rocket", fine(definition(more)), enabledAt);
  const fields = { number: "INV-7", amount: [{ amount: 1234.5, currency: "CNY" }], due: "2030-06-10", state: "待付" };

  it("presents from its templates, a trailing due date cut off the title", () => {
    const entry = compiled();
    expect(entry.app).toMatchObject({ id: app(1), icon: "Tags", description: { zh: "发票" }, spaces: ["personal"], category: "life" });
    expect(entry.scene.present(fields, "zh")).toEqual({
      title: "发票 INV-7",
      nextStep: "付 ¥1,234.50",
      dueDate: "2030-06-10",
      suggestClose: null,
      doneLabel: "已付",
      facts: [
        { field: "number", label: "number", value: "INV-7" },
        { field: "amount", label: "金额", value: "¥1,234.50" },
        { field: "due", label: "付款日", value: "6月10日" },
        { field: "state", label: "state", value: "待付" },
      ],
    });
    const middle = compiled({ titleTemplate: "{due} {number}" }).scene.present(fields, "en");
    expect(middle.title).toBe("Jun 10 INV-7");
    expect(entry.scene.present({ ...fields, state: "已付款" }, "en").suggestClose).toBe("This may already be done");
  });

  it("keys the matter and highlights by its definition", () => {
    const entry = compiled();
    expect(entry.scene.matterKey({ number: "INV-7" })).toBe("INV-7");
    expect(entry.scene.matterKey({ number: null })).toBeNull();
    expect(entry.scene.highlight).toEqual(["number", "amount", "due"]);
    expect(compiled({ highlight: ["state", "state"] }).scene.highlight).toEqual(["state"]);
    expect(entry.scene.reminders?.daysBefore).toEqual([2, 0]);
    expect(compiled({ reminders: null }).scene.reminders).toBeUndefined();
    expect(entry.scene.extractFallback!({})).toEqual({
      disposition: "create",
      fields: { number: null, amount: null, due: null, state: null },
    });
  });

  const fieldsOf = fine(definition()).fields;
  it.each([
    ["top-level values", { number: " A1 ", amount: { amount: "1,200.5", currency: "人民币" }, due: "2030-06-10", state: "NULL" },
      { disposition: "create", fields: { number: "A1", amount: [{ amount: 1200.5, currency: "CNY" }], due: "2030-06-10", state: null } }],
    ["nested fields and an other mail", { mailType: "other", fields: { number: 5, amount: [{ amount: 1, currency: "usd" }, { amount: 2, currency: "USD" }, { amount: "x", currency: "EUR" }], due: "10/06/2030" } },
      { disposition: "ignore", fields: { number: null, amount: [{ amount: 1, currency: "USD" }], due: null, state: null } }],
    ["an attach answer", { disposition: "attach", amount: [{ amount: 3, currency: "€" }, { amount: 4 }] },
      { disposition: "attach", fields: { number: null, amount: [{ amount: 3, currency: "EUR" }], due: null, state: null } }],
    ["no object", "text", { disposition: "create", fields: { number: null, amount: null, due: null, state: null } }],
  ] as const)("reads the workflow's answer: %s", (_name, answer, want) => {
    expect(normalizeCustomExtraction(answer, fieldsOf)).toEqual(want);
  });

  it.each([
    [[{ amount: -12, currency: "USD" }, { amount: 3.456, currency: "eur" }], "-$12 + eur 3.46"],
    [[], null],
  ])("writes money %j as %s", (money, want) => {
    expect(fieldText(money, "money")).toBe(want);
  });

  it("writes the reminder sentence, or the fallback when nothing was filled", () => {
    const def = fine(definition());
    expect(userSceneReminderText(def, "发票", { title: "发票 INV-7", fields }, "zh")).toBe("发票 INV-7 要付 ¥1,234.50");
    expect(checkUserSceneDefinition(definition({ reminders: { daysBefore: [1], textTemplate: "{title}" } })).ok).toBe(false);
    const empty = fine(definition({ reminders: { daysBefore: [1], textTemplate: "要付 {amount}" } }));
    expect(userSceneReminderText(empty, "发票", { title: " ", fields: {} }, "zh")).toBe("发票 有 1 项要处理");
    expect(userSceneReminderText(empty, "发票", { title: "T", fields: {} }, "en")).toBe("T has 1 item to handle");
  });

  it.each([
    ["zh", [null, null, null], "待处理 3 项"],
    ["zh", ["2030-06-10", null, "2030-05-02"], "待处理 3 项，最近一笔 2030-05-02"],
    ["en", ["2030-06-10"], "1 open, next 2030-06-10"],
    ["en", [null, null], "2 open"],
    ["zh", [], null],
  ] as const)("summary %s %j", (lang, dates, want) => {
    expect(userSceneSummary(dates.map((dueDate) => ({ dueDate })), lang)).toBe(want);
  });

  it("never reads an answer's or a table's prototype", () => {
    const fields = fine(definition({ fields: [{ name: "constructor", type: "text", hint: "x" }, { name: "sum", type: "money", hint: "y" }], matterKey: ["constructor"], titleTemplate: "{constructor}", nextStepTemplate: "", dueDateField: null, suggestClose: null, reminders: null })).fields;
    expect(normalizeCustomExtraction({ sum: { amount: 1, currency: "constructor" } }, fields)).toEqual({
      disposition: "create",
      fields: { constructor: null, sum: null },
    });
    expect(applyTemplate("{toString}{constructor}", {})).toBe("");
  });

  it("fills templates by plain substitution", () => {
    expect(applyTemplate(" {a}  and {b} {missing} {a}", { a: "$1", b: null })).toBe("$1 and $1");
    expect(presentUserScene(fine(definition()), "n", {}, "zh").title).toBe("n");
  });
});

describe("choosing among matching scenes", () => {
  const header = { senderAddress: "Bills <Bills@eu.acme.test>", senderName: " Acme  Billing ", subject: "发票" };
  const mailHeader = { ...header, senderAddress: "bills@eu.acme.test" };
  const entry = (n: number, more: Row, enabledAt = "2026-01-01T00:00:00.000Z") =>
    compileCustomScene(S(n), `s${n}`, "", null, fine(definition(more)), enabledAt);
  it.each([
    ["the exact sender with the same name", [entry(1, {}), entry(2, { senders: [{ address: "bills@eu.acme.test", name: "acme billing" }] })], 2],
    ["a sender entry without a name over none", [entry(1, {}), entry(2, { senders: [{ address: "bills@eu.acme.test" }] })], 2],
    ["the more specific domain", [entry(1, { keywords: ["a1", "b2", "c3"] }), entry(2, { domains: ["eu.acme.test"] })], 2],
    ["more keywords", [entry(1, {}), entry(2, { keywords: ["a1", "b2"] })], 2],
    ["the earlier enable", [entry(1, {}, "2026-02-01T00:00:00.000Z"), entry(2, {}, "2026-01-01T00:00:00.000Z")], 2],
    ["the smaller app id at a tie", [entry(2, {}), entry(1, {})], 1],
    ["no scene of another domain", [entry(1, { domains: ["other.test"] })], null],
  ] as const)("%s", (_name, scenes, want) => {
    const picked = pickCustomScene(scenes, mailHeader);
    expect(picked === null ? null : picked.app.id).toBe(want === null ? null : app(want));
  });

  it("a repaired scene never takes a mail", () => {
    const repaired = compileCustomScene(S(1), "x", "", null, repairDefinition(), null);
    expect(pickCustomScene([repaired], mailHeader)).toBeNull();
  });
});

// ---- against the stand-in -----------------------------------------------------------------------

const teamSpace = (): Row => ({ id: TEAM, organization_id: ORG, name: "Team", space_kind: "team", team_type: "team", created_by: PROFILE });
const sceneRow = (n: number, more: Row = {}): Row => ({
  id: S(n),
  organization_id: ORG,
  team_id: null,
  created_by: PROFILE,
  name: `场景${n}`,
  description: "",
  icon: "Inbox",
  status: "active",
  prompt: "读发票",
  definition_json: definition(),
  public_version_id: null,
  ...more,
});
const orgEnable = (n: number, more: Row = {}): Row => ({
  organization_id: ORG,
  scene_id: S(n),
  enabled: true,
  enabled_at: `2026-01-0${n}T00:00:00.000Z`,
  version_id: null,
  ...more,
});
const teamEnable = (n: number, more: Row = {}): Row => ({ team_id: TEAM, scene_id: S(n), enabled: true, enabled_at: "2026-01-01T00:00:00.000Z", ...more });
const version = (n: number, scene: number, more: Row = {}): Row => ({
  id: V(n),
  scene_id: S(scene),
  version_no: n,
  name: `版本${n}`,
  description: "",
  icon: "Plane",
  definition_json: definition({ titleTemplate: "v{number}" }),
  ...more,
});

async function rows(table: string): Promise<Row[]> {
  return (await world.standin.control("GET", `rows/${table}`)) as Row[];
}

describe("loading a space's scenes", () => {
  it("compiles owned scenes from their rows and others from their pinned version", async () => {
    await world.standin.reset({
      teams: [personalSpace()],
      user_scenes: [
        sceneRow(1),
        sceneRow(2, { organization_id: OTHER_ORG, status: "public", public_version_id: V(2) }),
        sceneRow(3, { organization_id: OTHER_ORG, status: "public", public_version_id: null }),
        sceneRow(4, { organization_id: OTHER_ORG, status: "public" }),
        sceneRow(5, { definition_json: { domains: ["gmail.com"] } }),
      ],
      user_scene_versions: [version(1, 2), version(2, 2)],
      organization_user_scene_enables: [
        orgEnable(1),
        orgEnable(2, { version_id: V(1) }),
        // Its enable names no version and the public one was withdrawn.
        orgEnable(3),
        orgEnable(4, { enabled: false }),
        orgEnable(5),
      ],
    });
    const kit = loadKit(world.host).kit;
    const loaded = await kit.userSceneStore.loadEnabledUserScenes(ORG, null);
    expect(loaded.map((s: Row) => [s.app.id, s.app.name.zh, s.app.icon, s.enabledAt])).toEqual([
      [app(1), "场景1", "Inbox", "2026-01-01T00:00:00.000Z"],
      [app(2), "版本1", "Plane", "2026-01-02T00:00:00.000Z"],
      [app(5), "场景5", "Inbox", "2026-01-05T00:00:00.000Z"],
    ]);
    expect(loaded[1].scene.present({ number: "7" }, "zh").title).toBe("v7");
    // The broken scene was repaired: it has no domains.
    expect(plain(loaded[2].domains)).toEqual([]);
    expect(await kit.userSceneStore.getCompiledUserScene(ORG, app(3), null)).toBeNull();
    expect((await kit.userSceneStore.getCompiledUserScene(ORG, app(2), null)).app.name.zh).toBe("版本1");
    expect(await kit.userSceneStore.getUserSceneName(ORG, app(2), null)).toBe("版本1");
    expect([
      await kit.userSceneStore.isUserSceneEnabled(ORG, app(1), null),
      await kit.userSceneStore.isUserSceneEnabled(ORG, app(4), null),
      await kit.registry.isSceneEnabled(ORG, app(1), TEAM),
    ]).toEqual([true, false, false]);
    // Enable rows are read up to the owned and the catalogue limits together.
    const reads = (await world.standin.requests("*/organization_user_scene_enables")).map((r) => new Map(r.query));
    expect(reads[0].get("limit")).toBe("220");
  });

  it("reads no scenes where the gateway has no scene tables", async () => {
    await world.standin.reset({ teams: [personalSpace()] });
    for (const table of ["user_scenes", "user_scene_versions", "team_user_scene_enables", "organization_user_scene_enables"]) {
      await world.standin.control("DELETE", `tables/${table}`);
    }
    const kit = loadKit(world.host, { bundle: "kit" }).kit;
    expect(plain(await kit.presentUserSceneWorks(ORG, [work(1, { app_id: app(1) })], "zh", 0, null))).toEqual([null]);
    expect(plain(await kit.userSceneSummaries(ORG, [], "zh", 0, "Asia/Shanghai", TEAM))).toEqual([]);
    expect(plain(await kit.userSceneReminderDays(ORG, app(1), null))).toEqual([]);
  });
});

describe("the exports the back end calls", () => {
  const now = Date.parse("2030-06-01T00:00:00.000Z");
  async function seed(space: "personal" | "team") {
    await world.standin.reset({
      teams: [space === "team" ? teamSpace() : personalSpace()],
      user_scenes: [sceneRow(1, space === "team" ? { team_id: TEAM } : {}), sceneRow(2)],
      ...(space === "team"
        ? { team_user_scene_enables: [teamEnable(1)] }
        : { organization_user_scene_enables: [orgEnable(1), orgEnable(2, { enabled: false })] }),
    });
    return loadKit(world.host, { bundle: "kit" }).kit;
  }
  const fields = { number: "INV-7", amount: [{ amount: 20, currency: "CNY" }], due: "2030-06-10" };
  const works = [
    work(1, { app_id: app(1), fields, due_at: "2030-06-10T15:59:59.000Z", title: "stored" }),
    work(2, { app_id: app(2), title: "not enabled" }),
    work(3, { app_id: null }),
    work(4, { app_id: app(1), fields: { number: "INV-8" }, title: "stored 2" }),
  ];

  it.each([
    ["personal", null],
    ["team", TEAM],
  ] as const)("in the %s space", async (space, teamId) => {
    const kit = await seed(space);
    const presented = plain(await kit.presentUserSceneWorks(ORG, works, "zh", now, teamId));
    expect(presented).toEqual([
      {
        title: "场景1 INV-7",
        nextStep: "付 ¥20",
        doneLabel: "已付",
        facts: [
          { field: "number", label: "number", value: "INV-7" },
          { field: "amount", label: "金额", value: "¥20" },
          { field: "due", label: "付款日", value: "6月10日" },
        ],
        highlight: ["number", "amount", "due"],
      },
      null,
      null,
      expect.objectContaining({ title: "场景1 INV-8", nextStep: "付" }),
    ]);
    expect(plain(await kit.userSceneSummaries(ORG, works, "zh", now, "Asia/Shanghai", teamId))).toEqual([
      { appId: app(1), appName: "场景1", text: "待处理 2 项，最近一笔 2030-06-10" },
    ]);
    expect(plain(await kit.userSceneReminderDays(ORG, app(1), teamId))).toEqual([2, 0]);
    expect(plain(await kit.userSceneReminderDays(ORG, "bills", teamId))).toEqual([]);
  });

  it("a space does not present the scenes of the other", async () => {
    const kit = await seed("personal");
    expect(plain(await kit.presentUserSceneWorks(ORG, works.slice(0, 1), "zh", now, TEAM))).toEqual([null]);
  });
});

describe("claims of user-scene mail", () => {
  const acmeMail = (n: number, extra: Row = {}) =>
    mail(n, { ...fixtureMail("acme-invoice"), subject: `发票 ${n}`, ...extra });
  const reading = { disposition: "create", fields: { number: "INV-7", amount: "1,200", due: "2030-06-10", state: "待付" } };

  it("claims a team space's mail into a user-scene work with its title and reminders", async () => {
    await world.standin.reset({
      teams: [teamSpace()],
      email_messages: [acmeMail(1)],
      user_scenes: [sceneRow(1, { team_id: TEAM })],
      team_user_scene_enables: [teamEnable(1)],
      team_members: [{ team_id: TEAM, organization_id: ORG, profile_id: PROFILE, status: "active" }],
      team_work_assign_rules: [{ id: uuid("e", 1), organization_id: ORG, team_id: TEAM, name: "invoices", priority: 1, app_ids: [app(1)], label_keys: [], assignee_profile_id: PROFILE }],
    });
    const asked = scriptExtractions(world.host, [reading]);
    const kit = loadKit(world.host).kit;
    expect(plain(await kit.claimEmail(M(1), {}))).toMatchObject({ action: "created", appId: app(1) });
    expect(asked[0]).toMatchObject({
      kind: "custom",
      mode: "execute",
      input: {
        fields: [
          { name: "number", type: "text", hint: "发票号" },
          { name: "amount", type: "money", hint: "金额" },
          { name: "due", type: "date", hint: "付款日" },
          { name: "state", type: "text", hint: "状态" },
        ],
        purpose: "读发票",
      },
    });
    const [made] = await rows("works");
    expect(made).toMatchObject({ app_id: app(1), matter_key: "INV-7", title: "场景1 INV-7", due_at: "2030-06-10T15:59:59.000Z" });
    // The assignment rule gave the work an owner, so its reminders fall on the scene's days.
    const due = (await rows("work_reminders")).filter((r) => r.nudge_no === null || r.nudge_no === undefined);
    expect(due.map((r) => [r.days_before, r.remind_at]).sort()).toEqual([
      [0, "2030-06-10T01:00:00.000Z"],
      [2, "2030-06-08T01:00:00.000Z"],
    ]);
  });

  it("in the personal space a built-in scene goes first", async () => {
    const bank = "statements@cmbchina.com";
    await world.standin.reset({
      teams: [personalSpace()],
      organization_app_purchases: [{ organization_id: ORG, app_id: "bills", enabled: true }],
      email_messages: [mail(1, { sender_address: bank, subject: "信用卡电子账单" })],
      user_scenes: [sceneRow(1, { definition_json: definition({ domains: ["cmbchina.com"] }) })],
      organization_user_scene_enables: [orgEnable(1)],
    });
    const asked = scriptExtractions(world.host, [{ mailType: "statement", last4: "1234", period: "2026-03" }]);
    const kit = loadKit(world.host).kit;
    expect(plain(await kit.claimEmail(M(1), {}))).toMatchObject({ action: "created", appId: "bills" });
    expect(asked.map((a) => a.kind)).toEqual(["bill"]);
  });

  it("a broken stored definition never takes a mail, and its works keep their stored titles", async () => {
    const broken = definition({ domains: ["eu.acme.test", "qq.com"] });
    await world.standin.reset({
      teams: [personalSpace()],
      email_messages: [acmeMail(1, { ai_work: { title: "Pay the invoice" } })],
      user_scenes: [sceneRow(1, { definition_json: broken })],
      organization_user_scene_enables: [orgEnable(1)],
    });
    const asked = scriptExtractions(world.host, []);
    const kit = loadKit(world.host).kit;
    expect(plain(await kit.claimEmail(M(1), {}))).toMatchObject({ action: "created", appId: null });
    expect(asked).toEqual([]);
    const old = work(5, { app_id: app(1), title: "Old title", fields: { number: "INV-1" } });
    expect(plain(await kit.presentUserSceneWorks(ORG, [old], "zh", 0, null))).toEqual([
      { title: "Old title", nextStep: null, doneLabel: null, facts: [], highlight: [] },
    ]);
  });

  it("refreshes a linked user-scene work only while the scene is enabled", async () => {
    const seed = async (enabled: boolean) => {
      await world.standin.reset({
        teams: [personalSpace()],
        email_messages: [acmeMail(1, { ai_processed_at: SCREENED })],
        works: [work(1, { app_id: app(1), title: "Old", fields: { number: "INV-7" } })],
        work_emails: [{ email_id: M(1), work_id: work(1).id, organization_id: ORG, team_id: TEAM, fields: {}, extracted_at: null }],
        user_scenes: [sceneRow(1)],
        organization_user_scene_enables: [orgEnable(1, { enabled })],
      });
      return scriptExtractions(world.host, [reading]);
    };
    let asked = await seed(true);
    let kit = loadKit(world.host).kit;
    expect(plain(await kit.claimEmail(M(1), {}))).toMatchObject({ reason: "already_linked", refreshed: true });
    expect((await rows("works"))[0].title).toBe("场景1 INV-7");
    asked = await seed(false);
    kit = loadKit(world.host).kit;
    expect(plain(await kit.claimEmail(M(1), {}))).toMatchObject({ reason: "already_linked", refreshed: false });
    expect(asked).toEqual([]);
  });
});
