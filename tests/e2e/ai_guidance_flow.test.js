// The AI guidance page as a team administrator and a member meet it: the real page and back end
// in corvane-harness, the gateway stand-in behind them with an active version of two rules, a
// draft with one more, a few hundred AI-sorted mails waiting (some with alerts) and the stand-in's
// rule-based AI. The administrator opens the page from the navigation, adds a rule, publishes it
// from its switch, disables it again, deletes a draft, and has older mail judged again with a
// ticked rule; a failed save keeps the dialog and what was typed. The member sees the rules only.
// Screenshots (zh and en) go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, until } from './support.js';
import { mia, org, sales, seedSalesAdmin, startWorld } from './world.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const rule = (domain, note, action, importance) => ({
  sender_domain: domain, subject: '', expected: { note, action_type: action, importance },
});
const published = [rule('news.example', '周报只需知会', 'fyi', 'low'), rule('bank.example', '银行来信都重要', 'action_required', 'high')];

async function seed(standin) {
  await seedSalesAdmin(standin, {
    ai_guidance_versions: [
      { id: uuid(801), organization_id: org, team_id: sales, status: 'active', version_no: 1, revision: 3,
        content: { background: '', sender_notes: [], strict_prefs: '', examples: published } },
      { id: uuid(802), organization_id: org, team_id: sales, status: 'draft', version_no: 2, revision: 5,
        content: { background: '', sender_notes: [], strict_prefs: '', examples: [...published, rule('shop.example', '促销无需处理', 'noise', 'low')] } },
    ],
    email_messages: Array.from({ length: 300 }, (_, i) => ({
      id: uuid(i + 1), organization_id: org, team_id: sales, subject: `Could you confirm order ${i + 1}?`,
      sender_address: 'bob@news.example', received_at: new Date(Date.now() - (i + 1) * 60_000).toISOString(),
      handling_state: 'triaging', state_actor_type: 'ai', processing_status: 'completed',
    })),
    mail_alerts: [1, 2, 3].map((n) => ({ organization_id: org, email_message_id: uuid(n) })),
  });
  await control(standin, 'POST', 'users', { email: ann.email, profile_id: ann.profile, display_name: 'Ann' });
  await control(standin, 'POST', 'memberships', { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'member' });
  await control(standin, 'POST', 'seed', { settings: { ruleBasedAi: true } });
}

const rows = (page) => page.locator('tbody tr');

test('a team administrator keeps the AI guidance rules', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed);
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, sales);
  await page.goto(`${harness}/dashboard`);
  await page.getByRole('navigation').getByRole('link', { name: 'AI 智能优化' }).click();
  await page.waitForURL((url) => url.pathname === '/ai-guidance');
  await until(async () => (await rows(page).count()) === 3);
  assert.deepEqual(await rows(page).evaluateAll((trs) => trs.map((tr) => tr.dataset.ruleStatus)), ['draft', 'published', 'published']);
  await page.screenshot({ path: join(artifacts, 'ai-guidance-rules-zh.png'), fullPage: true });
  await assertAccessible(page, 'ai-guidance-rules-zh');

  // A failed save keeps the dialog with the back end's text and what was typed.
  await page.getByRole('button', { name: '新增规则' }).click();
  const dialog = page.getByRole('dialog', { name: '新增规则' });
  await dialog.getByLabel('发件域（可不填）').fill('client.example');
  await dialog.getByLabel('这一句').fill('客户来信只需知会');
  await dialog.getByLabel('要不要处理（可不填）').selectOption('fyi');
  await page.screenshot({ path: join(artifacts, 'ai-guidance-dialog-zh.png'), fullPage: true });
  await assertAccessible(page, 'ai-guidance-dialog-zh');
  await control(standin, 'POST', 'faults', { path: '*/ai_guidance_versions', method: 'PATCH', times: 1, status: 500 });
  await dialog.getByRole('button', { name: '存成草稿' }).click();
  await dialog.getByRole('alert').waitFor();
  assert.equal(await dialog.getByLabel('这一句').inputValue(), '客户来信只需知会');
  await page.screenshot({ path: join(artifacts, 'ai-guidance-error-zh.png'), fullPage: true });
  await assertAccessible(page, 'ai-guidance-error-zh');
  // The notice that comes moves nothing under the pointer, nor does its dismissal.
  const title = page.getByRole('heading', { level: 1 });
  const titleAt = async () => title.evaluate((el) => Math.round(el.getBoundingClientRect().top));
  const titleBefore = await titleAt();
  await dialog.getByRole('button', { name: '存成草稿' }).click();
  await page.getByText('已存成草稿。新邮件还不会用它，发布之后才用。').waitFor();
  await until(async () => (await rows(page).count()) === 4);
  assert.equal(await titleAt(), titleBefore);
  await page.getByRole('status').getByRole('button', { name: '知道了' }).click();
  await page.getByText('已存成草稿。新邮件还不会用它，发布之后才用。').waitFor({ state: 'detached' });
  assert.equal(await titleAt(), titleBefore);
  const row = rows(page).filter({ hasText: '客户来信只需知会' });
  assert.equal(await row.getAttribute('data-rule-status'), 'draft');
  assert.deepEqual(await rows(page).evaluateAll((trs) => trs.map((tr) => tr.dataset.ruleStatus)), ['draft', 'draft', 'published', 'published']);

  // Publish it from its switch, then disable it after the confirmation.
  await row.getByRole('switch').click();
  await page.getByText('这一条已经发布。之后新收到的邮件会用上它。').waitFor();
  const active = async () => (await control(standin, 'GET', 'rows/ai_guidance_versions')).find((r) => r.status === 'active');
  assert.equal((await active()).content.examples.length, 3);
  await until(async () => (await row.getAttribute('data-rule-status')) === 'published');
  await row.getByRole('switch').click();
  await page.getByRole('alertdialog').getByRole('button', { name: '停用' }).click();
  await page.getByText('已停用，回到草稿。新邮件不再用它。').waitFor();
  assert.equal((await active()).content.examples.length, 2);
  // The list read again shows it among the drafts, in its new place, before the next click.
  await until(async () => (await row.getAttribute('data-rule-status')) === 'draft');

  // Another administrator saves the draft while this one edits a rule: the save is refused with
  // its text and the dialog keeps what was typed.
  await rows(page).filter({ hasText: '促销无需处理' }).getByRole('button', { name: '修改' }).click();
  const editing = page.getByRole('dialog', { name: '修改规则草稿' });
  await editing.getByLabel('这一句').fill('促销邮件一律无需处理');
  // Bea's save lands between this request's read of the draft and its write.
  const draft = (await control(standin, 'GET', 'rows/ai_guidance_versions')).find((r) => r.status === 'draft');
  await control(standin, 'POST', 'faults', {
    path: '*/ai_guidance_versions', method: 'PATCH', times: 1,
    change: { table: 'ai_guidance_versions', where: { 'id.eq': draft.id },
      set: { revision: draft.revision + 1, content: { ...draft.content, background: 'Bea 改过背景' } } },
  });
  await editing.getByRole('button', { name: '保存草稿' }).click();
  await editing.getByText('没保存成，请刷新后再试').waitFor();
  assert.equal(await editing.getByLabel('这一句').inputValue(), '促销邮件一律无需处理');
  await editing.getByRole('button', { name: '取消' }).click();

  // Delete the shop draft.
  await rows(page).filter({ hasText: '促销无需处理' }).getByRole('button', { name: '删除' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: '删除' }).click();
  await page.getByText('这条草稿已删除').waitFor();
  // The notice comes before the list is read again; once it is, the rows below the deleted one
  // move up, and a tick given before that lands on whatever row moves under the pointer.
  await rows(page).filter({ hasText: '促销无需处理' }).waitFor({ state: 'detached' });

  // Judge older mail again with a ticked published rule.
  await rows(page).filter({ hasText: '周报只需知会' }).getByRole('checkbox').check();
  await page.getByRole('button', { name: '使用到旧邮件' }).click();
  const confirmation = page.getByRole('alertdialog');
  await confirmation.getByText(/最近的 197 封（一共 300 封）/).waitFor();
  await page.screenshot({ path: join(artifacts, 'ai-guidance-rescreen-zh.png'), fullPage: true });
  await assertAccessible(page, 'ai-guidance-rescreen-zh');
  await confirmation.getByRole('button', { name: '开始重新判断' }).click();
  await page.getByText('已交给 AI 重新判断 197 封').waitFor();
  assert.equal((await control(standin, 'GET', 'rows/email_ai_jobs')).length, 197);
  // The button keeps its words on one line beside the long help.
  const lineTops = await page.getByRole('button', { name: '使用到旧邮件' }).evaluate((button) => {
    const range = document.createRange();
    range.selectNodeContents(button);
    return new Set([...range.getClientRects()].filter((r) => r.width > 0).map((r) => Math.round(r.top))).size;
  });
  assert.equal(lineTops, 1);

  // The last draft published from its switch: the list comes back with published rules only and
  // fewer buttons, and the switch keeps its column (the row itself moves among the published).
  const switchAt = async () => row.getByRole('switch').evaluate((el) => Math.round(el.getBoundingClientRect().x));
  const before = await switchAt();
  await row.getByRole('switch').click();
  await until(async () => (await rows(page).evaluateAll((trs) => trs.map((tr) => tr.dataset.ruleStatus))).every((status) => status === 'published'));
  assert.equal(await switchAt(), before);
  assert.deepEqual(pageErrors, []);
});

test('a member sees the rules without controls, in English too', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed, { browser: { locale: 'en-US' } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, ann.email, sales);
  await page.context().addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
  await page.goto(`${harness}/ai-guidance`);
  await until(async () => (await rows(page).count()) === 3);
  await page.getByText('Sender: news.example · For your information · Low').waitFor();
  assert.equal(await page.getByRole('switch').count(), 0);
  assert.equal(await page.getByRole('checkbox').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Add rule' }).count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Apply to existing emails' }).count(), 0);
  await page.screenshot({ path: join(artifacts, 'ai-guidance-member-en.png'), fullPage: true });
  await assertAccessible(page, 'ai-guidance-member-en');
  assert.deepEqual(pageErrors, []);
});
