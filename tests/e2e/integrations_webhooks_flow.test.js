// The integrations page's webhooks tab as a team manager meets it: the real page and back end in
// corvane-harness, the gateway stand-in behind them with channels of every provider (one used by
// three workflows, an Orvia channel without a group code, a bot without an address) and an Orvia
// group directory. Mia adds an Orvia group through the lookup, a Feishu bot with a signing secret
// and an outside system (after a refused address), switches and tests channels (the pushes a test
// would make are read back from the stand-in, so nothing reaches a webhook address), renames one,
// changes its purposes, deletes one from its edit dialog, meets the full list and reads the tab in
// English. Screenshots (zh and en) go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, squeezedColumns, until } from './support.js';
import { mia, org, sales, seedSalesAdmin, startWorld } from './world.js';

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const inTeam = { organization_id: org, team_id: sales };
const channel = (n, fields) => ({ id: uuid(n), ...inTeam, enabled: true, events: ['announce', 'escalate', 'unassigned'], min_level: 'P1', ...fields });
const seededChannels = [
  channel(701, { provider: 'generic', name: 'ERP', encrypted_webhook_url: 'sealed:1', webhook_hint: 'erp.example.com/…/hook', encrypted_secret: 'sealed:2' }),
  channel(702, { provider: 'feishu', name: '飞书告警', encrypted_webhook_url: 'sealed:3', webhook_hint: '…a1b2c3' }),
  channel(703, { provider: 'orvia', name: '销售群', orvia_group_id: 'og-1', orvia_group_code: '&SALES' }),
  channel(704, { provider: 'orvia', name: '旧群' }),
  channel(705, { provider: 'dingtalk', name: '钉钉群' }),
  channel(706, { provider: 'wecom', name: '企微群', encrypted_webhook_url: 'sealed:4', webhook_hint: '…9z8y7x' }),
];

async function seed(standin) {
  const workflows = ['A', 'B', 'C'].map((name, i) => ({ id: uuid(801 + i), ...inTeam, name }));
  await seedSalesAdmin(standin, {
    mail_alert_group_channels: seededChannels,
    mail_workflows: workflows,
    mail_workflow_webhook_targets: workflows.map((w) => ({ ...inTeam, workflow_id: w.id, channel_id: uuid(702) })),
    standin_orvia_groups: [
      { group_code: '&OAE6OW', name: '客服群', dismissed: false },
      { group_code: '&GONE', name: '解散的群', dismissed: true },
    ],
  });
}

const row = (page, name) => page.getByRole('row').filter({ has: page.getByRole('cell', { name, exact: false }) }).first();
const rowOf = (page, id) => page.locator(`[data-channel="${id}"]`);
// Where a control sits in its table: a click that scrolls the page to it moves both alike.
const placeOf = async (locator) => {
  const box = await locator.boundingBox();
  const table = await locator.locator('xpath=ancestor::table').boundingBox();
  return [Math.round(box.x - table.x), Math.round(box.y - table.y)];
};
const channelRows = async (standin) => control(standin, 'GET', 'rows/mail_alert_group_channels');

test('a team manager keeps the team alert channels', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed);
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, sales);
  await page.goto(`${harness}/integrations`);
  await page.getByRole('tab', { name: /Webhook 列表/ }).click();
  await page.waitForURL((url) => url.search === '?tab=webhooks');
  const table = page.getByRole('table', { name: 'Webhook 列表' });
  await table.waitFor();

  // Sorted by provider, with the address, lock, warnings and usage.
  assert.deepEqual(await table.locator('tbody tr').evaluateAll((trs) => trs.map((tr) => tr.dataset.channel)),
    [703, 704, 702, 705, 706, 701].map(uuid));
  assert.match(await rowOf(page, uuid(702)).textContent(), /…a1b2c3.*正在被 3 个工作流使用（A, B…）/);
  assert.match(await rowOf(page, uuid(704)).textContent(), /旧配置缺少群号，建议删除后按群号重新添加/);
  assert.match(await rowOf(page, uuid(705)).textContent(), /Orvia 消息还没开通，这个群暂时收不到/);
  assert.match(await rowOf(page, uuid(701)).textContent(), /外部系统.*erp\.example\.com\/…\/hook.*已设签名密钥/);
  await page.getByText(/关键词要包含“工作流”/).waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-wide-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-wide-zh');

  // An Orvia group through the lookup: the code comes back as the directory writes it.
  await page.getByRole('button', { name: '添加 Webhook' }).click();
  let dialog = page.getByRole('dialog', { name: '添加 Webhook' });
  await dialog.getByLabel('群号', { exact: true }).fill('&oae6ow');
  await dialog.getByLabel('群号', { exact: true }).press('Enter');
  await dialog.getByText('群：客服群').waitFor();
  assert.equal(await dialog.getByLabel('群号', { exact: true }).inputValue(), '&OAE6OW');
  assert.equal(await dialog.getByLabel('本系统备注名').inputValue(), '客服群');
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-add-orvia-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-add-orvia-zh');
  await dialog.getByRole('button', { name: '添加 Webhook' }).click();
  await page.getByText('Webhook 已添加，建议点“测试”确认能收到。').waitFor();
  await table.getByRole('cell', { name: '客服群', exact: true }).waitFor();

  // A dismissed group blocks adding until the code changes.
  await page.getByRole('button', { name: '添加 Webhook' }).click();
  dialog = page.getByRole('dialog', { name: '添加 Webhook' });
  await dialog.getByLabel('群号', { exact: true }).fill('&gone');
  await dialog.getByRole('button', { name: '查找' }).click();
  await dialog.getByText('该群已解散，不能添加').waitFor();
  assert.equal(await dialog.getByRole('button', { name: '添加 Webhook' }).isDisabled(), true);

  // A Feishu bot with its signing secret.
  await dialog.getByRole('radio', { name: /飞书群/ }).check();
  await dialog.getByLabel('群机器人地址（Webhook）').fill('https://open.feishu.cn/open-apis/bot/v2/hook/abc123');
  await dialog.getByRole('button', { name: '机器人开了安全设置？' }).click();
  await dialog.getByLabel('加签密钥').fill('feishu-sign-secret');
  await dialog.getByLabel('本系统备注名').fill('飞书值班');
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-add-bot-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-add-bot-zh');
  await dialog.getByRole('button', { name: '添加 Webhook' }).click();
  await page.getByText('Webhook 已添加，建议点“测试”确认能收到。').first().waitFor();
  await table.getByRole('cell', { name: '飞书值班', exact: true }).waitFor();
  const bot = (await channelRows(standin)).find((r) => r.name === '飞书值班');
  assert.equal(bot.webhook_hint, '…abc123');
  assert.match(bot.encrypted_secret, /^sealed:/);

  // An outside system: a refused address keeps the dialog and what was typed.
  await page.getByRole('button', { name: '添加 Webhook' }).click();
  dialog = page.getByRole('dialog', { name: '添加 Webhook' });
  await dialog.getByRole('radio', { name: /外部系统/ }).check();
  await dialog.getByLabel('接收地址（Webhook）').fill('http://erp.example.com/hook');
  await dialog.getByLabel('本系统备注名').fill('ERP 回调');
  await dialog.getByRole('button', { name: '添加 Webhook' }).click();
  await dialog.getByRole('alert').filter({ hasText: 'https://' }).waitFor();
  assert.equal(await dialog.getByLabel('本系统备注名').inputValue(), 'ERP 回调');
  await dialog.getByLabel('接收地址（Webhook）').fill('https://erp.example.com/hook');
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-add-generic-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-add-generic-zh');
  await dialog.getByRole('button', { name: '添加 Webhook' }).click();
  await table.getByRole('cell', { name: 'ERP 回调', exact: true }).waitFor();
  assert.deepEqual((await channelRows(standin)).find((r) => r.name === 'ERP 回调').events, ['announce']);

  // Switch a channel off and on.
  const sales_ = rowOf(page, uuid(703));
  await sales_.getByRole('switch').click();
  await page.getByText('已停用「销售群」，不再往这个地址推送').waitFor();
  await sales_.getByRole('switch').click();
  await page.getByText('已启用「销售群」').waitFor();
  assert.equal((await channelRows(standin)).find((r) => r.id === uuid(703)).enabled, true);

  // Tests: the stand-in pushes nothing and says so rather than "sent"; a failure stays until the
  // next test, a success goes after 8 seconds.
  // The result coming in beside the name moves no column: the test button stays under the pointer.
  const testButton = sales_.getByRole('button', { name: '测试' });
  const untested = await placeOf(testButton);
  await testButton.click();
  const result = sales_.getByRole('status');
  await result.filter({ hasText: '本地网关不往外推送，这次测试没有发出任何消息' }).waitFor();
  assert.deepEqual(await placeOf(testButton), untested);
  assert.doesNotMatch(await result.innerText(), /请到群里查看/);
  await control(standin, 'POST', 'scripts', { name: 'desktop-orvia', times: 1, reply: { status: 502, body: { success: false, error: '群机器人没响应（替身）' } } });
  await sales_.getByRole('button', { name: '测试' }).click();
  await result.filter({ hasText: '群机器人没响应（替身）' }).waitFor();
  // A test's result beside the channel's name squeezes no column.
  assert.deepEqual(await squeezedColumns(table), []);
  await control(standin, 'POST', 'scripts', { name: 'desktop-orvia', times: 1, reply: { status: 200, body: { success: true } } });
  await sales_.getByRole('button', { name: '测试' }).click();
  await result.filter({ hasText: '已发出, 请到群里查看。' }).waitFor();
  await result.waitFor({ state: 'detached', timeout: 20_000 });
  const pushes = await control(standin, 'GET', 'rows/standin_channel_pushes');
  assert.ok(pushes.some((push) => push.channel_id === uuid(703) && push.target === '&SALES'));

  // Rename the new bot and drop one purpose.
  await rowOf(page, bot.id).getByRole('button', { name: '编辑' }).click();
  dialog = page.getByRole('dialog', { name: '编辑群「飞书值班」' });
  await dialog.getByLabel('本系统备注名').fill('');
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.getByText('请填写本系统备注名').waitFor();
  await dialog.getByLabel('本系统备注名').fill('飞书夜班');
  await dialog.getByRole('checkbox', { name: /待分派提醒/ }).uncheck();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-edit-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-edit-zh');
  await dialog.getByRole('button', { name: '保存' }).click();
  await page.getByText('Webhook 已更新').waitFor();
  await table.getByRole('cell', { name: '飞书夜班', exact: true }).waitFor();
  const renamed = (await channelRows(standin)).find((r) => r.id === bot.id);
  assert.equal(renamed.name, '飞书夜班');
  assert.deepEqual(renamed.events, ['announce', 'escalate']);

  // Delete the channel three workflows use, from its edit dialog: the confirmation names them.
  await rowOf(page, uuid(702)).getByRole('button', { name: '编辑' }).click();
  dialog = page.getByRole('dialog', { name: '编辑群「飞书告警」' });
  await dialog.getByRole('button', { name: '删除这个群' }).click();
  const confirm = page.getByRole('alertdialog', { name: '删除群「飞书告警」？' });
  assert.deepEqual(await confirm.getByRole('listitem').allTextContents(), ['A', 'B', 'C']);
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-delete-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-delete-zh');
  await confirm.getByRole('button', { name: '删除' }).click();
  await page.getByText('Webhook 已删除').waitFor();
  await dialog.waitFor({ state: 'detached' });
  await rowOf(page, uuid(702)).waitFor({ state: 'detached' });
  assert.equal((await channelRows(standin)).some((r) => r.id === uuid(702)), false);

  // The full list: ten channels leave the add button disabled whatever is typed.
  const count = (await channelRows(standin)).length;
  await control(standin, 'POST', 'seed', {
    rows: { mail_alert_group_channels: Array.from({ length: 10 - count }, (_, i) => channel(720 + i, { provider: 'wecom', name: `补齐${i}`, encrypted_webhook_url: 'sealed:x', webhook_hint: '…000000' })) },
  });
  // Seeded behind the page's back, as another manager's adds; the page's next write reloads the list.
  await rowOf(page, uuid(706)).getByRole('switch').click();
  await page.getByText('已停用「企微群」，不再往这个地址推送').waitFor();
  await until(async () => (await table.locator('tbody tr').count()) === 10);
  await page.getByRole('button', { name: '添加 Webhook' }).click();
  dialog = page.getByRole('dialog', { name: '添加 Webhook' });
  await dialog.getByText('地址已满（最多 10 个），先删除不用的。').waitFor();
  await dialog.getByLabel('群号', { exact: true }).fill('&OAE6OW');
  assert.equal(await dialog.getByRole('button', { name: '添加 Webhook' }).isDisabled(), true);
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-full-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-full-zh');
  await dialog.getByRole('button', { name: '取消' }).click();

  // English, wide and narrow.
  await page.context().addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
  await page.reload();
  const english = page.getByRole('table', { name: 'Webhooks' });
  await english.waitFor();
  await page.getByText('Used by 3 workflows').or(page.getByText(/No workflow uses it yet/).first()).first().waitFor();
  const englishTest = rowOf(page, uuid(701)).getByRole('button', { name: 'Test' });
  const englishUntested = await placeOf(englishTest);
  await englishTest.click();
  await rowOf(page, uuid(701)).getByRole('status').filter({ hasText: 'The local gateway pushes nothing out' }).waitFor();
  assert.deepEqual(await placeOf(englishTest), englishUntested);
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-wide-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-wide-en');
  await page.getByRole('button', { name: 'Add webhook' }).click();
  dialog = page.getByRole('dialog', { name: 'Add webhook' });
  await dialog.getByText(/The list is full/).waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-full-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-full-en');
  await dialog.getByLabel('Group code', { exact: true }).fill('&oae6ow');
  await dialog.getByLabel('Group code', { exact: true }).press('Enter');
  await dialog.getByText('Group: 客服群').waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-add-orvia-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-add-orvia-en');
  await dialog.getByRole('radio', { name: /Feishu group/ }).check();
  await dialog.getByRole('button', { name: 'Does the bot use security settings?' }).click();
  await dialog.getByLabel('Signature secret').waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-add-bot-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-add-bot-en');
  await dialog.getByRole('radio', { name: /Outside system/ }).check();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-add-generic-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-add-generic-en');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await rowOf(page, uuid(703)).getByRole('button', { name: 'Edit' }).click();
  await page.getByRole('dialog', { name: 'Edit group "销售群"' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-edit-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-edit-en');
  await page.getByRole('dialog', { name: 'Edit group "销售群"' }).getByRole('button', { name: 'Delete this group' }).click();
  await page.getByRole('alertdialog', { name: 'Delete group "销售群"?' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-delete-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-delete-en');
  await page.getByRole('alertdialog').getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('dialog', { name: 'Edit group "销售群"' }).getByRole('button', { name: 'Cancel' }).click();
  await page.setViewportSize({ width: 560, height: 900 });
  await page.getByRole('list', { name: 'Webhooks' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-narrow-en.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-narrow-en');
  await page.context().addCookies([{ name: 'tessaline-lang', value: 'zh', url: harness }]);
  await page.reload();
  await page.getByRole('list', { name: 'Webhook 列表' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'integrations-webhooks-narrow-zh.png'), fullPage: true });
  await assertAccessible(page, 'integrations-webhooks-narrow-zh');
  assert.deepEqual(pageErrors, []);
});
