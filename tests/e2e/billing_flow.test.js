// The billing pages as the account owner meets them: the real page and back end in
// corvane-harness, the gateway stand-in's billing functions behind them (tests/standin/src/billing.ts),
// some answers scripted. Ann owns the account of her personal space: she reads her balance and
// notices, opens an invoice (the harness records what the program hands to the browser), edits her
// invoice details with the country picker, sees a refused save keep what she typed, retries a
// failed load, buys a pack on the stand-in's own payment page and lands on the result. Bob, a team
// member, is sent to the inbox. Screenshots of every page in both languages go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { assertAccessible, enterSpace } from './support.js';
import { scaled } from './time_scale.js';
import { artifacts, control, noHarness, signInByCode, startWorld } from './world.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f40516a' };
const bob = { email: 'bob@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f40516b' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4a';
const personal = '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5a';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6a';
const DAY = 86_400_000;
const iso = (ms) => new Date(ms).toISOString();

async function seed(standin) {
  await control(standin, 'POST', 'users', { email: ann.email, profile_id: ann.profile, display_name: 'Ann' });
  await control(standin, 'POST', 'users', { email: bob.email, profile_id: bob.profile, display_name: 'Bob' });
  await control(standin, 'POST', 'seed', {
    memberships: [
      { profile_id: ann.profile, organization_id: org, team_id: personal, role: 'team_admin' },
      { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'team_admin' },
      { profile_id: bob.profile, organization_id: org, team_id: sales, role: 'member' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [
        { id: personal, organization_id: org, name: '我的', team_type: 'personal' },
        { id: sales, organization_id: org, name: 'Sales', team_type: 'general' },
      ],
    },
  });
}

// An overview with every kind of row the home page shows; its packs are the stand-in's own, so a
// checkout of one goes through the stand-in's real checkout.
function richOverview() {
  const now = Date.now();
  return {
    success: true,
    balance: {
      granted: 5_400_000,
      used: 1_234_567,
      remaining: 4_165_433,
      periods: [
        { source: 'free', granted: 200_000, remaining: 150_000, periodStart: iso(now - 10 * DAY), periodEnd: iso(now + 20 * DAY) },
        { source: 'pack', granted: 1_000_000, remaining: 400_000, periodStart: iso(now - 340 * DAY), periodEnd: iso(now + 12 * DAY) },
        { source: 'other', granted: 50_000, remaining: 30_000, periodStart: iso(now - 5 * DAY), periodEnd: iso(now + 60 * DAY) },
      ],
    },
    packs: [
      { priceId: 'price_standin_small', nameZh: '小流量包', nameEn: 'Small pack', descriptionZh: '适合个人试用\n一年内有效', descriptionEn: 'For trying it out\nValid for one year', recommended: false, unitAmount: 4900, currency: 'cny', tokens: 1_000_000 },
      { priceId: 'price_standin_large', nameZh: '大流量包', nameEn: 'Large pack', descriptionZh: '适合每天处理大量邮件', descriptionEn: 'For a busy inbox', recommended: true, unitAmount: 19900, currency: 'cny', tokens: 5_000_000 },
    ],
    orders: [
      { id: 'o-active', nameZh: '小流量包', nameEn: 'Small pack', kind: 'pack', status: 'fulfilled', createdAt: iso(now - 340 * DAY), periodEnd: iso(now + 12 * DAY), remaining: 400_000, tokens: 1_000_000, amount: 4900, currency: 'cny', amountRefunded: 0, tokensRevoked: 0, hostedInvoiceUrl: 'https://invoices.example.com/i/o-active', invoicePdfUrl: 'https://invoices.example.com/i/o-active.pdf' },
      { id: 'o-refunded', nameZh: '大流量包', nameEn: 'Large pack', kind: 'pack', status: 'refunded', createdAt: iso(now - 60 * DAY), periodEnd: iso(now + 300 * DAY), remaining: 0, tokens: 5_000_000, amount: 19900, currency: 'cny', amountRefunded: 19900, tokensRevoked: 5_000_000, hostedInvoiceUrl: 'http://invoices.example.com/i/o-refunded', invoicePdfUrl: null },
      { id: 'o-pending', nameZh: '小流量包', nameEn: 'Small pack', kind: 'pack', status: 'pending', createdAt: iso(now - DAY), periodEnd: null, remaining: null, tokens: 1_000_000, amount: 4900, currency: 'cny', amountRefunded: 0, tokensRevoked: 0 },
      { id: 'o-legacy', nameZh: '专业版', nameEn: 'Pro', kind: 'subscription', status: 'fulfilled', createdAt: iso(now - 400 * DAY), periodEnd: iso(now - 30 * DAY), remaining: 10, tokens: 100, amount: 9900, currency: 'usd', amountRefunded: 0, tokensRevoked: 0 },
    ],
    freePlan: { monthlyTokens: 200_000, nextGrantAt: iso(now + 20 * DAY) },
    legacySubscription: { nameZh: '专业版', nameEn: 'Pro', cancelAtPeriodEnd: true, currentPeriodEnd: iso(now + 15 * DAY) },
    profile: null,
  };
}

async function signIn(world, who) {
  const { page, harness, standin } = world;
  await page.goto(`${harness}/inbox`, { waitUntil: 'domcontentloaded' });
  await page.waitForURL((url) => url.pathname === '/login');
  await signInByCode(page, standin, who.email);
  await page.getByRole('button', { name: '账号菜单' }).waitFor();
}

async function switchLanguage(page, name) {
  await page.getByRole('button', { name: /^(账号菜单|Account menu)/ }).click();
  await page.getByRole('button', { name }).click();
  await page.keyboard.press('Escape');
}

const opened = async (harness) => (await fetch(`${harness}/__shell/opened`)).json();
const requestsOf = (standin, name) => control(standin, 'GET', `requests?path=*/${name}`);
// A screenshot of the page state, which is then checked with axe-core.
async function shot(page, name, fullPage = true) {
  await page.screenshot({ path: join(artifacts, `${name}.png`), fullPage });
  await assertAccessible(page, name);
}

test('a team member who opens /billing lands on the inbox', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed);
  await signIn(world, bob);
  // In Ann's team Bob is a member; his own new personal account is not the one he works in.
  await enterSpace(world.page, world.harness, sales);
  await world.page.goto(`${world.harness}/billing`, { waitUntil: 'domcontentloaded' });
  await world.page.waitForURL((url) => url.pathname === '/inbox');
  assert.equal(await world.page.getByRole('link', { name: '计费' }).count(), 0);
  assert.deepEqual(world.pageErrors, []);
});

test('the owner reads, edits, retries and buys on the billing pages', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed, { browser: { viewport: { width: 1280, height: 900 } } });
  const { page, harness, standin } = world;
  await control(standin, 'POST', 'scripts', { name: 'desktop-billing-overview', sticky: true, reply: { body: richOverview() } });
  await signIn(world, ann);

  // Home: balance, notices and the pack table; the invoice opens outside the app.
  await page.getByRole('link', { name: '计费' }).click();
  await page.waitForURL((url) => url.pathname === '/billing');
  await page.getByText('416.5 万').waitFor();
  await page.getByText('已使用 123.4 万').waitFor();
  await page.getByRole('note').filter({ hasText: '40 万 将于' }).waitFor();
  await page.getByRole('note').filter({ hasText: '其他赠送：剩余 3 万' }).waitFor();
  await page.getByRole('note').filter({ hasText: '旧订阅「专业版」' }).waitFor();
  const states = await page.locator('[data-pack-row] [data-state]').evaluateAll((els) => els.map((e) => e.dataset.state));
  assert.deepEqual(states, ['active', 'active', 'refunded', 'failed', 'expired']);
  await shot(page, 'billing-home-zh');
  await page.locator('[data-pack-row="o-active"]').getByRole('button', { name: '查看发票' }).click();
  await until(async () => (await opened(harness)).length === 1);
  assert.deepEqual(await opened(harness), ['https://invoices.example.com/i/o-active']);
  // The http invoice link never reached the page.
  assert.equal(await page.locator('[data-pack-row="o-refunded"]').getByRole('button', { name: '查看发票' }).count(), 0);

  await page.setViewportSize({ width: 600, height: 900 });
  await page.locator('li[data-pack-row="o-active"]').waitFor();
  await shot(page, 'billing-home-narrow-zh');
  await page.setViewportSize({ width: 1280, height: 900 });

  // A refused save keeps the dialog, its reason and what was typed.
  await control(standin, 'POST', 'scripts', { name: 'desktop-billing-profile-save', times: 1, reply: { status: 400, body: { success: false, error: '税号格式不对' } } });
  await page.getByRole('button', { name: '编辑发票信息' }).click();
  const dialog = page.getByRole('dialog', { name: '编辑发票信息' });
  await dialog.getByLabel('公司或个人名称').fill('Ann 工作室');
  await dialog.getByLabel('账单邮箱').fill('pay@ann.example');
  const picker = dialog.getByRole('combobox', { name: '国家或地区' });
  await picker.click();
  await picker.fill('德国');
  await dialog.getByRole('option').first().waitFor();
  await shot(page, 'billing-profile-picker-zh', false);
  await picker.press('Enter');
  assert.equal(await picker.inputValue(), new Intl.DisplayNames(['zh-CN'], { type: 'region' }).of('DE'));
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.getByRole('alert').filter({ hasText: '税号格式不对' }).waitFor();
  assert.equal(await dialog.getByLabel('公司或个人名称').inputValue(), 'Ann 工作室');

  // The next save goes through: the dialog closes and the overview is asked for again.
  const before = (await requestsOf(standin, 'desktop-billing-overview')).length;
  await dialog.getByRole('button', { name: '保存' }).click();
  await dialog.waitFor({ state: 'detached' });
  await until(async () => (await requestsOf(standin, 'desktop-billing-overview')).length > before);
  const saves = await requestsOf(standin, 'desktop-billing-profile-save');
  assert.equal(saves.at(-1).body.countryCode, 'DE');
  assert.equal(saves.at(-1).body.legalName, 'Ann 工作室');
  const rows = await control(standin, 'GET', 'rows/organization_billing_profiles');
  assert.equal(rows[0].billing_email, 'pay@ann.example');

  // A failed load dims the page and offers a retry: the app-wide refresh asks the gateway afresh.
  await control(standin, 'POST', 'faults', { path: '*/desktop-billing-overview', status: 500, times: 1 });
  await page.evaluate(() => window.dispatchEvent(new Event('desktop:refresh')));
  const failure = page.getByRole('alert').filter({ hasText: '账单读取失败，请稍后再试' });
  await failure.waitFor();
  assert.equal(await page.locator('[data-veiled="true"]').count(), 1);
  await failure.getByRole('button', { name: '重试' }).click();
  await failure.waitFor({ state: 'detached' });
  await page.getByText('416.5 万').waitFor();
  assert.equal(await page.locator('[data-veiled="true"]').count(), 0);

  // A checkout answer without a safe payment page opens nothing.
  await page.getByRole('link', { name: '购买流量包' }).first().click();
  await page.waitForURL((url) => url.pathname === '/billing/subscribe');
  await control(standin, 'POST', 'scripts', { name: 'desktop-billing-checkout', times: 1, reply: { body: { success: true, url: 'http://pay.example.com/c/cs_bad_1' } } });
  await page.getByRole('radio', { name: /小流量包/ }).click();
  await shot(page, 'billing-subscribe-step1-zh');
  await page.getByRole('button', { name: '去付款' }).click();
  await page.getByRole('alert').filter({ hasText: '暂时无法创建支付，请稍后重试。' }).waitFor();
  assert.equal((await opened(harness)).length, 1);

  // Continue twice: one checkout, one opened payment page, then the result by itself.
  const checkoutsBefore = (await requestsOf(standin, 'desktop-billing-checkout')).length;
  const pay = page.getByRole('button', { name: '去付款' });
  await pay.dblclick();
  await page.getByText('已在浏览器中打开 Stripe 付款页，请在那里完成支付。').waitFor();
  assert.equal((await requestsOf(standin, 'desktop-billing-checkout')).length, checkoutsBefore + 1);
  await until(async () => (await opened(harness)).length === 2);
  const address = (await opened(harness))[1];
  assert.match(address, /\/pay\/cs_standin_[0-9a-f]+$/);
  await shot(page, 'billing-subscribe-step2-zh');
  // Paying in the browser: the payment page and its button.
  const payPage = await (await fetch(address)).text();
  assert.match(payPage, /本地网关/);
  assert.equal((await fetch(address, { method: 'POST' })).status, 200);
  await page.waitForURL((url) => url.pathname === '/billing/result', { timeout: 30_000 });
  await page.locator('[data-result-state="fulfilled"]').waitFor();
  await page.getByText(/本次到账 100 万 Token，.+ 前有效。/).waitFor();
  await shot(page, 'billing-result-fulfilled-zh');
  assert.equal((await opened(harness)).length, 2);

  // A result still being processed.
  await control(standin, 'POST', 'scripts', { name: 'desktop-billing-checkout-result', sticky: true, reply: { body: { success: true, state: 'settling' } } });
  await page.goto(`${harness}/billing/result?session_id=cs_processing_1`, { waitUntil: 'domcontentloaded' });
  await page.locator('[data-result-state="processing"]').waitFor();
  await shot(page, 'billing-result-processing-zh');

  // The same pages in English.
  await switchLanguage(page, 'English');
  await page.getByText('Confirming the payment').waitFor();
  await shot(page, 'billing-result-processing-en');
  await control(standin, 'POST', 'scripts', { name: 'desktop-billing-checkout-result', sticky: true, reply: { body: { success: true, state: 'fulfilled', tokensGranted: 5_000_000, periodEnd: iso(Date.now() + 365 * DAY) } } });
  await page.goto(`${harness}/billing/result?session_id=cs_done_1`, { waitUntil: 'domcontentloaded' });
  await page.getByText(/5M tokens credited, valid until/).waitFor();
  await shot(page, 'billing-result-fulfilled-en');
  await page.goto(`${harness}/billing`, { waitUntil: 'domcontentloaded' });
  await page.getByText('4.1M').waitFor();
  await page.getByText('1.2M used').waitFor();
  await shot(page, 'billing-home-en');
  await page.setViewportSize({ width: 600, height: 900 });
  await page.locator('li[data-pack-row="o-active"]').waitFor();
  await shot(page, 'billing-home-narrow-en');
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.getByRole('button', { name: 'Edit invoice details' }).click();
  const english = page.getByRole('dialog', { name: 'Edit invoice details' });
  const country = english.getByRole('combobox', { name: 'Country or region' });
  await country.click();
  await country.fill('germ');
  await english.getByRole('option').first().waitFor();
  await shot(page, 'billing-profile-picker-en', false);
  await country.press('Escape');
  await english.getByRole('button', { name: 'Close' }).click();
  await page.getByRole('link', { name: 'Buy a pack' }).first().click();
  await page.getByRole('radio', { name: /Large pack/ }).click();
  await shot(page, 'billing-subscribe-step1-en');
  await page.getByRole('button', { name: 'Continue to payment' }).click();
  await page.getByText('The Stripe payment page is open in your browser. Finish paying there.').waitFor();
  await shot(page, 'billing-subscribe-step2-en');

  // Every page visit reached analytics: home, subscribe and result views, each either still in
  // analytics.db or already delivered to the gateway (the uploader sends every half minute).
  const viewed = await until(async () => {
    const sources = await billingViews(world);
    return sources.includes('home') && sources.includes('subscribe') && sources.includes('result') ? sources : null;
  });
  assert.ok(viewed);
  assert.deepEqual(world.pageErrors, []);
});

// The sources of the "billing_page_viewed" events, queued in analytics.db or collected by the gateway.
async function billingViews(world) {
  const text = execFileSync('sqlite3', [join(world.database, '..', 'analytics.db'), "SELECT body FROM analytics_queue WHERE event_name = 'billing_page_viewed'"]).toString();
  const queued = text
    .split('\n')
    .filter((line) => line.trim() !== '')
    .map((line) => JSON.parse(line).properties?.source);
  const collected = (await control(world.standin, 'GET', 'rows/standin_analytics_events'))
    .filter((row) => row.event_name === 'billing_page_viewed')
    .map((row) => row.event?.properties?.source);
  return [...queued, ...collected];
}

async function until(check, { timeoutMs = 20_000 } = {}) {
  // A deadline only ends a wait that would hang: stretched on a loaded machine like every flow's.
  const deadline = Date.now() + scaled(timeoutMs);
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error('timed out waiting');
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}
