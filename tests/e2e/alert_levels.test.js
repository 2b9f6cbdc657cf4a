// The alert levels of a team, as a new team admin meets them: the auto-assign page's header has
// the trigger; the admin renames P2, moves the nudge window to 10:00–18:00 in Tokyo time and saves,
// and after a reload the dialog shows what was saved. A plain member sees no trigger. Screenshots
// of the dialog in Chinese and English are kept in build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, control, noHarness, signInByCode, startWorld } from './world.js';
import { assertAccessible, until } from './support.js';

const email = 'ann@example.com';
const profileId = '6a1d7c2f-3b5e-4d9f-8a0b-2c3d4e5f6071';
const organizationId = '7b2c3d4e-5f6a-4b7c-8d9e-0f1a2b3c4d5e';
const teamId = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';

async function teamWorld(t, role) {
  return startWorld(t, async (standin) => {
    await control(standin, 'POST', 'seed', {
      users: [{ email, profile_id: profileId, display_name: 'Ann Lee' }],
      memberships: [{ profile_id: profileId, organization_id: organizationId, team_id: teamId, role }],
    });
    await control(standin, 'POST', 'scripts', {
      name: 'desktop-shell',
      sticky: true,
      reply: {
        body: {
          success: true,
          data: {
            profileId,
            user: { id: profileId, name: 'Ann Lee', email },
            accountEmails: [email],
            activeSpace: { id: teamId, organizationId, teamType: 'general', spaceKind: 'team', chainRole: role },
            spaces: [{ id: teamId, name: 'Sales' }],
          },
        },
      },
    });
  });
}

async function signedInOnTheAutoAssignPage(world) {
  const { page, harness, standin } = world;
  await page.goto(`${harness}/mail-workflow`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInByCode(page, standin, email);
  await page.getByRole('button', { name: '账号菜单' }).getByText('Ann Lee').waitFor();
  await page.goto(`${harness}/mail-workflow`);
}

test('a team admin renames a level and moves the nudge window', { skip: noHarness }, async (t) => {
  const world = await teamWorld(t, 'team_admin');
  const { page, standin } = world;
  await signedInOnTheAutoAssignPage(world);

  await page.getByRole('button', { name: '紧急等级' }).click();
  let dialog = page.getByRole('dialog', { name: '紧急等级' });
  await dialog.getByLabel('P2 名称').fill('本周内');
  await dialog.getByRole('button', { name: '开始' }).click();
  await dialog.getByRole('option', { name: '开始 小时 10' }).click();
  await dialog.getByRole('option', { name: '开始 分钟 00' }).click();
  await dialog.getByRole('button', { name: '结束' }).click();
  await dialog.getByRole('option', { name: '结束 小时 18' }).click();
  await dialog.getByRole('option', { name: '结束 分钟 00' }).click();
  await dialog.getByLabel('时区').selectOption('Asia/Tokyo');
  await page.screenshot({ path: join(artifacts, 'alert-levels-zh.png'), fullPage: true });
  await assertAccessible(page, 'alert-levels-zh');
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.waitFor({ state: 'detached' });

  const rows = await control(standin, 'GET', 'rows/mail_workflow_settings');
  assert.equal(rows.length, 1);
  assert.equal(rows[0].alert_level_labels.P2.name, '本周内');
  assert.deepEqual([rows[0].time_zone, rows[0].nudge_start_minute, rows[0].nudge_end_minute], ['Asia/Tokyo', 600, 1080]);

  await page.reload();
  // More than 10 s after the save (a loaded machine) the page answers from its stored copy first
  // and refreshes it behind; the dialog shows what it had when opened, so open it until the saved
  // name is there.
  dialog = page.getByRole('dialog', { name: '紧急等级' });
  await until(async () => {
    await page.getByRole('button', { name: '紧急等级' }).click();
    if ((await dialog.getByLabel('P2 名称').inputValue()) === '本周内') return true;
    await dialog.getByRole('button', { name: '取消' }).click();
    await dialog.waitFor({ state: 'detached' });
    return false;
  });
  assert.equal(await dialog.getByRole('button', { name: '开始' }).textContent(), '10:00');
  assert.equal(await dialog.getByRole('button', { name: '结束' }).textContent(), '18:00');
  assert.equal(await dialog.getByLabel('时区').inputValue(), 'Asia/Tokyo');
  await dialog.getByRole('button', { name: '取消' }).click();

  // The same dialog in English.
  const account = page.getByRole('button', { name: '账号菜单' });
  await account.click();
  await page.getByRole('button', { name: 'English' }).click();
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Urgency levels' }).click();
  await page.getByRole('dialog', { name: 'Urgency levels' }).getByText('Reminder window').waitFor();
  await page.screenshot({ path: join(artifacts, 'alert-levels-en.png'), fullPage: true });
  await assertAccessible(page, 'alert-levels-en');
  assert.deepEqual(world.pageErrors, []);
});

test('a member sees no alert-level trigger', { skip: noHarness }, async (t) => {
  const world = await teamWorld(t, 'member');
  await signedInOnTheAutoAssignPage(world);
  const { page, standin } = world;
  // The control asks the back end, then shows nothing for a member.
  for (let i = 0; i < 100; i++) {
    const reads = await control(standin, 'GET', 'requests?path=*/mail_workflow_settings');
    if (reads.length > 0) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await page.waitForTimeout(500);
  assert.equal(await page.getByRole('button', { name: '紧急等级' }).count(), 0);
  assert.deepEqual(world.pageErrors, []);
});
