// The inbox as a new user meets it: the real page and back end in corvane-harness, the gateway
// stand-in behind them with a team space of about 150 mails (labels with sub-labels, one
// members-only; conversations; a work; two mailboxes, one of them stale in the local mirror) and
// a personal space with one mail. A member opens the inbox, switches tabs, searches, filters,
// scrolls to the end, walks with j and k, opens a mail, reloads, sees the sync alert, and opens a
// mail of the other space by reference; a manager starts without "only mine"; a narrow window
// closes the detail with the browser's back. Screenshots go to build/e2e/ (E2E_ARTIFACTS).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, noteTyping, signInToSpace, typedPauses, until } from './support.js';
import { startWorld } from './world.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const mia = { email: 'mia@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516273' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const personal = '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e';
const boxA = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const boxB = '2b3c4d5e-6f7a-4b8c-9d0e-1f2a3b4c5d6e';
const personalMail = '3c4d5e6f-7a8b-4c9d-8e1f-2a3b4c5d6e7f';
const states = ['todo', 'triaging', 'done', 'no_action'];

function uuid(n) {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

async function seed(standin) {
  await control(standin, 'POST', 'reset');
  for (const user of [ann, mia]) await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user === ann ? 'Ann' : 'Mia' });
  await control(standin, 'POST', 'seed', {
    memberships: [
      { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'member' },
      { profile_id: ann.profile, organization_id: org, team_id: personal, role: 'team_admin' },
      { profile_id: mia.profile, organization_id: org, team_id: sales, role: 'team_admin' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [
        { id: sales, organization_id: org, name: 'Sales', team_type: 'general' },
        { id: personal, organization_id: org, name: '我的', team_type: 'personal' },
      ],
    },
  });
  const parent = uuid(900);
  await control(standin, 'POST', 'rows/email_labels', [
    { id: parent, organization_id: org, team_id: sales, key: 'finance', name: '财务', sort_order: 0 },
    { organization_id: org, team_id: sales, key: 'invoice', name: '发票', parent_id: parent, sort_order: 1 },
    { organization_id: org, team_id: sales, key: 'receipt', name: '回执', parent_id: parent, sort_order: 2, visibility: 'members', visible_profile_ids: [ann.profile, mia.profile] },
    { organization_id: org, team_id: sales, key: 'news', name: '资讯', sort_order: 3 },
  ]);
  const mails = [];
  const facts = [];
  for (let i = 0; i < 150; i++) {
    const id = uuid(i + 1);
    const at = new Date(Date.UTC(2026, 2, 1, 12) - i * 3600_000).toISOString();
    const label = ['invoice', 'receipt', 'news', 'finance', null][i % 5];
    mails.push({
      id, organization_id: org, team_id: sales, mailbox_id: i % 2 === 0 ? boxA : boxB,
      subject: `邮件 ${String(i + 1).padStart(3, '0')}`, sender_name: `Sender ${i % 7}`, sender_address: `s${i % 7}@example.com`,
      received_at: at, body_preview: `第 ${i + 1} 封邮件的正文`, processing_status: 'completed',
      ai_labels: label ? [label] : [], handling_state: 'open',
    });
    const fact = { email_id: id, organization_id: org, team_id: sales, effective_display_state: states[i % 4] };
    if (i % 4 === 0 && i < 40) Object.assign(fact, { mail_workflow_run_id: uuid(500 + i), mail_workflow_assignee_profile_id: ann.profile, mail_workflow_run_type: 'assignment' });
    if (i === 10 || i === 11) Object.assign(fact, { conversation_id: 'conv-1', conversation_latest_at: at });
    if (i === 11) fact.conversation_hidden = true;
    facts.push(fact);
  }
  mails.push({ id: personalMail, organization_id: org, team_id: personal, subject: '个人空间的邮件', received_at: '2026-03-01T08:00:00.000Z', sender_address: 'me@example.com' });
  await control(standin, 'POST', 'rows/email_messages', mails);
  await control(standin, 'POST', 'rows/inbox_feed_rows', facts);
  const work = uuid(800);
  await control(standin, 'POST', 'rows/works', [{ id: work, organization_id: org, team_id: sales, title: '三月发票' }]);
  await control(standin, 'POST', 'rows/work_emails', [0, 4].map((i) => ({ organization_id: org, team_id: sales, work_id: work, email_id: uuid(i + 1) })));
}

function mirror(database) {
  const stale = new Date(Date.now() - 5 * 3600_000).toISOString();
  const fresh = new Date().toISOString();
  execFileSync('sqlite3', [database, `
    INSERT INTO mailbox_connections (id, email, status, team_id, last_synced_at, created_at, updated_at) VALUES
      ('${boxA}', 'sales@example.com', 'connected', '${sales}', '${fresh}', '${fresh}', '${fresh}'),
      ('${boxB}', 'support@example.com', 'connected', '${sales}', '${stale}', '${stale}', '${stale}');`]);
}

// Every flow starts in the team space.
const signIn = (page, harness, standin, user) => signInToSpace(page, harness, standin, user.email, sales);

const listRequests = (log) => log.filter((url) => new URL(url).pathname === '/api/inbox');

test('the inbox: list, filters, detail and view state', {
  skip: noHarness,
}, async (t) => {
  const { standin, harness, context, page, pageErrors } = await startWorld(t, seed,
    { mirror, browser: { viewport: { width: 1400, height: 900 } } });
  const requested = [];
  page.on('request', (request) => requested.push(request.url()));

  try {
    await page.goto(`${harness}/`);
    await page.waitForURL((url) => url.pathname === '/login');
    await signIn(page, harness, standin, ann);

    // A member who never chose starts with only mine: the to-do list of the mails assigned to Ann.
    await page.goto(`${harness}/inbox`);
    await page.getByTestId('inbox-page').waitFor();
    await page.waitForFunction(() => new URLSearchParams(location.search).get('owner') === 'me');
    await page.getByText('邮件 001').waitFor();
    await page.getByTestId('sync-alert').getByText('support@example.com').waitFor();
    await page.screenshot({ path: join(artifacts, 'inbox-list-zh.png') });
    await assertAccessible(page, 'inbox-list-zh');

    // All mail: tab change, then scrolling to the end loads the next pages.
    await page.getByRole('tab', { name: /全部/ }).click();
    await page.getByLabel('只看我的').uncheck();
    await page.waitForFunction(() => !new URLSearchParams(location.search).has('owner'));
    await page.getByText('邮件 002').waitFor();
    const list = page.getByTestId('inbox-list');
    // Each scroll to the end asks for the next page; a loaded machine answers slowly, so keep
    // scrolling for up to a minute.
    for (const end = Date.now() + 60_000; Date.now() < end && !(await page.getByText('已加载全部').isVisible()); ) {
      await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await page.waitForTimeout(300);
    }
    await page.getByText('已加载全部').waitFor();
    // With more than 60 rows only those in view exist in the page.
    assert.ok((await page.locator('[data-mail-id]').count()) < 100);

    // j and k reach rows that were not rendered.
    await list.evaluate((el) => el.scrollTo(0, 0));
    await page.locator('body').click({ position: { x: 5, y: 5 } });
    for (let i = 0; i < 70; i++) await page.keyboard.press('j');
    await page.keyboard.press('k');
    const selected = await page.locator('[data-mail-id][aria-selected=true]').getAttribute('data-mail-id');
    assert.ok(Number(selected.slice(-12)) > 60, `the 69th mail is selected and rendered: ${selected}`);
    await page.getByTestId('inbox-detail').waitFor();

    // Search: one list request after typing stops, over all mail.
    const beforeSearch = listRequests(requested).length;
    const searchBox = page.getByLabel('搜主题、发件人、正文或编号');
    await noteTyping(searchBox);
    await searchBox.pressSequentially('邮件 01', { delay: 30 });
    await page.getByText('在全部邮件中搜索').waitFor();
    const searches = () => listRequests(requested)
      .slice(beforeSearch)
      .map((url) => new URL(url).searchParams.get('q'))
      .filter(Boolean);
    await until(() => searches().includes('邮件 01'));
    // A refresh of the rows already loaded (the open mail's read mark, the timer) asks for all of
    // them at once, which for a short result is the same request again; so what counts is that
    // no search went out before the typing stopped, but for a pause the keys themselves made.
    const { typed, paused } = await typedPauses(page);
    for (const q of new Set(searches())) {
      if (q !== '邮件 01') assert.ok(paused.includes(q), `"${q}" was asked without a pause after it: ${JSON.stringify({ searches: searches(), typed })}`);
    }
    await page.getByLabel('搜主题、发件人、正文或编号').fill('');

    // Filter by label, level, date range and mailbox.
    await page.getByRole('button', { name: '分类' }).click();
    await page.getByRole('button', { name: /发票/ }).click();
    await page.waitForFunction(() => new URLSearchParams(location.search).get('label') === 'invoice');
    await page.getByRole('button', { name: '筛选' }).click();
    await page.getByLabel('级别').selectOption('P1');
    await page.getByLabel('收到时间').selectOption('30d');
    await page.getByLabel('邮箱').selectOption(boxB);
    await page.waitForFunction(() => {
      const q = new URLSearchParams(location.search);
      return q.get('level') === 'P1' && q.get('range') === '30d' && q.get('mailboxId') !== null;
    });
    const filtered = await until(() =>
      listRequests(requested)
        .map((url) => new URL(url).searchParams)
        .find((q) => q.get('mailboxId') === boxB && q.get('level') === 'P1' && q.get('from')),
    );
    assert.equal(filtered.get('label'), 'invoice');
    await page.getByRole('button', { name: '清除全部' }).click();

    // Open a mail; a reload lands on the same view.
    await page.getByText('邮件 003').click();
    await page.getByTestId('inbox-detail').getByRole('heading', { name: '邮件 003' }).waitFor();
    await page.getByTestId('inbox-detail').getByText('收到邮件').waitFor();
    await page.screenshot({ path: join(artifacts, 'inbox-detail-zh.png') });
    await assertAccessible(page, 'inbox-detail-zh');
    const viewBefore = new URL(page.url()).search;
    await page.reload();
    await page.getByTestId('inbox-page').waitFor();
    assert.equal(new URL(page.url()).search, viewBefore);
    await page.getByRole('tab', { name: /全部/, selected: true }).waitFor();

    // An empty tab.
    await page.getByRole('tab', { name: /已完成/ }).click();
    await page.getByLabel('搜主题、发件人、正文或编号').fill('没有这样的邮件');
    await page.getByText('在全部邮件中没有搜到').waitFor();
    await page.screenshot({ path: join(artifacts, 'inbox-empty-zh.png') });
    await assertAccessible(page, 'inbox-empty-zh');

    // English.
    await context.addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
    await page.goto(`${harness}/inbox?tab=all`);
    await page.getByRole('tab', { name: /All/ }).waitFor();
    await page.getByText('邮件 001').waitFor();
    await page.screenshot({ path: join(artifacts, 'inbox-list-en.png') });
    await assertAccessible(page, 'inbox-list-en');
    await page.getByText('邮件 004').click();
    await page.getByTestId('inbox-detail').getByText('History').waitFor();
    await page.screenshot({ path: join(artifacts, 'inbox-detail-en.png') });
    await assertAccessible(page, 'inbox-detail-en');
    await context.addCookies([{ name: 'tessaline-lang', value: 'zh', url: harness }]);

    // Narrow window: the detail opens over the list and the browser's back closes it.
    await page.setViewportSize({ width: 800, height: 800 });
    await page.goto(`${harness}/inbox?tab=all`);
    await page.getByText('邮件 006').click();
    await page.getByTestId('inbox-detail').waitFor();
    await page.screenshot({ path: join(artifacts, 'inbox-narrow-detail-zh.png') });
    await assertAccessible(page, 'inbox-narrow-detail-zh');
    await page.goBack();
    await page.getByTestId('inbox-list').waitFor();
    await page.setViewportSize({ width: 1400, height: 900 });

    // A mail of the personal space by reference: the space is entered and the mail focused.
    await page.goto(`${harness}/open/mail/${personalMail}`);
    await page.waitForURL((url) => url.pathname === '/inbox' && url.searchParams.get('focus') === personalMail);
    await page.getByTestId('inbox-detail').getByRole('heading', { name: '个人空间的邮件' }).waitFor();
    const shell = await (await page.request.get(`${harness}/api/desktop/shell?cached=1`, { headers: { Origin: harness } })).json();
    assert.equal(shell.activeTeamId, personal);

    // A manager starts without only mine.
    await page.request.post(`${harness}/api/orvia-sso/logout`, { headers: { Origin: harness } });
    await signIn(page, harness, standin, mia);
    await page.goto(`${harness}/inbox`);
    await page.getByTestId('inbox-page').waitFor();
    await page.getByText('邮件 001').waitFor();
    assert.equal(new URL(page.url()).searchParams.get('owner'), null);

  } catch (error) {
    // What the page showed when the flow stopped.
    await page.screenshot({ path: join(artifacts, 'inbox-failure.png') }).catch(() => {});
    throw error;
  }
  assert.deepEqual(pageErrors, []);
});
