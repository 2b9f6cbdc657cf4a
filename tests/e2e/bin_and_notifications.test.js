// The inbox's deleted tab and the frame's notification center, in the real page and back end of
// corvane-harness against the gateway stand-in. A team manager's bin holds mails deleted by the
// manager and by another member, one under a label the manager may not see, one with
// attachments; the manager reads, restores (also straight into "done") and purges them, and sees
// failures leave the row. The manager has more than 99 unread notifications and a work reminder:
// the badge, the panel, toasts of later polls, mark-all, the work link and a click on a
// desktop notification are checked. A plain member has no deleted tab. Screenshots go to build/e2e/ (E2E_ARTIFACTS).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, until } from './support.js';
import { startWorld } from './world.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162', name: 'Ann' };
const mia = { email: 'mia@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516273', name: 'Mia' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const box = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const work = '4d5e6f7a-8b9c-4d0e-8f1a-2b3c4d5e6f70';
const day = 86_400_000;

function uuid(n) {
  return `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
}

// The bin: by the manager (with attachments and a stored body), by another member, under a
// label only Mia sees, one to purge, one to restore into "done"; and one live mail.
const mine = uuid(1);
const theirs = uuid(2);
const hidden = uuid(3);
const toPurge = uuid(4);
const toDone = uuid(5);
const live = uuid(6);
const reminder = uuid(700);

async function seed(standin) {
  await control(standin, 'POST', 'reset');
  for (const user of [ann, mia]) await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user.name });
  await control(standin, 'POST', 'seed', {
    memberships: [
      { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'team_admin' },
      { profile_id: mia.profile, organization_id: org, team_id: sales, role: 'member' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [{ id: sales, organization_id: org, name: 'Sales', team_type: 'general' }],
    },
  });
  await control(standin, 'POST', 'rows/email_labels', [
    { organization_id: org, team_id: sales, key: 'secret', name: '机密', sort_order: 0, visibility: 'members', visible_profile_ids: [mia.profile] },
  ]);
  const deleted = (id, subject, by, daysAgo, extra = {}) => ({
    id, organization_id: org, team_id: sales, mailbox_id: box, subject, sender_name: 'Bob', sender_address: 'bob@example.com',
    received_at: new Date(Date.now() - (daysAgo + 1) * day).toISOString(), processing_status: 'completed',
    handling_state: 'open', ai_labels: [], deleted_at: new Date(Date.now() - daysAgo * day).toISOString(), deleted_by: by, ...extra,
  });
  await control(standin, 'POST', 'rows/email_messages', [
    deleted(mine, '三月发票', ann.profile, 2, { has_attachments: true, ai_summary: '供应商寄来的三月发票' }),
    deleted(theirs, '别人删的', mia.profile, 5),
    deleted(hidden, '看不到的', mia.profile, 1, { ai_labels: ['secret'] }),
    deleted(toPurge, '要彻底删除的', ann.profile, 3),
    deleted(toDone, '恢复后就完成', ann.profile, 4),
    { ...deleted(live, '还在收件箱', null, 0), deleted_at: null },
  ]);

  const now = Date.now();
  const notes = [];
  for (let i = 0; i < 120; i++) {
    notes.push({
      profile_id: ann.profile, organization_id: org, team_id: sales, kind: 'mention',
      title: `提醒 ${i + 1}`, body: `第 ${i + 1} 条提醒`, created_at: new Date(now - (i + 10) * 60_000).toISOString(),
    });
  }
  notes.push({
    id: reminder, profile_id: ann.profile, organization_id: org, team_id: sales, kind: 'work_reminder',
    title: '工作到期：三月发票', body: '今天到期', link: `/dashboard?work=${work}`, created_at: new Date(now - 5 * 60_000).toISOString(),
  });
  notes.push({ profile_id: mia.profile, organization_id: org, team_id: sales, kind: 'mention', title: 'Mia 的提醒' });
  await control(standin, 'POST', 'rows/notifications', notes);
  // The reminders' work, which the program's work lookup finds in the manager's team.
  await control(standin, 'POST', 'rows/works', [{ id: work, organization_id: org, team_id: sales, title: '三月发票' }]);
}

// The stored copy of the manager's mail on this computer.
function mirror(database) {
  const at = new Date().toISOString();
  execFileSync('sqlite3', [database, `
    INSERT INTO mailbox_connections (id, email, status, team_id, last_synced_at, created_at, updated_at)
      VALUES ('${box}', 'sales@example.com', 'connected', '${sales}', '${at}', '${at}', '${at}');
    INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, received_at, body_html, body_text, created_at)
      VALUES ('${mine}', '${box}', 'INBOX', 1, 1, '三月发票', '${at}',
        '<p>附上三月的<b>发票</b>，请在月底前付款。</p><script>document.title = "pwned"</script>', '纯文本的正文', '${at}');`]);
}

async function signIn(page, harness, standin, user) {
  await page.request.post(`${harness}/api/orvia-sso/logout`, { headers: { Origin: harness } });
  await signInToSpace(page, harness, standin, user.email, sales);
}

const gatewayMail = async (standin, id) => (await control(standin, 'GET', 'rows/email_messages')).find((m) => m.id === id);

test('the deletion bin and the notification center', { skip: noHarness }, async (t) => {
  const { standin, harness, context, page, pageErrors } = await startWorld(t, seed,
    { mirror, browser: { viewport: { width: 1400, height: 900 } } });
  // The page's timers run on a clock the flow moves on, so a 30 s poll takes no 30 s.
  await page.clock.install();
  const bin = page.getByTestId('deleted-bin');
  const row = (subject) => page.getByTestId('deleted-list').locator('[data-mail-id]', { hasText: subject });
  const selectedRow = () => page.getByTestId('deleted-list').locator('[aria-selected=true]');

  try {
    await page.goto(`${harness}/`);
    await page.waitForURL((url) => url.pathname === '/login');

    await t.test('a plain member has no deleted tab', async () => {
      await signIn(page, harness, standin, mia);
      const listed = page.waitForResponse((response) => new URL(response.url()).pathname === '/api/inbox');
      await page.goto(`${harness}/inbox?tab=all`);
      assert.equal((await (await listed).json()).meta.canManageTeam, false);
      await page.getByRole('tab', { name: /全部/ }).waitFor();
      await page.waitForTimeout(300);
      assert.equal(await page.getByRole('tab', { name: '已删除' }).count(), 0);
    });

    await signIn(page, harness, standin, ann);
    await page.goto(`${harness}/inbox?tab=all`);

    await t.test('a manager lists the bin with deletion notes and reads a stored copy', async () => {
      await page.getByRole('tab', { name: '已删除' }).click();
      await row('三月发票').waitFor();
      assert.equal(await page.getByTestId('deleted-list').locator('[data-mail-id]').count(), 4);
      assert.equal(await row('看不到的').count(), 0);
      assert.match(await row('三月发票').innerText(), /Ann 删除于 .+ · 28 天后自动彻底清除/);
      assert.match(await row('别人删的').innerText(), /成员 删除于 .+ · 25 天后自动彻底清除/);
      assert.equal(await row('三月发票').getByLabel('有附件').count(), 1);
      await page.screenshot({ path: join(artifacts, 'bin-list-zh.png') });
      await assertAccessible(page, 'bin-list-zh');

      await row('三月发票').click();
      const detail = page.getByTestId('deleted-detail');
      await detail.getByText('这封邮件有附件，恢复后可以查看和下载。').waitFor();
      await detail.getByText(/Ann 于 .+ 删除，28 天后自动彻底清除。只在Corvane 内删除/).waitFor();
      await detail.getByText('供应商寄来的三月发票').waitFor();
      const body = page.frameLocator('iframe[title="邮件正文"]');
      await body.getByText('发票', { exact: true }).waitFor();
      await body.getByText(/请在月底前付款/).waitFor();
      assert.equal(await page.locator('iframe[title="邮件正文"]').getAttribute('sandbox'), '');
      assert.notEqual(await page.title(), 'pwned');
      await page.screenshot({ path: join(artifacts, 'bin-detail-zh.png') });
      await assertAccessible(page, 'bin-detail-zh');
    });

    await t.test('the English page', async () => {
      await context.addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
      await page.reload();
      await page.getByRole('tab', { name: 'Deleted' }).click();
      await row('三月发票').waitFor();
      // The back end names other members in its own word.
      assert.match(await row('别人删的').innerText(), /Deleted by .+ on .+ · purged in 25 days/);
      await row('三月发票').click();
      await page.getByText('This email has attachments. Restore it to view and download them.').waitFor();
      await page.getByRole('button', { name: 'Restore', exact: true }).waitFor();
      await page.getByRole('button', { name: /^Notifications, \d+ unread$/ }).click();
      const panel = page.getByRole('dialog', { name: 'Notifications' });
      await panel.getByRole('button', { name: 'Mark all as read' }).waitFor();
      await panel.getByText(/^\d+ minutes ago$/).first().waitFor();
      await page.keyboard.press('Escape');
      await context.addCookies([{ name: 'tessaline-lang', value: 'zh', url: harness }]);
      await page.reload();
      await page.getByRole('tab', { name: '已删除' }).click();
      await row('三月发票').waitFor();
    });

    await t.test('restore takes the row out, selects the next and says so', async () => {
      await row('别人删的').click();
      await page.getByTestId('deleted-detail').getByRole('heading', { name: '别人删的' }).waitFor();
      const next = await page.getByTestId('deleted-list').locator('[data-mail-id]').evaluateAll((rows, id) => {
        const at = rows.findIndex((r) => r.dataset.mailId === id);
        return (rows[at + 1] ?? rows[at - 1])?.dataset.mailId;
      }, theirs);
      await page.getByRole('button', { name: '恢复', exact: true }).click();
      await bin.getByRole('status').getByText('邮件已恢复到收件箱').waitFor();
      assert.equal(await row('别人删的').count(), 0);
      assert.equal(await selectedRow().getAttribute('data-mail-id'), next);
      assert.equal((await gatewayMail(standin, theirs)).deleted_at, null);

      await row('恢复后就完成').click();
      await page.getByTestId('deleted-detail').getByRole('heading', { name: '恢复后就完成' }).waitFor();
      await page.getByRole('button', { name: '恢复并移至…' }).click();
      await page.getByRole('menuitem', { name: '已完成' }).click();
      await bin.getByRole('status').getByText(/^邮件已恢复/).waitFor();
      assert.equal(await row('恢复后就完成').count(), 0);
      const done = await gatewayMail(standin, toDone);
      assert.deepEqual([done.deleted_at, done.handling_state], [null, 'done']);
    });

    await t.test('purge asks first', async () => {
      await row('要彻底删除的').click();
      await page.getByTestId('deleted-detail').getByRole('heading', { name: '要彻底删除的' }).waitFor();
      await page.getByRole('button', { name: '彻底删除', exact: true }).click();
      const dialog = page.getByRole('alertdialog', { name: '彻底删除这封邮件？' });
      await dialog.waitFor();
      await page.screenshot({ path: join(artifacts, 'bin-purge-dialog-zh.png') });
      await assertAccessible(page, 'bin-purge-dialog-zh');
      await dialog.getByRole('button', { name: '取消' }).click();
      assert.equal((await gatewayMail(standin, toPurge)).purged_at ?? null, null);

      await page.getByRole('button', { name: '彻底删除', exact: true }).click();
      await dialog.getByRole('button', { name: '彻底删除', exact: true }).click();
      await bin.getByRole('status').getByText('邮件已彻底删除').waitFor();
      assert.equal(await row('要彻底删除的').count(), 0);
      assert.notEqual((await gatewayMail(standin, toPurge)).purged_at ?? null, null);
    });

    await t.test('failures show the answer or the fallback and keep the row', async () => {
      await row('三月发票').click();
      await page.getByTestId('deleted-detail').getByRole('heading', { name: '三月发票' }).waitFor();
      // Restored on another device meanwhile: the back end's own sentence.
      const deletedAt = (await gatewayMail(standin, mine)).deleted_at;
      await control(standin, 'PATCH', `rows/email_messages?id.eq=${mine}`, { deleted_at: null });
      await page.getByRole('button', { name: '恢复', exact: true }).click();
      await bin.getByRole('alert').getByText('这封邮件没有被删除').waitFor();
      await row('三月发票').waitFor();
      await control(standin, 'PATCH', `rows/email_messages?id.eq=${mine}`, { deleted_at: deletedAt });

      // An answer that is no JSON: the page's own sentence.
      await page.route('**/api/emails/*/purge', (route) => route.fulfill({ status: 500, contentType: 'text/plain', body: 'boom' }));
      await page.getByRole('button', { name: '彻底删除', exact: true }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: '彻底删除', exact: true }).click();
      await bin.getByRole('alert').getByText('彻底删除失败').waitFor();
      await row('三月发票').waitFor();
      await page.unroute('**/api/emails/*/purge');
    });

    await t.test('an empty bin shows the retention', async () => {
      await page.getByRole('button', { name: '彻底删除', exact: true }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: '彻底删除', exact: true }).click();
      await bin.getByText('没有已删除的邮件').waitFor();
      await bin.getByText('删除的邮件在这里保留 30 天，可以恢复').waitFor();
    });

    const bellButton = page.getByRole('button', { name: /^通知/ });
    const toasts = page.getByTestId('notification-toasts').getByRole('status');
    // The notification polls on their way. The page skips a poll asked for while one runs, so a
    // step that needs its own poll waits for these first. Counted from the first load on, so a
    // poll that started before a step is known too.
    const isPoll = (request) => new URL(request.url()).pathname === '/api/notifications';
    const polls = new Set();
    page.on('request', (request) => { if (isPoll(request)) polls.add(request); });
    page.on('requestfinished', (request) => polls.delete(request));
    page.on('requestfailed', (request) => polls.delete(request));
    // Stops the page's clock a little ahead of its now (the clock runs on while the time is read,
    // and pausing at a time already past is refused), then waits for the polls on their way.
    const stopClock = async () => {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 500);
      await until(() => polls.size === 0);
    };

    await t.test('the bell counts more than 99 unread as "99+" and opens a 360 px panel', async () => {
      await page.getByTestId('notification-badge').getByText('99+').waitFor();
      assert.equal(await bellButton.getAttribute('aria-label'), '通知，121 条未读');
      await page.screenshot({ path: join(artifacts, 'notifications-bell-zh.png'), clip: { x: 0, y: 0, width: 400, height: 120 } });
      await assertAccessible(page, 'notifications-bell-zh');

      await bellButton.click();
      const panel = page.getByRole('dialog', { name: '通知' });
      await panel.getByText('工作到期：三月发票').waitFor();
      assert.equal((await panel.boundingBox()).width, 360);
      assert.equal(await panel.locator('[data-notification-id]').count(), 30);
      await panel.getByText(/^\d+ 分钟前$/).first().waitFor();
      await page.screenshot({ path: join(artifacts, 'notifications-panel-zh.png') });
      await assertAccessible(page, 'notifications-panel-zh');
      await page.keyboard.press('Escape');
      await panel.waitFor({ state: 'detached' });
      await bellButton.click();
      await panel.waitFor();
      await page.mouse.click(1000, 700);
      await panel.waitFor({ state: 'detached' });
    });

    await t.test('new unread items of a later poll toast for 4.5 s, three at most', async () => {
      // The page's time moves only when the flow moves it: no poll of the page's own comes in
      // between, and the toasts' 4.5 s do not run out while a slow machine takes the screenshot
      // and the next poll. The page renders from a timer, so a toast shows as the clock moves, a
      // few milliseconds at a time.
      await stopClock();
      const shown = (title) => until(async () => {
        await page.clock.runFor(5);
        return (await toasts.getByText(title).count()) === 1;
      });
      try {
        const at = Date.now();
        await control(standin, 'POST', 'rows/notifications', [1, 2, 3].map((i) => ({
          profile_id: ann.profile, organization_id: org, team_id: sales, kind: 'mention', title: `新提醒 ${i}`,
          created_at: new Date(at + i * 1000).toISOString(),
        })));
        await page.clock.fastForward(30_000);
        await shown('新提醒 1');
        assert.deepEqual(await toasts.locator('span.font-medium').allInnerTexts(), ['新提醒 3', '新提醒 2', '新提醒 1']);
        await page.screenshot({ path: join(artifacts, 'notifications-toast-zh.png') });
        await assertAccessible(page, 'notifications-toast-zh', { pausedClock: true });

        // A fourth, found when the document becomes visible, pushes the oldest out.
        await control(standin, 'POST', 'rows/notifications', [{
          profile_id: ann.profile, organization_id: org, team_id: sales, kind: 'mention', title: '新提醒 4',
          created_at: new Date(at + 4000).toISOString(),
        }]);
        await page.evaluate(() => document.dispatchEvent(new Event('visibilitychange')));
        await shown('新提醒 4');
        assert.deepEqual(await toasts.locator('span.font-medium').allInnerTexts(), ['新提醒 4', '新提醒 3', '新提醒 2']);
        await page.clock.fastForward(4_000);
        assert.equal(await toasts.getByText('新提醒 4').count(), 1);
        await page.clock.fastForward(600);
        await toasts.first().waitFor({ state: 'detached' });
      } finally {
        await page.clock.resume();
      }
    });

    await t.test('a pushed event makes the page poll at once', async () => {
      // The harness's change feed listens on the stand-in's event stream for Ann.
      await until(async () => (await control(standin, 'GET', 'events/streams')).profiles.includes(ann.profile));
      // The page's clock stands still, so no timer polls: only the event can. A poll already on
      // its way is let finish first. (The toast itself waits for the clock: the page shows it
      // from a timer.)
      await stopClock();
      try {
        const pushed = uuid(702);
        await control(standin, 'POST', 'rows/notifications', [{
          id: pushed, profile_id: ann.profile, organization_id: org, team_id: sales, kind: 'mention',
          // Later than every item the page has seen (the toast case's items are a few seconds
          // ahead): the poll asks for items after the newest it knows.
          title: '推送来的提醒', created_at: new Date(Date.now() + 60_000).toISOString(),
        }]);
        const polled = page.waitForResponse((response) => isPoll(response.request()));
        await control(standin, 'POST', 'events', { data: { entity: 'notifications', op: 'INSERT', id: pushed, kind: 'mention', unread: true, team_id: sales } });
        const answer = await polled;
        assert.match(await answer.text(), /推送来的提醒/);
      } finally {
        await page.clock.resume();
      }
      // The page's own timers run again; the polled item toasts.
      await toasts.getByText('推送来的提醒').waitFor();
      await page.clock.fastForward(5_000);
      await toasts.first().waitFor({ state: 'detached' });
    });

    await t.test('a work reminder opens its work, by each answer of the work lookup', async () => {
      const open = async () => {
        await bellButton.click();
        await page.getByRole('dialog', { name: '通知' }).getByText('工作到期：三月发票').click();
      };
      // The program's lookup finds the work in this space: the works route with the work.
      await open();
      await page.waitForURL((url) => url.pathname === '/works' && url.searchParams.get('work') === work);
      await until(async () => (await control(standin, 'GET', 'rows/notifications')).find((n) => n.id === reminder).read_at);

      const answer = (body) => page.route('**/api/open/work/*', (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) }));
      await answer({});
      await open();
      await page.waitForURL((url) => url.pathname === '/dashboard');
      await page.unroute('**/api/open/work/*');

      await page.goto(`${harness}/works?status=open`);
      await answer({ workId: work, switched: false });
      await open();
      await page.waitForURL((url) => url.pathname === '/works' && url.searchParams.get('work') === work && url.searchParams.get('status') === 'open');
      await page.unroute('**/api/open/work/*');

      await answer({ workId: work, switched: true });
      const reload = page.waitForRequest((request) => request.isNavigationRequest() && request.url() === `${harness}/works?work=${work}`);
      await open();
      await reload;
      await page.waitForURL(`${harness}/works?work=${work}`, { waitUntil: 'load' });
      await page.getByTestId('notification-badge').waitFor();
      await page.unroute('**/api/open/work/*');
    });

    await t.test('a desktop notification click marks the item read and opens its work', async () => {
      const clicked = uuid(701);
      await control(standin, 'POST', 'rows/notifications', [{
        id: clicked, profile_id: ann.profile, organization_id: org, team_id: sales, kind: 'work_reminder',
        title: '工作到期：四月发票', link: `/dashboard?work=${work}`,
      }]);
      await page.goto(`${harness}/inbox?tab=all`);
      await page.getByTestId('notification-badge').waitFor();
      // The click as the desktop delivers it; the back end relays it to the page.
      const answer = await page.request.post(`${harness}/__shell/notifications/click`, {
        headers: { Origin: harness },
        data: { extras: { notificationId: clicked, link: `/dashboard?work=${work}` } },
      });
      assert.equal(answer.status(), 200, await answer.text());
      await page.waitForURL((url) => url.pathname === '/works' && url.searchParams.get('work') === work);
      await until(async () => (await control(standin, 'GET', 'rows/notifications')).find((n) => n.id === clicked).read_at);
    });

    await t.test('mark all sets the count to 0', async () => {
      await page.getByTestId('notification-badge').waitFor();
      await bellButton.click();
      await page.getByRole('button', { name: '全部已读' }).click();
      await page.getByTestId('notification-badge').waitFor({ state: 'detached' });
      assert.equal(await bellButton.getAttribute('aria-label'), '通知');
      const rows = await until(async () => {
        const all = (await control(standin, 'GET', 'rows/notifications')).filter((n) => n.profile_id === ann.profile);
        return all.every((n) => n.read_at) && all;
      });
      assert.ok(rows.length > 120);
      const others = (await control(standin, 'GET', 'rows/notifications')).filter((n) => n.profile_id === mia.profile);
      assert.equal(others[0].read_at, null);
    });
  } catch (error) {
    await page.screenshot({ path: join(artifacts, 'bin-notifications-failure.png') }).catch(() => {});
    throw error;
  }
  assert.deepEqual(pageErrors, []);
});
