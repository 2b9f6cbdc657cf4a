import { describe, expect, it } from "vitest";
import { uiDictionary } from "../../i18n/dictionary";
import { type ChatAppState, channelOptions, defaultPrefs, type NotifyPrefs, prefsOf, type Viewer } from "./notifyPrefs";

const zh = uiDictionary.zh.shell.workNotify;
const en = uiDictionary.en.shell.workNotify;

const owner = { name: "Lin", email: "lin@corp.example" };
const admin: Viewer = { canBind: true, canConnect: true, account: owner };
const member: Viewer = { canBind: false, canConnect: false, account: owner };

const app = (configured: boolean, enabled: boolean, bound: boolean): ChatAppState => ({ configured, enabled, bound });

function prefs(change: Partial<NotifyPrefs>): NotifyPrefs {
  return { ...defaultPrefs, ...change };
}

function option(p: NotifyPrefs, viewer: Viewer, value: string, texts = zh) {
  const found = channelOptions(p, viewer, texts).find((o) => o.value === value)!;
  return [found.available, found.note];
}

describe("channel notes", () => {
  it("says for a chat app whether the account connected it, switched it off, or bound the member", () => {
    const cases: [ChatAppState, Viewer, boolean, string][] = [
      [app(false, false, false), admin, false, "账户还没接入钉钉，到「外部集成」填应用密钥后可用"],
      [app(false, false, true), member, false, "「Lin（lin@corp.example）」还没接入钉钉，请联系它的所有者或管理员"],
      [app(true, false, true), admin, false, "账户已停用钉钉，到「外部集成」重新启用"],
      [app(true, false, false), member, false, "「Lin（lin@corp.example）」已停用钉钉，请联系它的所有者或管理员"],
      [app(true, true, false), admin, false, "还没绑定你的账号，到「外部集成」里绑定"],
      [app(true, true, false), member, false, "还没绑定你的账号，请团队管理者在「外部集成」里帮你绑定"],
      [app(true, true, true), member, true, "发送到 钉钉"],
    ];
    for (const [state, viewer, available, note] of cases) {
      expect(
        option(prefs({ dingtalk: state }), viewer, "dingtalk"),
        JSON.stringify([state, viewer.canConnect]),
      ).toEqual([available, note]);
    }
  });

  it("names the account by its owner's name and address, the name alone, or as your account", () => {
    const off = prefs({ wecom: app(true, false, false) });
    const named = (account: Viewer["account"]) => option(off, { ...member, account }, "wecom")[1];
    expect(named({ name: "Lin", email: null })).toBe("「Lin」已停用企业微信，请联系它的所有者或管理员");
    expect(named({ name: null, email: "lin@corp.example" })).toBe(
      "「你的账户」已停用企业微信，请联系它的所有者或管理员",
    );
    expect(named(null)).toBe("「你的账户」已停用企业微信，请联系它的所有者或管理员");
    expect(option(prefs({ feishu: app(false, false, false) }), { ...member, account: null }, "feishu", en)[1]).toBe(
      "Feishu isn't connected for your account. Ask its owner or an admin",
    );
  });

  it("tells Orvia's and e-mail's state, and Lark and Slack are not yet offered", () => {
    const cases: [Partial<NotifyPrefs>, Viewer, string, boolean, string][] = [
      [{ orvia: { configured: false, bound: true } }, admin, "orvia", false, "平台未开通 Orvia"],
      [{ orvia: { configured: true, bound: false } }, admin, "orvia", false, "还没绑定你的账号，到「外部集成」里绑定"],
      [
        { orvia: { configured: true, bound: false } },
        member,
        "orvia",
        false,
        "还没绑定你的账号，请团队管理者在「外部集成」里帮你绑定",
      ],
      [{ orvia: { configured: true, bound: true } }, member, "orvia", true, "发送到 Orvia"],
      [{ platformMail: false, email: "ann@corp.example" }, member, "email", false, "平台未开通邮件通知"],
      [{ platformMail: true, email: null }, member, "email", false, "账号没有邮箱"],
      [{ platformMail: true, email: "ann@corp.example" }, member, "email", true, "发送到 ann@corp.example"],
      [{}, admin, "lark", false, "即将支持"],
      [{}, admin, "slack", false, "即将支持"],
    ];
    for (const [change, viewer, value, available, note] of cases) {
      expect(option(prefs(change), viewer, value), `${value} ${JSON.stringify(change)}`).toEqual([available, note]);
    }
  });

  it("lets automatic prefer the first usable chat app, else say what happens without one", () => {
    const cases: [Partial<NotifyPrefs>, string][] = [
      [
        { feishu: app(true, false, true), dingtalk: app(true, true, true), wecom: app(true, true, true) },
        "优先发到钉钉",
      ],
      [{ wecom: app(true, true, true), orvia: { configured: true, bound: true } }, "优先发到企业微信"],
      [{ inApp: true, orvia: { configured: true, bound: true } }, "当前没有可用的已绑定平台，只发站内通知"],
      [{ inApp: false, platformMail: true, email: "ann@corp.example" }, "当前没有可用的已绑定平台，这轮不发"],
    ];
    for (const [change, note] of cases) expect(option(prefs(change), member, "auto")).toEqual([true, note]);
    expect(option(prefs({ inApp: false }), member, "auto", en)[1]).toBe(
      "No bound platform is available; nothing will be sent this time",
    );
  });

  it("lists the options in display order", () => {
    expect(channelOptions(defaultPrefs, member, zh).map((o) => o.label)).toEqual([
      "自动选择",
      "Orvia",
      "飞书",
      "钉钉",
      "企业微信",
      "邮件",
      "Lark",
      "Slack",
    ]);
  });
});

describe("the record of an answer", () => {
  it("keeps what the answer gives and reads the rest as the defaults", () => {
    expect(prefsOf({})).toEqual(defaultPrefs);
    expect(
      prefsOf({
        inApp: true,
        notifyVia: "wecom",
        remindHour: 0,
        timeZone: "Europe/Berlin",
        email: "ann@corp.example",
        platformMail: true,
        orvia: { configured: true, bound: "yes" },
        feishu: { configured: true, enabled: true, bound: true },
      }),
    ).toEqual({
      ...defaultPrefs,
      inApp: true,
      notifyVia: "wecom",
      remindHour: 0,
      timeZone: "Europe/Berlin",
      email: "ann@corp.example",
      platformMail: true,
      orvia: { configured: true, bound: false },
      feishu: { configured: true, enabled: true, bound: true },
    });
    expect(prefsOf({ notifyVia: "sms", remindHour: 24, inApp: "on" })).toEqual(defaultPrefs);
  });
});
