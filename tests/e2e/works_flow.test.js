// The works page and the dashboard as a new user meets them: the real page and back end in
// corvane-harness, the gateway stand-in behind them with a personal space of 120 open works across
// the due segments (with done and dismissed ones and mails still waiting for a decision), a team
// space with members and unowned works, and a space without a mailbox. Screenshots of both pages
// in Chinese and English, wide and narrow, go to build/e2e/ (E2E_ARTIFACTS).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, enterSpace, noHarness, noteTyping, signInToSpace, typedPauses, until, wrappedButtons } from './support.js';
import { startWorld } from './world.js';

const pia = { email: 'pia@example.com', profile: '4e9b5a0d-1c3f-4b7d-8a6e-0c1d2e3f4051' };
const tom = { email: 'tom@example.com', profile: '3d8a4f9c-0b2e-4a6c-9f5d-fb0c1d2e3f40' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const personal = '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const empty = 'ad4e5f6a-7b8c-4d9e-8f0a-1b2c3d4e5f6a';
const otherOrg = 'be5f6a7b-8c9d-4e0f-9a1b-2c3d4e5f6a7b';
const otherSpace = 'cf6a7b8c-9d0e-4f1a-8b2c-3d4e5f6a7b8c';
const managed = 'd07b8c9d-0e1f-4a2b-9c3d-4e5f6a7b8c9d';

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

// Whether the works search box cuts its placeholder: the text's width in the box's font against
// the room its padding leaves.
const searchRoom = (page) => page.getByRole('searchbox').evaluate((input) => {
  const style = getComputedStyle(input);
  const context = document.createElement('canvas').getContext('2d');
  context.font = style.font;
  const room = input.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
  // The box's edges count too: a box wider than its place would run under the "Ctrl K" hint,
  // a place wider than the header out of the list column.
  const box = input.getBoundingClientRect();
  const place = input.parentElement.getBoundingClientRect();
  const header = input.parentElement.parentElement.getBoundingClientRect();
  const over = box.right > place.right + 0.5 || place.right > header.right + 0.5;
  return { cut: context.measureText(input.placeholder).width > room || over };
});
const hours = (h) => new Date(Date.now() + h * 3600_000).toISOString();
const title = (n) => `工作 ${String(n).padStart(3, '0')}`;
// The segments of the 120 open works: every fifth overdue, then due within three days, later,
// and without a due date.
const dueOf = (n) => [hours(-30 - n), hours(20 + (n % 40)), hours(24 * 20 + n), null, hours(24 * 30 + n)][n % 5];

async function seed(standin) {
  for (const user of [pia, tom]) {
    await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user === pia ? 'Pia' : 'Tom' });
  }
  await control(standin, 'POST', 'seed', {
    memberships: [
      { profile_id: pia.profile, organization_id: org, team_id: personal, role: 'team_admin' },
      { profile_id: pia.profile, organization_id: org, team_id: sales, role: 'member' },
      { profile_id: tom.profile, organization_id: org, team_id: sales, role: 'team_admin' },
      { profile_id: pia.profile, organization_id: otherOrg, team_id: otherSpace, role: 'member' },
      { profile_id: pia.profile, organization_id: org, team_id: empty, role: 'member' },
      { profile_id: pia.profile, organization_id: org, team_id: managed, role: 'team_admin' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }, { id: otherOrg, name: 'Other' }],
      teams: [
        { id: personal, organization_id: org, name: '我的', team_type: 'personal' },
        { id: sales, organization_id: org, name: 'Sales', team_type: 'general' },
        { id: empty, organization_id: org, name: 'Empty', team_type: 'general' },
        { id: managed, organization_id: org, name: 'Managed', team_type: 'general' },
        { id: otherSpace, organization_id: otherOrg, name: 'Elsewhere', team_type: 'general' },
      ],
      organization_app_purchases: [{ organization_id: org, app_id: 'smart-inbox', enabled: true }],
      team_members: [
        { team_id: sales, organization_id: org, profile_id: pia.profile, role: 'member' },
        { team_id: sales, organization_id: org, profile_id: tom.profile, role: 'team_admin' },
      ],
      mailbox_connections: [
        { id: uuid(9001), organization_id: org, team_id: personal, email: 'pia@example.com', status: 'connected' },
        { id: uuid(9002), organization_id: org, team_id: sales, email: 'sales@example.com', status: 'connected' },
      ],
      // Pia's space is set up (a mailbox and a category), so the root is her dashboard rather
      // than the setup guide.
      email_labels: [{ organization_id: org, team_id: personal, key: 'orders', name: '订单', enabled: true }],
    },
  });
  const works = [];
  for (let n = 1; n <= 120; n++) {
    works.push({
      id: uuid(n), organization_id: org, team_id: personal, title: title(n), status: 'todo', due_at: dueOf(n),
      next_step: `下一步 ${n}`, email_count: 1, last_email_at: hours(-n), created_at: hours(-200 - n), updated_at: hours(-n),
    });
  }
  for (let n = 121; n <= 124; n++) {
    works.push({ id: uuid(n), organization_id: org, team_id: personal, title: `办完的 ${n}`, status: 'done', closed_at: hours(-n) });
  }
  works.push({ id: uuid(125), organization_id: org, team_id: personal, title: '不办的', status: 'dismissed', closed_at: hours(-3) });
  // The team: one work of Tom's, one unowned, one of Pia's.
  works.push(
    { id: uuid(201), organization_id: org, team_id: sales, title: 'Tom 的工作', status: 'todo', owner_profile_id: tom.profile, due_at: hours(30) },
    { id: uuid(202), organization_id: org, team_id: sales, title: '没人认领', status: 'todo', due_at: hours(40) },
    { id: uuid(203), organization_id: org, team_id: sales, title: 'Pia 的工作', status: 'todo', owner_profile_id: pia.profile, due_at: hours(50) },
    { id: uuid(301), organization_id: otherOrg, team_id: otherSpace, title: '别处的工作', status: 'todo' },
  );
  await control(standin, 'POST', 'rows/works', works);
  await control(standin, 'POST', 'rows/email_messages', [1, 2, 3].map((i) => ({
    id: uuid(5000 + i), organization_id: org, team_id: personal, subject: `待判断 ${i}`, handling_state: 'triaging',
    received_at: hours(-i),
  })));
  // The mail of the work dismissed on the dashboard, which the skip offer hands to the feedback dialog.
  await control(standin, 'POST', 'rows/email_messages', [{
    id: uuid(6001), organization_id: org, team_id: personal, subject: '要跳过的邮件', handling_state: 'todo', received_at: hours(-2),
  }]);
  await control(standin, 'POST', 'rows/work_emails', [{ organization_id: org, team_id: personal, work_id: uuid(3), email_id: uuid(6001) }]);
}

const apiRequests = (log, path) => log.filter((url) => new URL(url).pathname === path).map((url) => new URL(url));

test('the works page and the dashboard', { skip: noHarness }, async (t) => {
  const { standin, harness, context, page, pageErrors } = await startWorld(t, seed, {
    browser: { viewport: { width: 1280, height: 900 } },
  });
  const requested = [];
  page.on('request', (request) => requested.push(request.url()));
  const rows = page.getByTestId('work-row');
  const list = page.getByTestId('works-list');
  const search = page.getByRole('searchbox');

  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, pia.email, personal);

  await t.test('the root leads to the dashboard', async () => {
    await page.goto(`${harness}/`);
    await page.waitForURL((url) => url.pathname === '/dashboard');
    await page.getByRole('region', { name: '需要关注' }).waitFor();
    await page.getByRole('region', { name: '随时处理' }).waitFor();
  });

  await t.test('search applies 300 ms after the last key; Escape clears it; Ctrl+K and "/" focus it', async () => {
    await page.goto(`${harness}/works`);
    await rows.first().waitFor();
    const before = apiRequests(requested, '/api/works').length;
    // When each key reached the page, by the page's clock, and what the box held after it; and
    // every state of the list from then on, as the titles of its rows.
    await noteTyping(search);
    await search.evaluate(() => {
      // A change of the works pushed by the back end reloads the list as it stands: the same text
      // asked again, once per such change.
      window.worksChanges = 0;
      window.addEventListener('corvane:works-changed', () => window.worksChanges++);
      window.shownLists = [];
      const note = () => window.shownLists.push([...document.querySelectorAll('[data-testid="work-row"]')].map((row) => row.textContent));
      new MutationObserver(note).observe(document.body, { childList: true, subtree: true, characterData: true });
    });
    const answered = [];
    const noteAnswer = (request) => {
      const url = new URL(request.url());
      if (url.pathname === '/api/works' && url.searchParams.has('q')) answered.push(url.searchParams.get('q'));
    };
    page.on('requestfinished', noteAnswer);
    page.on('requestfailed', noteAnswer);
    await search.pressSequentially('工作 11', { delay: 30 });
    const searches = () => apiRequests(requested, '/api/works').slice(before).filter((url) => url.searchParams.has('q'));
    await until(() => searches().some((url) => url.searchParams.get('q') === '工作 11'));
    await page.waitForTimeout(400);
    assert.equal(new URL(page.url()).searchParams.get('q'), '工作 11');
    // The whole text is asked for once, last. A shorter text only when the next key came a full
    // pause after it (a busy machine can space the keys that far): each search asked before the
    // last stands for a pause of its own.
    const { typed, paused } = await typedPauses(page);
    assert.equal(typed.at(-1).value, '工作 11');
    const reloads = await page.evaluate(() => window.worksChanges);
    const asked = searches().map((url) => url.searchParams.get('q'));
    const seen = JSON.stringify({ asked, typed, reloads });
    assert.equal(asked.at(-1), '工作 11', seen);
    assert.ok(asked.filter((q) => q === '工作 11').length <= 1 + reloads, seen);
    // Each search a reload asked again stands for that reload, not for a pause.
    const typedAsks = asked.filter((q, i) => i === 0 || q !== asked[i - 1]);
    for (const q of typedAsks.slice(0, -1)) {
      const at = paused.indexOf(q);
      assert.ok(at >= 0, `"${q}" was asked without a pause after it: ${seen}`);
      paused.splice(at, 1);
    }
    // Once every search has answered (and two frames later, so the page has drawn what it took
    // from the answers), the list shows the last one's works, and once it had shown them no older
    // answer replaced them.
    const lastSearchKept = async () => {
      await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(() => drawn()))));
      const lists = await page.evaluate(() => window.shownLists);
      const matches = (list) => list.length > 0 && list.every((text) => text.includes('工作 11'));
      const first = lists.findIndex(matches);
      assert.ok(first >= 0, JSON.stringify(lists.at(-1)));
      assert.deepEqual(lists.slice(first).filter((list) => list.length > 0 && !matches(list)), []);
      assert.equal(await rows.count(), 10);
    };
    await until(() => answered.length === asked.length);
    await until(async () => (await rows.count()) === 10);
    await lastSearchKept();

    // An older search whose answer comes after a newer one's: its works never replace the newer.
    let letOlderGo;
    const olderHeld = new Promise((go) => (letOlderGo = go));
    // A text the typing above never held, so no cached answer stands in for the request.
    const older = (url) => url.pathname === '/api/works' && url.searchParams.get('q') === '工作 12';
    await page.route(older, async (route) => {
      await olderHeld;
      await route.continue();
    });
    const mark = requested.length;
    await search.fill('工作 12');
    await until(() => requested.slice(mark).some((url) => older(new URL(url))));
    await until(async () => (await rows.count()) === 0);
    await page.evaluate(() => (window.shownLists = []));
    await search.fill('工作 11');
    await until(async () => (await rows.count()) === 10);
    letOlderGo();
    await until(() => answered.includes('工作 12'));
    await lastSearchKept();
    await page.unroute(older);
    page.off('requestfinished', noteAnswer);
    page.off('requestfailed', noteAnswer);

    await search.press('Escape');
    await until(() => !new URL(page.url()).searchParams.has('q'));
    assert.equal(await search.inputValue(), '');
    await page.locator('body').click({ position: { x: 640, y: 5 } });
    await page.keyboard.press('Control+k');
    assert.equal(await search.evaluate((el) => el === document.activeElement), true);
    await search.blur();
    await page.keyboard.press('/');
    assert.equal(await search.evaluate((el) => el === document.activeElement), true);
    await search.blur();
  });

  await t.test('infinite scroll loads three pages of 120 and ends with "已加载全部"', async () => {
    const before = apiRequests(requested, '/api/works').length;
    await page.goto(`${harness}/works`);
    await rows.first().waitFor();
    // Scrolled until the list ends with all 120: a list read before the last works came in is
    // shown from the response cache while it is read again, and may end early ("已加载全部" under
    // its 50 rows) until the fresh answer replaces it.
    const ended = async () => (await page.getByText('已加载全部').isVisible()) && (await rows.count()) === 120;
    for (const end = Date.now() + 60_000; Date.now() < end && !(await ended()); ) {
      await list.evaluate((el) => el.scrollTo(0, el.scrollHeight));
      await page.waitForTimeout(200);
    }
    await page.getByText('已加载全部').waitFor();
    assert.equal(await rows.count(), 120);
    // The later pages asked in order, and no page past the end. Any page may come from the
    // response cache without being asked (an answer younger than 15 s is served as it is, and an
    // earlier step read the first pages); and a change event meanwhile makes the cache ask its
    // recent answers again in the background, so a page can be asked twice.
    const offsets = apiRequests(requested, '/api/works').slice(before)
      .filter((url) => url.searchParams.get('status') === 'todo' && !url.searchParams.has('q') && !url.searchParams.has('due'))
      .map((url) => url.searchParams.get('offset'))
      .filter((offset) => offset !== '0');
    const asked = [...new Set(offsets)];
    assert.ok(asked.every((offset) => offset === '50' || offset === '100'), `pages asked: ${asked}`);
    assert.deepEqual(asked, [...asked].sort((a, b) => Number(a) - Number(b)));
  });

  await t.test('filters stand inline at 1280 px and in the "筛选" sheet at 800 px, with removable chips', async () => {
    await page.goto(`${harness}/works`);
    await page.getByTestId('inline-filters').getByLabel('时间').selectOption('focus');
    await until(() => new URL(page.url()).searchParams.get('due') === 'focus');
    const chips = page.getByTestId('filter-chips');
    await chips.getByText('时间：需要关注').waitFor();
    await page.screenshot({ path: join(artifacts, 'works-filters-wide-zh.png') });
    await assertAccessible(page, 'works-filters-wide-zh');
    await chips.getByRole('button', { name: '移除筛选：时间：需要关注' }).click();
    await until(() => !new URL(page.url()).searchParams.has('due'));

    await page.setViewportSize({ width: 800, height: 900 });
    await until(async () => (await page.getByTestId('inline-filters').count()) === 0);
    await page.getByRole('button', { name: '筛选' }).click();
    const sheet = page.getByRole('dialog', { name: '筛选' });
    await sheet.getByLabel('时间').selectOption('none');
    await sheet.getByRole('button', { name: '应用' }).click();
    await until(() => new URL(page.url()).searchParams.get('due') === 'none');
    await page.getByRole('button', { name: '筛选，已选 1 项' }).waitFor();
    await chips.getByText('时间：随时处理').waitFor();
    await page.screenshot({ path: join(artifacts, 'works-narrow-zh.png') });
    await assertAccessible(page, 'works-narrow-zh');
    await page.getByRole('button', { name: '筛选，已选 1 项' }).click();
    await sheet.getByRole('button', { name: '重置' }).click();
    await sheet.getByRole('button', { name: '应用' }).click();
    await until(() => !new URL(page.url()).searchParams.has('due'));
    await page.getByRole('button', { name: '筛选' }).click();
    await page.keyboard.press('Escape');
    await sheet.waitFor({ state: 'detached' });
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  await t.test('j/k, arrows, Enter, x and Escape move, open and check, and none of them while typing', async () => {
    await page.goto(`${harness}/works`);
    await rows.first().waitFor();
    await page.locator('body').click({ position: { x: 640, y: 5 } });
    await page.keyboard.press('j');
    await page.keyboard.press('j');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('k');
    await page.keyboard.press('x');
    const second = rows.nth(1);
    assert.equal(await second.getByRole('checkbox').isChecked(), true);
    await page.getByRole('toolbar', { name: '批量操作' }).getByText('已选 1 / 50 项').waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('toolbar').waitFor({ state: 'detached' });
    await page.keyboard.press('Enter');
    await until(() => new URL(page.url()).searchParams.get('work'));
    const opened = new URL(page.url()).searchParams.get('work');
    assert.equal(await second.getAttribute('data-work-id'), opened);
    // The address changes before the page draws the open work; a key pressed in between would
    // still move the cursor of the closed list, so wait for the row to show it is open.
    await page.locator(`[data-work-id="${opened}"][aria-current="true"]`).waitFor();
    await page.keyboard.press('j');
    const third = await rows.nth(2).getAttribute('data-work-id');
    await until(() => new URL(page.url()).searchParams.get('work') === third);
    await page.keyboard.press('Escape');
    await until(() => !new URL(page.url()).searchParams.has('work'));

    // Typing in the search box moves nothing and checks nothing.
    await search.click();
    await search.press('j');
    await search.press('x');
    await search.press('e');
    assert.equal(await page.getByRole('toolbar').count(), 0);
    assert.equal(await search.inputValue(), 'jxe');
    await search.fill('');
    await search.blur();
  });

  await t.test('a shift-range selection checks every row between', async () => {
    await page.goto(`${harness}/works`);
    await rows.first().waitFor();
    await rows.nth(1).getByRole('checkbox').click();
    await rows.nth(5).getByRole('checkbox').click({ modifiers: ['Shift'] });
    await page.getByRole('toolbar').getByText('已选 5 / 50 项').waitFor();
    await page.getByRole('button', { name: '全选' }).click();
    await page.getByRole('toolbar').getByText('已选 50 / 50 项').waitFor();
    await page.getByRole('button', { name: '取消全选' }).click();
  });

  await t.test('the done tab hides the checks and the due filter', async () => {
    await page.goto(`${harness}/works?due=focus`);
    await rows.first().waitFor();
    await page.getByRole('tab', { name: '已完成' }).click();
    await until(() => new URL(page.url()).searchParams.get('status') === 'done');
    assert.equal(new URL(page.url()).searchParams.has('due'), false);
    await page.getByText('办完的 121').waitFor();
    assert.equal(await rows.getByRole('checkbox').count(), 0);
    assert.equal(await page.getByTestId('inline-filters').getByLabel('时间').count(), 0);
    const last = apiRequests(requested, '/api/works').at(-1);
    assert.equal(last.searchParams.get('status'), 'done');
    assert.equal(last.searchParams.has('due'), false);
  });

  await t.test('the list width survives a reload, and a double-click resets it', async () => {
    await page.goto(`${harness}/works`);
    await rows.first().waitFor();
    const separator = page.getByRole('separator', { name: '拖动调整列表宽度，双击恢复' });
    const box = await separator.boundingBox();
    await page.mouse.move(box.x + 2, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x - 120, box.y + 100, { steps: 5 });
    await page.mouse.up();
    const stored = await page.evaluate(() => localStorage.getItem('works:list-width'));
    assert.ok(Number(stored) > 0, `a width is kept: ${stored}`);
    await page.reload();
    await rows.first().waitFor();
    assert.equal(await separator.getAttribute('aria-valuenow'), stored);
    await separator.dblclick();
    assert.equal(await page.evaluate(() => localStorage.getItem('works:list-width')), null);
  });

  await t.test('a work link to another space reloads at /works?work=<id>; a missing one lands on the dashboard', async () => {
    const reload = page.waitForRequest((request) => request.isNavigationRequest() && request.url() === `${harness}/works?work=${uuid(301)}`);
    await page.goto(`${harness}/open/work/${uuid(301)}`);
    await reload;
    await page.waitForURL(`${harness}/works?work=${uuid(301)}`);
    await enterSpace(page, harness, personal);
    await page.goto(`${harness}/open/work/${uuid(999)}`);
    await page.waitForURL((url) => url.pathname === '/dashboard');
  });

  await t.test('the dashboard: totals, week headings, the stats filter and the triage banner', async () => {
    await page.goto(`${harness}/dashboard`);
    const focus = page.getByRole('region', { name: '需要关注' });
    await focus.getByTestId('work-row').first().waitFor();
    // 48 overdue or due soon, 20 of them loaded.
    assert.equal(await focus.getByTestId('section-total').textContent(), '48');
    await focus.getByRole('link', { name: '查看全部 48 项' }).waitFor();
    assert.equal(await focus.getByTestId('work-row').count(), 20);
    await page.screenshot({ path: join(artifacts, 'dashboard-wide-zh.png') });
    await assertAccessible(page, 'dashboard-wide-zh');

    const triage = page.getByRole('region', { name: '等你判断' });
    await triage.getByText('3 封邮件还没判断要不要处理').waitFor();
    assert.equal(await triage.getByRole('link', { name: '去看看' }).getAttribute('href'), '/inbox?tab=triaging');

    await page.getByRole('group', { name: '统计' }).getByRole('button', { name: /^已逾期/ }).click();
    await until(async () => (await focus.getByTestId('work-row').count()) > 0 && (await focus.getByTestId('section-total').textContent()) === '24');
    assert.equal(await page.getByRole('region', { name: '随时处理' }).count(), 0);
    for (const text of await focus.getByTestId('work-row').allTextContents()) assert.match(text, /逾期/);
    await page.getByRole('group', { name: '统计' }).getByRole('button', { name: /^待处理/ }).click();
    await page.getByRole('region', { name: '随时处理' }).waitFor();

    await page.setViewportSize({ width: 800, height: 900 });
    await page.screenshot({ path: join(artifacts, 'dashboard-narrow-zh.png') });
    await assertAccessible(page, 'dashboard-narrow-zh');
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  await t.test('in a team space with scope "all" every request carries owner=all', async () => {
    await enterSpace(page, harness, sales);
    await page.goto(`${harness}/dashboard`);
    await page.getByText('Pia 的工作').waitFor();
    await page.waitForTimeout(500);
    const mark = requested.length;
    await page.getByRole('group', { name: '团队工作' }).getByRole('button', { name: '全部' }).click();
    await page.getByText('没人认领').waitFor();
    await page.waitForTimeout(500);
    // The four lists and the summary; the cache's own reads of single works are not the page's.
    const sent = requested.slice(mark).map((url) => new URL(url)).filter((url) => ['/api/works', '/api/works/summary'].includes(url.pathname));
    assert.ok(sent.filter((url) => url.pathname === '/api/works').length >= 4, sent.join('\n'));
    assert.ok(sent.some((url) => url.pathname === '/api/works/summary'), sent.join('\n'));
    for (const url of sent) assert.equal(url.searchParams.get('owner'), 'all', url.href);

    // A list read that fails (a scope not read before, so no cached copy answers) leaves the
    // lists shown with the error and Retry.
    await control(standin, 'POST', 'faults', { path: '*/works', method: 'GET', times: 1, status: 500, body: { message: 'boom' } });
    await page.getByRole('group', { name: '团队工作' }).getByRole('button', { name: '未指派' }).click();
    await page.getByRole('alert').getByRole('button', { name: '重试' }).waitFor();
    await page.getByText('Tom 的工作').waitFor();
    await page.getByRole('alert').getByRole('button', { name: '重试' }).click();
    await page.getByRole('alert').waitFor({ state: 'detached' });
    await until(async () => (await page.getByText('Tom 的工作').count()) === 0);

    // Pressing "e" on someone else's team work does nothing.
    await page.goto(`${harness}/works?owner=all`);
    await page.getByText('Tom 的工作').click();
    await page.locator('body').click({ position: { x: 640, y: 5 } });
    const patches = () => requested.filter((url) => new URL(url).pathname.startsWith('/api/works/')).length;
    const before = patches();
    await page.keyboard.press('e');
    await page.waitForTimeout(300);
    assert.equal(patches(), before);
    await enterSpace(page, harness, personal);
  });

  await t.test('the no-mailbox state: the member text, and "先绑定邮箱" for a manager', async () => {
    await enterSpace(page, harness, empty);
    await page.goto(`${harness}/dashboard`);
    await page.getByText('这个团队还没有绑定邮箱，请联系团队管理者绑定后，需要处理的事会自动整理到这里。').waitFor();
    await enterSpace(page, harness, managed);
    await page.goto(`${harness}/dashboard`);
    await page.getByRole('heading', { name: '先绑定邮箱' }).waitFor();
    assert.equal(await page.getByRole('link', { name: '去绑定邮箱' }).getAttribute('href'), '/teams');
    await enterSpace(page, harness, personal);
  });

  const notice = (text) => page.getByRole('status').filter({ hasText: text });
  const listed = async (id) => (await page.locator(`[data-work-id="${id}"]`).count()) > 0;

  await t.test('a single done says "已完成" with "撤销", and Undo brings the work back', async () => {
    await page.goto(`${harness}/works`);
    const row = rows.nth(0);
    await row.waitFor();
    const id = await row.getAttribute('data-work-id');
    await row.hover();
    await row.getByRole('button', { name: '完成' }).click();
    await notice('已完成').getByRole('button', { name: '撤销' }).waitFor();
    await until(async () => !(await listed(id)));
    assert.equal((await control(standin, 'GET', 'rows/works')).find((w) => w.id === id).status, 'done');
    await notice('已完成').getByRole('button', { name: '撤销' }).click();
    await notice('已撤销').waitFor();
    await until(() => listed(id));
    assert.equal((await control(standin, 'GET', 'rows/works')).find((w) => w.id === id).status, 'todo');
  });

  await t.test('a bulk dismiss of three with one failure keeps that one, and Undo reopens the two', async () => {
    await page.goto(`${harness}/works`);
    await rows.nth(2).waitFor();
    const ids = await Promise.all([0, 1, 2].map((i) => rows.nth(i).getAttribute('data-work-id')));
    await rows.nth(0).getByRole('checkbox').click();
    await rows.nth(2).getByRole('checkbox').click({ modifiers: ['Shift'] });
    await control(standin, 'POST', 'faults', { path: '*/works', method: 'PATCH', times: 1, status: 500, body: { message: 'boom' } });
    await page.getByRole('toolbar', { name: '批量操作' }).getByRole('button', { name: '不处理' }).click();
    await notice('2 项已处理，1 项没有成功，请稍后重试。').waitFor();
    await until(async () => (await Promise.all(ids.map(listed))).filter(Boolean).length === 1);
    const stored = () => control(standin, 'GET', 'rows/works').then((all) => ids.map((id) => all.find((w) => w.id === id).status));
    assert.deepEqual((await stored()).sort(), ['dismissed', 'dismissed', 'todo']);
    await page.screenshot({ path: join(artifacts, 'works-bulk-partial-zh.png') });
    // Undo is offered for ten seconds; the page's accessibility is checked once it has been used,
    // as a slow machine can take longer than that over the check.
    await notice('2 项已处理').getByRole('button', { name: '撤销' }).click();
    await notice('已撤销').waitFor();
    await assertAccessible(page, 'works-bulk-partial-zh');
    assert.deepEqual(await stored(), ['todo', 'todo', 'todo']);
    await until(async () => (await Promise.all(ids.map(listed))).every(Boolean));
  });

  await t.test('a dismiss on the dashboard offers "以后这类都不用处理？", which reads the work\'s mail', async () => {
    // The space's enabled apps, as the shell keeps them once read.
    assert.equal((await page.request.get(`${harness}/api/desktop/shell/extras`)).status(), 200);
    await page.goto(`${harness}/dashboard`);
    const row = page.locator(`[data-work-id="${uuid(3)}"]`);
    await row.waitFor();
    await row.hover();
    await row.getByRole('button', { name: '不处理' }).click();
    const offer = notice('已标为不处理').getByRole('button', { name: '以后这类都不用处理？' });
    await offer.waitFor();
    const detail = page.waitForResponse((r) => new URL(r.url()).pathname === `/api/works/${uuid(3)}`);
    await offer.click();
    assert.equal((await detail).status(), 200);
    await notice('已标为不处理').waitFor({ state: 'detached' });
    assert.equal(await page.getByRole('alert').count(), 0);
    // The work's mail is the one the feedback chat talks about; closing it leaves the page as it was.
    const dialog = page.getByRole('dialog', { name: 'AI 判错了' });
    await dialog.getByText('要跳过的邮件').waitFor();
    await dialog.getByPlaceholder('说说哪里不对…').waitFor();
    await page.keyboard.press('Escape');
    await dialog.waitFor({ state: 'detached' });
  });

  await t.test('both pages in English', async () => {
    await context.addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
    await page.goto(`${harness}/dashboard`);
    await page.getByRole('region', { name: 'Needs attention' }).waitFor();
    await page.screenshot({ path: join(artifacts, 'dashboard-wide-en.png') });
    await assertAccessible(page, 'dashboard-wide-en');
    // The longer English labels keep to one line on a desktop's width.
    await page.setViewportSize({ width: 1600, height: 900 });
    assert.deepEqual(await wrappedButtons(page), []);
    await page.goto(`${harness}/works`);
    await rows.first().waitFor();
    assert.deepEqual(await wrappedButtons(page), []);
    await page.setViewportSize({ width: 1280, height: 900 });
    // The default window of a 1600 px screen is 1280 px wide: the search box's placeholder reads
    // whole there, and on a phone's width.
    assert.deepEqual(await searchRoom(page), { cut: false });
    await page.screenshot({ path: join(artifacts, 'works-wide-en.png') });
    await assertAccessible(page, 'works-wide-en');
    await page.setViewportSize({ width: 800, height: 900 });
    assert.deepEqual(await searchRoom(page), { cut: false });
    await page.screenshot({ path: join(artifacts, 'works-narrow-en.png') });
    await assertAccessible(page, 'works-narrow-en');
    await page.goto(`${harness}/dashboard`);
    await page.getByRole('region', { name: 'Needs attention' }).waitFor();
    await page.screenshot({ path: join(artifacts, 'dashboard-narrow-en.png') });
    await assertAccessible(page, 'dashboard-narrow-en');
    await page.setViewportSize({ width: 1280, height: 900 });
    await context.addCookies([{ name: 'tessaline-lang', value: 'zh', url: harness }]);
    await page.goto(`${harness}/works`);
    await rows.first().waitFor();
    await page.screenshot({ path: join(artifacts, 'works-wide-zh.png') });
    await assertAccessible(page, 'works-wide-zh');
  });

  assert.deepEqual(pageErrors, []);
});
