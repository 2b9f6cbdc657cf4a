// The updater's page side as a new user meets it: the real page and back end in corvane-harness
// with a test key, the feed host (update_feed.ts) serving packages signed by minisign, and the
// gateway stand-in for the sign-in and its minimum desktop version. Screenshots in build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, flowScratch, noHarness, startUpdateFeed } from './support.js';
import { mia, seedSalesAdmin, signInByCode, startWorld } from './world.js';

// A world whose harness checks the feed started here; `prepare(feed, standin)` runs before it.
async function updateWorld(t, prepare) {
  const { scratch } = flowScratch(t, 'corvane-update-');
  // The per-user layout update_install installs into: inside the scratch folder, never the home.
  const installRoot = join(scratch, 'home');
  const feed = await startUpdateFeed(scratch);
  t.after(feed.stop);
  const world = await startWorld(
    t,
    async (standin) => {
      await seedSalesAdmin(standin);
      await prepare(feed, standin);
    },
    {
      harnessEnv: { CORVANE_UPDATE_URL: feed.address },
      harnessArgs: ['--updater-key', feed.publicKey, '--updater-ca', feed.caFile, '--install-root', installRoot],
    },
  );
  return { ...world, feed, installRoot };
}

async function signIn(world) {
  const { page, harness, standin } = world;
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  // Not signed in: neither the banner nor the required screen.
  assert.equal(await page.getByRole('alertdialog').count(), 0);
  assert.equal(await page.getByText('已准备好，重启即可更新').count(), 0);
  await signInByCode(page, standin, mia.email);
  await page.waitForURL((url) => url.pathname !== '/login');
}

async function openAbout(page, menuName) {
  await page.getByRole('button', { name: menuName }).click();
  await page.getByRole('menuitem', { name: /关于|About/ }).click();
  return page.getByRole('dialog');
}

test('a newer version on the feed shows the banner; later hides it while About still offers the restart', { skip: noHarness, timeout: 240_000 }, async (t) => {
  const world = await updateWorld(t, async (feed) => {
    feed.release('0.2.0', 64 * 1024, '修复了发件问题\n加快了收件箱');
  });
  const { page, harness } = world;
  await signIn(world);
  // The first check comes 10 s after start; the page's check starts it at once.
  await page.request.post(`${harness}/__shell/invoke`, { headers: { Origin: harness }, data: { command: 'update_check', args: {} } });
  const banner = page.getByRole('status').filter({ hasText: '新版本 0.2.0 已准备好，重启即可更新' });
  await banner.waitFor();
  await page.screenshot({ path: join(artifacts, 'update-banner-zh.png') });
  await assertAccessible(page, 'update-banner-zh');
  await banner.getByRole('button', { name: '更新说明' }).click();
  const notes = banner.locator('p.whitespace-pre-line');
  assert.equal(await notes.innerText(), '修复了发件问题\n加快了收件箱');
  await page.screenshot({ path: join(artifacts, 'update-banner-notes-zh.png') });
  await assertAccessible(page, 'update-banner-notes-zh');
  const asked = (await world.feed.control('GET', 'requests')).filter((r) => r.path === '/stable/linux-x86_64.json');
  assert.ok(asked.length >= 1);
  assert.ok(asked.every((r) => r.version === '0.1.9'), JSON.stringify(asked));

  await banner.getByRole('button', { name: '稍后' }).click();
  await banner.waitFor({ state: 'detached' });
  const about = await openAbout(page, '账号菜单');
  await about.getByRole('button', { name: '立即重启' }).waitFor();
});

test('a required version covers the page while it downloads and nothing behind it can be clicked', { skip: noHarness, timeout: 240_000 }, async (t) => {
  let packagePath;
  const world = await updateWorld(t, async (feed, standin) => {
    packagePath = `/${feed.release('0.3.0', 2 * 1024 * 1024)}`;
    // The download may start before the sign-in (the first check comes 10 s after start), so the
    // feed holds it after a few pieces, sent more than the 500 ms between progress reports apart,
    // until the percentage has been seen.
    await feed.control('POST', 'mode', { path: packagePath, mode: { chunkBytes: 65536, chunkDelayMs: 300, holdAfter: 4 * 65536 } });
    await control(standin, 'PATCH', 'settings', { minDesktopVersion: 'v0.3.0' });
  });
  const { page, feed } = world;
  await signIn(world);
  const screen = page.getByRole('alertdialog', { name: '需要升级到 v0.3.0 才能继续使用' });
  await screen.waitFor();
  await screen.getByText(/正在下载新版本 0\.3\.0（\d+%）/).waitFor();
  await page.screenshot({ path: join(artifacts, 'update-required-downloading-zh.png') });
  await assertAccessible(page, 'update-required-downloading-zh');
  // A click on the navigation behind the screen reaches nothing.
  const before = page.url();
  await page.mouse.click(40, 300);
  assert.equal(page.url(), before);
  assert.equal(await screen.getByRole('button', { name: '升级并重启' }).count(), 0);
  await feed.control('POST', 'release', { path: packagePath });
  await screen.getByRole('button', { name: '升级并重启' }).waitFor({ timeout: 120_000 });
  await page.screenshot({ path: join(artifacts, 'update-required-ready-zh.png') });
  await assertAccessible(page, 'update-required-ready-zh');
});

test('a feed that refuses connections ends About\'s check in the unreachable text, also in English', { skip: noHarness, timeout: 240_000 }, async (t) => {
  const world = await updateWorld(t, async () => {});
  const { page, harness } = world;
  // The host goes away: nothing listens on its port any more.
  await world.feed.stop();
  await signIn(world);
  let about = await openAbout(page, '账号菜单');
  await about.getByRole('button', { name: '检查更新' }).click();
  await about.getByText('暂时连不上更新服务器，请稍后再试').waitFor({ timeout: 60_000 });
  await page.screenshot({ path: join(artifacts, 'update-about-error-zh.png') });
  await assertAccessible(page, 'update-about-error-zh');
  await page.keyboard.press('Escape');

  await page.context().addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
  await page.reload();
  about = await openAbout(page, 'Account menu');
  await about.getByText("Couldn't reach the update server. Try again later.").waitFor();
  await page.screenshot({ path: join(artifacts, 'update-about-error-en.png') });
  await assertAccessible(page, 'update-about-error-en');
});

async function checkNow({ page, harness }) {
  await page.request.post(`${harness}/__shell/invoke`, { headers: { Origin: harness }, data: { command: 'update_check', args: {} } });
}

async function restarts({ page, harness }) {
  return (await page.request.get(`${harness}/__shell/restarts`, { headers: { Origin: harness } })).json();
}

test('立即重启 installs the new version into the layout and the harness records the restart', { skip: noHarness, timeout: 240_000 }, async (t) => {
  const world = await updateWorld(t, async (feed) => {
    feed.installableRelease('0.2.0');
  });
  const { page, installRoot } = world;
  await signIn(world);
  await checkNow(world);
  const banner = page.getByRole('status').filter({ hasText: '新版本 0.2.0 已准备好，重启即可更新' });
  await banner.waitFor();
  await banner.getByRole('button', { name: '立即重启' }).click();
  await banner.getByRole('button', { name: '正在重启…' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'update-restarting-zh.png') });
  await assertAccessible(page, 'update-restarting-zh');
  // The install runs off the page's thread; the restart is its last step.
  const deadline = Date.now() + 60_000;
  let asked = await restarts(world);
  while (asked.length === 0 && Date.now() < deadline) {
    await page.waitForTimeout(200);
    asked = await restarts(world);
  }
  assert.deepEqual(asked, [{ program: join(installRoot, 'bin', 'corvane') }]);
  assert.equal(readlinkSync(join(installRoot, 'corvane-app', 'current')), 'versions/0.2.0');
  assert.ok(existsSync(join(installRoot, 'corvane-app', 'versions', '0.2.0', 'corvane-extract')));
});

test('a package whose program does not start shows 安装失败 next to the button, which can be pressed again', { skip: noHarness, timeout: 240_000 }, async (t) => {
  const world = await updateWorld(t, async (feed) => {
    feed.installableRelease('0.2.0', { status: 1 });
  });
  const { page, harness, installRoot } = world;
  await signIn(world);
  await checkNow(world);
  const banner = page.getByRole('status').filter({ hasText: '新版本 0.2.0 已准备好，重启即可更新' });
  await banner.waitFor();
  const button = banner.getByRole('button', { name: '立即重启' });
  await button.click();
  const failure = banner.getByRole('alert').filter({ hasText: '安装失败：新版本启动失败（退出码 1）' });
  await failure.waitFor();
  assert.equal(await button.isEnabled(), true);
  await page.screenshot({ path: join(artifacts, 'update-install-failed-zh.png') });
  await assertAccessible(page, 'update-install-failed-zh');
  // The package is kept: a second press tries it again and fails the same way.
  await button.click();
  await failure.waitFor();
  assert.deepEqual(await restarts(world), []);
  assert.equal(existsSync(join(installRoot, 'corvane-app', 'current')), false);

  await page.context().addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
  await page.reload();
  const english = page.getByRole('status').filter({ hasText: 'Version 0.2.0 is ready' });
  await english.first().waitFor();
  await page.screenshot({ path: join(artifacts, 'update-banner-en.png') });
  await assertAccessible(page, 'update-banner-en');
});

test('About\'s update row: checking, up to date, then downloading with its percentage', { skip: noHarness, timeout: 240_000 }, async (t) => {
  const world = await updateWorld(t, async (feed) => {
    // No release yet: the feed answers 204, slowly, so "checking" shows.
    await feed.control('POST', 'mode', { path: '/stable/linux-x86_64.json', mode: { status: 204, delayMs: 1500 } });
  });
  const { page, feed } = world;
  await signIn(world);
  const about = await openAbout(page, '账号菜单');
  await about.getByRole('button', { name: '检查更新' }).click();
  await about.getByText('正在检查新版本…').waitFor();
  await page.screenshot({ path: join(artifacts, 'update-about-checking-zh.png') });
  await assertAccessible(page, 'update-about-checking-zh');
  await about.getByText('已经是最新版本').waitFor({ timeout: 60_000 });
  await page.screenshot({ path: join(artifacts, 'update-about-uptodate-zh.png') });
  await assertAccessible(page, 'update-about-uptodate-zh');

  const name = feed.release('0.2.0', 2 * 1024 * 1024);
  await feed.control('POST', 'mode', { path: '/stable/linux-x86_64.json', mode: null });
  await feed.control('POST', 'mode', { path: `/${name}`, mode: { chunkBytes: 65536, chunkDelayMs: 300 } });
  await about.getByRole('button', { name: '检查更新' }).click();
  await about.getByText(/正在下载新版本 0\.2\.0（\d+%）/).waitFor({ timeout: 60_000 });
  await page.screenshot({ path: join(artifacts, 'update-about-downloading-zh.png') });
  await assertAccessible(page, 'update-about-downloading-zh');
  await about.getByRole('button', { name: '立即重启' }).waitFor({ timeout: 120_000 });
});

test('a required version on a build without a key shows the not-configured text and no button', { skip: noHarness, timeout: 240_000 }, async (t) => {
  const world = await startWorld(t, async (standin) => {
    await seedSalesAdmin(standin);
    await control(standin, 'PATCH', 'settings', { minDesktopVersion: '9.0.0' });
  });
  await signIn(world);
  const screen = world.page.getByRole('alertdialog', { name: '需要升级到 9.0.0 才能继续使用' });
  await screen.waitFor();
  await screen.getByText('这个安装包没有配置自动升级，请联系管理员获取新的安装包。').waitFor();
  assert.equal(await screen.getByRole('button').count(), 0);
  await world.page.screenshot({ path: join(artifacts, 'update-required-notconfigured-zh.png') });
  await assertAccessible(world.page, 'update-required-notconfigured-zh');
});
