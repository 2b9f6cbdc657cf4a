// The team feedback dialog of the inbox ("AI 判错了") as team people meet it: the real page and
// back end in corvane-harness, the gateway stand-in behind them with its rule-based AI (the team
// feedback chat and the catalogue adjustment answer from the request's words) and turns scripted
// where a flow needs an answer of its own. Ann, a member, talks a team mail over, edits the plan
// and applies it; a long conversation is refused; Escape waits for a running turn; a dropped turn
// gives the text back; the structure mode plans a merge. Mia, the team's administrator, creates
// a routing rule from the plan. Screenshots (zh and en) go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, until } from './support.js';
import { startWorld } from './world.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const mia = { email: 'mia@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516273' };
const bob = { email: 'bob@example.com', profile: '7b2e8d3f-4c6f-4eaf-9d2c-3f4a51627384' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const box = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const hoursAgo = (h) => new Date(Date.now() - h * 3_600_000).toISOString();

const mail = (n, subject, labels) => ({
  id: uuid(n), organization_id: org, team_id: sales, mailbox_id: box, subject, sender_name: 'Power', sender_address: 'billing@power.example',
  received_at: hoursAgo(n), processing_status: 'completed', state_actor_type: 'ai', handling_state: 'open',
  action_type: 'action_required', importance: 'medium', ai_labels: labels, is_read: true,
});
const bill = mail(1, '三月电费', ['news']);
const promo = mail(2, '春季促销', ['ads']);
const third = mail(3, '四月电费', ['news']);

async function seed(standin) {
  for (const [user, name] of [[ann, 'Ann'], [mia, 'Mia'], [bob, 'Bob']]) {
    await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: name });
  }
  await control(standin, 'POST', 'seed', {
    settings: { ruleBasedAi: true },
    memberships: [
      { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'member' },
      { profile_id: mia.profile, organization_id: org, team_id: sales, role: 'team_admin' },
      { profile_id: bob.profile, organization_id: org, team_id: sales, role: 'member' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [{ id: sales, organization_id: org, name: 'Sales', team_type: 'general' }],
      organization_app_purchases: [{ organization_id: org, app_id: 'smart-inbox', enabled: true }],
      team_members: [
        { team_id: sales, organization_id: org, profile_id: ann.profile, role: 'member' },
        { team_id: sales, organization_id: org, profile_id: mia.profile, role: 'team_admin' },
        { team_id: sales, organization_id: org, profile_id: bob.profile, role: 'member' },
      ],
      email_labels: [
        { organization_id: org, team_id: sales, key: 'bill', name: '账单', description: '要付钱的邮件', enabled: true, sort_order: 1 },
        { organization_id: org, team_id: sales, key: 'news', name: '通知', description: '一般通知', enabled: true, sort_order: 2 },
        { organization_id: org, team_id: sales, key: 'ads', name: '推广', description: '广告和促销', enabled: true, sort_order: 3 },
      ],
      email_messages: [bill, promo, third],
    },
  });
}

function mirror(database) {
  const at = new Date().toISOString();
  execFileSync('sqlite3', [database, `
    INSERT INTO mailbox_connections (id, email, status, team_id, last_synced_at, created_at, updated_at)
      VALUES ('${box}', 'sales@example.com', 'connected', '${sales}', '${at}', '${at}', '${at}');`]);
}

const chatName = 'tessaline-feedback-chat';
const gatewayMail = async (standin, id) => (await control(standin, 'GET', 'rows/email_messages')).find((m) => m.id === id);

const words = {
  zh: {
    button: 'AI 判错了', title: 'AI 判错了', structure: '调整分类结构', news: '通知', bill: '账单', ads: '推广',
    tooLong: '这轮对话已经够长了', memberStructure: '只读成员不能执行这项 AI 分类操作',
  },
  en: {
    button: 'AI got it wrong', title: 'AI got it wrong', structure: 'Adjust label structure', news: '通知', bill: '账单', ads: '推广',
    tooLong: 'This conversation is long enough', memberStructure: '只读成员不能执行这项 AI 分类操作',
  },
};

async function openWorld(t, who, language) {
  const world = await startWorld(t, seed, { mirror, browser: { viewport: { width: 1400, height: 900 } } });
  const { standin, harness, context, page } = world;
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, who.email, sales);
  await context.addCookies([{ name: 'tessaline-lang', value: language, url: harness }]);
  await page.goto(`${harness}/inbox?tab=all`);
  const detail = page.getByTestId('inbox-detail');
  const openMail = async (subject) => {
    await page.getByTestId('inbox-list').locator('[data-mail-id]', { hasText: subject }).click();
    await detail.getByRole('heading', { name: subject }).waitFor();
    // The detail's own read adds the history and the body takes the place of its preview, each
    // moving the feedback button below them: a click meanwhile may land beside it. (A flow may
    // switch the page to English on the way.)
    await detail.getByRole('heading', { name: /^(处理记录|History)$/ }).waitFor();
    await detail.locator('[data-testid="mail-body"]:not([aria-busy="true"])').waitFor();
  };
  const dialog = page.getByRole('dialog', { name: words[language].title });
  const input = dialog.getByTestId('team-feedback-input');
  const say = async (text) => {
    const before = await dialog.getByTestId('team-feedback-message-assistant').count();
    await input.fill(text);
    await dialog.getByTestId('team-feedback-send').click();
    await until(async () => (await dialog.getByTestId('team-feedback-message-assistant').count()) > before
      || (await dialog.getByTestId('team-feedback-error').count()) > 0);
  };
  return { ...world, detail, openMail, dialog, input, say };
}

for (const language of ['zh', 'en']) {
  const w = words[language];
  test(`a member fixes a team mail in the feedback dialog (${language})`, { skip: noHarness }, async (t) => {
    const { standin, page, pageErrors, detail, openMail, dialog, input, say } = await openWorld(t, ann, language);

    await t.test('two turns give a proposal marked as the stand-in\'s; a chip and the instruction are edited and the fix applied', async () => {
      // The first turn is scripted, the second the stand-in's own rule-based answer.
      await control(standin, 'POST', 'scripts', {
        name: chatName, times: 1, reply: { body: { success: true, data: { reply: '<b>哪一类</b>才对？', replies: ['分类打错了'] } } },
      });
      await openMail('三月电费');
      await detail.getByRole('button', { name: w.button }).click();
      await dialog.waitFor();
      await say(language === 'zh' ? '分错了' : 'It is filed wrong');
      await dialog.getByText('<b>哪一类</b>才对？').waitFor();
      await dialog.getByTestId('team-feedback-quick-0').waitFor();
      assert.equal(await dialog.getByTestId('team-feedback-plan').count(), 0);
      assert.equal((await control(standin, 'GET', 'scripts')).length, 0);
      await say(language === 'zh' ? '分类应该是账单' : 'The label should be 账单');
      // The local AI says back what it understood; the dialog's own chip then asks for the plan.
      await dialog.getByTestId('team-feedback-draft').click();
      const plan = dialog.getByTestId('team-feedback-plan');
      await plan.waitFor();
      assert.match(await dialog.getByTestId('team-feedback-message-assistant').last().textContent(), /本地替身|stand-in/);
      // The proposal took 账单; the member adds 推广 and rewrites the instruction.
      await plan.getByTestId('team-feedback-chip-ads').click();
      const instruction = plan.getByTestId('team-feedback-classification');
      await instruction.fill(language === 'zh' ? '电费单都是账单' : 'Power bills are bills');
      // A member may not add to or create a rule.
      assert.equal(await plan.getByTestId('team-feedback-rule-create').count(), 0);
      await page.screenshot({ path: join(artifacts, `team-feedback-plan-${language}.png`) });
      await assertAccessible(page, `team-feedback-plan-${language}`);
      const confirm = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/ai-guidance/feedback-chat/confirm');
      await dialog.getByTestId('team-feedback-apply').click();
      const sent = (await confirm).postDataJSON();
      assert.deepEqual(sent.workflow, { mode: 'keep' });
      await dialog.waitFor({ state: 'detached' });
      await page.getByRole('status').first().waitFor();
      await until(async () => JSON.stringify((await gatewayMail(standin, bill.id)).ai_labels?.slice().sort()) === JSON.stringify(['ads', 'bill']));
      const chips = detail.getByTestId('labels-widget');
      await chips.getByText(w.ads, { exact: true }).waitFor();
      await chips.getByText(w.bill, { exact: true }).waitFor();
    });

    await t.test('Escape waits while a turn runs, and a dropped turn puts the text back', async () => {
      await openMail('春季促销');
      await detail.getByRole('button', { name: w.button }).click();
      await dialog.waitFor();
      const [holdId] = (await control(standin, 'POST', 'faults', { path: `*/${chatName}`, method: 'POST', times: 1, hold: true })).ids;
      await input.fill('不是推广');
      await dialog.getByTestId('team-feedback-send').click();
      await until(async () => !(await control(standin, 'GET', 'faults')).some((f) => f.id === holdId));
      await page.keyboard.press('Escape');
      assert.equal(await dialog.count(), 1);
      assert.equal(await input.isDisabled(), true);
      await control(standin, 'POST', `faults/${holdId}/release`);
      await until(async () => (await dialog.getByTestId('team-feedback-message-assistant').count()) === 2);

      // Every try of the turn is cut off until the fault goes.
      const [dropId] = (await control(standin, 'POST', 'faults', { path: `*/${chatName}`, method: 'POST', drop: true })).ids;
      await input.fill('还是不对');
      await dialog.getByTestId('team-feedback-send').click();
      await dialog.getByTestId('team-feedback-error').waitFor();
      await control(standin, 'DELETE', `faults/${dropId}`);
      assert.equal(await input.inputValue(), '还是不对');
      assert.equal(await dialog.getByTestId('team-feedback-message-user').count(), 1);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    });

    await t.test('the ninth user turn is refused with the long-conversation text and the typed text stays', async () => {
      await openMail('四月电费');
      await detail.getByRole('button', { name: w.button }).click();
      await dialog.waitFor();
      for (let n = 1; n <= 8; n++) await say(`第 ${n} 句`);
      assert.equal(await dialog.getByTestId('team-feedback-message-user').count(), 8);
      await say('第 9 句');
      await dialog.getByTestId('team-feedback-error').filter({ hasText: w.tooLong }).waitFor();
      assert.equal(await input.inputValue(), '第 9 句');
      assert.equal(await dialog.getByTestId('team-feedback-message-user').count(), 8);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    });

    await t.test("a member's structure turn shows the route's refusal", async () => {
      await openMail('四月电费');
      await detail.getByRole('button', { name: w.button }).click();
      await dialog.waitFor();
      await dialog.getByTestId('team-feedback-mode-structure').click();
      await say(language === 'zh' ? '把推广合并到通知' : 'merge 推广 into 通知');
      // A member may not change the catalogue: the route's refusal shows.
      await dialog.getByTestId('team-feedback-error').filter({ hasText: w.memberStructure }).waitFor();
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    });
    assert.deepEqual(pageErrors, []);
  });
}

test('a team administrator creates a routing rule from the feedback plan', { skip: noHarness }, async (t) => {
  const { standin, harness, context, page, pageErrors, detail, openMail, dialog, say } = await openWorld(t, mia, 'zh');
  await openMail('三月电费');
  await detail.getByRole('button', { name: 'AI 判错了' }).click();
  await dialog.waitFor();
  await say('分类应该是账单，负责人是 Mia');
  await dialog.getByTestId('team-feedback-draft').click();
  const plan = dialog.getByTestId('team-feedback-plan');
  await plan.waitFor();
  await plan.getByTestId('team-feedback-type-mixed').click();
  await plan.getByTestId('team-feedback-rule-create').check();
  await plan.getByTestId('team-feedback-rule-name').fill('电费单给 Mia');
  await plan.getByTestId('team-feedback-rule-owner').selectOption({ label: 'Mia' });
  await plan.getByTestId('team-feedback-classification').fill('电费单都是账单');
  await plan.getByTestId('team-feedback-workflow').fill('电费单交给 Mia');
  await dialog.getByTestId('team-feedback-apply').click();
  await dialog.waitFor({ state: 'detached' });
  const notice = page.getByRole('status').filter({ hasText: '电费单给 Mia' });
  await notice.waitFor();
  const rules = (await control(standin, 'GET', 'rows/team_work_assign_rules')).filter((r) => r.team_id === sales);
  const created = rules.find((r) => r.name === '电费单给 Mia');
  assert.ok(created, JSON.stringify(rules));
  assert.equal(created.assignee_profile_id, mia.profile);
  assert.ok(rules.every((r) => r === created || (r.priority ?? 0) > (created.priority ?? 0)), JSON.stringify(rules));

  // The structure mode: the local answer merges the two labels the message names.
  await openMail('四月电费');
  await detail.getByRole('button', { name: 'AI 判错了' }).click();
  await dialog.waitFor();
  await dialog.getByTestId('team-feedback-mode-structure').click();
  await say('把推广合并到通知');
  await dialog.getByTestId('team-feedback-apply-structure').waitFor();
  await page.screenshot({ path: join(artifacts, 'team-feedback-structure-zh.png') });
  await assertAccessible(page, 'team-feedback-structure-zh');
  await context.addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
  await page.reload();
  await openMail('四月电费');
  await detail.getByRole('button', { name: 'AI got it wrong' }).click();
  const english = page.getByRole('dialog', { name: 'AI got it wrong' });
  await english.getByTestId('team-feedback-mode-structure').click();
  await english.getByTestId('team-feedback-input').fill('merge 推广 into 通知');
  await english.getByTestId('team-feedback-send').click();
  await english.getByTestId('team-feedback-apply-structure').waitFor();
  await page.screenshot({ path: join(artifacts, 'team-feedback-structure-en.png') });
  await assertAccessible(page, 'team-feedback-structure-en');
  assert.deepEqual(pageErrors, []);
});
