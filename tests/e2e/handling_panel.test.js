// The handling panel and the move menu of the mail detail, against corvane-harness and the
// stand-in: confirming an AI suggestion and undoing it, "done" over a whole conversation or this
// mail only, the move menu's conversation reason, delete from the move menu, a concurrent change's
// refusal, a mail whose work holds three mails, the sender rule, and a run mail as a member and as
// a manager (this back end has no alert runs yet, so the detail's run is laid over its answer).
// Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, hanOutsideData, noHarness, signInToSpace, until } from './support.js';
import { startWorld } from './world.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const mia = { email: 'mia@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516273' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const box = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const skipMail = uuid(1);
const convA = uuid(2);
const convB = uuid(3);
const runMail = uuid(4);
const doneMail = uuid(5);
const spare = uuid(6);
const convC = uuid(7);
const workMails = [uuid(8), uuid(9), uuid(10)];
const work = uuid(11);
const base = Date.UTC(2026, 2, 1, 12);

async function seed(standin) {
  for (const user of [ann, mia]) await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user === ann ? 'Ann' : 'Mia' });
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
  const mail = (id, i, subject, extra = {}) => ({
    id, organization_id: org, team_id: sales, mailbox_id: box, subject, sender_name: 'Bob', sender_address: 'bob@example.com',
    received_at: new Date(base - i * 3600_000).toISOString(), processing_status: 'completed', ai_labels: [],
    handling_state: 'open', is_read: true, ...extra,
  });
  await control(standin, 'POST', 'rows/email_messages', [
    mail(skipMail, 1, '促销通知', { handling_state: 'triaging', action_type: 'fyi', importance: 'low' }),
    mail(convA, 2, '报价往来 A'),
    mail(convB, 3, '报价往来 B'),
    mail(runMail, 4, '派单的邮件'),
    mail(doneMail, 5, '已经办完的', { handling_state: 'done', done_source: 'manual' }),
    mail(spare, 6, '要删掉的'),
    mail(convC, 7, '报价往来 C', { handling_state: 'done' }),
    mail(workMails[0], 8, '三月货款：对账'),
    mail(workMails[1], 9, '三月货款：发票'),
    mail(workMails[2], 10, '三月货款：到账'),
  ]);
  await control(standin, 'POST', 'rows/works', [{
    id: work, organization_id: org, team_id: sales, title: '三月货款', status: 'todo', email_count: 3,
    due_at: '2026-03-10T09:00:00.000Z', suggest_close: true, suggest_close_reason: '三封都已回复，可以关闭',
  }]);
  await control(standin, 'POST', 'rows/work_emails',
    workMails.map((id) => ({ work_id: work, email_id: id, organization_id: org, team_id: sales })));
  const latest = new Date(base).toISOString();
  await control(standin, 'POST', 'rows/inbox_feed_rows', [
    { email_id: convA, organization_id: org, team_id: sales, conversation_id: 'conv-1', conversation_latest_at: latest },
    { email_id: convB, organization_id: org, team_id: sales, conversation_id: 'conv-1', conversation_latest_at: latest },
    { email_id: convC, organization_id: org, team_id: sales, conversation_id: 'conv-1', conversation_latest_at: latest },
  ]);
}

function mirror(database) {
  const at = new Date().toISOString();
  execFileSync('sqlite3', [database, `
    INSERT INTO mailbox_connections (id, email, status, team_id, last_synced_at, created_at, updated_at)
      VALUES ('${box}', 'sales@example.com', 'connected', '${sales}', '${at}', '${at}', '${at}');`]);
}

const gatewayMail = async (standin, id) => (await control(standin, 'GET', 'rows/email_messages')).find((m) => m.id === id);

test('the handling panel and the move menu', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed,
    { mirror, browser: { viewport: { width: 1400, height: 900 } } });
  const row = (subject) => page.getByTestId('inbox-list').locator('[data-mail-id]', { hasText: subject });
  const panel = page.getByTestId('handling-panel');
  const detail = page.getByTestId('inbox-detail');
  const open = async (subject) => {
    await row(subject).click();
    await detail.getByRole('heading', { name: subject }).waitFor();
    await panel.waitFor();
  };
  // The detail of the run mail carries an open run and a workflow with stages.
  await page.route(`**/api/inbox/${runMail}`, async (route) => {
    const response = await route.fetch();
    const body = await response.json();
    body.run = { id: 'alert-1', status: 'in_progress', alert_no: 'A-7' };
    body.item.workflow = { stages: [{ state: 'done', label: '收单' }, { state: 'open', label: '付款' }] };
    await route.fulfill({ response, json: body });
  });

  try {
    await page.goto(`${harness}/`);
    await page.waitForURL((url) => url.pathname === '/login');
    await signInToSpace(page, harness, standin, ann.email, sales);
    await page.goto(`${harness}/inbox?tab=all`);
    await row('促销通知').waitFor();

    await t.test('confirms an AI suggestion and undoes it from the bar', async () => {
      await open('促销通知');
      await page.screenshot({ path: join(artifacts, 'handling-skip-zh.png') });
      await assertAccessible(page, 'handling-skip-zh');
      await panel.getByRole('button', { name: '确认无需处理' }).click();
      const banner = page.getByTestId('undo-banner');
      await banner.waitFor();
      await until(async () => (await gatewayMail(standin, skipMail)).handling_state === 'no_action');
      await banner.getByRole('button', { name: '撤销' }).click();
      await until(async () => (await gatewayMail(standin, skipMail)).handling_state === 'triaging');
    });

    await t.test('the move menu blocks a group change with the conversation reason', async () => {
      await open('报价往来 A');
      await detail.getByRole('button', { name: '移至…' }).click();
      const menu = page.getByTestId('move-menu');
      const noAction = menu.getByRole('menuitem', { name: /^无需处理/ });
      // The reason shows once the conversation is known; the entry is blocked from then on.
      await noAction.getByText(/^这组往来邮件有 \d+ 封，请在下方处理栏选择整组还是只这一封$/).waitFor();
      assert.equal(await noAction.isDisabled(), true);
      await page.screenshot({ path: join(artifacts, 'handling-move-menu-zh.png') });
      await assertAccessible(page, 'handling-move-menu-zh');
      await page.keyboard.press('Escape');
    });

    await t.test('"done" for this mail only, then for the whole conversation', async () => {
      await panel.getByRole('button', { name: '标为已完成' }).click();
      await panel.getByTestId('scope-control').waitFor();
      await page.screenshot({ path: join(artifacts, 'handling-scope-zh.png') });
      await assertAccessible(page, 'handling-scope-zh');
      await panel.getByLabel('只这一封').check();
      const sent = page.waitForRequest((r) => r.url().endsWith(`/api/emails/${convA}/state`));
      await panel.getByRole('button', { name: '确认已完成' }).click();
      assert.deepEqual((await sent).postDataJSON(), { action: 'done', scope: 'email' });
      await until(async () => (await gatewayMail(standin, convA)).handling_state === 'done');
      assert.equal((await gatewayMail(standin, convB)).handling_state, 'open');

      await control(standin, 'PATCH', `rows/email_messages?id.eq=${convA}`, { handling_state: 'open', done_source: null });
      // The page learns of the reset from its next reload; ask for one until the panel shows it.
      await until(async () => {
        await page.evaluate(() => window.dispatchEvent(new Event('inbox:reload')));
        return panel.getByRole('button', { name: '标为已完成' }).isVisible();
      });
      await panel.getByRole('button', { name: '标为已完成' }).click();
      await panel.getByLabel(/^整组/).check();
      const whole = page.waitForRequest((r) => r.url().endsWith(`/api/emails/${convA}/state`));
      await panel.getByRole('button', { name: '确认已完成' }).click();
      assert.deepEqual((await whole).postDataJSON(), { action: 'done', scope: 'matter' });
      await until(async () => (await gatewayMail(standin, convB)).handling_state === 'done');
      assert.equal((await gatewayMail(standin, convA)).handling_state, 'done');
    });

    await t.test('a refused change shows its sentence and the panel stays usable', async () => {
      await open('要删掉的');
      await page.route(`**/api/emails/${spare}/state`, (route) =>
        route.fulfill({ status: 409, json: { error: '这封邮件刚被别人处理过，请刷新后再试' } }), { times: 1 });
      await panel.getByRole('button', { name: '无需处理' }).click();
      await panel.getByRole('button', { name: '无需处理' }).last().click();
      await page.getByText('这封邮件刚被别人处理过，请刷新后再试').first().waitFor();
      assert.equal((await gatewayMail(standin, spare)).handling_state, 'open');
      assert.equal(await panel.getByRole('button', { name: '标为已完成' }).isEnabled(), true);
    });

    await t.test('delete from the move menu moves the mail to the bin', async () => {
      await detail.getByRole('button', { name: '移至…' }).click();
      await page.getByTestId('move-menu').getByRole('menuitem', { name: /^已删除/ }).click();
      await page.getByRole('alertdialog').getByRole('button', { name: '删除' }).click();
      await until(async () => (await gatewayMail(standin, spare)).deleted_at);
      await until(async () => (await row('要删掉的').count()) === 0);
    });

    await t.test('a mail of a work of three mails shows the work card, which links to the work', async () => {
      // The list shows the work's mails as one row, headed by the newest.
      await open('三月货款：对账');
      const card = panel.getByTestId('work-card');
      const link = card.getByRole('link', { name: '三月货款' });
      await link.waitFor();
      assert.equal(await link.getAttribute('href'), `/works?work=${work}`);
      // The due time in the space's zone (Asia/Shanghai when the space names none), with its
      // name when the computer's clock stands elsewhere.
      assert.match(await card.textContent(), /^所属工作 三月货款待处理截止 3月10日 17:00(（中国时间）)?三封都已回复，可以关闭$/);
      await panel.getByRole('button', { name: '标为已完成' }).click();
      assert.equal(await panel.getByLabel('整件事（3 封）').isChecked(), true);
      await panel.getByText('工作关闭，这件事的邮件一起变').waitFor();
      await page.screenshot({ path: join(artifacts, 'handling-work-zh.png') });
      await assertAccessible(page, 'handling-work-zh');
      await panel.getByRole('button', { name: '标为已完成' }).click();
      await link.click();
      await page.waitForURL((url) => url.pathname === '/works' && url.searchParams.get('work') === work);
      await page.goto(`${harness}/inbox?tab=all`);
      await row('促销通知').waitFor();
    });

    await t.test('a manager closes a run: the unfinished-stage warning and "仍然关闭"', async () => {
      await open('派单的邮件');
      await panel.getByRole('button', { name: '关闭工作流 A-7（已完成 / 不办了）' }).click();
      const form = panel.getByTestId('close-form');
      await form.getByLabel('处理说明（必填）：怎么办完的，或为什么不用办').fill('已经付款');
      await form.getByRole('button', { name: '确认已完成' }).click();
      await form.getByText('还有 1 个节点没完成：付款。关闭后这些节点记为跳过，并写进处理说明。').waitFor();
      await page.screenshot({ path: join(artifacts, 'handling-close-warning-zh.png') });
      await assertAccessible(page, 'handling-close-warning-zh');
      const sent = page.waitForRequest((r) => r.url().endsWith(`/api/emails/${runMail}/state`));
      await form.getByRole('button', { name: '仍然关闭' }).click();
      assert.deepEqual((await sent).postDataJSON(), { action: 'done', reason: '已经付款' });
    });

    await t.test('the sender-rule form, and the English page', async () => {
      await open('已经办完的');
      await panel.getByText('已完成').first().waitFor();
      await panel.getByText('人工标为已完成').waitFor();
      await panel.getByRole('button', { name: '更多处理' }).click();
      await page.getByRole('menuitem', { name: '以后这个发件人的邮件都自动无需处理' }).click();
      await panel.getByTestId('sender-rule-form').getByText(/bob@example\.com/).waitFor();
      await page.screenshot({ path: join(artifacts, 'handling-sender-rule-zh.png') });
      await assertAccessible(page, 'handling-sender-rule-zh');

      await page.context().addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
      await page.reload();
      await open('已经办完的');
      await panel.getByText('Marked done by a member').waitFor();
      await panel.getByRole('button', { name: 'Reopen' }).waitFor();
      // The seeded mail has no mailbox number, so the body's refusal shows: written in English.
      await detail.getByText(/^This email carries no message number from its mailbox/).waitFor();
      // Nothing of the page itself is Chinese; what is, is the user's own mail.
      const data = ['促销通知', '报价往来 A', '报价往来 B', '报价往来 C', '派单的邮件', '已经办完的', '要删掉的',
        '三月货款：对账', '三月货款：发票', '三月货款：到账', '三月货款'];
      assert.deepEqual(await hanOutsideData(page, data), []);
      await panel.getByRole('button', { name: 'More actions' }).click();
      await page.getByRole('menuitem', { name: 'Always mark email from this sender as no action…' }).click();
      await panel.getByText(/^New email from bob@example\.com will be marked as no action automatically/).waitFor();
      await page.screenshot({ path: join(artifacts, 'handling-sender-rule-en.png') });
      await assertAccessible(page, 'handling-sender-rule-en');
      await page.context().addCookies([{ name: 'tessaline-lang', value: 'zh', url: harness }]);
    });

    await t.test('the sender-rule form creates the rule, and offers it as existing afterwards', async () => {
      await page.reload();
      await open('已经办完的');
      const openForm = async () => {
        await panel.getByRole('button', { name: '更多处理' }).click();
        await page.getByRole('menuitem', { name: '以后这个发件人的邮件都自动无需处理' }).click();
        return panel.getByTestId('sender-rule-form');
      };
      const form = await openForm();
      await form.getByText('以后 bob@example.com 发来的新邮件会自动标为无需处理，不进待判定和待办。').waitFor();
      const created = page.waitForResponse((r) => r.url().endsWith('/api/alerts/auto-rules') && r.request().method() === 'POST');
      await form.getByRole('button', { name: '建规则' }).click();
      assert.equal((await created).status(), 200);
      await page.getByText('已建规则：以后这个发件人的邮件都自动无需处理', { exact: true }).first().waitFor();

      const rules = await control(standin, 'GET', 'rows/mail_auto_no_action_rules');
      assert.equal(rules.length, 1);
      assert.deepEqual(
        { team: rules[0].team_id, enabled: rules[0].enabled, by: rules[0].created_by, senders: rules[0].conditions.senderAddresses },
        { team: sales, enabled: true, by: ann.profile, senders: ['bob@example.com'] });
      const events = (await control(standin, 'GET', 'rows/email_handling_events'))
        .filter((e) => e.email_message_id === doneMail && e.action_key === 'auto_rule_created');
      assert.deepEqual(events.map((e) => e.metadata.rule_id), [rules[0].id]);
      // A done mail is not this mail's no-action: it stays done.
      assert.equal((await gatewayMail(standin, doneMail)).handling_state, 'done');

      const again = await openForm();
      await again.getByText('bob@example.com 已经有这条规则，以后这个发件人的新邮件会自动标为无需处理。').waitFor();
      await page.screenshot({ path: join(artifacts, 'handling-sender-rule-existing-zh.png') });
      await assertAccessible(page, 'handling-sender-rule-existing-zh');
    });

    await t.test('a member sees the owner note on a run mail', async () => {
      await page.request.post(`${harness}/api/orvia-sso/logout`, { headers: { Origin: harness } });
      await signInToSpace(page, harness, standin, mia.email, sales);
      await page.goto(`${harness}/inbox?tab=all`);
      await open('派单的邮件');
      await panel.getByText('这封邮件挂着工作流，由负责人或团队管理者处理').waitFor();
      assert.equal(await panel.getByRole('button', { name: /关闭工作流/ }).count(), 0);
      await page.screenshot({ path: join(artifacts, 'handling-run-member-zh.png') });
      await assertAccessible(page, 'handling-run-member-zh');
    });

    assert.deepEqual(pageErrors, []);
  } finally {
    await page.unrouteAll({ behavior: 'ignoreErrors' }).catch(() => {});
  }
});
