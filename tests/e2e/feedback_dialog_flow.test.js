// The personal feedback chat ("AI 判错了") as a new user meets it: the real page and back end in
// corvane-harness, the gateway stand-in behind them with its rule-based AI for the trials (the
// screening and the relabelling of mails, whose copies are on this computer) and the chat's
// answers scripted turn by turn. Pia dismisses a work on the works page and takes the notice's
// offer; in the inbox of her personal space she reopens a mail marked no action and changes a
// mail's labels; a failing opening and a refused confirm; and as a member of a team she is
// offered nothing after a dismiss. Screenshots (zh and en) go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, enterSpace, noHarness, signInToSpace, until } from './support.js';
import { startWorld } from './world.js';

const pia = { email: 'pia@example.com', profile: '4e9b5a0d-1c3f-4b7d-8a6e-0c1d2e3f4051' };
const tom = { email: 'tom@example.com', profile: '3d8a4f9c-0b2e-4a6c-9f5d-fb0c1d2e3f40' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const personal = '8b2c3d4e-5f6a-4b7c-9d8e-0f1a2b3c4d5e';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const box = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const daysAgo = (d) => new Date(Date.now() - d * 86_400_000).toISOString();

const mail = (n, subject, sender, extra) => ({
  id: uuid(n), organization_id: org, team_id: personal, mailbox_id: box, subject, sender_name: '', sender_address: sender,
  body_text: subject, received_at: daysAgo(n / 10), processing_status: 'completed', state_actor_type: 'ai',
  handling_state: 'open', action_type: 'action_required', importance: 'medium', ai_labels: ['bill'], is_read: true, ...extra,
});
const bill = mail(1, '三月电费账单', 'billing@power.example');
const similar = mail(2, '四月电费账单', 'billing@power.example');
const weekly = mail(3, '本周周报', 'news@weekly.example', { handling_state: 'no_action', action_type: 'fyi', ai_labels: ['news'] });
const expo = mail(4, '展会邀请', 'events@expo.example', { action_type: 'fyi', handling_state: 'done', ai_labels: ['news'] });
const mails = [bill, similar, weekly, expo];

async function seed(standin) {
  for (const user of [pia, tom]) {
    await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user === pia ? 'Pia' : 'Tom' });
  }
  await control(standin, 'POST', 'seed', {
    settings: { ruleBasedAi: true },
    memberships: [
      { profile_id: pia.profile, organization_id: org, team_id: personal, role: 'team_admin' },
      { profile_id: pia.profile, organization_id: org, team_id: sales, role: 'member' },
      { profile_id: tom.profile, organization_id: org, team_id: sales, role: 'team_admin' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [
        { id: personal, organization_id: org, name: '我的', team_type: 'personal' },
        { id: sales, organization_id: org, name: 'Sales', team_type: 'general' },
      ],
      organization_app_purchases: [{ organization_id: org, app_id: 'smart-inbox', enabled: true }],
      team_members: [
        { team_id: sales, organization_id: org, profile_id: pia.profile, role: 'member' },
        { team_id: sales, organization_id: org, profile_id: tom.profile, role: 'team_admin' },
      ],
      mailbox_connections: [{ id: box, organization_id: org, team_id: personal, email: 'pia@example.com', status: 'connected' }],
      email_labels: [
        { organization_id: org, team_id: personal, key: 'bill', name: '账单', description: '要付钱的邮件', enabled: true, sort_order: 1 },
        { organization_id: org, team_id: personal, key: 'news', name: '资讯', description: '新闻和简报', enabled: true, sort_order: 2 },
        { organization_id: org, team_id: personal, key: 'event', name: '活动', description: '活动邀请', enabled: true, sort_order: 3 },
      ],
      email_messages: mails,
      works: [
        { id: uuid(101), organization_id: org, team_id: personal, title: '缴三月电费', status: 'todo', email_count: 1, next_step: '去缴费', last_email_at: bill.received_at },
        { id: uuid(102), organization_id: org, team_id: personal, title: '缴四月电费', status: 'todo', email_count: 1, next_step: '去缴费', last_email_at: similar.received_at },
        { id: uuid(201), organization_id: org, team_id: sales, title: 'Pia 的团队工作', status: 'todo', owner_profile_id: pia.profile, email_count: 0 },
      ],
      work_emails: [
        { organization_id: org, team_id: personal, work_id: uuid(101), email_id: bill.id },
        { organization_id: org, team_id: personal, work_id: uuid(102), email_id: similar.id },
      ],
    },
  });
}

// The mails' copies on this computer, which the trials judge.
function mirror(database) {
  const at = new Date().toISOString();
  execFileSync('sqlite3', [database, [
    `INSERT INTO mailbox_connections (id, email, status, team_id, last_synced_at, created_at, updated_at)
       VALUES ('${box}', 'pia@example.com', 'connected', '${personal}', '${at}', '${at}', '${at}');`,
    ...mails.map((m, i) => `INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, sender_address, received_at, body_text, created_at, registered)
       VALUES ('${m.id}', '${box}', 'INBOX', 1, ${i + 1}, '${m.subject}', '${m.sender_address}', '${m.received_at}', '${m.body_text}', '${at}', 1);`),
  ].join('\n')]);
}

const chatName = 'tessaline-personal-feedback-chat';
const scriptChat = (standin, data, times = 1) =>
  control(standin, 'POST', 'scripts', { name: chatName, times, reply: { body: { success: true, data } } });
const chatCalls = async (standin) => (await control(standin, 'GET', 'requests')).filter((r) => r.path.endsWith(`/${chatName}`));

const words = {
  zh: {
    dismiss: '不处理', dismissed: '已标为不处理', offer: '以后这类都不用处理？', title: 'AI 判错了',
    question: '你把『缴三月电费』标成了不处理。以后这类邮件也不用处理吗？', answer: '以后这类邮件都不用处理',
    quick: '对，只管这个发件方', stale: '方案改过了，请重新试一试再确认', again: '重新试一试', apply: '就按这个改', done: '改好了',
    guidance: '去 AI 智能优化', labels: '去智能分类', ok: '好的', placeholder: '说说哪里不对…', send: '发送',
    needsAction: '需要处理', handleAnswer: '以后这类邮件都要处理', handleOffer: '以后这类都要处理？', handleQuestion: '你把这封改成了需要处理。以后这类邮件也要处理吗？',
    changed: '规则刚变过，请回到聊天重新确认', edit: '改分类', save: '保存分类', labelOffer: '以后同类邮件也这样分？',
    labelQuestion: '你把这封从『资讯』改到了『活动』。以后同类邮件也这样分吗？', news: '资讯', event: '活动',
    feedback: 'AI 判错了', skipMail: '你把这封标成了无需处理。以后这类邮件也不用处理吗？',
  },
  en: {
    dismiss: 'Skip', dismissed: 'Skipped', offer: 'Skip ones like this from now on?', title: 'AI got it wrong',
    question: 'You skipped "缴三月电费". Should emails like this need no action from now on?', answer: 'Emails like this need no action from now on',
    quick: 'Only this sender', stale: 'The plan changed. Try it again before confirming.', again: 'Try again', apply: 'Apply this', done: 'Done',
    guidance: 'Go to AI tuning', labels: 'Go to Smart categories', ok: 'OK', placeholder: "Tell me what's wrong…", send: 'Send',
    needsAction: 'Needs action', handleAnswer: 'Emails like this always need action', handleOffer: 'Always handle ones like this?', handleQuestion: 'You marked this email as needing action. Should emails like this always need action?',
    changed: 'The rules just changed. Please go back to the chat and confirm again.', edit: 'Edit labels', save: 'Save labels', labelOffer: 'File similar emails this way?',
    labelQuestion: 'You moved this email from "资讯" to "活动". File similar emails the same way?', news: '资讯', event: '活动',
    feedback: 'AI got it wrong', skipMail: 'You marked this email as no action needed. Should emails like this need no action from now on?',
  },
};

for (const language of ['zh', 'en']) {
  const w = words[language];
  test(`the feedback chat from the works page and the inbox (${language})`, { skip: noHarness }, async (t) => {
    const { standin, harness, context, page, pageErrors } = await startWorld(t, seed, {
      mirror, browser: { viewport: { width: 1400, height: 900 } },
    });
    await page.goto(`${harness}/`);
    await page.waitForURL((url) => url.pathname === '/login');
    await signInToSpace(page, harness, standin, pia.email, personal);
    await context.addCookies([{ name: 'tessaline-lang', value: language, url: harness }]);
    const dialog = page.getByRole('dialog', { name: w.title });
    const bubbles = () => dialog.locator('[data-role]').evaluateAll((nodes) => nodes.map((n) => [n.dataset.role, n.textContent]));
    const trialResult = dialog.getByTestId('feedback-trial-result');
    const applyButton = dialog.getByRole('button', { name: w.apply });
    const shot = async (name) => {
      await page.screenshot({ path: join(artifacts, `feedback-${name}-${language}.png`) });
      await assertAccessible(page, `feedback-${name}-${language}`);
    };
    const detail = page.getByTestId('inbox-detail');
    const openMail = async (subject) => {
      await page.getByTestId('inbox-list').locator('[data-mail-id]', { hasText: subject }).click();
      await detail.getByRole('heading', { name: subject }).waitFor();
    };

    await t.test('a dismissed work: the offer opens the chat, the proposal is tried, edited, tried again and applied', async () => {
      await scriptChat(standin, {
        reply: '<b>是只管</b> power.example 发来的电费账单吗？<img src=x onerror="window.__xss=1">',
        replies: [w.quick],
      });
      await scriptChat(standin, {
        reply: language === 'zh' ? '好的，这样改：' : 'Fine, like this:',
        proposal: { issue: 'handling', handling: 'skip', rule: 'power.example 的电费账单不用处理', scope: 'domain', subjectHint: '电费账单', conflicts: [] },
      });
      await page.goto(`${harness}/works`);
      const row = page.getByTestId('work-row').filter({ hasText: '缴三月电费' });
      await row.hover();
      await row.getByRole('button', { name: w.dismiss }).click();
      const notice = page.getByRole('status').filter({ hasText: w.dismissed });
      await notice.getByRole('button', { name: w.offer }).click();
      await dialog.waitFor();
      await dialog.getByText('三月电费账单').waitFor();
      // The AI's words are text: the markup shows as it came.
      await dialog.getByText(/^<b>是只管<\/b> power\.example/).waitFor();
      assert.deepEqual((await bubbles()).slice(0, 2), [['assistant', w.question], ['user', w.answer]]);
      assert.equal(await dialog.locator('b, img').count(), 0);
      assert.equal(await page.evaluate(() => window.__xss), undefined);
      await shot('intro');

      await dialog.getByRole('button', { name: w.quick }).click();
      await until(async () => (await trialResult.getAttribute('data-current')) === 'true');
      assert.equal(await applyButton.isDisabled(), false);
      await shot('trial');

      const rule = dialog.getByTestId('feedback-plan').locator('textarea');
      await rule.fill('power.example 的电费账单和发票不用处理');
      await dialog.getByText(w.stale).waitFor();
      assert.equal(await trialResult.getAttribute('data-current'), 'false');
      assert.equal(await applyButton.isDisabled(), true);
      await shot('stale');
      await dialog.getByRole('button', { name: w.again }).click();
      await until(async () => (await trialResult.getAttribute('data-current')) === 'true');
      const confirm = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/works/feedback-chat/confirm');
      await applyButton.click();
      assert.equal((await confirm).postDataJSON().confirmLooser, true);
      const done = dialog.getByTestId('feedback-done');
      await done.getByText(w.done, { exact: true }).waitFor();
      assert.ok((await done.locator('li').count()) > 0, 'the done panel lists the notices');
      assert.equal(await done.getByRole('link', { name: w.guidance }).getAttribute('href'), '/ai-guidance');
      await shot('done');
      const active = (await control(standin, 'GET', 'rows/ai_guidance_versions')).find((r) => r.status === 'active' && r.team_id === personal);
      assert.ok(active.content.examples.some((e) => e.expected?.note === 'power.example 的电费账单和发票不用处理'), JSON.stringify(active));
      await done.getByRole('button', { name: w.ok }).click();
      await dialog.waitFor({ state: 'detached' });
    });

    await t.test('reopening a mail marked no action offers the handle chat; a refused confirm clears the plan and the chat goes on', async () => {
      const handle = { issue: 'handling', handling: 'handle', rule: 'weekly.example 的周报要处理', scope: 'domain', subjectHint: '周报', conflicts: [] };
      await scriptChat(standin, { reply: language === 'zh' ? '这样改：' : 'Like this:', proposal: handle });
      await scriptChat(standin, { reply: language === 'zh' ? '再来一次：' : 'Once more:', proposal: handle });
      await control(standin, 'POST', 'scripts', {
        target: 'rpc', name: 'publish_personal_guidance_rule', times: 1, reply: { body: { ok: false, code: 'base_changed' } },
      });
      await page.goto(`${harness}/inbox?tab=all`);
      await openMail('本周周报');
      await page.getByTestId('handling-panel').getByRole('button', { name: w.needsAction }).click();
      await page.getByRole('status').getByRole('button', { name: w.handleOffer }).click();
      await dialog.waitFor();
      assert.deepEqual((await bubbles()).slice(0, 2), [['assistant', w.handleQuestion], ['user', w.handleAnswer]]);
      assert.equal((await chatCalls(standin)).at(-1).body.input.issue, 'handling');
      await until(async () => (await trialResult.getAttribute('data-current')) === 'true');
      await applyButton.click();
      await dialog.getByRole('alert').filter({ hasText: w.changed }).waitFor();
      await dialog.getByTestId('feedback-plan').waitFor({ state: 'detached' });
      await shot('refused');
      await dialog.getByPlaceholder(w.placeholder).fill(language === 'zh' ? '还是要处理' : 'They still need action');
      await dialog.getByRole('button', { name: w.send }).click();
      await until(async () => (await trialResult.getAttribute('data-current')) === 'true');
      const confirm = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/works/feedback-chat/confirm');
      await applyButton.click();
      assert.equal((await confirm).postDataJSON().confirmLooser, false);
      await dialog.getByTestId('feedback-done').waitFor();
      await dialog.getByRole('button', { name: w.ok }).click();
      await dialog.waitFor({ state: 'detached' });
    });

    await t.test('a label change offers the label chat, with the rule difference struck through and inserted', async () => {
      await scriptChat(standin, {
        reply: language === 'zh' ? '这样改「活动」的判断规则：' : 'The rule of "活动" becomes:',
        proposal: { issue: 'label', labels: ['event'], rewrites: [{ labelKey: 'event', description: '活动和展会通知' }] },
      });
      await page.goto(`${harness}/inbox?tab=all`);
      await openMail('展会邀请');
      const widget = detail.getByTestId('labels-widget');
      await widget.getByRole('button', { name: w.edit }).click();
      await widget.getByRole('button', { name: w.news }).click();
      await widget.getByRole('button', { name: w.event }).click();
      await widget.getByRole('button', { name: w.save }).click();
      await page.getByRole('status').getByRole('button', { name: w.labelOffer }).click();
      await dialog.waitFor();
      assert.deepEqual((await bubbles())[0], ['assistant', w.labelQuestion]);
      const diff = dialog.getByTestId('feedback-diff');
      await diff.locator('ins').first().waitFor();
      assert.deepEqual(await diff.locator('del').allTextContents(), ['邀请']);
      assert.deepEqual(await diff.locator('ins').allTextContents(), ['和展会通知']);
      await until(async () => (await dialog.getByTestId('feedback-trial').count()) === 1 && (await dialog.getByText(language === 'zh' ? '正在试一试…' : 'Trying it out…').count()) === 0);
      await shot('label-diff');
      const confirm = page.waitForRequest((r) => new URL(r.url()).pathname === '/api/works/feedback-chat/confirm');
      await applyButton.click();
      assert.equal((await confirm).postDataJSON().confirmLooser, false);
      const done = dialog.getByTestId('feedback-done');
      await done.waitFor();
      assert.equal(await done.getByRole('link', { name: w.labels }).getAttribute('href'), '/email-labels');
      const rules = await control(standin, 'GET', 'rows/personal_label_rules');
      assert.deepEqual(rules.map((r) => [r.label_key, r.description]), [['event', '活动和展会通知']]);
      await shot('label-done');
      await done.getByRole('button', { name: w.ok }).click();
      await dialog.waitFor({ state: 'detached' });
    });

    await t.test('when the opening fails the question stays and its answer is offered as a quick reply', async () => {
      await control(standin, 'POST', 'scripts', { name: chatName, times: 1, reply: { status: 502, body: { success: false, error: 'down' } } });
      await page.goto(`${harness}/inbox?tab=all`);
      await openMail('四月电费账单');
      await detail.getByRole('button', { name: w.feedback }).click();
      // The route's own text for an AI that is down.
      await dialog.getByRole('alert').waitFor();
      assert.notEqual((await dialog.getByRole('alert').textContent()).trim(), '');
      assert.deepEqual(await bubbles(), [['assistant', w.skipMail]]);
      await dialog.getByRole('button', { name: w.answer }).waitFor();
      await shot('error');
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    });

    if (language === 'zh') {
      await t.test("the gateway's rule-based answer proposes, tries and applies a skip rule as a new user meets it", async () => {
        await page.goto(`${harness}/works`);
        const row = page.getByTestId('work-row').filter({ hasText: '缴四月电费' });
        await row.hover();
        await row.getByRole('button', { name: w.dismiss }).click();
        await page.getByRole('status').filter({ hasText: w.dismissed }).getByRole('button', { name: w.offer }).click();
        await dialog.waitFor();
        await dialog.getByText(/本地替身/).first().waitFor();
        await dialog.getByPlaceholder(w.placeholder).fill('这类都不用处理');
        await dialog.getByRole('button', { name: w.send }).click();
        await until(async () => (await bubbles()).length === 5);
        await until(async () => (await trialResult.getAttribute('data-current')) === 'true');
        assert.match(await dialog.getByTestId('feedback-plan').locator('textarea').inputValue(), /^来自 power\.example 的邮件不用处理$/);
        await applyButton.click();
        const done = dialog.getByTestId('feedback-done');
        await done.waitFor();
        assert.ok((await done.locator('li').count()) > 0, 'the done panel lists the notices');
        await done.getByRole('button', { name: w.ok }).click();
        await dialog.waitFor({ state: 'detached' });
      });

      await t.test('a member of a team is offered nothing after a dismiss', async () => {
        await enterSpace(page, harness, sales);
        await page.goto(`${harness}/works`);
        const row = page.getByTestId('work-row').filter({ hasText: 'Pia 的团队工作' });
        await row.hover();
        await row.getByRole('button', { name: w.dismiss }).click();
        const notice = page.getByRole('status').filter({ hasText: w.dismissed });
        await notice.waitFor();
        assert.equal(await notice.getByRole('button', { name: w.offer }).count(), 0);
      });
    }
    assert.deepEqual(pageErrors, []);
  });
}
