// The setup guide and the frame's progress widgets as a new user meets them: the real page and
// back end in corvane-harness, the gateway stand-in behind them counting the checklist from its
// tables. Ann has a personal space with nothing in it and manages the team Sales, where Bob is a
// member. Signing in at "/" lands Ann on the guide at 0/2; while the page stays open a mailbox
// row and then a label row appear at the gateway (as another device would add them), and the
// side-bar card follows within one poll until the checklist is complete and the widgets, and
// their requests, stop. A narrow window shows the ring and both banner forms. In Sales the page
// stays on /dashboard; the manager's guide has two numbered steps and the optional members card,
// Bob's the single claim step. Screenshots in zh and en go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { control, noHarness, signInToSpace } from './support.js';
import { ann, annPersonal, annSales, bob, org, seedOwnerWithTeam, shotsInBothLanguages, signInByCode, startWorld } from './world.js';

const wide = { width: 1280, height: 860 };
const narrow = { width: 600, height: 860 };

const card = (page) => page.locator('aside a[href="/onboarding"]');
const guideHeading = (page, lang) => page.getByRole('heading', { name: lang === 'zh' ? '开通向导' : 'Setup guide' });
const steps = (page) => page.locator('main ol > li');

test('a new personal space: the guide, the card following the gateway, the ring and the banners', { skip: noHarness }, async (t) => {
  const { page, harness, standin, pageErrors } = await startWorld(t, seedOwnerWithTeam, { browser: { viewport: wide } });
  const statusReads = [];
  page.on('request', (request) => {
    if (new URL(request.url()).pathname === '/api/onboarding/status') statusReads.push(Date.now());
  });

  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInByCode(page, standin, ann.email);
  await page.waitForURL((url) => url.pathname === '/onboarding');
  await guideHeading(page, 'zh').waitFor();
  await page.getByText('0/2', { exact: true }).first().waitFor();
  assert.deepEqual(await steps(page).locator('a').evaluateAll((links) => links.map((a) => a.getAttribute('href'))), [
    '/mailboxes',
    '/onboarding/labels',
  ]);
  await steps(page).first().getByText('接入 Gmail、Microsoft 365 或 IMAP 邮箱').waitFor();
  await page.getByRole('link', { name: '继续：连接邮箱' }).waitFor();
  await page.getByRole('region', { name: '需要时再开启' }).getByText('配置通知渠道').waitFor();
  await shotsInBothLanguages(page, 'onboarding-guide-personal', (lang) => page.getByRole('link', { name: lang === 'zh' ? '继续：连接邮箱' : 'Continue: Connect a mailbox' }));

  // Elsewhere in the app the card polls; a mailbox added at the gateway moves it within a poll.
  await page.getByRole('navigation').getByRole('link', { name: '收件箱' }).click();
  await card(page).getByText('下一步：连接邮箱').waitFor();
  await control(standin, 'POST', 'rows/mailbox_connections', [
    { organization_id: org, team_id: annPersonal, email: 'ann@corp.example', provider: 'imap', status: 'connected' },
  ]);
  await card(page).getByText('下一步：智能分类').waitFor({ timeout: 25_000 });
  assert.match(await card(page).textContent(), /1\/2/);
  await shotsInBothLanguages(page, 'onboarding-card', (lang) => card(page).getByText(lang === 'zh' ? '下一步：智能分类' : 'Next: Smart categories'));

  // The narrow layout: the ring in the top bar, the panel on the mailboxes page, the strip on the
  // integrations page.
  await page.setViewportSize(narrow);
  const ring = page.getByRole('link', { name: '开通向导 1/2' });
  await ring.waitFor();
  assert.equal(await card(page).count(), 0);
  await shotsInBothLanguages(page, 'onboarding-ring', (lang) => page.getByRole('link', { name: lang === 'zh' ? '开通向导 1/2' : 'Setup guide 1/2' }));
  await page.getByRole('navigation').getByRole('link', { name: '邮箱', exact: true }).click();
  const panel = page.getByRole('region', { name: '邮箱已连接' });
  await panel.getByText('下一步让 AI 根据你的邮件归纳分类。').waitFor();
  assert.equal(await panel.getByRole('link', { name: '继续：智能分类' }).getAttribute('href'), '/onboarding/labels');
  await shotsInBothLanguages(page, 'onboarding-banner-panel', (lang) =>
    page.getByRole('region', { name: lang === 'zh' ? '邮箱已连接' : 'Mailbox connected' }).getByRole('link'),
  );
  await page.getByRole('navigation').getByRole('link', { name: '外部集成' }).click();
  const strip = page.getByRole('link', { name: '开通向导 1/2 · 继续：智能分类' });
  assert.equal(await strip.getAttribute('href'), '/onboarding/labels');
  await shotsInBothLanguages(page, 'onboarding-banner-strip', (lang) =>
    page.getByRole('link', { name: lang === 'zh' ? '开通向导 1/2 · 继续：智能分类' : 'Setup guide 1/2 · Continue: Smart categories' }),
  );

  // A label completes the checklist: the widgets go at the next poll, and with them the polling.
  await page.setViewportSize(wide);
  await page.getByRole('navigation').getByRole('link', { name: '收件箱' }).click();
  await card(page).waitFor();
  await control(standin, 'POST', 'rows/email_labels', [
    { organization_id: org, team_id: annPersonal, key: 'customers', name: '客户', enabled: true },
  ]);
  await card(page).waitFor({ state: 'detached', timeout: 25_000 });
  const readsThen = statusReads.length;
  const countsThen = (await control(standin, 'GET', 'requests?path=*/organization_im_apps')).length;
  await page.waitForTimeout(17_000);
  assert.equal(statusReads.length, readsThen, 'no status read once the checklist is complete');
  assert.equal((await control(standin, 'GET', 'requests?path=*/organization_im_apps')).length, countsThen);

  // The guide, opened again, shows the completion box and the optional notifications card.
  await page.goto(`${harness}/onboarding`);
  const done = page.getByRole('region', { name: '基础能力已全部开启' });
  await done.getByRole('link', { name: '进入工作台' }).waitFor();
  await page.getByRole('region', { name: '需要时再开启' }).getByText('接入常用 IM 工具，派单时私聊通知负责人').waitFor();
  assert.equal(await page.getByText('2/2', { exact: true }).count(), 1);
  await shotsInBothLanguages(page, 'onboarding-guide-complete', (lang) => page.getByRole('link', { name: lang === 'zh' ? '进入工作台' : 'Open Work list' }));
  assert.equal(await card(page).count(), 0);
  assert.deepEqual(pageErrors, []);
});

test('team spaces: no move to the guide, the manager\'s two steps and the member\'s claim step', { skip: noHarness }, async (t) => {
  const { page, harness, standin, pageErrors } = await startWorld(t, seedOwnerWithTeam, { browser: { viewport: wide } });

  await signInToSpace(page, harness, standin, ann.email, annSales);
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/dashboard');
  await card(page).getByText('下一步：接入团队邮箱').waitFor();
  // The fresh shell is in (the card came from it), and the page stayed.
  assert.equal(new URL(page.url()).pathname, '/dashboard');

  await card(page).click();
  await guideHeading(page, 'zh').waitFor();
  assert.deepEqual(await steps(page).locator('a').evaluateAll((links) => links.map((a) => a.getAttribute('href'))), [
    '/teams?tab=mailboxes',
    '/onboarding/labels',
  ]);
  await steps(page).first().getByText('接入团队邮箱', { exact: true }).waitFor();
  await page.getByRole('region', { name: '需要时再开启' }).getByText('邀请成员', { exact: true }).waitFor();
  await shotsInBothLanguages(page, 'onboarding-guide-manager', (lang) => page.getByRole('link', { name: lang === 'zh' ? '继续：接入团队邮箱' : 'Continue: Connect the team mailbox' }));

  await signInToSpace(page, harness, standin, bob.email, annSales);
  await page.goto(`${harness}/onboarding`);
  await steps(page).first().getByText('认领第一项工作', { exact: true }).waitFor();
  assert.equal(await steps(page).count(), 1);
  await steps(page).first().getByText('「未指派」里暂时没有工作，有新邮件进来后会出现在这里').waitFor();
  assert.equal(await page.getByRole('region', { name: '需要时再开启' }).count(), 0);
  await shotsInBothLanguages(page, 'onboarding-guide-member', (lang) => page.getByRole('link', { name: lang === 'zh' ? '继续：认领第一项工作' : 'Continue: Claim your first task' }));

  // The personal space of the same account, first opened at /dashboard, moves on to the guide.
  await signInToSpace(page, harness, standin, ann.email, annPersonal);
  await page.goto(`${harness}/dashboard`);
  await page.waitForURL((url) => url.pathname === '/onboarding');
  assert.deepEqual(pageErrors, []);
});
