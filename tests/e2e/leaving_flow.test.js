// Unsaved edits of the labels page and every way out of it: the browser's back and forward, a
// deep link from the shell, a desktop notification click and a space switch from the account
// menu each ask the page's question first. Staying keeps the page, its address and the edit;
// discarding takes the way out. The real page and back end in corvane-harness, the stand-in
// behind them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { control, noHarness, signInToSpace, until } from './support.js';
import { mia, org, sales, seedSalesAdmin, startWorld } from './world.js';

async function seed(standin) {
  await seedSalesAdmin(standin, {
    email_labels: [{ organization_id: org, team_id: sales, key: 'invoice', name: '发票', sort_order: 10 }],
  });
}

test('every way out of an unsaved label edit asks first', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed, {
    browser: { viewport: { width: 1440, height: 900 } },
  });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, sales);
  await page.goto(`${harness}/inbox`);
  await page.getByRole('button', { name: '账号菜单' }).waitFor();

  const catalogue = page.getByRole('region', { name: '分类目录' });
  const unsaved = page.getByRole('dialog', { name: '有未保存的修改，要放弃吗？' });
  const name = page.getByLabel('名称');
  const here = () => new URL(page.url()).pathname;
  // The labels page, reached in the app from the inbox, with an unsaved rename.
  const editAgain = async () => {
    if (here() !== '/email-labels') {
      await page.getByRole('navigation', { name: '导航' }).getByRole('link', { name: '智能分类' }).click();
      await catalogue.waitFor();
    }
    await catalogue.getByRole('button', { name: /^发票/ }).click();
    await name.fill('发票单据');
  };
  const stays = async () => {
    await unsaved.getByRole('button', { name: '继续编辑' }).click();
    await unsaved.waitFor({ state: 'detached' });
    await page.waitForURL((url) => url.pathname === '/email-labels');
    assert.equal(await name.inputValue(), '发票单据');
  };
  const discards = async (pathname) => {
    await unsaved.getByRole('button', { name: '放弃修改' }).click();
    await page.waitForURL((url) => url.pathname === pathname);
  };
  const deepLink = async (url) => {
    const answer = await page.request.post(`${harness}/__shell/deep-link`, { headers: { Origin: harness }, data: { url } });
    assert.equal(answer.status(), 200, await answer.text());
  };
  const notificationClick = async (link) => {
    const answer = await page.request.post(`${harness}/__shell/notifications/click`, {
      headers: { Origin: harness },
      data: { extras: { notificationId: '00000000-0000-4000-8000-000000000777', link } },
    });
    assert.equal(answer.status(), 200, await answer.text());
  };

  // The browser's back step: staying keeps the page and steps the address back to it.
  await editAgain();
  await page.goBack({ waitUntil: 'commit' });
  await unsaved.waitFor();
  await stays();
  await page.goBack({ waitUntil: 'commit' });
  await discards('/inbox');
  // Forward again into the page is no way out; a forward step out of it is.
  await page.goForward({ waitUntil: 'commit' });
  await catalogue.waitFor();
  await page.getByRole('navigation', { name: '导航' }).getByRole('link', { name: '提醒设置' }).click();
  await page.waitForURL((url) => url.pathname === '/reminders');
  await page.goBack({ waitUntil: 'commit' });
  await catalogue.waitFor();
  await editAgain();
  await page.goForward({ waitUntil: 'commit' });
  await unsaved.waitFor();
  await stays();
  await page.goForward({ waitUntil: 'commit' });
  await discards('/reminders');

  // A deep link from the shell waits for the answer.
  await editAgain();
  await deepLink('corvane://inbox');
  await unsaved.waitFor();
  await stays();
  await deepLink('corvane://inbox');
  await discards('/inbox');

  // A click on a desktop notification.
  await editAgain();
  await notificationClick('/reminders');
  await unsaved.waitFor();
  await stays();
  await notificationClick('/reminders');
  await discards('/reminders');

  // A space switch: creating a team starts from the personal space.
  await editAgain();
  const spaceOf = async () => (await (await page.request.get(`${harness}/api/desktop/shell`)).json()).activeTeamId;
  await page.getByRole('button', { name: '账号菜单' }).click();
  await page.getByRole('menuitem', { name: '创建团队' }).click();
  await unsaved.waitFor();
  await stays();
  assert.equal(await spaceOf(), sales);
  await page.getByRole('button', { name: '账号菜单' }).click();
  await page.getByRole('menuitem', { name: '创建团队' }).click();
  await discards('/dashboard');
  await until(async () => (await spaceOf()) !== sales);

  // Nothing of the edit was written.
  const rows = await control(standin, 'GET', 'rows/email_labels');
  assert.deepEqual(rows.map((row) => row.name), ['发票']);
  assert.deepEqual(pageErrors, []);
});
