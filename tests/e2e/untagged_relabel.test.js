// Labelling the inbox's mail without labels as a team admin meets it, against corvane-harness and
// the stand-in: the strip over the untagged filter runs the pages, a second page that fails shows
// its text and continues from where it stopped, the mails handed to AI analysis are waited for
// until the stand-in finishes their screening as the screening round would, and the summary gives
// way to the idle offer 8 seconds later. Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace } from './support.js';
import { mia, org, sales, seedSalesAdmin, startWorld } from './world.js';

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const hour = 3600_000;

// Eighteen mails without labels, in id order: the relabel pages take 15 and then 3.
const handCleared = 5;
const failed = [13, 16];
const pending = [14, 18];
const classified = [1, 2, 3, 4, 6, 7, 8, 9, 10, 17];
const tagged = uuid(50);

async function seed(standin) {
  await seedSalesAdmin(standin, {
    email_labels: [{ organization_id: org, team_id: sales, key: 'invoice', name: '发票', color: 'sky', sort_order: 10 }],
    // The classifier names 发票 for ten of the analysed mails and answers nothing for the others.
    orl_classify_answers: classified.map((n) => ({ email_id: uuid(n), classification: { key: 'invoice' } })),
  });
  const now = Date.now();
  const mail = (n, extra) => ({
    id: uuid(n), organization_id: org, team_id: sales, subject: `来信 ${n}`, sender_name: 'Bob',
    sender_address: 'bob@example.com', received_at: new Date(now - n * hour).toISOString(), ai_labels: [],
    processing_status: 'completed', ai_processed_at: new Date(now - n * hour).toISOString(), handling_state: 'open',
    ...extra,
  });
  const rows = [];
  for (let n = 1; n <= 18; n++) {
    if (failed.includes(n)) rows.push(mail(n, { processing_status: 'failed', ai_processed_at: null, ai_error: '模型超时' }));
    else if (pending.includes(n)) rows.push(mail(n, { processing_status: 'pending', ai_processed_at: null }));
    else if (n === handCleared) rows.push(mail(n, { labels_edited_at: new Date(now).toISOString() }));
    else rows.push(mail(n, {}));
  }
  rows.push({ ...mail(50, {}), ai_labels: ['invoice'] });
  await control(standin, 'POST', 'rows/email_messages', rows);
}

const gatewayMail = async (standin, id) => (await control(standin, 'GET', 'rows/email_messages')).find((r) => r.id === id);

test('the untagged strip labels the inbox view, continues after a failed page and waits for AI', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed, {
    browser: { viewport: { width: 1440, height: 900 } },
  });
  // The page's timers run on a clock the flow moves on, so the 5 s polls and the 8 s rest take no time.
  await page.clock.install();
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, sales);

  // The second page of the run waits here until the flow lets it go.
  const relabelPath = '/api/onboarding/labels/relabel-untagged';
  let pages = 0;
  let letSecondGo;
  const secondHeld = new Promise((resolve) => (letSecondGo = resolve));
  await page.route(`${harness}${relabelPath}`, async (route) => {
    pages += 1;
    if (pages === 2) await secondHeld;
    await route.continue();
  });

  await page.goto(`${harness}/inbox?tab=all&label=__none__`);
  const strip = page.getByTestId('untagged-bar');
  await strip.getByText('封邮件还没有分类，可以用现有分类批量补打').waitFor();
  assert.equal(await strip.locator('strong').textContent(), '18');
  await strip.getByRole('button', { name: '批量补打 18 封' }).click();

  // Running: the first page of 15 is in, the second is held.
  await strip.getByRole('button', { name: '正在补打 15 / 18' }).waitFor();
  assert.equal(await strip.getByRole('button', { name: '正在补打 15 / 18' }).isDisabled(), true);
  await strip.getByRole('progressbar', { name: '正在补打 15 / 18' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'untagged-running-zh.png') });
  await assertAccessible(page, 'untagged-running-zh');

  // The second page fails while it hands its failed mail back to screening.
  await control(standin, 'POST', 'faults', {
    path: '*/email_ai_jobs', method: 'GET', times: 1, status: 500, body: { message: 'boom' },
  });
  const refused = page.waitForResponse((r) => new URL(r.url()).pathname === relabelPath && r.status() !== 200);
  letSecondGo();
  const refusal = await (await refused).json();
  assert.ok(typeof refusal.error === 'string' && refusal.error !== '', JSON.stringify(refusal));
  await strip.getByText(refusal.error).waitFor();
  assert.match(await strip.getByText(refusal.error).getAttribute('class'), /text-rose/);
  await page.screenshot({ path: join(artifacts, 'untagged-failed-zh.png') });
  await assertAccessible(page, 'untagged-failed-zh');

  // Continue: the page goes on after the first page's last mail.
  const continued = page.waitForRequest((r) => new URL(r.url()).pathname === relabelPath);
  await strip.getByRole('button', { name: '继续' }).click();
  assert.deepEqual(JSON.parse((await continued).postData()), { cursor: uuid(15), inbox: 'label=__none__&tab=all' });

  // Waiting for the four mails with AI: 17 processed (mail 17, labelled by the failed page, has
  // left the view) less those 4.
  await strip.getByText('已处理 13 封，剩下 4 封之前没分析成功，AI 正在分析，分析完会自动打上分类').waitFor();
  await strip.getByRole('button', { name: 'AI 分析中 0 / 4' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'untagged-waiting-zh.png') });
  await assertAccessible(page, 'untagged-waiting-zh');
  for (const n of failed) assert.equal((await gatewayMail(standin, uuid(n))).processing_status, 'pending');

  // The screening finishes on the gateway: two labelled, one without a label, one failed.
  const finish = async (n, set) => control(standin, 'PATCH', `rows/email_messages?id.eq=${uuid(n)}`, set);
  await finish(13, { processing_status: 'completed', ai_labels: ['invoice'] });
  await finish(14, { processing_status: 'completed', ai_labels: ['invoice'] });
  await finish(16, { processing_status: 'completed', ai_labels: [] });
  await finish(18, { processing_status: 'failed' });
  const refreshed = page.waitForResponse((r) => new URL(r.url()).pathname === '/api/inbox' && r.status() === 200);
  await page.clock.fastForward(5_000);
  const summary = strip.getByText(
    '补上 11 封（其中 AI 分析后打上 2 封），4 封没有匹配的分类，1 封 AI 分析失败，可以在邮件详情里重新分析，跳过 1 封（分类被人清空过）',
  );
  await summary.waitFor();
  assert.match(await summary.getAttribute('class'), /text-emerald/);
  assert.equal(await strip.getByRole('button').count(), 0);
  await refreshed;
  await page.screenshot({ path: join(artifacts, 'untagged-summary-zh.png') });
  await assertAccessible(page, 'untagged-summary-zh');

  // What the run wrote: the classified mails once, the hand-cleared mail and the labelled one untouched.
  for (const n of classified) assert.deepEqual((await gatewayMail(standin, uuid(n))).ai_labels, ['invoice'], `mail ${n}`);
  assert.deepEqual((await gatewayMail(standin, uuid(handCleared))).ai_labels, []);
  assert.deepEqual((await gatewayMail(standin, tagged)).ai_labels, ['invoice']);
  const patched = (await control(standin, 'GET', 'requests?method=PATCH&path=*/email_messages'))
    .map((r) => r.query.find(([key]) => key === 'id.eq')?.[1])
    .filter((id) => id !== undefined);
  for (const n of classified) assert.equal(patched.filter((id) => id === uuid(n)).length, 1, `writes of mail ${n}`);
  assert.equal(patched.includes(uuid(handCleared)), false);

  // 8 seconds on, the strip offers the mail still without labels.
  await page.clock.fastForward(8_000);
  await strip.getByRole('button', { name: '批量补打 6 封' }).waitFor();
  await summary.waitFor({ state: 'detached' });
  assert.equal(pages, 3);
  assert.deepEqual(pageErrors, []);
});
