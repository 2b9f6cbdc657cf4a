// The labels page as a team admin and a member meet it: the real page and back end in
// corvane-harness, the gateway stand-in behind them with a catalogue of a parent with two
// children, a disabled label, a members-only label of another member and mails that carry them.
// The admin creates a child label and renames it, disables one, merges the members-only label
// into an everyone label, deletes an unused label, is offered disabling for a used one, moves
// a mail to another label and is asked before the frame's navigation drops an unsaved edit; the
// member sees the read-only form with the correction choices.
// Screenshots (three columns, the narrow detail, the merge dialog; zh and en) go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, until, wrappedButtons } from './support.js';
import { startWorld } from './world.js';

const mia = { email: 'mia@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516273' };
const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const olly = { email: 'olly@example.com', profile: '4e9b5a0d-1c3b-4b7d-8a69-0c1d2e3f4051' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

async function seed(standin) {
  for (const user of [mia, ann, olly]) {
    await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user.email.split('@')[0] });
  }
  await control(standin, 'POST', 'seed', {
    memberships: [
      { profile_id: mia.profile, organization_id: org, team_id: sales, role: 'team_admin' },
      { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'member' },
      { profile_id: olly.profile, organization_id: org, team_id: sales, role: 'member' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [{ id: sales, organization_id: org, name: 'Sales', team_type: 'general' }],
    },
  });
  const parent = uuid(900);
  const label = (key, name, sort, extra = {}) => ({ organization_id: org, team_id: sales, key, name, sort_order: sort, ...extra });
  await control(standin, 'POST', 'rows/email_labels', [
    label('purchase', '采购', 10, { id: parent, color: 'amber' }),
    label('invoice', '发票', 20, { parent_id: parent, color: 'sky' }),
    label('quote', '报价', 30, { parent_id: parent, color: 'teal' }),
    label('expense', '报销', 40, { color: 'emerald' }),
    label('news', '资讯', 50, { color: 'indigo' }),
    label('legacy', '旧项目', 60, { enabled: false, color: 'slate' }),
    label('secret', '私密', 70, { visibility: 'members', visible_profile_ids: [olly.profile], color: 'rose' }),
  ]);
  const keys = ['invoice', 'invoice', 'invoice', 'quote', 'expense', 'secret', 'secret', 'purchase'];
  const now = Date.now();
  await control(standin, 'POST', 'rows/email_messages', keys.map((key, i) => ({
    id: uuid(i + 1), organization_id: org, team_id: sales, subject: `邮件 ${i + 1} · ${key}`,
    sender_name: 'Bob', sender_address: 'bob@example.com', received_at: new Date(now - (i + 1) * 3600_000).toISOString(),
    ai_labels: [key], processing_status: 'completed', handling_state: 'open',
  })));
}

const catalogue = (page) => page.getByRole('region', { name: /^(分类目录|Categories)$/ });
const entry = (page, name) => catalogue(page).getByRole('button', { name: new RegExp(`^${name}`) });

async function open(page, harness, key) {
  await page.goto(`${harness}/email-labels${key ? `?key=${key}` : ''}`);
  await catalogue(page).waitFor();
}

test('a team admin keeps the label catalogue', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed, {
    browser: { viewport: { width: 1440, height: 900 } },
  });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, sales);
  await open(page, harness);

  // The list: enabled first by sort order, children under their parent; counts once loaded.
  await until(async () => (await entry(page, '发票').textContent()).includes('3 封'));
  const names = await catalogue(page).getByRole('button').allTextContents();
  assert.deepEqual(
    names.filter((n) => n !== '' && n !== '新建分类' && n !== '调整架构').map((n) => n.replace(/\d+ 封$/, '')),
    ['采购', '发票', '报价', '报销', '资讯', '私密', '旧项目已停用'],
  );
  await page.screenshot({ path: join(artifacts, 'labels-page-zh.png'), fullPage: true });
  await assertAccessible(page, 'labels-page-zh');

  // A child label under 采购, then renamed: the new name shows at once.
  await catalogue(page).getByRole('button', { name: '新建子分类 · 采购' }).click();
  await page.getByLabel('名称').fill('合同审批');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await page.getByText('已新建分类「合同审批」').waitFor();
  await entry(page, '合同审批').waitFor();
  const created = (await control(standin, 'GET', 'rows/email_labels')).find((row) => row.name === '合同审批');
  assert.equal(created.parent_id, uuid(900));
  await page.getByLabel('名称').fill('合同审批流程');
  await page.getByRole('button', { name: '保存', exact: true }).click();
  await page.getByText('分类「合同审批流程」已保存').waitFor();
  await entry(page, '合同审批流程').waitFor();

  // Disable a label.
  await entry(page, '资讯').click();
  await page.getByRole('button', { name: '停用分类' }).click();
  await page.getByText('「资讯」已停用，新邮件不会再进入这个分类').waitFor();
  await until(async () => (await entry(page, '资讯').textContent()).includes('已停用'));
  assert.equal((await control(standin, 'GET', 'rows/email_labels')).find((row) => row.key === 'news').enabled, false);

  // Merge the members-only label into an everyone label, reading the dry run and the warning.
  await entry(page, '私密').click();
  await page.getByRole('button', { name: '合并', exact: true }).click();
  const merge = page.getByRole('dialog', { name: '合并分类' });
  await merge.getByRole('combobox').selectOption({ label: '报销' });
  await merge.getByText('将迁移约 2 封邮件、0 条规则引用、0 条指派规则。').waitFor();
  await merge.getByText('源分类只给指定成员看，合并到所有人可见的目标后，这些邮件会对所有人可见。').waitFor();
  await page.screenshot({ path: join(artifacts, 'labels-merge-zh.png'), fullPage: true });
  await assertAccessible(page, 'labels-merge-zh');
  await merge.getByRole('button', { name: '确认合并' }).click();
  await page.getByText('已将「私密」合并到「报销」').waitFor();
  await merge.waitFor({ state: 'detached' });
  assert.equal(await entry(page, '私密').count(), 0);
  await until(async () => (await entry(page, '报销').textContent()).includes('3 封'));

  // An unused label goes for good; a used one is offered disabling instead.
  await entry(page, '合同审批流程').click();
  await page.getByRole('button', { name: '删除', exact: true }).click();
  let removal = page.getByRole('dialog', { name: '删除分类' });
  await removal.getByText('这个分类还没有被使用，可以永久删除。删除后不能恢复。').waitFor();
  await assertAccessible(page, 'labels-delete-dialog-zh');
  await removal.getByRole('button', { name: '永久删除' }).click();
  await page.getByText('分类「合同审批流程」已删除').waitFor();
  assert.equal((await control(standin, 'GET', 'rows/email_labels')).some((row) => row.name === '合同审批流程'), false);
  await entry(page, '发票').click();
  await page.getByRole('button', { name: '删除', exact: true }).click();
  removal = page.getByRole('dialog', { name: '删除分类' });
  await removal.getByText('这个分类正在使用，不能直接删除。可以先停用保留历史，或合并到其他分类。').waitFor();
  await removal.getByRole('button', { name: '保留历史并停用' }).waitFor();
  assert.equal(await removal.getByRole('button', { name: '永久删除' }).count(), 0);
  await removal.getByRole('button', { name: '取消' }).click();

  // Move a mail of 发票 to 报价 with a reason; both counts move by one.
  await page.getByRole('combobox', { name: /邮件 1 · invoice/ }).selectOption({ label: '报价' });
  const reason = page.getByRole('dialog', { name: '说明为什么这样调整' });
  await reason.getByText('分类调整：发票 → 报价').waitFor();
  await reason.getByLabel('你的判断依据').fill('这是报价单，不是发票');
  await assertAccessible(page, 'labels-reason-dialog-zh');
  await reason.getByRole('button', { name: '确认调整' }).click();
  await page.getByText('已改为「报价」').waitFor();
  await until(async () => (await entry(page, '发票').textContent()).includes('2 封'));
  assert.match(await entry(page, '报价').textContent(), /2 封$/);
  const moved = (await control(standin, 'GET', 'rows/email_messages')).find((row) => row.id === uuid(1));
  assert.deepEqual(moved.ai_labels, ['quote']);

  // Unsaved edits: the frame's navigation asks first; staying keeps them, discarding leaves.
  await page.getByLabel('名称').fill('发票单据');
  const frameLink = (name) => page.getByRole('navigation', { name: '导航' }).getByRole('link', { name });
  const unsaved = page.getByRole('dialog', { name: '有未保存的修改，要放弃吗？' });
  await frameLink('收件箱').click();
  await unsaved.waitFor();
  await assertAccessible(page, 'labels-unsaved-dialog-zh');
  await unsaved.getByRole('button', { name: '继续编辑' }).click();
  await unsaved.waitFor({ state: 'detached' });
  assert.equal(new URL(page.url()).pathname, '/email-labels');
  assert.equal(await page.getByLabel('名称').inputValue(), '发票单据');
  await frameLink('收件箱').click();
  await unsaved.getByRole('button', { name: '放弃修改' }).click();
  await page.waitForURL((url) => url.pathname === '/inbox');
  await frameLink('智能分类').click();
  await catalogue(page).waitFor();
  assert.equal((await control(standin, 'GET', 'rows/email_labels')).some((row) => row.name === '发票单据'), false);

  // The same page in English, then the narrow detail view in both languages.
  await page.getByRole('button', { name: '账号菜单' }).click();
  await page.getByRole('button', { name: 'English' }).click();
  await page.keyboard.press('Escape');
  await page.getByRole('region', { name: 'Categories' }).waitFor();
  // In the default window of a 1600 px screen (1280 px) the catalogue's header buttons keep
  // their words on one line.
  await page.setViewportSize({ width: 1280, height: 800 });
  await catalogue(page).getByRole('button', { name: 'Adjust structure' }).waitFor();
  assert.deepEqual(await wrappedButtons(page), []);
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.screenshot({ path: join(artifacts, 'labels-page-en.png'), fullPage: true });
  await assertAccessible(page, 'labels-page-en');
  await entry(page, '采购').click();
  await page.getByRole('button', { name: 'Merge', exact: true }).click();
  await page.getByText('This category contains subcategories. Move or delete them before merging.').waitFor();
  await entry(page, '报价').click();
  await page.getByRole('button', { name: 'Merge', exact: true }).click();
  await page.getByRole('dialog', { name: 'Merge category' }).getByText(/messages, .* rule references/).waitFor();
  await page.screenshot({ path: join(artifacts, 'labels-merge-en.png'), fullPage: true });
  await assertAccessible(page, 'labels-merge-en');
  await page.getByRole('dialog', { name: 'Merge category' }).getByRole('button', { name: 'Cancel' }).click();
  await page.setViewportSize({ width: 900, height: 900 });
  // Opened by its key on a narrow window, a label shows as the detail alone.
  await page.goto(`${harness}/email-labels?key=quote`);
  await page.getByRole('button', { name: 'Back to list' }).waitFor();
  assert.equal(await catalogue(page).isVisible(), false);
  await page.screenshot({ path: join(artifacts, 'labels-narrow-en.png'), fullPage: true });
  await assertAccessible(page, 'labels-narrow-en');
  await page.getByRole('button', { name: 'Account menu' }).click();
  await page.getByRole('button', { name: '中文' }).click();
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: '返回分类列表' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'labels-narrow-zh.png'), fullPage: true });
  await assertAccessible(page, 'labels-narrow-zh');
  await page.getByRole('button', { name: '返回分类列表' }).click();
  await catalogue(page).waitFor();
  assert.deepEqual(pageErrors, []);
});

test('a member reads the catalogue and corrects mail', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed, {
    browser: { viewport: { width: 1440, height: 900 } },
  });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, ann.email, sales);
  await open(page, harness, 'invoice');
  await page.getByText(/^不能在表单中直接维护分类目录/).waitFor();
  assert.equal(await page.getByRole('button', { name: '新建分类' }).count(), 0);
  assert.equal(await page.getByRole('button', { name: '删除', exact: true }).count(), 0);
  assert.equal(await page.getByLabel('名称').isDisabled(), true);
  await page.getByRole('combobox', { name: /邮件 2 · invoice/ }).selectOption({ label: '移出这个分类' });
  const reason = page.getByRole('dialog', { name: '说明为什么这样调整' });
  await reason.getByLabel('你的判断依据').fill('不是发票');
  await reason.getByRole('button', { name: '确认调整' }).click();
  await page.getByText('已移出这个分类').waitFor();
  await assertAccessible(page, 'labels-member-zh');
  const moved = (await control(standin, 'GET', 'rows/email_messages')).find((row) => row.id === uuid(2));
  assert.deepEqual(moved.ai_labels, []);
  assert.deepEqual(pageErrors, []);
});

test('the labels widget in the mail detail picks, creates and saves', { skip: noHarness }, async (t) => {
  const mail = uuid(50);
  const { standin, harness, page, pageErrors } = await startWorld(t, async (address) => {
    await seed(address);
    await control(address, 'POST', 'rows/email_messages', [{
      id: mail, organization_id: org, team_id: sales, subject: '待分类的来信', sender_name: 'Bob',
      sender_address: 'bob@example.com', received_at: new Date().toISOString(), body_preview: '请看附件',
      processing_status: 'completed', ai_labels: [], handling_state: 'open',
    }]);
  }, { browser: { viewport: { width: 1440, height: 900 } } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, sales);
  await page.goto(`${harness}/inbox?tab=all`);
  await page.getByTestId('inbox-list').locator('[data-mail-id]', { hasText: '待分类的来信' }).click();
  const detail = page.getByTestId('inbox-detail');
  const widget = detail.getByTestId('labels-widget');
  await widget.getByRole('button', { name: '设分类' }).click();
  const editor = widget.getByRole('region', { name: '改分类' });
  await editor.getByRole('button', { name: '发票' }).click();
  await editor.getByRole('button', { name: '资讯' }).click();
  await editor.getByText('点选这封邮件的分类，最多 5 个（已选 2 个）。改过之后 AI 重新分析不会覆盖。').waitFor();
  await editor.getByRole('textbox').fill('合同审批');
  await editor.getByRole('combobox', { name: '放在哪个一级分类下' }).selectOption({ label: '放在「采购」下' });
  await page.screenshot({ path: join(artifacts, 'labels-widget-zh.png'), fullPage: true });
  await assertAccessible(page, 'labels-widget-zh');
  await editor.getByRole('button', { name: '在「采购」下新建「合同审批」' }).click();
  await page.getByText('已新建「合同审批」并打到这封邮件上').waitFor();
  await editor.waitFor({ state: 'detached' });
  for (const name of ['发票', '资讯', '合同审批']) await widget.getByText(name, { exact: true }).waitFor();
  const created = (await control(standin, 'GET', 'rows/email_labels')).find((row) => row.name === '合同审批');
  assert.equal(created.parent_id, uuid(900));
  const saved = (await control(standin, 'GET', 'rows/email_messages')).find((row) => row.id === mail);
  assert.deepEqual(saved.ai_labels, ['invoice', 'news', created.key]);
  await widget.getByRole('button', { name: '改分类' }).waitFor();
  assert.deepEqual(pageErrors, []);
});
