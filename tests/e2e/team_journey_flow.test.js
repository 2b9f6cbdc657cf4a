// A team from the invitation to routed work, as people do it under scripts/run: the local gateway
// and the demo mailbox, nothing seeded. Ann signs in, creates a team, invites Bo; Bo signs in with
// his own program and browser, sees the invitation at the top of the page and accepts; Ann makes
// a "bills" category and a rule that hands bills to Bo, connects the demo mailbox to the team by
// typing what scripts/run shows; the bills come in and Bo's works list has them as his. Ann opens
// the space menu, goes back to her personal space, sees her own inbox there, and a reload keeps it.
// Ann works in Chinese and Bo in English; then, in the same world, Ann switches to English and
// does it all again with a second team and Cy, who reads Chinese, so every step is read in both.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { signInFromTerminal, startDemoMailbox, startJourney } from './journey.js';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { mailHostsEnvironment, noHarness, noMailServers } from './support.js';
import { scaled } from './time_scale.js';

const zh = {
  lang: 'zh',
  locale: 'zh-CN',
  accountMenu: /^账号菜单/,
  spaceMenu: /^空间菜单/,
  spaceMenuName: '空间菜单',
  personal: '个人空间',
  teamsNav: '团队管理',
  addTeam: '添加团队',
  teamName: '团队名称',
  create: '创建',
  created: (name) => `已新建团队“${name}”。可以在右边给它加成员，或点“进入这个团队”开始使用。`,
  enter: '进入这个团队',
  invite: '邀请成员',
  inviteEmail: '成员邮箱',
  add: '添加',
  inviteText: '输入邮箱后，已在你其他团队中的协作成员会直接加入当前团队；新成员用这个邮箱登录后，在页面顶部接受邀请即可加入。',
  invited: (email) => `邀请已创建。${email} 用这个邮箱登录后，在页面顶部接受邀请即可加入。`,
  waiting: '等对方用这个邮箱登录后接受',
  done: '完成',
  banner: (org, team) => `${org} 邀请你以「成员」身份加入（团队：${team}）`,
  join: '加入',
  ownerAccount: (owner) => `${owner}的账户`,
  labelsNav: '智能分类',
  bills: '账单',
  autoAssignNav: '自动指派',
  newRule: '新建第一条规则',
  emptyLabels: '还没有分类',
  createLabel: '手动新建分类',
  labelName: '名称',
  saveLabel: '保存',
  labelCreated: (name) => `已新建分类「${name}」`,
  kinds: '哪类邮件',
  ruleSaved: '已保存',
  connectFirst: '连接第一个邮箱',
  connect: '连接邮箱',
  address: '邮箱地址',
  imapHost: 'IMAP 服务器',
  imapPort: 'IMAP 端口',
  smtpHost: 'SMTP 服务器',
  smtpPort: 'SMTP 端口',
  smtpSecurity: 'SMTP 加密',
  password: '应用专用密码',
  testAndSave: '测试收发并保存',
  ruleName: '规则名称',
  ruleOwner: /^交给谁/,
  saveRule: '保存并启用',
  mailboxesNav: '邮箱',
  inboxNav: '收件箱',
  worksNav: '工作',
  mine: '我的',
  ownerMe: '负责人：我',
  inboxEmpty: '没有待办，干净',
};

const en = {
  lang: 'en',
  locale: 'en-US',
  accountMenu: /^Account menu/,
  spaceMenu: /^Space menu/,
  spaceMenuName: 'Space menu',
  personal: 'Personal space',
  teamsNav: 'Teams',
  addTeam: 'Add team',
  teamName: 'Team name',
  create: 'Create',
  created: (name) => `Created the team “${name}”. Add members on the right, or use “Enter this team” to start using it.`,
  enter: 'Enter this team',
  invite: 'Invite member',
  inviteEmail: 'Member email',
  add: 'Add',
  inviteText:
    'Enter an email. Collaborators already in one of your other teams join this team directly; new collaborators sign in with that address and accept the invitation at the top of the page.',
  invited: (email) => `Invite created. Once ${email} signs in with that address, they accept it at the top of the page.`,
  waiting: 'Waiting for them to sign in and accept',
  done: 'Done',
  banner: (org, team) => `${org} invited you to join as Member (teams: ${team})`,
  join: 'Join',
  ownerAccount: (owner) => `${owner}'s workspace`,
  labelsNav: 'Smart categories',
  bills: 'Bills',
  autoAssignNav: 'Auto-assign',
  newRule: 'Create first rule',
  emptyLabels: 'No categories yet',
  createLabel: 'Create category',
  labelName: 'Name',
  saveLabel: 'Save',
  labelCreated: (name) => `Created “${name}”`,
  kinds: 'Which mail',
  ruleSaved: 'Saved',
  connectFirst: 'Connect your first mailbox',
  connect: 'Connect a mailbox',
  address: 'Email address',
  imapHost: 'IMAP server',
  imapPort: 'IMAP port',
  smtpHost: 'SMTP server',
  smtpPort: 'SMTP port',
  smtpSecurity: 'SMTP encryption',
  password: 'App password',
  testAndSave: 'Test and save',
  ruleName: 'Rule name',
  ruleOwner: /^Assign to/,
  saveRule: 'Save & enable',
  mailboxesNav: 'Mailboxes',
  inboxNav: 'Inbox',
  worksNav: 'Tasks',
  mine: 'Mine',
  ownerMe: 'Owner: Me',
  inboxEmpty: 'No to-dos. All clear',
};

const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
const nav = (page, name) => page.getByRole('navigation').getByRole('link', { name, exact: true });

// Ann's program runs its mail loops as the desktop program does; the invitees only read.
const loops = { CORVANE_HARNESS_MAIL_LOOPS: '1' };

async function createTeam(page, t, name) {
  await nav(page, t.teamsNav).click();
  await page.getByRole('button', { name: t.addTeam }).click();
  const dialog = page.getByRole('dialog', { name: t.addTeam });
  await dialog.getByLabel(t.teamName).fill(name);
  await dialog.getByRole('button', { name: t.create, exact: true }).click();
  await page.getByText(t.created(name)).waitFor();
}

async function invite(page, gateway, t, email, team) {
  const told = gateway.nextLine(new RegExp(`^${escaped(`invitation for ${email} to ${team}: sign in as ${email} to accept`)}$`));
  await page.getByRole('button', { name: t.invite }).click();
  const dialog = page.getByRole('dialog', { name: t.invite });
  await dialog.getByText(t.inviteText).waitFor();
  await dialog.getByLabel(t.inviteEmail).fill(email);
  await dialog.getByRole('button', { name: t.add, exact: true }).click();
  await dialog.getByText(t.invited(email)).waitFor();
  await told;
  await dialog.getByRole('button', { name: t.done }).click();
  await page.getByText(t.waiting).waitFor();
}

async function accept(page, t, org, team, owner) {
  await page.getByText(t.banner(org, team)).waitFor();
  await page.getByRole('button', { name: t.join, exact: true }).click();
  const menu = page.getByRole('button', { name: t.spaceMenu });
  await menu.getByText(team, { exact: true }).waitFor();
  await menu.getByText(t.ownerAccount(owner)).waitFor();
}

// Through the space menu, which lists every space with the one shown checked.
async function switchSpace(page, t, name, from) {
  await page.getByRole('button', { name: t.spaceMenu }).click();
  const menu = page.getByRole('menu', { name: t.spaceMenuName });
  assert.deepEqual(await menu.getByRole('menuitemradio', { checked: true }).allInnerTexts(), [from]);
  await menu.getByRole('menuitemradio', { name }).click();
  await page.waitForURL(/\/dashboard$/);
  await page.getByRole('button', { name: t.spaceMenu }).getByText(name, { exact: true }).waitFor();
}

// The demo mailbox, typed in as scripts/run shows it: address, password, servers and ports.
async function connectMailbox(page, t, mail) {
  await nav(page, t.mailboxesNav).click();
  await page.getByRole('button', { name: t.connectFirst }).click();
  const dialog = page.getByRole('dialog', { name: t.connect });
  await dialog.getByLabel(t.address).fill(mail.user);
  await dialog.getByLabel(t.address).press('Tab');
  await dialog.getByLabel(t.imapHost).fill(mail.imapHost);
  await dialog.getByLabel(t.imapPort).fill(String(mail.imapsPort));
  await dialog.getByLabel(t.smtpHost).fill(mail.smtpHost);
  await dialog.getByLabel(t.smtpPort).fill(String(mail.smtpTlsPort));
  await dialog.getByLabel(t.smtpSecurity).selectOption('tls');
  await dialog.getByLabel(t.password).fill(mail.password);
  await dialog.getByRole('button', { name: t.testAndSave }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.locator(`[data-mailbox="${mail.user}"]`).waitFor();
}

// The invitee's works list: the bill the rule routed, under "Mine", with them as its owner.
async function billIsTheirs(page, t) {
  await nav(page, t.worksNav).click();
  await page.getByRole('button', { name: t.mine, exact: true, pressed: true }).waitFor();
  const bill = page.getByTestId('work-row').filter({ hasText: 'Your phone bill for December' });
  // The demo mailbox's mail is synced, screened and routed as it comes in.
  await bill.waitFor({ timeout: scaled(60_000) });
  await bill.getByText(t.ownerMe, { exact: true }).waitFor();
}

// A "bills" category, and a rule that hands its mail to `owner`.
async function makeBillsRule(page, t, owner) {
  await nav(page, t.labelsNav).click();
  await page.getByText(t.emptyLabels).waitFor();
  await page.getByRole('button', { name: t.createLabel }).click();
  await page.getByLabel(t.labelName).first().fill(t.bills);
  await page.getByRole('button', { name: t.saveLabel, exact: true }).click();
  await page.getByText(t.labelCreated(t.bills)).waitFor();

  await nav(page, t.autoAssignNav).click();
  await page.getByRole('button', { name: t.newRule }).click();
  await page.getByRole('region', { name: t.kinds }).getByRole('button', { name: t.bills }).click();
  await page.getByLabel(t.ruleName).fill(`${t.bills} → Bo`);
  await page.getByRole('button', { name: t.ruleOwner }).click();
  await page.getByRole('region', { name: t.ruleOwner }).getByRole('button', { name: new RegExp(owner) }).click();
  await page.getByRole('button', { name: t.saveRule }).click();
  await page.getByRole('status').getByText(t.ruleSaved).waitFor();
}

// One pass: Ann (in `ta`'s language) makes the team `team`, invites `invitee` (who reads `tb`'s
// language) and routes bills from `mail` to them; then she goes back to her personal space.
async function teamPass(world, ann, { ta, tb, team, invitee, mail }) {
  const { gateway } = world;
  await createTeam(ann.page, ta, team);
  await invite(ann.page, gateway, ta, invitee, team);

  const other = await world.person({ locale: tb.locale });
  await other.page.goto(`${other.harness}/`);
  await signInFromTerminal(other.page, gateway, invitee, tb.lang);
  await accept(other.page, tb, 'ann@example.org', team, 'ann@example.org');

  await switchSpace(ann.page, ta, team, ta.personal);
  await makeBillsRule(ann.page, ta, invitee);
  await connectMailbox(ann.page, ta, mail);
  await billIsTheirs(other.page, tb);

  // Back in her own space, Ann's inbox is her own: none of the team's mail, and a reload keeps it.
  await switchSpace(ann.page, ta, ta.personal, team);
  for (const again of [false, true]) {
    if (again) await ann.page.reload();
    await ann.page.getByRole('button', { name: ta.spaceMenu }).getByText(ta.personal, { exact: true }).waitFor();
    await nav(ann.page, ta.inboxNav).click();
    await ann.page.getByText(ta.inboxEmpty).waitFor();
    assert.equal(await ann.page.getByText('Your phone bill for December').count(), 0);
  }
}

test('a team from the invitation to routed work, in Chinese and in English', { skip: noHarness || noMailServers }, async (t) => {
  const world = await startJourney(t, { demoMailbox: true });

  // The second pass's team connects a demo mailbox of another address. Each mailbox has a test CA
  // of its own; Ann's program trusts both, as it trusts the one demo mailbox of scripts/run.
  const billing = await startDemoMailbox({ user: 'billing@corvane.test' });
  world.cleanups.push(billing.stop);
  const cas = join(world.scratch, 'demo-cas.pem');
  writeFileSync(cas, [world.mail.caFile, billing.caFile].map((file) => readFileSync(file, 'utf8')).join('\n'));
  const ann = await world.person({
    locale: zh.locale,
    harnessEnv: { ...loops, ...mailHostsEnvironment(world.mail), CORVANE_HARNESS_CA_FILE: cas },
  });
  await ann.page.goto(`${ann.harness}/`);
  await signInFromTerminal(ann.page, world.gateway, 'ann@example.org', 'zh');
  await ann.page.getByRole('button', { name: zh.spaceMenu }).getByText(zh.personal, { exact: true }).waitFor();
  await teamPass(world, ann, { ta: zh, tb: en, team: 'Support', invitee: 'bo@example.org', mail: world.mail });

  // The same in the other languages: Ann in English, the new member in Chinese, with a second
  // team and the demo mailbox of another address.
  await ann.page.getByRole('button', { name: zh.accountMenu }).click();
  await ann.page.getByRole('button', { name: 'English' }).click();
  await ann.page.keyboard.press('Escape');
  await teamPass(world, ann, { ta: en, tb: zh, team: 'Billing', invitee: 'cy@example.org', mail: billing });
});
