// The first screens, end to end: the real page and back end in corvane-harness, the gateway
// stand-in behind them, headless Chromium in front. A person opens the page, is sent to sign-in,
// asks for a code, signs in, lands in the frame with their name, renames themselves in the profile
// dialog, opens About, switches to English and signs out. A person with an address the gateway has
// never seen signs up by signing in once and stays signed in. Screenshots of the sign-in page, the
// frame and the About dialog are kept in build/e2e/ (E2E_ARTIFACTS overrides the folder).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { assertAccessible } from './support.js';
import { artifacts, control, noHarness, signInByCode, startWorld } from './world.js';

const email = 'ann@example.com';
const profileId = '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162';
const organizationId = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const personalTeamId = '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e';

// The account the gateway's "desktop-shell" function describes for the signed-in user.
function shellReply(name) {
  return {
    success: true,
    data: {
      profileId,
      user: { id: profileId, name, email },
      accountEmails: [email],
      personalSpace: { id: personalTeamId, organizationId, teamType: 'personal', role: 'owner' },
      activeSpace: {
        id: personalTeamId,
        organizationId,
        teamType: 'personal',
        spaceKind: 'personal',
        chainRole: 'team_admin',
        tenantRole: 'owner',
      },
      spaces: [],
    },
  };
}

test('sign in, rename, About, English, sign out', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, async (standin) => {
    await control(standin, 'POST', 'users', { email, profile_id: profileId, display_name: 'Ann Lee' });
    await control(standin, 'POST', 'scripts', { name: 'desktop-shell', sticky: true, reply: { body: shellReply('Ann Lee') } });
  });

  // Not signed in: the frame's shell request sends the page to sign-in.
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await page.getByRole('heading', { name: '登录到工作台' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'sign-in.png'), fullPage: true });
  await assertAccessible(page, 'sign-in');

  await signInByCode(page, standin, email);

  // Signed in: the landing page shows the frame with the user's name.
  await page.waitForURL((url) => url.pathname === '/dashboard');
  const account = page.getByRole('button', { name: '账号菜单' });
  await account.getByText('Ann Lee').waitFor();
  await page.screenshot({ path: join(artifacts, 'frame.png'), fullPage: true });
  await assertAccessible(page, 'frame');

  // Rename in the profile dialog; the account menu shows the saved, normalised name.
  await account.click();
  await page.getByRole('button', { name: '我的信息' }).click();
  const profile = page.getByRole('dialog', { name: '我的信息' });
  // Filling waits until the loaded profile has enabled the field.
  await profile.getByLabel('姓名').fill('  Ann   Marie  ');
  assert.equal(await profile.getByLabel('登录邮箱').inputValue(), email);
  await profile.getByRole('button', { name: '保存' }).click();
  await profile.waitFor({ state: 'detached' });
  await account.getByText('Ann Marie').waitFor();
  const rows = await control(standin, 'GET', 'rows/profiles');
  assert.equal(rows.find((row) => row.id === profileId)?.display_name, 'Ann Marie');

  // About.
  await account.click();
  await page.getByRole('menuitem', { name: '关于' }).click();
  const about = page.getByRole('dialog', { name: 'Corvane' });
  await about.getByText('开机时自动启动').waitFor();
  await page.screenshot({ path: join(artifacts, 'about.png'), fullPage: true });
  await assertAccessible(page, 'about');
  await page.keyboard.press('Escape');
  await about.waitFor({ state: 'detached' });

  // English.
  await account.click();
  await page.getByRole('button', { name: 'English' }).click();
  await page.getByRole('menuitem', { name: 'Sign out' }).waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'en');

  // Sign out: the sign-in page, in English, and the session is closed at the gateway.
  await page.getByRole('menuitem', { name: 'Sign out' }).click();
  await page.waitForURL((url) => url.pathname === '/login');
  await page.getByRole('heading', { name: 'Log in to your workspace' }).waitFor();
  // The consent hint lies under the consent text, also where that text takes two lines.
  for (const width of [1200, 380]) {
    await page.setViewportSize({ width, height: 800 });
    const hint = await page.locator('#auth-consent-hint').boundingBox();
    for (const name of ['Terms of Service', 'Privacy Policy']) {
      const link = await page.getByRole('link', { name }).boundingBox();
      assert.ok(hint.y >= link.y + link.height, `at ${width} px the hint covers "${name}"`);
    }
  }
  await page.setViewportSize({ width: 1200, height: 800 });
  const closes = await control(standin, 'GET', 'requests?path=/workflow/corvane-test/desktop-session-close');
  assert.equal(closes.length, 1);

  assert.deepEqual(pageErrors, []);
});

test('a new address signs in once and stays signed in', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t);
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');

  // The frame checks the session as soon as it mounts; that check asks the gateway for the
  // user's spaces, and a user without any would be signed out again here. Only a check sent once
  // the sign-in has begun counts: the first load's check, answered 401, can arrive after the page
  // has reached the sign-in page.
  const sentFromSignInPage = new Set();
  const isRefresh = (request) => new URL(request.url()).pathname === '/api/orvia-sso/refresh';
  page.on('request', (request) => {
    if (isRefresh(request)) sentFromSignInPage.add(request);
  });
  const renewed = page.waitForResponse((response) => sentFromSignInPage.has(response.request()));
  await signInByCode(page, standin, 'newcomer@example.com');
  await page.waitForURL((url) => url.pathname === '/mailboxes');
  assert.equal((await renewed).status(), 200);
  await page.getByRole('button', { name: '连接第一个邮箱' }).waitFor();
  assert.equal(new URL(page.url()).pathname, '/mailboxes');

  const shell = await page.request.get(`${harness}/api/desktop/shell`);
  assert.equal(shell.status(), 200, await shell.text());
  assert.equal((await shell.json()).activeTeamType, 'personal');
  const asked = await control(standin, 'GET', 'requests?path=/workflow/corvane-test/desktop-login-code-request');
  assert.equal(asked.length, 1);
  assert.deepEqual(pageErrors, []);
});
