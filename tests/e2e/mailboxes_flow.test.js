// The mailboxes page as a new user meets it: the real page and back end in corvane-harness, the
// gateway stand-in behind them, and for connecting a private Dovecot and aiosmtpd
// (tests/tools/mail_servers_tool.cpp) whose host names reach 127.0.0.1 through the harness's mail
// hooks. Ann, team admin of her personal space, connects her company mailbox — first with a wrong
// password, then with the right one — and watches the stages go by; she reopens its server
// settings with the saved password; in a second world she narrows one remembered attachment
// password to a file-name keyword, deletes another, and removes her last mailbox through the
// confirmation that names the categories going with it. The last-mailbox warning counts the
// categories through the back end's onboarding status. Screenshots of the list, the dialog during the
// save stage and the removal confirmation in both languages go to build/e2e/ (E2E_ARTIFACTS).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, control, noHarness, noMailServers, signInByCode, startWorld } from './world.js';
import { assertAccessible, mailHostsEnvironment, startMailServers, wrappedButtons } from './support.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const personal = '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e';
const mailbox = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const keep = '4d5e6f7a-8b9c-4d0e-9f1a-2b3c4d5e6f70';
const drop = '5e6f7a8b-9c0d-4e1f-8a2b-3c4d5e6f7a81';
// The save stage lasts this long, so that it can be seen and photographed.
const saveDelayMs = 2_500;

async function seedPersonalSpace(standin) {
  await control(standin, 'POST', 'users', { email: ann.email, profile_id: ann.profile, display_name: 'Ann' });
  await control(standin, 'POST', 'seed', {
    memberships: [{ profile_id: ann.profile, organization_id: org, team_id: personal, role: 'team_admin' }],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [{ id: personal, organization_id: org, name: '我的', team_type: 'personal' }],
    },
  });
}

async function signedInOnTheMailboxesPage(world) {
  const { page, harness, standin } = world;
  await page.goto(`${harness}/mailboxes`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInByCode(page, standin, ann.email);
  await page.getByRole('button', { name: '账号菜单' }).getByText('Ann').waitFor();
  await page.goto(`${harness}/mailboxes`);
}

async function switchLanguage(page, name) {
  await page.getByRole('button', { name: /^(账号菜单|Account menu)/ }).click();
  await page.getByRole('button', { name }).click();
  await page.keyboard.press('Escape');
}

// The data-state of each stage of the strip, in order.
async function stripStates(dialog) {
  return dialog.locator('ol li').evaluateAll((items) => items.map((item) => `${item.textContent}:${item.dataset.state}`));
}

async function waitForStrip(dialog, expected) {
  for (let i = 0; i < 300; i++) {
    const states = await stripStates(dialog);
    if (JSON.stringify(states) === JSON.stringify(expected)) return;
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.deepEqual(await stripStates(dialog), expected);
}

test('connecting a mailbox: a wrong password, then the stages, the first sync and its settings', { skip: noMailServers }, async (t) => {
  const servers = await startMailServers();
  t.after(servers.stop);
  const world = await startWorld(t, seedPersonalSpace, {
    harnessEnv: mailHostsEnvironment(servers),
    browser: { viewport: { width: 1280, height: 900 } },
  });
  const { page, standin } = world;
  await signedInOnTheMailboxesPage(world);

  await page.getByText('还没有连接邮箱').waitFor();
  await page.getByRole('button', { name: '连接第一个邮箱' }).click();
  const dialog = page.getByRole('dialog', { name: '连接邮箱' });
  await dialog.getByLabel('邮箱地址').fill(servers.user);
  await dialog.getByLabel('邮箱地址').press('Tab');
  // An address of no known provider: the servers are asked for.
  await dialog.getByText('没认出这个邮箱的服务商').waitFor();
  await dialog.getByLabel('IMAP 服务器').fill(servers.imapHost);
  await dialog.getByLabel('IMAP 端口').fill(String(servers.imapsPort));
  await dialog.getByLabel('SMTP 服务器').fill(servers.smtpHost);
  await dialog.getByLabel('SMTP 端口').fill(String(servers.smtpTlsPort));
  await dialog.getByLabel('SMTP 加密').selectOption('tls');
  await dialog.getByLabel('应用专用密码').fill('not-the-password');
  await dialog.getByRole('button', { name: '测试收发并保存' }).click();

  // The refusal stays inside the dialog with everything typed.
  await dialog.getByRole('alert').getByText('邮箱认证失败，请检查账号和应用专用密码').waitFor();
  assert.deepEqual(await stripStates(dialog), ['验证收信:failed', '验证发信:pending', '保存邮箱:pending']);
  assert.equal(await dialog.getByLabel('IMAP 服务器').inputValue(), servers.imapHost);
  assert.equal(await dialog.getByLabel('应用专用密码').inputValue(), 'not-the-password');
  assert.deepEqual(await control(standin, 'GET', 'rows/mailbox_connections'), []);

  await control(standin, 'POST', 'faults', { path: '*desktop-mailbox-save', delayMs: saveDelayMs, times: 2 });
  await dialog.getByLabel('应用专用密码').fill(servers.password);
  await dialog.getByRole('button', { name: '测试收发并保存' }).click();
  await waitForStrip(dialog, ['验证收信:done', '验证发信:done', '保存邮箱:running']);
  await dialog.getByRole('button', { name: '正在保存邮箱…' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'mailboxes-connect-save-zh.png') });
  await assertAccessible(page, 'mailboxes-connect-save-zh');
  await dialog.waitFor({ state: 'detached' });

  // The harness runs no sync loop, so the new row stays in its first sync.
  const row = page.locator(`[data-mailbox="${servers.user}"]`);
  await row.getByText('首次同步中').waitFor();
  await row.getByText('已配置发信').waitFor();
  const saved = await control(standin, 'GET', 'rows/mailbox_connections');
  assert.equal(saved.length, 1);
  assert.equal(saved[0].email, servers.user);
  assert.deepEqual(saved[0].settings, {
    host: servers.imapHost,
    port: servers.imapsPort,
    secure: true,
    smtpHost: servers.smtpHost,
    smtpPort: servers.smtpTlsPort,
    smtpSecurity: 'tls',
  });
  await page.screenshot({ path: join(artifacts, 'mailboxes-list-zh.png'), fullPage: true });
  await assertAccessible(page, 'mailboxes-list-zh');

  // In English: the row's settings open with the saved password reusable, and a save with an
  // empty password tests both servers again and keeps the mailbox.
  await switchLanguage(page, 'English');
  await row.getByRole('button', { name: 'Server settings' }).click();
  const settings = page.getByRole('dialog', { name: 'Connect a mailbox' });
  assert.equal(await settings.getByLabel('IMAP server').inputValue(), servers.imapHost);
  assert.equal(await settings.getByLabel('SMTP port').inputValue(), String(servers.smtpTlsPort));
  assert.equal(await settings.getByLabel('App password').inputValue(), '');
  await settings.getByRole('button', { name: 'Test and save' }).click();
  await waitForStrip(settings, ['Check receiving:done', 'Check sending:done', 'Save mailbox:running']);
  await page.screenshot({ path: join(artifacts, 'mailboxes-connect-save-en.png') });
  await assertAccessible(page, 'mailboxes-connect-save-en');
  await settings.waitFor({ state: 'detached' });
  await page.getByText('Mailbox added. First sync in progress.').waitFor();
  await page.screenshot({ path: join(artifacts, 'mailboxes-list-en.png'), fullPage: true });
  await assertAccessible(page, 'mailboxes-list-en');
  // The toast leaves the page's buttons free (the header's "Connect a mailbox" among them).
  const toast = await page.getByRole('status').filter({ hasText: 'Mailbox added' }).boundingBox();
  const buttons = await page.getByRole('main').getByRole('button').all();
  assert.ok(buttons.length > 0);
  for (const button of buttons) {
    const box = await button.boundingBox();
    const apart = !box || box.x >= toast.x + toast.width || toast.x >= box.x + box.width ||
      box.y >= toast.y + toast.height || toast.y >= box.y + box.height;
    assert.ok(apart, `the toast covers "${await button.textContent()}"`);
  }
  // The longer English labels keep to one line on a desktop's width.
  await page.setViewportSize({ width: 1600, height: 900 });
  assert.deepEqual(await wrappedButtons(page), []);
  await page.setViewportSize({ width: 1200, height: 800 });
  const again = await control(standin, 'GET', 'rows/mailbox_connections');
  assert.deepEqual(again.map((r) => r.id), [saved[0].id]);
  assert.deepEqual(world.pageErrors, []);
});

async function seedMailboxAndPasswords(standin) {
  await seedPersonalSpace(standin);
  await control(standin, 'POST', 'rows/mailbox_connections', [
    {
      id: mailbox, organization_id: org, team_id: personal, email: 'ann@example.com', provider: 'imap', status: 'connected',
      last_synced_at: '2026-03-01T08:00:00.000Z', created_at: '2026-01-01T00:00:00.000Z',
      settings: { host: 'imap.example.com', port: 993, secure: true, smtpHost: 'smtp.example.com', smtpPort: 465, smtpSecurity: 'tls' },
    },
  ]);
  const parent = '6f7a8b9c-0d1e-4f2a-9b3c-4d5e6f7a8b92';
  await control(standin, 'POST', 'rows/email_labels', [
    { id: parent, organization_id: org, team_id: personal, key: 'bills', name: '账单', sort_order: 0 },
    { organization_id: org, team_id: personal, key: 'water', name: '水费', parent_id: parent, sort_order: 1 },
    { organization_id: org, team_id: personal, key: 'news', name: '资讯', sort_order: 2 },
  ]);
  await control(standin, 'POST', 'rows/attachment_password_memory', [
    { id: keep, organization_id: org, team_id: personal, sender_domain: 'bank.example', mailbox_id: null, filename_keyword: null, hit_count: 3, created_by: ann.profile, created_at: '2026-02-01T00:00:00.000Z' },
    { id: drop, organization_id: org, team_id: personal, sender_domain: 'shop.example', mailbox_id: mailbox, filename_keyword: null, hit_count: 0, created_by: ann.profile, created_at: '2026-01-15T00:00:00.000Z' },
  ]);
}

test('saved attachment passwords and removing the last mailbox of a personal space', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seedMailboxAndPasswords, { browser: { viewport: { width: 1280, height: 900 } } });
  const { page, standin } = world;
  await signedInOnTheMailboxesPage(world);

  // English first: the confirmation, declined.
  await switchLanguage(page, 'English');
  await page.getByText('Attachments from bank.example').waitFor();
  await page.getByRole('button', { name: 'Delete ann@example.com permanently' }).click();
  const english = page.getByRole('alertdialog');
  await english.getByText('This is your last mailbox. Its 3 categories').waitFor();
  await page.screenshot({ path: join(artifacts, 'mailboxes-remove-en.png') });
  await assertAccessible(page, 'mailboxes-remove-en');
  await english.getByRole('button', { name: 'Cancel' }).click();
  await english.waitFor({ state: 'detached' });
  assert.equal((await control(standin, 'GET', 'rows/mailbox_connections')).length, 1);

  await switchLanguage(page, '中文');
  await page.getByText('来自 bank.example 的附件').waitFor();

  // Narrow one saved password to a file name, delete the other.
  const bank = page.locator(`[data-password-id="${keep}"]`);
  await bank.getByRole('button', { name: '按文件名区分' }).click();
  await bank.getByLabel('只用于文件名包含').fill('  6225 ');
  await bank.getByRole('button', { name: '保存' }).click();
  await bank.getByText('文件名含“6225”').waitFor();
  const shop = page.locator(`[data-password-id="${drop}"]`);
  await shop.getByRole('button', { name: '删除来自 shop.example 的附件密码' }).click();
  const passwordDialog = page.getByRole('alertdialog', { name: '删除这条记住的密码？' });
  await passwordDialog.getByRole('button', { name: '删除' }).click();
  await shop.waitFor({ state: 'detached' });
  const memory = await control(standin, 'GET', 'rows/attachment_password_memory');
  assert.deepEqual(memory.map((r) => [r.id, r.filename_keyword]), [[keep, '6225']]);

  // Remove the last mailbox: the confirmation names the categories that go with it.
  await page.getByRole('button', { name: '彻底删除 ann@example.com' }).click();
  const confirm = page.getByRole('alertdialog', { name: '彻底删除邮箱？' });
  await confirm.getByText('这是最后一个邮箱，删除后 3 个分类和它们的判断规则也会一起删除').waitFor();
  await page.screenshot({ path: join(artifacts, 'mailboxes-remove-zh.png') });
  await assertAccessible(page, 'mailboxes-remove-zh');
  await confirm.getByRole('button', { name: '彻底删除' }).click();
  await page.getByText('还没有连接邮箱').waitFor();
  assert.deepEqual(await control(standin, 'GET', 'rows/mailbox_connections'), []);
  assert.deepEqual(await control(standin, 'GET', 'rows/email_labels'), []);
  assert.deepEqual(world.pageErrors, []);
});
