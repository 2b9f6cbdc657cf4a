// The integrations page's messaging tab as its four kinds of users meet it: the real page and back
// end in corvane-harness, the gateway stand-in behind them with a team of nine (a departed owner,
// one linked at sign-in, one without e-mail, one with neither name nor e-mail), Feishu connected
// but switched off, DingTalk with a failed last test, no WeCom, rules with owners and a few
// channels. Mia (team manager and account owner) connects, tests, switches and removes chat apps,
// binds an Orvia nickname and a Feishu account, meets a refusal and a failed load, runs the
// auto-match and reads it all in English; Tom (team manager only), Ada (account administrator
// only) and Ann (member) see what their roles allow; Mia's personal space has no webhooks tab.
// Screenshots (zh and en) go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, enterSpace, noHarness, signInToSpace, until } from './support.js';
import { mia, org, sales, startWorld } from './world.js';

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const tom = { email: 'tom@example.com', profile: uuid(902), name: 'Tom' };
const ada = { email: 'ada@example.com', profile: uuid(903), name: 'Ada' };
const ann = { email: 'ann@example.com', profile: uuid(904), name: 'Ann' };
const personalOrg = uuid(950);
const personal = uuid(951);
// The team's other members, who never sign in here.
const dave = { id: uuid(911), display_name: 'Dave', email: 'dave@example.com' }; // departed, still the default owner
const lee = { id: uuid(912), display_name: 'Lee', email: 'lee@example.com', identity_subject: 'orvia:ou-lee' }; // linked at sign-in
const kai = { id: uuid(913), display_name: 'Kai', email: null }; // no e-mail
const blank = { id: uuid(914), display_name: null, email: null }; // neither name nor e-mail
const eve = { id: uuid(915), display_name: 'Eve', email: 'eve@example.com' }; // a rule's assignee

async function seed(standin) {
  const users = [
    { email: mia.email, profile_id: mia.profile, display_name: 'Mia' },
    ...[tom, ada, ann].map((u) => ({ email: u.email, profile_id: u.profile, display_name: u.name })),
  ];
  for (const user of users) await control(standin, 'POST', 'users', user);
  const everyone = [mia.profile, tom.profile, ada.profile, ann.profile, dave.id, lee.id, kai.id, blank.id, eve.id];
  const teamRole = { [mia.profile]: 'team_admin', [tom.profile]: 'team_admin' };
  const tenantRole = { [mia.profile]: 'owner', [ada.profile]: 'admin' };
  await control(standin, 'POST', 'seed', {
    memberships: [
      ...[mia, tom, ada, ann].map((u) => ({ profile_id: u.profile, organization_id: org, team_id: sales, role: teamRole[u.profile] ?? 'member' })),
      ...[dave, lee, kai, blank, eve].map((m) => ({ profile_id: m.id, organization_id: org, team_id: sales, role: 'member' })),
      { profile_id: mia.profile, organization_id: personalOrg, team_id: personal, role: 'team_admin' },
    ],
    rows: {
      organizations: [
        { id: org, name: 'Org', platform_orvia_enabled: true, platform_mail_enabled: true },
        { id: personalOrg, name: 'Mia', platform_orvia_enabled: true },
      ],
      teams: [
        { id: sales, organization_id: org, name: 'Sales', team_type: 'general' },
        { id: personal, organization_id: personalOrg, name: '我的', team_type: 'personal' },
      ],
      organization_app_purchases: [{ organization_id: org, app_id: 'smart-inbox', enabled: true }],
      profiles: [dave, lee, kai, blank, eve],
      organization_members: everyone.map((id) => ({ organization_id: org, profile_id: id, role: tenantRole[id] ?? 'member' })),
      team_members: [
        ...everyone.map((id) => ({ organization_id: org, team_id: sales, profile_id: id, role: teamRole[id] ?? 'member', status: 'active' })),
      ],
      mail_alert_configurations: [
        { organization_id: org, team_id: sales, im_enabled: true, feishu_dm_enabled: true, dingtalk_dm_enabled: true, wecom_dm_enabled: true, email_fallback_enabled: true, default_owner_profile_id: dave.id },
      ],
      mail_alert_member_bindings: [
        { organization_id: org, profile_id: dave.id, source: 'manual', display_name: 'Dave', orvia_user_id: 'ou-dave', is_departed: true },
      ],
      mail_alert_rules: [
        { organization_id: org, team_id: sales, name: '大客户', enabled: true, assignee_profile_id: eve.id, task_mode: 'inherit' },
        { organization_id: org, team_id: sales, name: '停用的', enabled: false, assignee_profile_id: kai.id, task_mode: 'on' },
      ],
      organization_im_apps: [
        { organization_id: org, provider: 'feishu', enabled: false, app_key: 'cli_old', secret_hint: '••••1234' },
        { organization_id: org, provider: 'dingtalk', enabled: true, app_key: 'ding_old', agent_id: '100', secret_hint: '••••5678',
          last_tested_at: '2026-12-01T08:00:00Z', last_test_error: 'appsecret 不对' },
      ],
      mail_alert_group_channels: [
        { organization_id: org, team_id: sales, provider: 'orvia', name: '销售群', enabled: true, orvia_group_id: 'og-1', orvia_group_code: '&SALES' },
      ],
      standin_im_directory: [{ provider: 'feishu', mobile: '+8613900000000', email: 'ann@example.com', external_user_id: 'fs-ann' }],
    },
  });
}

const panel = (page, name) => page.getByRole('article', { name });
const member = (page, id) => page.getByTestId(`member-${id}`);

test('a team manager who owns the account sets up chat apps and member accounts', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed);
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, sales);
  await page.goto(`${harness}/dashboard`);
  await page.getByRole('navigation').getByRole('link', { name: '外部集成' }).click();
  await page.waitForURL((url) => url.pathname === '/integrations');
  await page.getByText(/当前账户：我的账户。/).waitFor();
  await member(page, eve.id).waitFor();

  // The chat-app panels in their seeded states, and the member list with its filters.
  assert.match(await panel(page, '飞书').textContent(), /已停用/);
  assert.match(await panel(page, '钉钉').textContent(), /连接异常/);
  assert.match(await panel(page, '钉钉').textContent(), /上次测试失败（.*）：appsecret 不对/);
  assert.match(await panel(page, '企业微信').textContent(), /未接入/);
  assert.match(await member(page, dave.id).textContent(), /已离职 · 仍是负责人/);
  assert.match(await member(page, lee.id).textContent(), /已自动关联（TA 用 Orvia 登录过）/);
  assert.match(await member(page, blank.id).textContent(), /成员/);
  assert.match(await member(page, kai.id).textContent(), /未绑定 · 无邮箱，收不到/);
  await page.getByRole('searchbox').or(page.getByLabel('搜索成员')).first().waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-messaging-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-messaging-zh');

  // Tabs: switching rewrites the query in place, with no new history entry.
  const before = await page.evaluate(() => history.length);
  await page.getByRole('tab', { name: /Webhook 列表/ }).click();
  await page.waitForURL((url) => url.search === '?tab=webhooks');
  await page.getByRole('tab', { name: /通知平台/ }).click();
  await page.waitForURL((url) => url.search === '?tab=messaging');
  assert.equal(await page.evaluate(() => history.length), before);

  // Connect WeCom: the AgentId is checked at the field before anything is sent.
  const wecom = panel(page, '企业微信');
  await wecom.getByLabel('企业微信 CorpID').fill('ww-corp');
  await wecom.getByLabel('企业微信 应用 Secret').fill('wecom-secret-1');
  await wecom.getByLabel('企业微信 AgentId').fill('10a');
  await wecom.getByRole('button', { name: '保存并接入' }).click();
  await wecom.getByText('AgentId 是一串数字').waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-validation-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-validation-zh');
  await wecom.getByLabel('企业微信 AgentId').fill('1000002');
  await wecom.getByRole('button', { name: '保存并接入' }).click();
  await wecom.getByText(/已接入企业微信；建议点“测试连接”确认凭据可用。/).waitFor();
  assert.match(await wecom.textContent(), /已接入/);
  await wecom.getByRole('button', { name: '测试连接' }).click();
  await wecom.getByText(/上次测试通过（.*）：连接正常。/).waitFor();
  // Switch it off and on, then remove it after the confirmation.
  await wecom.getByRole('switch').click();
  await wecom.getByText('已停用', { exact: true }).first().waitFor();
  await wecom.getByRole('switch').click();
  await wecom.getByText('已启用', { exact: true }).waitFor();
  await wecom.getByRole('button', { name: '移除接入' }).click();
  const removeDialog = page.getByRole('alertdialog', { name: '移除企业微信接入？' });
  await removeDialog.getByRole('button', { name: '移除接入' }).click();
  await wecom.getByText('已移除企业微信接入。').waitFor();
  assert.equal((await control(standin, 'GET', 'rows/organization_im_apps')).some((row) => row.provider === 'wecom'), false);

  // DingTalk: a new key needs its secret again and saves without asking; then the test passes.
  const dingtalk = panel(page, '钉钉');
  await dingtalk.getByLabel('钉钉 AppKey').fill('ding_new');
  await dingtalk.getByRole('button', { name: '保存' }).click();
  await dingtalk.getByText(/换了 AppKey，AppSecret 也要重新填/).waitFor();
  await dingtalk.getByLabel('钉钉 AppSecret').fill('ding-secret-2');
  await dingtalk.getByRole('button', { name: '保存' }).click();
  await dingtalk.getByText(/^已保存/).waitFor();
  await dingtalk.getByRole('button', { name: '测试连接' }).click();
  await dingtalk.getByText(/上次测试通过/).waitFor();

  // Feishu: a changed key asks first, then clears the bindings; switching it on makes it ready.
  const feishu = panel(page, '飞书');
  await feishu.getByLabel('飞书 App ID').fill('cli_new');
  await feishu.getByLabel('飞书 App Secret').fill('feishu-secret-3');
  await feishu.getByRole('button', { name: '保存' }).click();
  const keyDialog = page.getByRole('alertdialog', { name: '换 App ID？' });
  await keyDialog.getByRole('button', { name: '保存并清空绑定' }).click();
  await feishu.getByText(/^已保存/).waitFor();
  await feishu.getByRole('switch').click();
  await feishu.getByText('已启用', { exact: true }).waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-chat-apps-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-chat-apps-zh');

  // Bind an Orvia nickname by typing it and pressing Enter.
  const nickname = member(page, eve.id).getByRole('combobox', { name: 'Eve 的 Orvia 花名' });
  await nickname.fill('Eve');
  await page.getByRole('listbox', { name: '花名候选' }).getByText('Eve').first().waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-combobox-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-combobox-zh');
  await nickname.press('Enter');
  await page.getByText('已为 Eve 绑定 @Eve。').waitFor();
  await until(async () => /已绑定 · 手工/.test(await member(page, eve.id).textContent()));

  // Feishu by mobile: a refusal keeps the typed value under the form; then the bind and unbind.
  await page.getByRole('tab', { name: /^飞书/ }).click();
  const annRow = member(page, ann.profile);
  await annRow.getByRole('button', { name: '绑定' }).click();
  await annRow.getByRole('combobox', { name: '绑定方式' }).selectOption('mobile');
  const value = annRow.getByRole('textbox', { name: '绑定的账号' });
  await value.fill('1234');
  await annRow.getByRole('button', { name: '确认' }).click();
  await annRow.getByText('手机号格式不对').waitFor();
  await value.fill('+86 (139) 0000-0000');
  await control(standin, 'POST', 'scripts', { name: 'desktop-alert-account', times: 1, reply: { status: 422, body: { success: false, error: '飞书里查不到这个手机号（替身）' } } });
  await annRow.getByRole('button', { name: '确认' }).click();
  await annRow.getByText('飞书里查不到这个手机号（替身）').waitFor();
  assert.equal(await value.inputValue(), '+86 (139) 0000-0000');
  await annRow.getByRole('button', { name: '确认' }).click();
  await page.getByText('已为 Ann 绑定飞书账号。').waitFor();
  const accounts = await control(standin, 'GET', 'rows/mail_alert_member_accounts');
  assert.equal(accounts.find((row) => row.profile_id === ann.profile && row.provider === 'feishu')?.matched_value, '+8613900000000');
  await member(page, ann.profile).getByRole('button', { name: /解绑/ }).click();
  await page.getByRole('alertdialog', { name: '解绑 Ann 的飞书账号？' }).getByRole('button', { name: '解绑' }).click();
  await page.getByText('已解绑 Ann 的飞书账号。').waitFor();

  // Auto-match by e-mail lists the members it could not bind.
  await page.getByRole('button', { name: /按邮箱自动匹配|自动匹配/ }).first().click();
  await page.getByText(/已按邮箱自动绑定 \d+ 人|这次没有新绑定的成员/).waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-auto-match-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-auto-match-zh');

  // A failed configuration read offers a retry, and the retry loads the tab.
  await control(standin, 'POST', 'faults', { path: '*/mail_alert_configurations', method: 'GET', times: 1, status: 500 });
  await page.reload();
  await page.getByRole('alert').filter({ hasText: '配置读取失败：' }).waitFor();
  await page.getByRole('button', { name: '重试' }).click();
  await member(page, eve.id).waitFor();

  // The same tab in English, and in a narrow window.
  await page.context().addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
  await page.reload();
  await page.getByText(/Current account: /).waitFor();
  await page.getByRole('tab', { name: /Webhooks/ }).waitFor();
  await member(page, eve.id).waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-messaging-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-messaging-en');
  await page.setViewportSize({ width: 560, height: 900 });
  await page.screenshot({ path: join(artifacts, 'integrations-narrow-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-narrow-en');
  assert.deepEqual(pageErrors, []);
});

test('each role sees what it may change, and the personal space has no webhooks tab', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed);
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');

  // A team manager who is not account administrator: no chat-app section, told whom to ask.
  await signInToSpace(page, harness, standin, tom.email, sales);
  await page.goto(`${harness}/integrations`);
  await page.getByText(/由「我的账户」的所有者或管理员接入，你没有修改权限。|的所有者或管理员接入，你没有修改权限。/).waitFor();
  await member(page, eve.id).waitFor();
  assert.equal(await panel(page, '飞书').count(), 0);
  await page.screenshot({ path: join(artifacts, 'integrations-team-manager-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-team-manager-zh');

  // An account administrator who is not a team manager reads only the access notice.
  await signInToSpace(page, harness, standin, ada.email, sales);
  await page.goto(`${harness}/integrations`);
  await page.getByText('只有团队管理者可以打开「外部集成」。成员请到「分类与工作流」查看分工。').waitFor();
  assert.equal(await page.getByRole('tab', { name: /Webhook 列表/ }).count(), 0);

  // A member is sent to the inbox.
  await signInToSpace(page, harness, standin, ann.email, sales);
  await page.goto(`${harness}/integrations`);
  await page.waitForURL((url) => url.pathname === '/inbox');

  // Mia's personal space: no tab strip, and "?tab=webhooks" opens messaging.
  await signInToSpace(page, harness, standin, mia.email, personal);
  await page.goto(`${harness}/integrations?tab=webhooks`);
  await page.getByText('我的账号', { exact: true }).waitFor();
  assert.equal(await page.getByRole('tab', { name: /Webhook 列表/ }).count(), 0);
  assert.equal(await page.getByRole('table', { name: 'Webhook 列表' }).count(), 0);
  await page.screenshot({ path: join(artifacts, 'integrations-personal-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-personal-zh');
  await enterSpace(page, harness, sales);
  await page.goto(`${harness}/integrations?tab=webhooks`);
  await page.getByRole('table', { name: 'Webhook 列表' }).waitFor();
  assert.deepEqual(pageErrors, []);
});
