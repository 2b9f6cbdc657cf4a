// A newcomer's first reply under the local gateway, as scripts/run --demo-mailbox gives it: sign in
// with the code off the terminal, add the demo mailbox, reply to a question with the AI draft of
// what they typed before drafting, send it, and see on the billing page that the AI they used was
// counted. Nothing is seeded; every row is made by the page's own requests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { addMailboxFromPage, startJourney, signInFromTerminal } from './journey.js';
import { artifacts, noMailServers } from './support.js';

test('a newcomer replies with the AI draft of their own words and billing counts the AI used', { skip: noMailServers }, async (t) => {
  const world = await startJourney(t, { demoMailbox: true });
  const { mail } = world;
  const { page, harness, pageErrors } = await world.person({ harnessEnv: { CORVANE_HARNESS_MAIL_LOOPS: '1' } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInFromTerminal(page, world.gateway, 'ann@example.com');
  await page.waitForURL((url) => url.pathname !== '/login');

  // The demo mailbox, as the terminal describes it.
  await addMailboxFromPage(page, mail);
  await page.locator(`[data-mailbox="${mail.user}"]`).getByText('连接正常').waitFor();

  // A question in the inbox, answered with the draft of the person's own words.
  await page.getByRole('link', { name: '收件箱', exact: true }).click();
  await page.getByText('Dinner on Sunday?').first().click({ timeout: 120_000 });
  const detail = page.getByTestId('inbox-detail');
  await detail.getByText('Dinner on Sunday?').first().waitFor();
  await detail.getByRole('button', { name: '回复', exact: true }).first().click();
  const composer = page.getByRole('dialog', { name: '回复' });
  const editor = composer.getByRole('textbox', { name: '正文' });
  // The AI row and the draft make the composer taller; the editor stays under the pointer.
  const before = await editor.boundingBox();
  await composer.getByRole('button', { name: 'AI 帮写' }).click();
  const instruction = composer.getByRole('textbox', { name: 'AI 帮写' });
  await instruction.fill('告诉他周日晚上七点我可以');
  assert.equal((await editor.boundingBox()).y, before.y);
  await composer.getByRole('button', { name: '起草' }).click();
  await composer.getByText('已更新正文，请检查后再发送。').waitFor();
  assert.equal((await editor.boundingBox()).y, before.y);
  assert.match(await editor.innerText(), /周日晚上七点我可以。/);
  await page.screenshot({ path: join(artifacts, 'journey-reply-draft-zh.png') });
  await composer.getByRole('button', { name: '发送回复' }).click();
  await page.getByText('邮件回复成功').waitFor();

  // The billing page counts what the local AI answered.
  await page.getByRole('link', { name: '计费', exact: true }).click();
  const used = page.getByText(/^已使用 /);
  await used.waitFor();
  assert.doesNotMatch(await used.innerText(), /^已使用 0$/);
  await page.screenshot({ path: join(artifacts, 'journey-billing-used-zh.png') });
  assert.deepEqual(pageErrors, []);
});
