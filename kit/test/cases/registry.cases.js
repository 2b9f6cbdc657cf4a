// The registration checks of life-scene plug-ins, one broken scene per row, appended to the
// tests' bundle and run both in node:vm (test/registry.test.ts) and in the desktop's engine
// (tests/kit/kit_cases_test.cpp). `brokenScenes` is also what the C++ test loads to see a broken
// registration stop the kit from loading.
"use strict";

kit.brokenScenes = function brokenScenes() {
  const { allApps } = kit.registry;
  const bills = allApps.find((app) => app.id === "bills");
  const trips = allApps.find((app) => app.id === "trips");
  const scene = (over = {}) => ({
    claim: { match: () => true },
    fields: { amount: "money", dueDate: "date" },
    extract: async () => ({ disposition: "ignore", fields: {} }),
    matterKey: () => null,
    present: () => ({ title: "t", nextStep: null, dueDate: null, suggestClose: null, doneLabel: null, facts: [] }),
    highlight: ["amount"],
    reminders: { daysBefore: [3, 1, 0], daysAfter: [1], text: () => "" },
    ...over,
  });
  const entry = (over = {}, app = bills) => ({ app, scene: scene(over) });
  const billsCopy = { ...bills };
  return [
    ["a copy of the manifest", [{ app: billsCopy, scene: scene() }], "生活场景插件 bills 登记了场景，但不在 apps/registry 里"],
    ["not a life app", [{ app: allApps.find((app) => app.id === "finance"), scene: scene() }], "生活场景插件 finance 的分类必须是「生活」（life）"],
    ["both claims", [entry({ claim: { match: () => true, fallback: true } })], "生活场景插件 bills 的认领方式要么写 match 函数，要么是兜底（fallback: true），二选一"],
    ["no claim", [entry({ claim: {} })], "生活场景插件 bills 的认领方式要么写 match 函数，要么是兜底（fallback: true），二选一"],
    ["a field name", [entry({ fields: { "due-date": "date" }, highlight: [] })], "生活场景插件 bills 的字段名不合法：due-date"],
    ["a long field name", [entry({ fields: { ["a".repeat(41)]: "text" }, highlight: [] })], "生活场景插件 bills 的字段名不合法：" + "a".repeat(41)],
    ["a highlight", [entry({ highlight: ["amount", "total"] })], "生活场景插件 bills 要高亮的字段 total 不在字段白名单里"],
    ["no days", [entry({ reminders: { daysBefore: [], text: () => "" } })], "生活场景插件 bills 的提醒至少写一个提前天数"],
    ["31 days", [entry({ reminders: { daysBefore: [31], text: () => "" } })], "生活场景插件 bills 的提前天数必须是 0 到 30 的整数：31"],
    ["half a day", [entry({ reminders: { daysBefore: [1.5], text: () => "" } })], "生活场景插件 bills 的提前天数必须是 0 到 30 的整数：1.5"],
    ["repeated days", [entry({ reminders: { daysBefore: [1, 1], text: () => "" } })], "生活场景插件 bills 的提前天数重复"],
    ["overdue on the day", [entry({ reminders: { daysBefore: [1], daysAfter: [0], text: () => "" } })], "生活场景插件 bills 的逾期提醒天数必须是 1 到 30 的整数：0"],
    ["repeated overdue days", [entry({ reminders: { daysBefore: [1], daysAfter: [2, 2], text: () => "" } })], "生活场景插件 bills 的逾期提醒天数重复"],
    ["a summary text", [entry({ summary: "text" })], "生活场景插件 bills 的 summary 必须是函数"],
    ["a fallback value", [entry({ extractFallback: {} })], "生活场景插件 bills 的 extractFallback 必须是函数"],
    ["an app twice", [entry(), entry()], "生活场景插件 bills 重复登记"],
    ["two fallbacks", [entry({ claim: { fallback: true } }), entry({ claim: { fallback: true } }, trips)], "兜底认领的插件只能有一个：bills 和 trips"],
  ];
};

kit.registryCases = async function registryCases() {
  const { collectScenes } = kit.registry;
  const results = [];
  for (const [name, entries, want] of kit.brokenScenes()) {
    let got = "(loaded)";
    try {
      collectScenes(entries);
    } catch (error) {
      got = error.message;
    }
    results.push({ name, got, want });
  }
  const { allApps } = kit.registry;
  const bills = allApps.find((app) => app.id === "bills");
  const ok = collectScenes([{ app: bills, scene: { claim: { fallback: true }, fields: {}, highlight: [],
    extract: async () => ({ disposition: "ignore", fields: {} }), matterKey: () => null, present: () => null } }]);
  results.push({ name: "a sound fallback scene", got: ok.length, want: 1 });
  return results;
};
