// The AI guidance trial panel as a team administrator meets it: the real page and back end in
// corvane-harness, the gateway stand-in behind them with the stand-in's rule-based AI, no active
// guidance and a draft rule "newsletter.example → fyi, low", and mails already judged. Mia opens
// the panel from the draft rule and picks three mails. In a first run the stand-in holds the
// second mail's judgement while another administrator saves the draft's background through the
// table interface, so that step's write gets 409: the restart text shows and the third mail is
// never sent. The second run goes through: the newsletter.example mail comes back looser with its
// reasons, publishing stays locked until the tick, and the published rule shows in the list. The
// mails tried are unchanged. The same walk in English. Screenshots (zh and en) go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, squeezedColumns, until } from './support.js';
import { mia, org, sales, seedSalesAdmin, startWorld } from './world.js';

const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const draftId = uuid(802);
const rule = { sender_domain: 'newsletter.example', subject: '', expected: { note: '周报只需知会', action_type: 'fyi', importance: 'low' } };
const box = uuid(700);
const mail = (n, subject, sender, action, importance, minutes, body = subject) => ({
  id: uuid(n), organization_id: org, team_id: sales, mailbox_id: box, subject, sender_name: '', sender_address: sender,
  body_text: body, received_at: new Date(Date.now() - minutes * 60_000).toISOString(),
  action_type: action, importance, handling_state: 'open', state_actor_type: 'ai', processing_status: 'completed', ai_labels: [],
});
const mails = [
  mail(1, 'Could you confirm the plan for next week?', 'editor@newsletter.example', 'reply_required', 'high', 1),
  // A body whose summary is long and holds a link that cannot break, as newsletters and notices do.
  mail(2, 'Could you send the agenda?', 'bob@client.example', 'reply_required', 'high', 2,
    'Could you send the agenda for the quarterly planning session? The room booking is at https://rooms.client.example/bookings/quarterly-planning-session-2027?ref=mail-0123456789'),
  mail(3, 'Could you check the invoice?', 'ap@vendor.example', 'action_required', 'high', 3),
  mail(4, 'Team lunch on Friday', 'amy@client.example', 'fyi', 'medium', 4),
];

async function seed(standin) {
  await seedSalesAdmin(standin, {
    ai_guidance_versions: [
      { id: draftId, organization_id: org, team_id: sales, status: 'draft', version_no: 1, revision: 5,
        content: { background: '', sender_notes: [], strict_prefs: '', examples: [rule] } },
    ],
    email_messages: mails,
  });
  await control(standin, 'POST', 'users', { email: ann.email, profile_id: ann.profile, display_name: 'Ann' });
  await control(standin, 'POST', 'memberships', { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'team_admin' });
  await control(standin, 'POST', 'seed', { settings: { ruleBasedAi: true } });
}

// The mails' stored copies on this computer, which the trial judges.
function mirror(database) {
  const at = new Date().toISOString();
  execFileSync('sqlite3', [database, [
    `INSERT INTO mailbox_connections (id, email, status, team_id, last_synced_at, created_at, updated_at)
       VALUES ('${box}', 'sales@example.com', 'connected', '${sales}', '${at}', '${at}', '${at}');`,
    ...mails.map((m, i) => `INSERT INTO email_messages (id, mailbox_id, folder, uid_validity, uid, subject, sender_address, received_at, body_text, created_at, registered)
       VALUES ('${m.id}', '${box}', 'INBOX', 1, ${i + 1}, '${m.subject}', '${m.sender_address}', '${m.received_at}', '${m.body_text}', '${at}', 1);`),
  ].join('\n')]);
}

const words = {
  zh: {
    preview: '预览', title: '看几封旧邮件', run: '看这 3 封会怎么变', restart: /。请点“看这 3 封会怎么变”重新来一轮。$/,
    tick: '我看过了，仍然让新邮件按这个来', publish: '发布这一条', confirm: '发布这一条？', confirmButton: '发布',
    blocked: '请先勾选确认', published: '这一条已经发布。之后新收到的邮件会用上它。', looserTitle: '看下来，有 1 封会判得更松，以后可能不再提醒你处理：',
    reason: '要不要处理: 需要回复 → 仅知会', done: '完成', waiting: '排队中',
  },
  en: {
    preview: 'Preview', title: 'Preview on existing emails', run: 'Preview 3 emails', restart: /\. Select “Preview 3 emails” to begin a new run\.$/,
    tick: 'I have reviewed this and still want new emails to use it', publish: 'Publish rule', confirm: 'Publish this rule?', confirmButton: 'Publish',
    blocked: 'Confirm the less strict result first', published: 'Rule published. New emails will now use it.',
    looserTitle: '1 email would be judged less strictly and may no longer prompt you to act:',
    reason: 'Handling: Reply required → For your information', done: 'Done', waiting: 'Queued',
  },
};

const judgedFields = (rows) => rows.filter((r) => mails.some((m) => m.id === r.id)).map((r) => [r.id, r.action_type, r.importance, r.handling_state, r.ai_labels]);

for (const language of ['zh', 'en']) {
  const w = words[language];
  test(`an administrator tries a draft rule on three mails and publishes it (${language})`, { skip: noHarness }, async (t) => {
    const { standin, harness, page, pageErrors } = await startWorld(t, seed, { mirror });
    await page.goto(`${harness}/`);
    await page.waitForURL((url) => url.pathname === '/login');
    await signInToSpace(page, harness, standin, mia.email, sales);
    await page.context().addCookies([{ name: 'tessaline-lang', value: language, url: harness }]);
    const before = judgedFields(await control(standin, 'GET', 'rows/email_messages'));
    await page.goto(`${harness}/ai-guidance`);
    const draftRow = page.locator('tbody tr[data-rule-status="draft"]');
    await draftRow.getByRole('button', { name: w.preview }).click();
    const panel = page.getByRole('dialog', { name: w.title });
    for (const subject of [mails[0].subject, mails[1].subject, mails[2].subject]) {
      await panel.getByRole('checkbox', { name: new RegExp(subject.replace('?', '\\?')) }).check();
    }
    await page.screenshot({ path: join(artifacts, `ai-guidance-trial-chosen-${language}.png`), fullPage: true });
    await assertAccessible(page, `ai-guidance-trial-chosen-${language}`);

    // First run: the second mail's judgement waits while another administrator saves the draft.
    const [holdId] = (await control(standin, 'POST', 'faults', { path: '*/tessaline-email-screening', method: 'POST', skip: 2, times: 1, hold: true })).ids;
    await panel.getByRole('button', { name: w.run }).click();
    await until(async () => !(await control(standin, 'GET', 'faults')).some((fault) => fault.id === holdId));
    const token = (await control(standin, 'POST', 'tokens', { email: ann.email }))[0].access_token;
    const saved = await fetch(`${standin}/api/v1/corvane-test/ai_guidance_versions?id.eq=${draftId}`, {
      method: 'PATCH',
      headers: { Authorization: `Bearer ${token}`, 'Content-Type': 'application/json', Prefer: 'return=representation' },
      body: JSON.stringify({ content: { background: '我们是一家贸易公司', sender_notes: [], strict_prefs: '', examples: [rule] } }),
    });
    assert.equal(saved.status, 200, await saved.text());
    await control(standin, 'POST', `faults/${holdId}/release`);
    const restart = panel.getByRole('alert').filter({ hasText: w.restart });
    await restart.waitFor();
    const chips = panel.locator('li[data-state]');
    assert.deepEqual(await chips.evaluateAll((items) => items.map((item) => item.dataset.state)), ['done', 'error', 'waiting']);
    assert.equal((await control(standin, 'GET', 'requests')).filter((r) => r.path.endsWith('/tessaline-email-screening')).length, 4);
    await page.screenshot({ path: join(artifacts, `ai-guidance-trial-restart-${language}.png`), fullPage: true });
    await assertAccessible(page, `ai-guidance-trial-restart-${language}`);

    // Second run: all three go through; the newsletter.example mail is looser.
    await panel.getByRole('button', { name: w.run }).click();
    await until(async () => (await chips.evaluateAll((items) => items.map((item) => item.dataset.state))).every((state) => state === 'done'));
    assert.equal(await restart.count(), 0);
    const looserRow = panel.locator(`tr[data-email="${mails[0].id}"]`);
    assert.equal(await looserRow.getAttribute('data-looser'), 'true');
    // The comparison keeps its columns readable in the sheet at the window's default size.
    assert.deepEqual(await squeezedColumns(panel.getByRole('table')), []);
    // ...and all of them in view: a long summary does not push the result column out of the sheet.
    const region = panel.getByRole('region', { name: language === 'en' ? /^Strikethrough/ : /^划掉的是/ });
    assert.equal(await region.evaluate((box) => box.scrollWidth <= box.clientWidth), true);
    // The tab the looser mail would go to, named in the page's language.
    await looserRow.getByText(language === 'en' ? 'Goes to “To triage”' : '会进“待判定”').waitFor();
    assert.match(await looserRow.textContent(), new RegExp(w.reason.replace(/[→]/g, '.')));
    assert.equal(await panel.locator(`tr[data-email="${mails[1].id}"]`).getAttribute('data-looser'), null);
    await panel.getByText(w.looserTitle).waitFor();
    const publish = panel.getByRole('button', { name: w.publish });
    assert.equal(await publish.isDisabled(), true);
    assert.equal(await publish.getAttribute('title'), w.blocked);
    await page.screenshot({ path: join(artifacts, `ai-guidance-trial-locked-${language}.png`), fullPage: true });
    await assertAccessible(page, `ai-guidance-trial-locked-${language}`);
    await panel.getByRole('checkbox', { name: w.tick }).check();
    assert.equal(await publish.isDisabled(), false);
    await page.screenshot({ path: join(artifacts, `ai-guidance-trial-unlocked-${language}.png`), fullPage: true });
    await assertAccessible(page, `ai-guidance-trial-unlocked-${language}`);
    await publish.click();
    await page.getByRole('alertdialog', { name: w.confirm }).getByRole('button', { name: w.confirmButton }).click();
    await page.getByText(w.published).waitFor();
    await panel.waitFor({ state: 'detached' });
    await until(async () => (await page.locator('tbody tr[data-rule-status="published"]').count()) === 1);
    const active = (await control(standin, 'GET', 'rows/ai_guidance_versions')).find((r) => r.status === 'active');
    assert.deepEqual(active.content.examples.map((e) => e.sender_domain), ['newsletter.example']);

    // The mails tried are as they were.
    assert.deepEqual(judgedFields(await control(standin, 'GET', 'rows/email_messages')), before);
    assert.deepEqual(pageErrors, []);
  });
}
