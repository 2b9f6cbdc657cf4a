// A custom plug-in made from a person's words, as a newcomer meets it under scripts/run: the local
// gateway with its options and rule-based AI, nothing seeded, the program with its mail loops, the
// demo mailbox added on the mailboxes page. The person asks, in their words, for the date and the
// time of the estate's water cut-offs and ticks the demo's notice as the sample; the sender field
// holds one sender per line; switched on in the drawer, the card behind it is on at once; the
// preview's count shows beside its button. A new notice arrives and becomes a work whose record
// shows both fields filled from the mail. Then the apps page and the work in English.
// Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { artifacts, assertAccessible, noMailServers } from './support.js';
import { addMailboxFromPage, signInFromTerminal, startJourney } from './journey.js';
import { switchLanguage } from './world.js';
import { scaled } from './time_scale.js';

const words = '物业发来的停水通知，记下停水的日期和时间';
const drawer = (page) => page.getByRole('dialog', { name: /新建自定义插件|编辑插件|New custom plugin|Edit plugin/ });
const sceneSwitch = (page, name) => page.locator(`article[aria-label="${name}"] [role="switch"]`);

// The first truthy value of `probe`, asked every 500 ms for at most `seconds`, while the mail loops
// bring the mail in and run the jobs it queued.
async function within(seconds, probe) {
  const end = Date.now() + scaled(seconds * 1000);
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${seconds} s in vain`);
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

const encoded = (text) => `=?utf-8?b?${Buffer.from(text).toString('base64')}?=`;

// The estate's next notice, from the same sender as the demo's.
function nextNotice(folder) {
  const path = join(folder, 'water-next.eml');
  writeFileSync(path, [
    `From: ${encoded('物业服务中心')} <notice@estate.example.cn>`,
    'To: Demo <demo@corvane.test>',
    `Subject: ${encoded('二期水箱清洗停水通知')}`,
    'MIME-Version: 1.0',
    'Content-Type: text/plain; charset="utf-8"',
    'Content-Transfer-Encoding: 8bit',
    '',
    '各位业主：',
    '',
    '因二期水箱清洗，2027年1月6日下午两点至五点停水，请提前储水。',
    '',
    '物业服务中心',
    '',
  ].join('\r\n'));
  return path;
}

test('a plug-in made from words that ask for a date and a time fills both on a new mail', { skip: noMailServers }, async (t) => {
  const started = Date.now();
  const folder = mkdtempSync(join(tmpdir(), 'corvane-scene-mail-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  const { gateway, mail, person } = await startJourney(t, { demoMailbox: true });
  const { harness, page, pageErrors } = await person({ viewport: { width: 1440, height: 900 }, harnessEnv: { CORVANE_HARNESS_MAIL_LOOPS: '1' } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInFromTerminal(page, gateway, 'nia@example.com');
  await page.waitForURL((url) => url.pathname !== '/login');
  await addMailboxFromPage(page, mail);

  // The plug-in from the words and the demo's notice, found by its subject.
  await page.getByRole('link', { name: '应用中心' }).first().click();
  await page.getByRole('button', { name: '新建插件' }).click();
  const editor = drawer(page);
  await editor.getByLabel('插件名称').fill('停水通知');
  await editor.getByLabel('用途说明').fill(words);
  await within(120, async () => {
    await editor.getByLabel('按主题或发件人搜').fill('');
    await editor.getByLabel('按主题或发件人搜').fill('停水');
    return (await editor.getByRole('checkbox', { name: /小区停水通知/ }).count()) > 0;
  });
  await editor.getByRole('checkbox', { name: /小区停水通知/ }).check();
  assert.equal(await editor.getByLabel('发件地址').inputValue(), '物业服务中心 <notice@estate.example.cn>');
  await editor.getByRole('button', { name: '保存', exact: true }).click();
  await editor.getByText('已保存。AI 正在后台完善配置，稍后重新打开插件即可看到。').first().waitFor();
  await editor.getByRole('button', { name: '关闭', exact: true }).first().click();

  // Reopened: one sender per line, the display-name form of the sample's address not a second one.
  const card = page.locator('article[aria-label="停水通知"]');
  await card.getByRole('button', { name: '编辑' }).click();
  await drawer(page).getByLabel('用途说明').waitFor();
  const senders = await drawer(page).getByLabel('发件地址').inputValue();
  assert.deepEqual(senders.split('\n'), ['notice@estate.example.cn']);

  // Switched on in the drawer: its card behind says so at once. The preview's count stands
  // beside the button that asked for it.
  assert.equal(await sceneSwitch(page, '停水通知').isChecked(), false);
  await drawer(page).getByRole('button', { name: '启用', exact: true }).click();
  await drawer(page).getByText(/^已启用。/).waitFor();
  await drawer(page).getByRole('button', { name: '停用', exact: true }).waitFor();
  assert.equal(await sceneSwitch(page, '停水通知').isChecked(), true);
  await drawer(page).getByRole('button', { name: '试算' }).click();
  const footerStatus = drawer(page).locator('footer').getByRole('status');
  await footerStatus.getByText('会认领 1 封').waitFor();
  await page.screenshot({ path: join(artifacts, 'scene-journey-enabled-zh.png') });
  await assertAccessible(page, 'scene-journey-enabled-zh');
  await page.keyboard.press('Escape');

  // A new notice arrives and becomes a work; its record shows the date and the time.
  mail.deliver(nextNotice(folder));
  await page.getByRole('link', { name: '工作' }).first().click();
  await within(180, async () => {
    if ((await page.getByText('二期水箱清洗停水通知').count()) > 0) return true;
    await page.getByRole('link', { name: '工作' }).first().click();
    return false;
  });
  await page.getByText('二期水箱清洗停水通知').first().click();
  await page.getByText('日期 1月6日 · 时间 14:00–17:00').waitFor();
  await page.getByText('14:00–17:00', { exact: true }).waitFor();
  await page.screenshot({ path: join(artifacts, 'scene-journey-work-zh.png'), fullPage: true });
  await assertAccessible(page, 'scene-journey-work-zh');

  // In English: the plug-in's card is on, the work keeps both fields.
  await switchLanguage(page, 'English');
  await page.getByRole('link', { name: 'App center' }).first().click();
  await page.locator('article[aria-label="停水通知"]').getByText('On', { exact: true }).waitFor();
  assert.equal(await sceneSwitch(page, '停水通知').isChecked(), true);
  await page.screenshot({ path: join(artifacts, 'scene-journey-apps-en.png'), fullPage: true });
  await assertAccessible(page, 'scene-journey-apps-en');
  await page.getByRole('link', { name: 'Tasks' }).first().click();
  await page.getByText('二期水箱清洗停水通知').first().click();
  await page.getByText('14:00–17:00', { exact: true }).waitFor();
  await page.screenshot({ path: join(artifacts, 'scene-journey-work-en.png'), fullPage: true });
  await assertAccessible(page, 'scene-journey-work-en');
  assert.deepEqual(pageErrors, []);
  t.diagnostic(`ran ${Math.round((Date.now() - started) / 1000)} s`);
});
