// Mail tidy as a team administrator meets it, against corvane-harness with its mail loops on (so
// the processing round runs the job) and the stand-in: the form and its estimate, a relabel-only
// start without the cost dialog running to its end, the result links opening just the changed
// mails in the inbox, a closed card staying closed after a reload, the cost dialog for AI work
// (declined, then confirmed), a running job paused, resumed and cancelled on its card, a start
// refused because another tab started first, the English page, the notices for a member and for a
// space without smart categories, and two mailboxes, one with mail still on its server and one
// whose server stops answering. Screenshots in both languages go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer as createNetServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import {
  artifacts, assertAccessible, connectMailServers, control, flowScratch, launchBrowser, mailHostsEnvironment, noHarness, noMailServers, signInToSpace,
  startHarness, startMailServers, startStandin, until,
} from './support.js';
import { scaled } from './time_scale.js';
import { mia, org, sales, startWorld } from './world.js';

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const bills = [1, 2, 3];      // the classifier calls these 账单
const plain = [4, 5];         // no answer worth a change
const unanalysed = [6, 7];    // never analysed: the analyse step's mails

async function seed(standin, { role = 'team_admin', smartInbox = true, rules = false, more = [] } = {}) {
  await control(standin, 'POST', 'users', { email: mia.email, profile_id: mia.profile, display_name: 'Mia' });
  await control(standin, 'POST', 'seed', {
    ...(rules ? { settings: { ruleBasedAi: true } } : {}),
    memberships: [{ profile_id: mia.profile, organization_id: org, team_id: sales, role }],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [{ id: sales, organization_id: org, name: 'Sales', team_type: 'general' }],
      organization_app_purchases: [{ organization_id: org, app_id: 'smart-inbox', enabled: smartInbox }],
      email_labels: [{ organization_id: org, team_id: sales, key: 'bill', name: '账单', enabled: true, sort_order: 1 }],
      // The local gateway's rules classify by the mails' words instead.
      orl_classify_answers: rules ? [] : bills.map((n) => ({ email_id: uuid(n), classification: { key: 'bill' } }))
        .concat([...plain, ...more].map((n) => ({ email_id: uuid(n), success: true }))),
    },
  });
  const now = Date.now();
  const mail = (n, extra = {}) => ({
    id: uuid(n), organization_id: org, team_id: sales, subject: `来信 ${n}${bills.includes(n) ? '：三月电费账单' : ''}`, sender_name: 'Bob',
    body_preview: bills.includes(n) ? '本月应缴 120 元。' : '周末一起吃饭。',
    sender_address: 'bob@example.com', received_at: new Date(now - n * 3_600_000).toISOString(), ai_labels: [],
    labels_edited_at: null, processing_status: 'completed', ai_processed_at: new Date(now).toISOString(),
    handling_state: 'done', state_actor_type: 'ai', deleted_at: null, ...extra,
  });
  await control(standin, 'POST', 'rows/email_messages', [
    ...bills.map((n) => mail(n)),
    ...[...plain, ...more].map((n) => mail(n)),
    ...unanalysed.map((n) => mail(n, { processing_status: 'failed', ai_processed_at: null })),
  ]);
  await control(standin, 'POST', 'rows/inbox_feed_rows', [...bills, ...plain, ...more, ...unanalysed].map((n) => (
    { email_id: uuid(n), organization_id: org, team_id: sales, effective_display_state: 'todo' }
  )));
}

async function openTidy(world) {
  const { page, harness, standin } = world;
  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, mia.email, sales);
  // The space's enabled apps, which the shell's menu reads, come with the shell's extras.
  assert.equal((await page.request.get(`${harness}/api/desktop/shell/extras`)).status(), 200);
  await page.goto(`${harness}/mail-tidy`);
}

async function switchLanguage(page, name) {
  await page.getByRole('button', { name: /^(账号菜单|Account menu)/ }).click();
  await page.getByRole('button', { name }).click();
  await page.keyboard.press('Escape');
}

// The bodies of the start requests the page sent.
function watchStarts(page) {
  const starts = [];
  page.on('request', (request) => {
    if (request.method() === 'POST' && new URL(request.url()).pathname === '/api/mail-tidy') starts.push(request.postDataJSON());
  });
  return starts;
}

const world = (t, options) => startWorld(t, (standin) => seed(standin, options), {
  harnessEnv: { CORVANE_HARNESS_MAIL_LOOPS: '1' },
  browser: { viewport: { width: 1280, height: 1000 } },
});

test('a relabel run to its end, its results in the inbox, the cost dialog and the card controls', { skip: noHarness }, async (t) => {
  const w = await world(t);
  const { page, standin, pageErrors } = w;
  const starts = watchStarts(page);
  await openTidy(w);

  // The menu entry and the form with its estimate (relabel alone: the five analysed mails).
  await page.getByRole('link', { name: '邮件整理' }).waitFor();
  const footer = page.getByTestId('tidy-footer');
  await footer.getByText('将处理 5 封邮件').waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-form-zh.png') });
  await assertAccessible(page, 'tidy-form-zh');

  // No mail goes to AI: no dialog; the processing round takes the job to its end.
  await page.getByRole('button', { name: '开始整理' }).click();
  const finished = page.getByTestId('tidy-finished-card');
  await finished.getByText('整理完成').waitFor({ timeout: 60_000 });
  assert.equal(starts.length, 1);
  assert.deepEqual(starts[0], { steps: ['relabel'], days: 30, mailboxIds: [], untaggedOnly: true, confirm: true });
  await finished.getByTestId('tidy-result').getByText(/分类变了/).waitFor();
  assert.equal(await finished.getByTestId('tidy-result').textContent(), '范围内共 7 封，分类变了 3 封，失败 0 封');
  await page.screenshot({ path: join(artifacts, 'mail-tidy-finished-zh.png') });
  await assertAccessible(page, 'tidy-finished-zh');
  const audits = (await control(standin, 'GET', 'rows/audit_logs')).map((row) => row.action);
  assert.ok(audits.includes('mail_tidy.start') && audits.includes('mail_tidy.finish'), JSON.stringify(audits));
  const labelled = (await control(standin, 'GET', 'rows/email_messages')).filter((row) => row.ai_labels.includes('bill'));
  assert.deepEqual(labelled.map((row) => row.id).sort(), bills.map(uuid));

  // The changed number opens the inbox on just those mails.
  const changed = finished.getByRole('link', { name: '在收件箱查看分类变化的 3 封邮件' });
  assert.equal(await changed.getAttribute('href'), `/inbox?tab=all&ids=${encodeURIComponent(bills.map(uuid).join(','))}`);
  await changed.click();
  await page.waitForURL((url) => url.pathname === '/inbox');
  for (const n of bills) await page.getByText(`来信 ${n}`).first().waitFor();
  assert.equal(await page.getByText('来信 4').count(), 0);

  // Closed, the finished card stays hidden after a reload.
  await page.goto(`${w.harness}/mail-tidy`);
  await finished.getByRole('button', { name: '关闭' }).click();
  await finished.waitFor({ state: 'detached' });
  await page.reload();
  await footer.getByText('将处理 2 封邮件').waitFor();  // the bills carry their label now
  assert.equal(await finished.count(), 0);

  // With the analyse step the AI cost is asked for: declining sends nothing.
  await page.getByRole('checkbox', { name: /补全 AI 摘要、重要性/ }).check();
  await footer.getByText('将处理 4 封邮件').waitFor();
  await page.getByRole('button', { name: '开始整理' }).click();
  const dialog = page.getByRole('alertdialog', { name: '开始整理' });
  await dialog.getByText('将有 2 封邮件重新交给 AI 分析。', { exact: false }).waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-cost-dialog-zh.png') });
  await assertAccessible(page, 'tidy-cost-dialog-zh');
  await dialog.getByRole('button', { name: '取消' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.equal(starts.length, 1);

  // Confirmed, with a classifier slow enough that the job cannot end before it is cancelled: the
  // mails of a page are classified side by side, so a few seconds' delay ends the whole job.
  await control(standin, 'POST', 'faults', { path: '*desktop-orl-classify', delayMs: 60_000 });
  await page.getByRole('button', { name: '开始整理' }).click();
  await dialog.getByRole('button', { name: '开始' }).click();
  const active = page.getByTestId('tidy-active-card');
  await active.getByText('整理中').waitFor();
  assert.equal(starts.length, 2);
  assert.equal(starts[1].confirmCost, true);
  assert.deepEqual(starts[1].steps, ['relabel', 'analyze']);
  await active.getByTestId('tidy-progress').getByText(/已整理 \d+ \/ 4 封/).waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-running-zh.png') });
  await assertAccessible(page, 'tidy-running-zh');

  await active.getByRole('button', { name: '暂停' }).click();
  await active.getByText('已暂停').first().waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-paused-zh.png') });
  await assertAccessible(page, 'tidy-paused-zh');
  await active.getByRole('button', { name: '继续' }).click();
  await active.getByText('整理中').waitFor();

  await active.getByRole('button', { name: '取消整理' }).click();
  const cancelled = page.getByTestId('tidy-finished-card');
  await cancelled.getByText('已取消').waitFor();
  await control(standin, 'DELETE', 'faults');

  // The English page.
  await switchLanguage(page, 'English');
  await page.getByText('Tidies the mail in the time range you pick.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Last 90 days' }).waitFor();
  await page.getByText('Fill in AI summary and importance').waitFor();
  await cancelled.getByText('Cancelled').waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-form-en.png') });
  await assertAccessible(page, 'tidy-cancelled-en');
  assert.deepEqual(pageErrors, []);
});

test('a start refused because another tab started first shows the reason above the cards', { skip: noHarness }, async (t) => {
  const w = await world(t);
  const { page } = w;
  await openTidy(w);
  await page.getByTestId('tidy-footer').getByText('将处理 5 封邮件').waitFor();
  // The other tab's job must still run when this page cancels it, past a reload and a language switch.
  await control(w.standin, 'POST', 'faults', { path: '*desktop-orl-classify', delayMs: 60_000 });
  const first = await page.request.post(`${w.harness}/api/mail-tidy`, {
    headers: { Origin: w.harness, 'x-ui-lang': 'zh' },
    data: { steps: ['relabel'], days: 30, untaggedOnly: true, confirm: true },
  });
  assert.equal(first.status(), 200, await first.text());
  await page.getByRole('button', { name: '开始整理' }).click();
  await page.getByRole('alert').getByText('已经有一个整理任务在进行，请先看当前任务').waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-action-error-zh.png') });
  await assertAccessible(page, 'tidy-action-error-zh');
  // The other tab's job, once this page reads it again.
  await page.reload();
  await page.getByTestId('tidy-active-card').waitFor();
  await switchLanguage(page, 'English');
  await page.getByTestId('tidy-active-card').getByRole('heading', { name: 'Tidying' }).waitFor();
  await assertAccessible(page, 'tidy-running-en');
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByTestId('tidy-finished-card').getByText('Cancelled').waitFor();
  // The estimate of the form as it stands has come (on a busy machine it comes before the next
  // click): the start right after a step is ticked still asks with the new step's count.
  await page.getByTestId('tidy-footer').getByText(/\d+ emails will be processed/).waitFor();
  await page.getByRole('checkbox', { name: /Fill in AI summary/ }).check();
  await page.getByRole('button', { name: 'Start tidying' }).click();
  await page.getByRole('alertdialog').getByText('2 emails will be sent to AI again.', { exact: false }).waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-cost-dialog-en.png') });
  await assertAccessible(page, 'tidy-cost-dialog-en');
});

test('a member sees the forbidden notice, and without smart categories the page says so', { skip: noHarness }, async (t) => {
  for (const [name, options, zh, en] of [
    ['member', { role: 'member' }, '只有团队管理者可以整理邮件。', 'Only team managers can tidy mail.'],
    ['off', { smartInbox: false }, '还没启用「智能分类」应用，先在应用中心启用后再来整理。', 'Smart categories is not enabled. Enable it in the app center first.'],
  ]) {
    await t.test(name, async (tt) => {
      const w = await world(tt, options);
      await openTidy(w);
      await w.page.getByText(zh).waitFor();
      assert.equal(await w.page.getByTestId('tidy-form').count(), 0);
      assert.equal(await w.page.getByRole('link', { name: '邮件整理' }).count(), 0);
      await w.page.screenshot({ path: join(artifacts, `mail-tidy-${name}-zh.png`) });
      await assertAccessible(w.page, `tidy-${name}-zh`);
      await switchLanguage(w.page, 'English');
      await w.page.getByText(en).waitFor();
      await w.page.screenshot({ path: join(artifacts, `mail-tidy-${name}-en.png`) });
      await assertAccessible(w.page, `tidy-${name}-en`);
    });
  }
});

test('under the local gateway\'s rule-based AI a relabel run labels the bills by their words', { skip: noHarness }, async (t) => {
  const w = await world(t, { rules: true });
  await openTidy(w);
  await w.page.getByTestId('tidy-footer').getByText('将处理 5 封邮件').waitFor();
  await w.page.getByRole('button', { name: '开始整理' }).click();
  const finished = w.page.getByTestId('tidy-finished-card');
  await finished.getByText('整理完成').waitFor({ timeout: 60_000 });
  assert.equal(await finished.getByTestId('tidy-result').textContent(), '范围内共 7 封，分类变了 3 封，失败 0 封');
  const labelled = (await control(w.standin, 'GET', 'rows/email_messages')).filter((row) => row.ai_labels.includes('bill'));
  assert.deepEqual(labelled.map((row) => row.id).sort(), bills.map(uuid));
});

// A mailbox of this computer on the test mail servers, and two open mails of it that the back
// end already has: the grouping step hands them to the background work queue.
const box = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const open = [8, 9];

test('grouping handed to the background keeps the form dimmed and the card open until it settles', { skip: noMailServers }, async (t) => {
  const servers = await startMailServers();
  t.after(servers.stop);
  const w = await startWorld(t, async (standin) => {
    await seed(standin);
    await control(standin, 'POST', 'rows/mailbox_connections', [{
      id: box, organization_id: org, team_id: sales, email: servers.user, provider: 'imap', status: 'connected',
      last_synced_at: '2026-12-01T09:00:00.000Z', created_at: '2026-01-01T00:00:00.000Z',
      settings: { host: 'imap.example.com', port: 993, secure: true, smtpHost: 'smtp.example.com', smtpPort: 465, smtpSecurity: 'tls' },
    }]);
    await control(standin, 'POST', 'rows/email_messages', open.map((n) => ({
      id: uuid(n), organization_id: org, team_id: sales, mailbox_id: box, subject: `待办 ${n}`, sender_name: 'Bob',
      sender_address: 'bob@example.com', received_at: new Date(Date.now() - n * 3_600_000).toISOString(), ai_labels: [],
      labels_edited_at: null, processing_status: 'completed', ai_processed_at: new Date().toISOString(),
      handling_state: 'open', state_actor_type: 'ai', deleted_at: null,
    })));
  }, {
    harnessEnv: { CORVANE_HARNESS_MAIL_LOOPS: '1', ...mailHostsEnvironment(servers) },
    browser: { viewport: { width: 1280, height: 1000 } },
  });
  const { page, harness, standin, pageErrors } = w;
  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, mia.email, sales);
  assert.equal((await page.request.get(`${harness}/api/desktop/shell/extras`)).status(), 200);
  await connectMailServers(page, harness, servers);
  // The background worker must not take the queued grouping before the page has shown it.
  await control(standin, 'POST', 'faults', { path: '*/worker_jobs', method: 'PATCH', status: 503 });
  await page.goto(`${harness}/mail-tidy`);

  await page.getByRole('checkbox', { name: /按现有分类重新分类/ }).uncheck();
  await page.getByRole('checkbox', { name: /把同一件事的邮件归到一起/ }).check();
  const footer = page.getByTestId('tidy-footer');
  await footer.getByText('将处理 2 封邮件').waitFor();
  await page.getByRole('button', { name: '开始整理' }).click();

  const finished = page.getByTestId('tidy-finished-card');
  const group = finished.getByTestId('tidy-group');
  await group.getByText('共 2 封，已完成 0 封，待处理 2 封').waitFor({ timeout: 60_000 });
  assert.equal(await finished.getByRole('button', { name: '关闭' }).count(), 0);
  assert.match(await page.getByTestId('tidy-form').getAttribute('class'), /opacity-50/);
  await page.screenshot({ path: join(artifacts, 'mail-tidy-grouping-zh.png') });
  await assertAccessible(page, 'tidy-grouping-zh');
  const queued = (await control(standin, 'GET', 'rows/worker_jobs')).filter((row) => row.job_type === 'work_claim');
  assert.deepEqual(queued.map((row) => row.email_message_id).sort(), open.map(uuid));

  // The queue does its work: the page's polling finds the grouping settled.
  await control(standin, 'DELETE', 'faults');
  for (const row of queued) await control(standin, 'PATCH', `rows/worker_jobs?id.eq=${row.id}`, { status: 'completed' });
  await group.getByText('共 2 封，已完成 2 封，待处理 0 封').waitFor({ timeout: 60_000 });
  await finished.getByRole('button', { name: '关闭' }).waitFor();
  assert.doesNotMatch(await page.getByTestId('tidy-form').getAttribute('class'), /opacity-50/);
  await switchLanguage(page, 'English');
  await group.getByText('Grouping').first().waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-grouping-en.png') });
  await assertAccessible(page, 'tidy-grouping-settled-en');
  assert.deepEqual(pageErrors, []);
});

// The job's view as the tidy page reads it.
async function currentJob(page, harness) {
  const answer = await page.request.get(`${harness}/api/mail-tidy/current`, { headers: { Origin: harness, 'x-ui-lang': 'zh' } });
  assert.equal(answer.status(), 200, await answer.text());
  return (await answer.json()).job;
}

test('a job cut off by a crash goes on from its saved page once resumed after the next sign-in', { skip: noHarness }, async (t) => {
  // Twenty mails to relabel: a page of 15, then one of 5.
  const more = Array.from({ length: 15 }, (_, i) => 10 + i);
  const { scratch, cleanups } = flowScratch(t, 'corvane-e2e-');
  const standin = await startStandin();
  cleanups.push(standin.stop);
  await control(standin.address, 'POST', 'reset');
  await seed(standin.address, { more });
  const env = { CORVANE_HARNESS_MAIL_LOOPS: '1' };
  let harness = await startHarness(scratch, standin.address, env);
  cleanups.push(() => harness.stop());
  const { context, page } = await launchBrowser(scratch, harness.address);
  cleanups.push(() => context.close());

  await signInToSpace(page, harness.address, standin.address, mia.email, sales);
  // The first page is classified; the second one's calls are held, so the program dies inside
  // that unit, with the first page saved and the second not.
  const { ids: [held] } = await control(standin.address, 'POST', 'faults', { path: '*desktop-orl-classify', skip: 15, hold: true });
  const started = await page.request.post(`${harness.address}/api/mail-tidy`, {
    headers: { Origin: harness.address, 'x-ui-lang': 'zh' },
    data: { steps: ['relabel'], days: 30, untaggedOnly: true, confirm: true },
  });
  assert.equal(started.status(), 200, await started.text());
  const classified = async () => (await control(standin.address, 'GET', 'requests?path=*desktop-orl-classify')).length;
  await until(async () => (await classified()) > 15 && (await currentJob(page, harness.address)).processed === 15);
  await harness.kill();
  const before = (await control(standin.address, 'GET', 'requests')).at(-1).seq;

  // The harness keeps its session in memory, so the new start knows none: the user signs in
  // again, which forgets the space used last, and goes back into the team's space. That is a
  // switch of space, which pauses every running job; the card's 继续 resumes it. The held calls
  // stay held until the pause has been read: a round that comes between the sign-in and the entry
  // into the space (a busy machine leaves room for one) waits inside its unit meanwhile.
  harness = await startHarness(scratch, standin.address, env, ['--port', new URL(harness.address).port]);
  await signInToSpace(page, harness.address, standin.address, mia.email, sales);
  const paused = await currentJob(page, harness.address);
  assert.equal(paused.state, 'paused', JSON.stringify(paused));
  assert.equal(paused.note, '切换了空间，回到原空间后点继续');
  assert.equal(paused.processed, 15);
  await control(standin.address, 'POST', `faults/${held}/release`);
  await control(standin.address, 'DELETE', 'faults');
  const resumed = await page.request.post(`${harness.address}/api/mail-tidy/resume`, { headers: { Origin: harness.address, 'x-ui-lang': 'zh' } });
  assert.equal(resumed.status(), 200, await resumed.text());
  let job;
  for (const end = Date.now() + scaled(90_000); Date.now() < end;) {
    job = await currentJob(page, harness.address);
    if (job.state !== 'running') break;
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
  assert.equal(job.state, 'done', JSON.stringify(job));
  assert.equal(job.processed, 20);
  assert.equal(job.total, 20);
  // Only the page that was cut off was classified again.
  const again = (await control(standin.address, 'GET', `requests?path=*desktop-orl-classify&since=${before}`))
    .map((request) => {
      // The classifier's request id is "desktop:<mail id>:<digits>".
      const id = request.body?.request_id ?? request.body?.input?.request_id ?? '';
      return id.slice('desktop:'.length, id.lastIndexOf(':'));
    }).sort();
  assert.deepEqual(again, more.slice(10).map(uuid));
});

// More mail than a mailbox's first sync takes (the newest 200): the rest stays on the server, for
// the remote count and the fetch.
function olderMail(scratch, count) {
  const folder = join(scratch, 'older-mail');
  mkdirSync(folder, { recursive: true });
  for (let n = 0; n < count; n++) {
    writeFileSync(join(folder, `${String(n).padStart(4, '0')}.eml`),
      `From: Bob <bob@example.com>\r\nTo: mia@example.com\r\nSubject: 旧信 ${n}\r\nMessage-ID: <older-${n}@example.com>\r\n` +
      'Content-Type: text/plain; charset=utf-8\r\n\r\n以前的信。\r\n');
  }
  return folder;
}

// A mail server that takes the connection and never says a word, as a hung one does.
async function silentServer(t) {
  const sockets = new Set();
  const server = createNetServer((socket) => {
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => {
    for (const socket of sockets) socket.destroy();
    server.close();
  });
  return server.address().port;
}

test('two mailboxes: the chips narrow the counts, mail still on a server and a mailbox that never answers reach the start dialog', { skip: noMailServers }, async (t) => {
  const scratch = mkdtempSync(join(tmpdir(), 'corvane-tidy-mail-'));
  const older = await startMailServers({ fill: [olderMail(scratch, 205)] });
  t.after(older.stop);
  const quiet = await startMailServers({ user: 'ops@corvane.test' });
  t.after(quiet.stop);
  // One CA file for both servers' certificates.
  const caFile = join(scratch, 'ca.pem');
  writeFileSync(caFile, readFileSync(older.caFile, 'utf8') + readFileSync(quiet.caFile, 'utf8'));
  const w = await startWorld(t, (standin) => seed(standin), {
    harnessEnv: { CORVANE_HARNESS_MAIL_LOOPS: '1', ...mailHostsEnvironment(older), CORVANE_HARNESS_CA_FILE: caFile },
    browser: { viewport: { width: 1280, height: 1000 } },
  });
  // After the harness has stopped: it reads the CA file until then.
  t.after(() => rmSync(scratch, { recursive: true, force: true }));
  const { page, harness, standin, pageErrors } = w;
  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, mia.email, sales);
  assert.equal((await page.request.get(`${harness}/api/desktop/shell/extras`)).status(), 200);
  const first = await connectMailServers(page, harness, older);
  const second = await connectMailServers(page, harness, quiet);
  const [olderId, quietId] = [first.mailboxId, second.mailboxId];
  // The first sync stores the newest 200; five stay on the server.
  const stored = () => Number(execFileSync('sqlite3', ['-cmd', '.timeout 10000', w.database, `SELECT count(*) FROM email_messages WHERE mailbox_id = '${olderId}'`]).toString().trim());
  for (const end = Date.now() + scaled(120_000); stored() < 200;) {
    assert.ok(Date.now() < end, `stored ${stored()} of 200`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }

  const asked = [];
  page.on('request', (request) => {
    const url = new URL(request.url());
    if (url.pathname.startsWith('/api/mail-tidy/')) asked.push(url.pathname + url.search);
  });
  const starts = watchStarts(page);
  await page.goto(`${harness}/mail-tidy`);
  const footer = page.getByTestId('tidy-footer');
  await footer.getByText('邮箱里有 5 封邮件本地还没有', { exact: false }).waitFor({ timeout: scaled(60_000) });
  const chips = page.getByRole('group', { name: '邮箱' });
  await chips.getByRole('button', { name: older.user }).waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-mailboxes-zh.png') });
  await assertAccessible(page, 'tidy-mailboxes-zh');

  // Only the quiet mailbox: the counts ask for it alone, and it has nothing to fetch.
  await chips.getByRole('button', { name: quiet.user }).click();
  await until(() => asked.some((path) => path.startsWith('/api/mail-tidy/remote-count') && path.includes(`mailboxIds=${quietId}`)));
  assert.ok(asked.some((path) => path.startsWith('/api/mail-tidy/estimate') && path.includes(`mailboxIds=${quietId}`)), JSON.stringify(asked));
  await footer.getByText('邮箱里有 5 封邮件本地还没有', { exact: false }).waitFor({ state: 'detached' });
  await chips.getByRole('button', { name: '全部邮箱' }).click();
  await footer.getByText('邮箱里有 5 封邮件本地还没有', { exact: false }).waitFor();

  // Grouping the fetched mail sends it to AI first: the dialog says how many will be fetched.
  await page.getByRole('checkbox', { name: /把同一件事的邮件归到一起/ }).check();
  await page.getByRole('button', { name: '开始整理' }).click();
  const dialog = page.getByRole('alertdialog', { name: '开始整理' });
  await dialog.getByText('将先同步约 5 封更早的邮件，并像新邮件一样交给 AI 分析。', { exact: false }).waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-fetch-dialog-zh.png') });
  await assertAccessible(page, 'tidy-fetch-dialog-zh');
  await dialog.getByRole('button', { name: '取消' }).click();
  await dialog.waitFor({ state: 'detached' });

  // The quiet mailbox's server hangs from now on: its count is never answered.
  const port = await silentServer(t);
  await control(standin, 'PATCH', `rows/mailbox_connections?id.eq=${quietId}`, {
    settings: { host: quiet.imapHost, port, secure: true, smtpHost: quiet.smtpHost, smtpPort: quiet.smtpTlsPort, smtpSecurity: 'tls' },
  });
  const synced = await page.request.post(`${harness}/api/mailboxes/sync`, { headers: { Origin: harness, 'x-ui-lang': 'zh' } });
  assert.equal(synced.status(), 200, await synced.text());
  // The sync's refresh hands the new settings to the mailbox registry, then to the local row.
  const localPort = () => JSON.parse(execFileSync('sqlite3', ['-cmd', '.timeout 10000', w.database, `SELECT settings FROM mailbox_connections WHERE id = '${quietId}'`]).toString() || '{}').port;
  await until(() => localPort() === port);
  // A range not counted yet, so the cache has nothing for it.
  await page.getByRole('button', { name: '全部', exact: true }).click();
  // Only the quiet one is late: the other mailbox's count arrives meanwhile, whichever of the
  // two is waited for first.
  await footer.getByText('1 个邮箱没能及时查到数量，开始后仍会尝试同步', { exact: false }).waitFor({ timeout: scaled(60_000) });
  await page.getByRole('button', { name: '开始整理' }).click();
  await dialog.getByText('邮箱里有多少邮件本地还没有，暂时没查到。', { exact: false }).waitFor();
  await dialog.getByText('将先同步约 5 封更早的邮件', { exact: false }).waitFor();
  await page.screenshot({ path: join(artifacts, 'mail-tidy-uncounted-dialog-zh.png') });
  await dialog.getByRole('button', { name: '取消' }).click();
  await dialog.waitFor({ state: 'detached' });

  assert.deepEqual(starts, []);
  assert.deepEqual(pageErrors, []);
});
