// The apps page's built-in switches as an account admin and a plain member meet them: the real
// page and back end in corvane-harness, the gateway stand-in behind them holding the switch rows
// and the worker queue (it lets only the organization's owner and admins write a switch). Ann owns
// the organization: she switches the bill keeper on and sees the toast, the row and the backfill
// job at the gateway; a refused write of the trip keeper rolls back with its error beside the app;
// a failed read of the switches offers a retry. Bob, a member of the organization's team Sales,
// sees every switch disabled with the reason. Screenshots in zh and en go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace } from './support.js';
import { ann, annPersonal, annSales, bob, org, seedOwnerWithTeam, shotsInBothLanguages, startWorld } from './world.js';

const purchases = { organization_app_purchases: [{ organization_id: org, app_id: 'smart-inbox', enabled: true, purchased_by: ann.profile }] };

const card = (page, name) => page.getByRole('article', { name, exact: true });
const appSwitch = (page, name) => page.getByRole('switch', { name, exact: true });

test('an account admin switches the bill keeper on; a refused switch and a failed load recover', { skip: noHarness }, async (t) => {
  const { page, harness, standin, pageErrors } = await startWorld(t, (standin) => seedOwnerWithTeam(standin, purchases), { browser: { viewport: { width: 1280, height: 900 } } });
  await signInToSpace(page, harness, standin, ann.email, annPersonal);
  await page.goto(`${harness}/apps`);
  // The rows are in once the smart-inbox row reads as on.
  await card(page, '智能分类').getByText('已启用').waitFor();
  assert.equal(await appSwitch(page, '智能分类').isChecked(), true);
  await card(page, '账单管家').getByText('未启用').waitFor();
  assert.equal(await appSwitch(page, '账单管家').isDisabled(), false);
  await card(page, '邮件智能日报').getByText('即将推出').waitFor();
  assert.equal(await card(page, '邮件智能日报').getByRole('switch').count(), 0);

  const extras = page.waitForResponse(async (response) => {
    if (new URL(response.url()).pathname !== '/api/desktop/shell/extras') return false;
    const body = await response.json().catch(() => ({}));
    return Array.isArray(body.enabledAppIds) && body.enabledAppIds.includes('bills');
  });
  await appSwitch(page, '账单管家').click();
  await page.getByText('「账单管家」已为当前账户启用').waitFor();
  await card(page, '账单管家').getByText('已启用').waitFor();
  // The frame loaded the shell again, whose enabled apps now hold the bill keeper.
  await extras;
  const rows = await control(standin, 'GET', 'rows/organization_app_purchases');
  const bills = rows.filter((row) => row.app_id === 'bills');
  assert.equal(bills.length, 1);
  assert.equal(bills[0].enabled, true);
  assert.equal(bills[0].purchased_by, ann.profile);
  const jobs = (await control(standin, 'GET', 'rows/worker_jobs')).filter((job) => job.payload?.app_id === 'bills');
  assert.equal(jobs.length, 1, JSON.stringify(jobs));
  assert.equal(jobs[0].job_type, 'work_rule');
  assert.equal(jobs[0].team_id, annPersonal);
  assert.deepEqual([jobs[0].payload.kind, jobs[0].payload.step, jobs[0].payload.page], ['scene', 'seed', 0]);
  await shotsInBothLanguages(page, 'apps-admin', (lang) => card(page, lang === 'zh' ? '账单管家' : 'Bill Keeper').getByText(lang === 'zh' ? '已启用' : 'On', { exact: true }));

  // The gateway refuses the trip keeper's first row: the switch goes back, the error stays beside it.
  await control(standin, 'POST', 'faults', { path: '*/organization_app_purchases', method: 'POST', times: 1, status: 500 });
  await appSwitch(page, '行程管家').click();
  await card(page, '行程管家').getByRole('alert').getByText('corvane 服务出错了，请稍后再试').waitFor();
  assert.equal(await appSwitch(page, '行程管家').isChecked(), false);
  await card(page, '行程管家').getByText('未启用').waitFor();
  assert.equal((await control(standin, 'GET', 'rows/organization_app_purchases')).some((row) => row.app_id === 'trips'), false);
  await page.screenshot({ path: join(artifacts, 'apps-refused-zh.png'), fullPage: true });
  await assertAccessible(page, 'apps-refused-zh');

  // A failed read of the switches: the page says so, every switch waits, and a retry loads them.
  await page.getByRole('navigation').getByRole('link', { name: '提醒设置' }).click();
  await page.waitForURL((url) => url.pathname === '/reminders');
  await control(standin, 'POST', 'faults', { path: '*/organization_app_purchases', method: 'GET', times: 1, status: 500 });
  await page.getByRole('navigation').getByRole('link', { name: '应用中心' }).click();
  await page.getByRole('alert').filter({ hasText: 'corvane 服务出错了，请稍后再试' }).getByRole('button', { name: '重试' }).waitFor();
  await page.getByRole('status').getByText('应用开关还没读到，读到后才能切换').waitFor();
  assert.equal(await appSwitch(page, '账单管家').isDisabled(), true);
  await page.screenshot({ path: join(artifacts, 'apps-load-failed-zh.png'), fullPage: true });
  await assertAccessible(page, 'apps-load-failed-zh');
  await page.getByRole('button', { name: '重试' }).click();
  await card(page, '账单管家').getByText('已启用').waitFor();
  assert.equal(await appSwitch(page, '账单管家').isDisabled(), false);
  assert.deepEqual(pageErrors, []);
});

test('a plain member sees the switches disabled with the reason', { skip: noHarness }, async (t) => {
  const { page, harness, standin, pageErrors } = await startWorld(t, (standin) => seedOwnerWithTeam(standin, purchases), { browser: { viewport: { width: 1280, height: 900 } } });
  await signInToSpace(page, harness, standin, bob.email, annSales);
  await page.goto(`${harness}/apps`);
  await page.getByRole('status').getByText('只有账户管理员可以启用或停用应用').waitFor();
  await card(page, '智能分类').getByText('已启用').waitFor();
  for (const name of ['智能分类', '财务邮件助手', '账单管家', '行程管家']) {
    assert.equal(await appSwitch(page, name).isDisabled(), true, name);
  }
  assert.equal(await appSwitch(page, '智能分类').isChecked(), true);
  await shotsInBothLanguages(page, 'apps-member', (lang) =>
    page.getByRole('status').getByText(lang === 'zh' ? '只有账户管理员可以启用或停用应用' : 'Only account admins can turn apps on or off'),
  );
  // The gateway keeps a member's write out as well.
  assert.deepEqual((await control(standin, 'GET', 'rows/organization_app_purchases')).map((row) => row.app_id), ['smart-inbox']);
  assert.deepEqual(pageErrors, []);
});
