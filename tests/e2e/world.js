// A whole browser test world in one call: a fresh stand-in, the harness against it and a browser
// page on the harness, and signing in by e-mail code as a person does. Built on support.js.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, flowScratch, launchBrowser, startHarness, startStandin } from './support.js';

export { artifacts, control, harnessBinary, noHarness, noMailServers, startServer } from './support.js';

// Everything is undone when the test `t` ends (last first). `prepare(standinAddress)` seeds the
// stand-in before the harness starts. Options: `harnessEnv` (more harness variables), `browser`
// (launchBrowser's options) and `mirror(databasePath)`, which writes rows into the program's own
// database before the flow starts: a first start of the harness migrates that database and
// stops, the rows go in, and the flow's harness starts on them. Answers {standin, harness,
// context, page, pageErrors, database} (the program's database file, to read back with sqlite3).
export async function startWorld(t, prepare = async () => {}, { harnessEnv = {}, harnessArgs = [], browser = {}, mirror } = {}) {
  const { scratch, cleanups } = flowScratch(t, 'corvane-e2e-');
  const database = join(scratch, 'data', 'Corvane', 'quillnest.db');

  const standin = await startStandin();
  cleanups.push(standin.stop);
  await control(standin.address, 'POST', 'reset');
  await prepare(standin.address);

  if (mirror) {
    // Answered once the back end has migrated the database: a stop before that would leave the
    // schema half built.
    const first = await startHarness(scratch, standin.address, harnessEnv);
    await first.stop();
    mirror(database);
  }
  const harness = await startHarness(scratch, standin.address, harnessEnv, harnessArgs);
  cleanups.push(harness.stop);

  const { context, page } = await launchBrowser(scratch, harness.address, browser);
  cleanups.push(() => context.close());
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  return { standin: standin.address, harness: harness.address, context, page, pageErrors, database };
}

// From the sign-in page: asks for a code for `email`, reads it from the stand-in and signs in.
export async function signInByCode(page, standin, email) {
  await page.getByLabel('邮箱').fill(email);
  await page.getByRole('checkbox').click();
  await page.getByRole('button', { name: '发送验证码' }).click();
  await page.getByLabel('6 位验证码').waitFor();
  const sent = await control(standin, 'GET', `login-codes?email=${encodeURIComponent(email)}`);
  assert.match(sent.code, /^\d{6}$/);
  await page.getByLabel('6 位验证码').fill(sent.code);
  await page.getByRole('button', { name: '验证并登录' }).click();
}

// The person most flows start from: Mia, team admin of the team Sales in the organization Org,
// which has bought Smart Inbox.
export const mia = { email: 'mia@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516273' };
export const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
export const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';

// Seeds Mia's account, her membership and her team into the stand-in; `rows` (table name to
// rows) goes into the same seed.
export async function seedSalesAdmin(standin, rows = {}) {
  await control(standin, 'POST', 'users', { email: mia.email, profile_id: mia.profile, display_name: 'Mia' });
  await control(standin, 'POST', 'seed', {
    memberships: [{ profile_id: mia.profile, organization_id: org, team_id: sales, role: 'team_admin' }],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [{ id: sales, organization_id: org, name: 'Sales', team_type: 'general' }],
      organization_app_purchases: [{ organization_id: org, app_id: 'smart-inbox', enabled: true }],
      ...rows,
    },
  });
}

// Ann owns the organization through her personal space and manages its team Sales, where Bob is
// a plain member; `rows` goes into the same seed.
export const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
export const bob = { email: 'bob@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405163' };
export const annPersonal = '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e';
export const annSales = '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5f';

export async function seedOwnerWithTeam(standin, rows = {}) {
  for (const user of [ann, bob]) {
    await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user.email.split('@')[0] });
  }
  await control(standin, 'POST', 'seed', {
    memberships: [
      { profile_id: ann.profile, organization_id: org, team_id: annPersonal, role: 'team_admin' },
      { profile_id: ann.profile, organization_id: org, team_id: annSales, role: 'team_admin' },
      { profile_id: bob.profile, organization_id: org, team_id: annSales, role: 'member' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [
        { id: annPersonal, organization_id: org, name: '我的', team_type: 'personal' },
        { id: annSales, organization_id: org, name: 'Sales', team_type: 'general' },
      ],
      ...rows,
    },
  });
}

// The frame's language switch in the account menu ("English" or "中文").
export async function switchLanguage(page, name) {
  await page.getByRole('button', { name: /^(账号菜单|Account menu)/ }).click();
  await page.getByRole('button', { name }).click();
  await page.keyboard.press('Escape');
}

// Screenshots `<name>-zh.png` and `<name>-en.png` in build/e2e/, each once `shown(lang)` is
// visible and checked with axe-core, and the page back in Chinese.
export async function shotsInBothLanguages(page, name, shown) {
  await shown('zh').waitFor();
  await page.screenshot({ path: join(artifacts, `${name}-zh.png`), fullPage: true });
  await assertAccessible(page, `${name}-zh`);
  await switchLanguage(page, 'English');
  await shown('en').waitFor();
  await page.screenshot({ path: join(artifacts, `${name}-en.png`), fullPage: true });
  await assertAccessible(page, `${name}-en`);
  await switchLanguage(page, '中文');
  await shown('zh').waitFor();
}

// Scripts the AI workflow `name`'s next answer at the stand-in: a success carrying `data`.
export function scriptWorkflow(standin, name, data) {
  return control(standin, 'POST', 'scripts', { name, times: 1, reply: { body: { success: true, data } } });
}
