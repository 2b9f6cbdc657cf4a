// A work's detail as a team admin opens it on the works page, against corvane-harness and the
// stand-in: a generic work with its fields, linked mails (one in the bin, left out), attachments
// (one needing a password) and a timeline of every event kind; bills and trips works in the
// page's own wording and a user scene's work under the scene's name; level and owner chips with
// the space's level names; claim and assign; done with a note and reopen; the detail loading
// again when the gateway reports the work changed; markup in subjects and titles shown as text.
// Screenshots in Chinese and English at 1280 and 800 px go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, until } from './support.js';
import { mia, org, sales, seedSalesAdmin, startWorld } from './world.js';

const bo = { email: 'bo@example.com', profile: '4e5f6a7b-8c9d-4e0f-9a1b-2c3d4e5f6a7b' };
const box = '1a2b3c4d-5e6f-4a7b-8c9d-0e1f2a3b4c5d';
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const generic = uuid(1);
const bill = uuid(2);
const trip = uuid(3);
const unowned = uuid(4);
const sceneWork = uuid(5);
const scene = 'abcdef01-2345-4678-9abc-def012345678';
const mails = { quote: uuid(11), invoice: uuid(12), binned: uuid(13) };
const markup = '<img src=x onerror="window.__xss=1">报价单';
const hour = 3600_000;
const at = (offset) => new Date(Date.now() + offset).toISOString();

async function seed(standin) {
  await control(standin, 'POST', 'users', { email: bo.email, profile_id: bo.profile, display_name: 'Bo' });
  await seedSalesAdmin(standin, {
    mail_workflow_settings: [{
      team_id: sales, organization_id: org,
      alert_level_labels: { P1: { name: '一二三四五六七八九十甲乙', color: 'violet' } },
    }],
    team_members: [
      { team_id: sales, organization_id: org, profile_id: mia.profile, role: 'team_admin' },
      { team_id: sales, organization_id: org, profile_id: bo.profile, role: 'member' },
    ],
  });
  await control(standin, 'POST', 'memberships', [{ profile_id: bo.profile, organization_id: org, team_id: sales, role: 'member' }]);
  const mail = (id, i, subject, extra = {}) => ({
    id, organization_id: org, team_id: sales, mailbox_id: box, subject, sender_name: 'Bob', sender_address: 'bob@example.com',
    received_at: at(-i * hour), processing_status: 'completed', ai_labels: [], handling_state: 'open', is_read: true, ...extra,
  });
  await control(standin, 'POST', 'rows/email_messages', [
    mail(mails.quote, 1, markup),
    mail(mails.invoice, 2, '三月发票'),
    mail(mails.binned, 3, '已删的往来', { deleted_at: at(-hour) }),
  ]);
  const work = (id, extra) => ({
    id, organization_id: org, team_id: sales, status: 'todo', owner_profile_id: mia.profile, email_count: 1,
    created_at: at(-48 * hour), last_email_at: at(-hour), ...extra,
  });
  await control(standin, 'POST', 'rows/works', [
    work(generic, {
      title: '<b>回复</b>供应商报价', next_step: '确认报价并回复', due_at: at(5 * hour), level: 'P1', email_count: 3,
      fields: { vendor: '甲公司', total: 1200 }, field_changes: [{ field: 'vendor', from: '乙公司', to: '甲公司', at: at(-hour) }],
    }),
    work(bill, {
      app_id: 'bills', title: '信用卡账单', level: 'P2',
      fields: { mailType: 'statement', bank: 'cmb', last4: '7890', period: '2026-11', amountDue: [{ amount: 1234.5, currency: 'CNY' }], dueDate: '2026-12-20' },
    }),
    work(trip, { app_id: 'trips', title: '航班取消', fields: { mailType: 'cancelled', airline: 'ca', flightNumber: 'CA1234', date: '2026-12-24', origin: '北京', destination: '上海' } }),
    work(unowned, { title: '没人认领的事', owner_profile_id: null }),
    work(sceneWork, { app_id: `us:${scene}`, title: '合同到期续签', next_step: '联系法务' }),
  ]);
  await control(standin, 'POST', 'rows/user_scenes', [{
    id: scene, organization_id: org, team_id: sales, created_by: mia.profile, name: '合同审批', status: 'published',
  }]);
  await control(standin, 'POST', 'rows/work_emails', Object.values(mails).map((email_id) => ({ work_id: generic, email_id, organization_id: org, team_id: sales })));
  await control(standin, 'POST', 'rows/email_attachments', [
    { id: uuid(21), email_message_id: mails.quote, organization_id: org, team_id: sales, filename: '报价.pdf', content_type: 'application/pdf', size_bytes: 1536, extraction_status: 'completed', created_at: at(-hour) },
    { id: uuid(22), email_message_id: mails.invoice, organization_id: org, team_id: sales, filename: '加密.pdf', content_type: 'application/pdf', size_bytes: 2_400_000, password_required: true, extraction_status: 'password_required', created_at: at(-2 * hour) },
  ]);
  const event = (i, kind, detail) => ({ work_id: generic, organization_id: org, team_id: sales, kind, detail, actor_type: 'system', created_at: at(-i * hour) });
  await control(standin, 'POST', 'rows/work_events', [
    event(10, 'created', {}),
    event(9, 'email_added', { emailId: mails.invoice }),
    event(8, 'email_removed', { emailId: mails.binned }),
    event(7, 'fields_changed', { changes: [{ field: 'vendor' }, { field: 'total' }] }),
    event(6, 'closed', { status: 'done', note: '先关了' }),
    event(5, 'reopened', {}),
    event(4, 'moved', { toAppId: 'trips', emailId: mails.binned }),
    event(3, 'moved', { toAppId: null }),
    event(2, 'reminded', { daysBefore: -2 }),
    event(1, 'assigned', { ownerId: mia.profile }),
  ]);
}

test('a work\'s detail as a team admin opens it', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed, { browser: { viewport: { width: 1280, height: 900 } } });
  await signInToSpace(page, harness, standin, mia.email, sales);
  const detail = page.getByRole('region', { name: '工作详情' });
  const open = async (id) => {
    await page.goto(`${harness}/works?work=${id}`);
    await page.locator(`section[data-work="${id}"]`).waitFor();
  };

  await t.test('fields, mails, attachments and timeline of a generic work', async () => {
    await open(generic);
    await detail.getByRole('heading', { name: '<b>回复</b>供应商报价' }).waitFor();
    await detail.getByText('下一步').waitFor();
    await detail.getByText('通用').waitFor();
    assert.match(await detail.locator('[data-field="vendor"]').innerText(), /vendor\s*甲公司\s*已更新/);
    assert.match(await detail.locator('[data-field="total"]').innerText(), /total\s*1,200$/);

    // The mail in the bin is not listed; the others link to the inbox with their id.
    const links = detail.locator('[data-mail]');
    await until(async () => (await links.count()) === 2);
    assert.deepEqual(await links.evaluateAll((all) => all.map((a) => a.getAttribute('href'))), [
      `/inbox?focus=${mails.quote}`,
      `/inbox?focus=${mails.invoice}`,
    ]);
    await detail.getByText(markup).first().waitFor();
    assert.equal(await page.evaluate(() => window.__xss), undefined);
    assert.equal(await detail.locator('img').count(), 0);

    const attachments = detail.locator('[data-attachment]');
    assert.equal(await attachments.nth(0).locator('a').getAttribute('href'), `/api/emails/${mails.quote}/attachments/${uuid(21)}`);
    assert.match(await attachments.nth(0).innerText(), /报价\.pdf[\s\S]*1\.5 KB/);
    const locked = attachments.nth(1).locator('a');
    assert.equal(await locked.getAttribute('href'), `/inbox?focus=${mails.invoice}`);
    assert.equal(await locked.getAttribute('title'), '到邮件里输入密码');
    assert.match(await locked.innerText(), /加密\.pdf[\s\S]*需要密码[\s\S]*2\.3 MB · 三月发票/);

    const events = await detail.locator('[data-event] > span:first-child').allInnerTexts();
    assert.deepEqual(events, [
      '其他变化',
      '提醒：已逾期 2 天',
      '邮件已转成单独一项工作',
      '邮件已转到「行程管家」',
      '重新打开',
      '关闭',
      '信息有变化：vendor, total',
      '移出邮件',
      '并入邮件',
      '建立',
    ]);
    await detail.getByText('先关了').waitFor();

    // The level's name from the space's settings, cut to 8 characters; the owner is the user.
    await detail.getByText('P1 · 一二三四五六七八', { exact: true }).waitFor();
    await detail.getByText('负责人：我').waitFor();
    await detail.getByRole('button', { name: '完成' }).waitFor();
    await page.screenshot({ path: join(artifacts, 'work-detail-zh-1280.png'), fullPage: true });
    await assertAccessible(page, 'work-detail-zh-1280');
    await page.setViewportSize({ width: 800, height: 900 });
    await page.screenshot({ path: join(artifacts, 'work-detail-zh-800.png'), fullPage: true });
    await assertAccessible(page, 'work-detail-zh-800');
    await page.setViewportSize({ width: 1280, height: 900 });
  });

  await t.test('the detail loads again when the gateway reports the work changed', async () => {
    await until(async () => (await control(standin, 'GET', 'events/streams')).profiles.includes(mia.profile));
    await control(standin, 'PATCH', `rows/works?id.eq=${generic}`, { title: '报价已改' });
    await control(standin, 'POST', 'events', { data: { entity: 'works', op: 'UPDATE', id: generic, team_id: sales } });
    await detail.getByRole('heading', { name: '报价已改' }).waitFor();
  });

  await t.test('bills, trips and user-scene works', async () => {
    await open(bill);
    await detail.getByRole('heading', { name: '招行 尾号 7890 · 11 月账单' }).waitFor();
    await detail.getByText('账单管家').waitFor();
    assert.match(await detail.locator('[data-field="amountDue"]').innerText(), /应还金额\s*¥1,234\.50/);
    await detail.getByText('P2 · 3 天内', { exact: true }).waitFor();
    await detail.getByRole('button', { name: '已还款' }).waitFor();

    // A user scene's work carries the scene's name as its source.
    await open(sceneWork);
    await detail.getByRole('heading', { name: '合同到期续签' }).waitFor();
    await detail.getByText('合同审批', { exact: true }).waitFor();

    await open(trip);
    await detail.getByRole('heading', { name: '国航 CA1234 · 12 月 24 日 北京→上海' }).waitFor();
    await detail.getByText('可能已经办完：航班已取消').waitFor();
    await detail.getByRole('button', { name: '确认完成' }).waitFor();
  });

  await t.test('an unowned work offers claim and assign but no done or dismiss', async () => {
    await open(unowned);
    await detail.getByText('未指派', { exact: true }).waitFor();
    await detail.getByRole('button', { name: '认领' }).waitFor();
    await detail.getByRole('button', { name: '指派' }).click();
    const menu = page.getByRole('menu', { name: '选择负责人' });
    // The members come with the space's team context, which may answer after the menu opens.
    await menu.getByRole('menuitem').first().waitFor();
    assert.deepEqual(await menu.getByRole('menuitem').allInnerTexts(), ['Bo', 'Mia · 我']);
    await page.keyboard.press('Escape');
    assert.equal(await detail.getByRole('button', { name: '完成' }).count(), 0);
    assert.equal(await detail.getByRole('button', { name: '不处理' }).count(), 0);

    // Claimed, it is the user's: done and dismiss appear.
    await detail.getByRole('button', { name: '认领' }).click();
    await page.getByText('已认领，这项工作现在归你').waitFor();
    await detail.getByText('负责人：我').waitFor();
    await detail.getByRole('button', { name: '完成' }).waitFor();
    // Assigned to Bo from the member menu.
    await detail.getByRole('button', { name: '改派' }).click();
    await page.getByRole('menu', { name: '选择负责人' }).getByRole('menuitem', { name: 'Bo' }).click();
    await page.getByText('已指派', { exact: true }).waitFor();
    await detail.getByText('负责人：Bo').waitFor();
    const [row] = await control(standin, 'GET', 'rows/works').then((rows) => rows.filter((r) => r.id === unowned));
    assert.equal(row.owner_profile_id, bo.profile);
  });

  await t.test('done with a note, the close note, then reopened', async () => {
    await open(generic);
    await detail.getByLabel('备注（选填）').fill('  已回复报价 ');
    await detail.getByRole('button', { name: '完成' }).click();
    await detail.getByText('备注：已回复报价').waitFor();
    await detail.getByText(/已完成$/).first().waitFor();
    const [done] = (await control(standin, 'GET', 'rows/works')).filter((r) => r.id === generic);
    assert.deepEqual([done.status, done.close_note], ['done', '已回复报价']);
    await page.screenshot({ path: join(artifacts, 'work-detail-done-zh-1280.png'), fullPage: true });
    await assertAccessible(page, 'work-detail-done-zh-1280');

    await detail.getByRole('button', { name: '重新打开' }).click();
    await detail.getByRole('button', { name: '不处理' }).waitFor();
    assert.equal(await detail.getByText('备注：已回复报价').count(), 0);
    const [reopened] = (await control(standin, 'GET', 'rows/works')).filter((r) => r.id === generic);
    assert.equal(reopened.status, 'todo');
  });

  await t.test('the detail in English', async () => {
    await page.context().addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
    await open(generic);
    const english = page.getByRole('region', { name: 'Task details' });
    await english.getByText('Related emails').waitFor();
    await english.getByText('Reminder: 2 days overdue').waitFor();
    await english.getByText('Email moved to Trip Keeper').waitFor();
    await english.getByText('Password required').waitFor();
    await page.screenshot({ path: join(artifacts, 'work-detail-en-1280.png'), fullPage: true });
    await assertAccessible(page, 'work-detail-en-1280');
    await page.setViewportSize({ width: 800, height: 900 });
    await page.screenshot({ path: join(artifacts, 'work-detail-en-800.png'), fullPage: true });
    await assertAccessible(page, 'work-detail-en-800');
  });

  assert.deepEqual(pageErrors, []);
});
