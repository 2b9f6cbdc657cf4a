// The reminders page as a new team admin meets it: she signs in, opens "reminders", looks at her
// personal and team settings, moves the hour of her team reminders (and with it the reminders of
// her open work), meets a save the gateway refuses, and finds DingTalk switched off for the
// account with the reason beside it. The organization offers e-mail notices and two chat apps:
// Feishu, to which she is bound, and DingTalk, which is switched off. Screenshots in Chinese and
// English are kept in build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { isDeepStrictEqual } from 'node:util';
import { artifacts, control, mia, noHarness, org, sales, seedSalesAdmin, signInByCode, startWorld } from './world.js';
import { assertAccessible, enterSpace, until } from './support.js';

const work = '3b4c5d6e-7f80-4a91-8b2c-3d4e5f607182';

async function seed(standin) {
  await seedSalesAdmin(standin, {
    organizations: [{ id: org, name: 'Org', platform_mail_enabled: true, platform_orvia_enabled: false }],
    organization_im_apps: [
      { organization_id: org, provider: 'feishu', enabled: true, app_key: 'cli_f1' },
      { organization_id: org, provider: 'dingtalk', enabled: false, app_key: 'ding_d1' },
    ],
    mail_alert_member_accounts: [
      { organization_id: org, profile_id: mia.profile, provider: 'feishu', app_key: 'cli_f1', external_user_id: 'ou_mia' },
      { organization_id: org, profile_id: mia.profile, provider: 'dingtalk', app_key: 'ding_d1', external_user_id: 'mia01' },
    ],
    // Mia's open team work, due 2030-03-10 23:59:59 in Shanghai, reminded the day before and on the
    // day at 09:00 there.
    works: [{ id: work, organization_id: org, team_id: sales, title: '付款', status: 'todo', due_at: '2030-03-10T15:59:59Z', owner_profile_id: mia.profile }],
    work_reminders: [1, 0].map((days) => ({
      work_id: work, organization_id: org, team_id: sales, status: 'pending', days_before: days,
      dedupe_key: `work:${work}:2030-03-10:${days}`, remind_at: `2030-03-${days ? '09' : '10'}T01:00:00.000Z`,
    })),
  });
}

async function reminderTimes(standin) {
  const rows = await control(standin, 'GET', 'rows/work_reminders');
  return rows.filter((row) => row.status === 'pending').map((row) => row.remind_at).sort();
}

async function teamRow(standin) {
  return (await control(standin, 'GET', 'rows/team_work_notify_prefs')).find((row) => row.profile_id === mia.profile);
}

test('a team admin sets how she hears about her works', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed);
  const { page, harness, standin } = world;
  await page.goto(`${harness}/reminders`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInByCode(page, standin, mia.email);
  await page.getByRole('button', { name: '账号菜单' }).waitFor();
  await page.goto(`${harness}/reminders`);

  // A new account starts in its own personal space: the personal settings, nothing linked.
  const hour = page.getByRole('combobox', { name: '提醒时刻' });
  assert.equal(await page.getByRole('tab', { name: '个人' }).getAttribute('aria-selected'), 'true');
  await page.getByText('个人空间里的工作到期时，按这里的方式提醒你。').waitFor();
  await page.getByText('当前没有可用的已绑定平台，只发站内通知').waitFor();
  await until(async () => (await hour.isEnabled()) && (await hour.inputValue()) === '9');

  // In the team space, as the space switch enters it, the team's settings come first.
  await enterSpace(page, harness, sales);
  await page.reload();
  await page.getByText('别人把团队里的工作指派给你时，按这里的方式通知你。和“个人”各存一份，互不影响。').waitFor();
  assert.equal(await page.getByRole('tab', { name: '团队' }).getAttribute('aria-selected'), 'true');
  await page.getByText('优先发到飞书').waitFor();
  await until(async () => (await hour.isEnabled()) && (await hour.inputValue()) === '9');
  await page.getByText('按个人空间时区（Asia/Shanghai）每天整点发送').waitFor();

  await page.getByRole('tab', { name: '个人' }).click();
  await page.getByText('个人空间里的工作到期时，按这里的方式提醒你。').waitFor();
  await until(() => hour.isEnabled());
  await page.getByRole('tab', { name: '团队' }).click();
  await until(() => hour.isEnabled());

  await hour.selectOption('8');
  const saved = await until(async () => {
    const row = await teamRow(standin);
    return row?.remind_hour === 8 && row;
  });
  assert.deepEqual([saved.organization_id, saved.in_app, saved.notify_via], [org, true, 'auto']);
  assert.deepEqual(await control(standin, 'GET', 'rows/work_notify_prefs'), []);
  // The save answers at once and the work's reminders move to 08:00 in Shanghai behind it; the
  // page says when that re-plan has finished.
  await until(() => hour.isEnabled());
  await page.getByRole('status').getByText(/到期提醒已按新时刻重排（.+ 完成）/).waitFor();
  const moved = ['2030-03-09T00:00:00.000Z', '2030-03-10T00:00:00.000Z'];
  let times;
  await until(async () => isDeepStrictEqual((times = await reminderTimes(standin)), moved)).catch(() => {});
  assert.deepEqual(times, moved);
  await page.screenshot({ path: join(artifacts, 'reminders-zh.png'), fullPage: true });
  await assertAccessible(page, 'reminders-zh');

  // The gateway refuses the next save: the hour goes back and the page says why.
  await control(standin, 'POST', 'faults', { path: '*/team_work_notify_prefs', method: 'PATCH', status: 500, times: 1 });
  await hour.selectOption('10');
  await page.getByRole('alert').getByText('corvane 服务出错了，请稍后再试').waitFor();
  await until(async () => (await hour.inputValue()) === '8');
  assert.equal((await teamRow(standin)).remind_hour, 8);
  assert.deepEqual(await reminderTimes(standin), moved);

  // DingTalk is switched off for the account: it cannot be chosen, and its note says so.
  const dingtalk = page.getByRole('radio', { name: '钉钉' });
  assert.equal(await dingtalk.isDisabled(), true);
  assert.match(await page.locator(`#${await dingtalk.getAttribute('aria-describedby')}`).textContent(), /已停用钉钉/);
  await page.getByRole('radio', { name: '飞书' }).check();
  await until(async () => (await teamRow(standin)).notify_via === 'feishu');

  await page.getByRole('button', { name: '账号菜单' }).click();
  await page.getByRole('button', { name: 'English' }).click();
  await page.keyboard.press('Escape');
  await page.getByText('Reminder time').waitFor();
  await page.getByText('Send to Feishu', { exact: true }).waitFor();
  await page.screenshot({ path: join(artifacts, 'reminders-en.png'), fullPage: true });
  await assertAccessible(page, 'reminders-en');
  assert.deepEqual(world.pageErrors, []);
});
