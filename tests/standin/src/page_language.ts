// What the local gateway writes for a person (a refusal, what a test sent) comes back in the
// language of the page that asked: the desktop sends the page's language as "x-ui-lang" with every
// named function it calls for a page request, and the maker's gateway answers in it. The functions
// keep writing their Chinese texts; an English page's answer has them put into English here, by
// one table, so no refusal is left out because its function forgot the language.

import { Json, isObject } from "./util.js";

/** The page that asked reads English: its "x-ui-lang", trimmed, is exactly "en". */
export function pageEnglish(headers: Record<string, string>): boolean {
  return (headers["x-ui-lang"] ?? "").trim() === "en";
}

const PROVIDERS: Record<string, string> = { 飞书: "Feishu", 钉钉: "DingTalk", 企业微信: "WeCom" };
const provider = "(飞书|钉钉|企业微信)";

const EXACT = new Map<string, string>([
  // Integrations: chat apps, members' accounts, the Orvia directory.
  ["你不在这个空间里", "You're not in this space"],
  ["请选择飞书、钉钉或企业微信", "Choose Feishu, DingTalk or WeCom"],
  ["请填写应用的标识", "Enter the app's key"],
  ["应用标识太长", "The app's key is too long"],
  ["AgentId 是一串数字", "The AgentId is a number"],
  ["请填写应用的 Secret", "Enter the app's Secret"],
  ["enabled 只能是 true 或 false", "enabled must be true or false"],
  ["连接测试失败", "The connection test failed"],
  ["只有账户管理员可以接入 IM 应用", "Only account admins can connect chat apps"],
  ["成员不在当前团队", "This member is not in the current team"],
  ["请选择按邮箱或按手机号绑定", "Choose to bind by e-mail address or by mobile number"],
  ["钉钉只能按手机号绑定", "DingTalk accounts are bound by mobile number only"],
  ["钉钉只能按手机号绑定，不能按邮箱自动匹配", "DingTalk accounts are bound by mobile number only, not matched by e-mail address"],
  ["邮箱格式不对", "That e-mail address doesn't look right"],
  ["手机号格式不对", "That mobile number doesn't look right"],
  ["只有团队管理者可以绑定成员账号", "Only team managers can bind members' accounts"],
  ["请填写群号", "Enter the group number"],
  ["没有找到这个群，请核对群号", "No group has this number. Check it and try again"],
  ["这个群已解散，换一个群", "This group was dissolved. Choose another group"],
  ["只有团队管理者可以配置 Webhook 地址", "Only team managers can set up webhook addresses"],
  ["Orvia 群请用群号添加", "Add an Orvia group by its group number"],
  ["只有团队管理者可以查询 Orvia 目录", "Only team managers can search the Orvia directory"],
  ["只有团队管理者可以修改工作流配置", "Only team managers can change the workflow settings"],
  ["请选择查成员还是查群", "Choose whether to look up members or groups"],
  ["bindings 要是一个列表", "bindings must be a list"],
  ["每条绑定要有 profileId 和 orviaName", "Every binding needs a profileId and an orviaName"],
  // Alert channels.
  ["请填写本系统备注名", "Enter a name for this channel"],
  ["名称最多 120 个字", "The name can be at most 120 characters"],
  ["不认识的用途", "Unknown purpose"],
  ["至少选一个用途", "Choose at least one purpose"],
  ["提醒级别只能是 P0 到 P3", "The alert level must be P0 to P3"],
  ["请选择推送平台", "Choose a platform to push to"],
  ["地址格式不对，要以 https:// 开头", "The address must begin with https://"],
  ["地址不存在或已删除", "This address doesn't exist or was deleted"],
  [
    "本地网关不往外推送，这次测试没有发出任何消息；连上 corvane 服务后才会真正推送",
    "The local gateway pushes nothing out, so this test sent no message. Pushes go out once you're connected to the corvane service",
  ],
  // Teams and invitations.
  ["请填写团队名称", "Enter a team name"],
  ["没有这种业务类型", "There is no such business type"],
  ["只有账户所有者或管理员能新建团队", "Only the account owner or an admin can create teams"],
  ["邀请不存在或已经处理过了", "This invitation doesn't exist or was already handled"],
  ["只有团队管理者能重发邀请", "Only team managers can resend invitations"],
  ["邀请已过期，请重新邀请", "This invitation has expired. Invite them again"],
  ["只有账户所有者或管理员能修改团队", "Only the account owner or an admin can change teams"],
  ["团队不存在或已归档", "This team doesn't exist or was archived"],
  ["只有团队管理者能修改成员角色", "Only team managers can change members' roles"],
  ["没有这种团队角色", "There is no such team role"],
  ["这个人不在团队里", "This person is not in the team"],
  ["只有账户所有者或管理员能归档团队", "Only the account owner or an admin can archive teams"],
  ["团队下还有邮箱，不能归档，请先删除这个团队的邮箱", "The team still has mailboxes, so it can't be archived. Delete its mailboxes first"],
  ["只有团队管理者能移出成员", "Only team managers can remove members"],
  ["账户所有者自动管理每个团队，不能移出", "The account owner manages every team and can't be removed"],
  ["请选择团队", "Choose a team"],
  ["不支持这种操作", "This action isn't supported"],
  ["请填写有效的邮箱地址", "Enter a valid e-mail address"],
  ["请选择要加入的团队", "Choose the teams to join"],
  ["只有团队管理者能邀请成员", "Only team managers can invite members"],
  // Mailboxes, spaces, billing, attachments.
  ["只有团队管理者可以接入邮箱", "Only team managers can connect mailboxes"],
  ["这个账号还没有能进的空间", "This account has no space to enter yet"],
  ["你不能进入这个空间", "You can't enter this space"],
  ["只有账号所有者可以管理账单", "Only the account owner can manage billing"],
  ["请填写有效的账单邮箱", "Enter a valid billing e-mail address"],
  ["国家或地区代码不对", "That country or region code isn't right"],
  ["没有这个流量包", "There is no such pack"],
  ["没有找到这次付款", "This payment wasn't found"],
  ["组织已关闭 AI 识别扫描件和图片", "Your organization has turned off AI reading of scans and pictures"],
]);

const PATTERNS: Array<[RegExp, (...parts: string[]) => string]> = [
  [/^不支持的操作：(.*)$/su, (action) => `Unsupported action: ${action}`],
  [/^不认识的字段：(.*)$/su, (fields) => `Unknown fields: ${fields}`],
  [new RegExp(`^还没有接入${provider}$`, "u"), (p) => `${PROVIDERS[p]} isn't connected yet`],
  [new RegExp(`^${provider}应用还没有保存 Secret$`, "u"), (p) => `The ${PROVIDERS[p]} app has no saved Secret yet`],
  [
    new RegExp(`^本地网关没有发出任何消息：${provider}应用的凭据已记下，真正的连接测试要连上 corvane 服务。$`, "u"),
    (p) => `The local gateway sent nothing: the ${PROVIDERS[p]} app's credentials are saved, and a real connection test needs the corvane service.`,
  ],
  [new RegExp(`^${provider}还没有接入，请先让账户管理员接入$`, "u"), (p) => `${PROVIDERS[p]} isn't connected yet. Ask an account admin to connect it first`],
  [new RegExp(`^${provider}通讯录里查不到这个(邮箱|手机号)$`, "u"), (p, by) => `No one in the ${PROVIDERS[p]} directory has this ${by === "邮箱" ? "e-mail address" : "mobile number"}`],
  [new RegExp(`^查到的${provider}账号已绑定给别人$`, "u"), (p) => `The ${PROVIDERS[p]} account found is already bound to someone else`],
  [/^没找到花名 (.*) 的在职成员$/su, (name) => `No active member goes by ${name}`],
  [/^花名 (.*) 已绑定给别人$/su, (name) => `${name} is already bound to someone else`],
  [/^地址已满（最多 (\d+) 个），先删除不用的。$/u, (n) => `All ${n} addresses are taken. Delete one you no longer use first.`],
  [/^团队名称最多 (\d+) 个字$/u, (n) => `A team name can be at most ${n} characters`],
  [/^这个账户最多 (\d+) 个团队，可以先归档不用的团队$/u, (n) => `This account can have at most ${n} teams. Archive a team you no longer use first`],
  [/^已经有叫“(.*)”的团队了$/su, (name) => `There is already a team called “${name}”`],
  [
    /^这个团队已接入 (\d+) 个邮箱，改业务类型会影响财务菜单和资金事件识别，确认要改吗？$/u,
    (n) => `This team has ${n} connected mailbox${n === "1" ? "" : "es"}. Changing its business type affects the finance menu and how money events are recognised. Change it anyway?`,
  ],
  [/^(.*) 已经在所选团队里了$/su, (email) => `${email} is already in the chosen teams`],
];

/** `text` as an English page reads it; a text the table does not know stays as it is. */
export function englishText(text: string): string {
  const exact = EXACT.get(text);
  if (exact !== undefined) return exact;
  for (const [pattern, english] of PATTERNS) {
    const match = pattern.exec(text);
    if (match) return english(...match.slice(1));
  }
  return text;
}

// The keys of a function's answer that the page shows the person as they are.
const SHOWN = ["error", "message"];
const SHOWN_LISTS = ["bindingErrors"];

/** A function's answer body in the language of the page that asked. */
export function inPageLanguage(body: Json, headers: Record<string, string>): Json {
  if (!pageEnglish(headers) || !isObject(body)) return body;
  const out: { [key: string]: Json } = { ...body };
  for (const key of SHOWN) {
    const value = out[key];
    if (typeof value === "string") out[key] = englishText(value);
  }
  for (const key of SHOWN_LISTS) {
    const value = out[key];
    if (Array.isArray(value)) out[key] = value.map((item) => (typeof item === "string" ? englishText(item) : item));
  }
  return out;
}
