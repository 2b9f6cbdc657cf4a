// The auto-assign page on the real page and back end (corvane-harness) against the stand-in: the
// team Sales has a parent label with two children and a disabled label, two team-built plugins,
// seven active members, an organisation admin without a team row, webhook channels enabled,
// disabled and one already deleted, and rules whose owners have left. Mia, the team admin, opens
// a prefilled new rule, builds and saves it, meets a duplicate name, switches, reorders and
// deletes rules, repairs a rule whose channel is gone, and sees a rule changed behind the page
// after the window regains focus; Ann, a member, and Mia in her personal space read only.
// Screenshots of the filtered list, the kinds panel and the owner panel (zh and en) go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, until } from './support.js';
import { startWorld } from './world.js';

const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const personal = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e70';
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const names = ['Mia', 'Ann', 'Bob', 'Cleo', 'Dan', 'Eve', 'Finn'];
const people = names.map((name, i) => ({ name, email: `${name.toLowerCase()}@example.com`, profile: uuid(100 + i) }));
const [mia, ann, bob, cleo] = people;
const admin = { name: 'Ada', email: 'ada@example.com', profile: uuid(120) };
const left = uuid(121);
const channels = { on: uuid(300), off: uuid(301), gone: uuid(302) };
const rules = { bills: uuid(400), adaRule: uuid(401), hooked: uuid(402), spare: uuid(403) };

async function seed(standin) {
  for (const p of [...people, admin]) {
    await control(standin, 'POST', 'users', { email: p.email, profile_id: p.profile, display_name: p.name });
  }
  const rule = (id, name, priority, extra = {}) => ({
    id, organization_id: org, team_id: sales, name, enabled: true, priority, label_keys: ['invoice'], app_ids: [],
    assignee_profile_id: bob.profile, created_at: `2026-01-0${priority / 10}T00:00:00.000Z`, ...extra,
  });
  await control(standin, 'POST', 'seed', {
    memberships: [
      ...people.map((p, i) => ({ profile_id: p.profile, organization_id: org, team_id: sales, role: i === 0 ? 'team_admin' : 'member' })),
      { profile_id: mia.profile, organization_id: org, team_id: personal, role: 'team_admin' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [
        { id: sales, organization_id: org, name: 'Sales', team_type: 'general' },
        { id: personal, organization_id: org, name: '我的', team_type: 'personal' },
      ],
      team_members: people.map((p) => ({ organization_id: org, team_id: sales, profile_id: p.profile, status: 'active' })),
      organization_members: [{ organization_id: org, profile_id: admin.profile, role: 'admin', status: 'active' }],
      email_labels: [
        { id: uuid(200), organization_id: org, team_id: sales, key: 'purchase', name: '采购', sort_order: 10, color: 'amber' },
        { organization_id: org, team_id: sales, key: 'invoice', name: '发票', sort_order: 20, parent_id: uuid(200), color: 'sky' },
        { organization_id: org, team_id: sales, key: 'quote', name: '报价', sort_order: 30, parent_id: uuid(200), color: 'teal' },
        { organization_id: org, team_id: sales, key: 'legacy', name: '旧项目', sort_order: 40, enabled: false },
      ],
      user_scenes: ['快递单', '报关'].map((name, i) => ({
        id: uuid(500 + i), organization_id: org, team_id: sales, created_by: mia.profile, name, description: '', icon: 'Tags',
        status: 'private', prompt: 'p', definition_json: {}, created_at: '2026-01-01T00:00:00.000Z', updated_at: '2026-01-01T00:00:00.000Z',
      })),
      team_user_scene_enables: [0, 1].map((i) => ({
        team_id: sales, scene_id: uuid(500 + i), enabled: true, enabled_at: '2026-01-01T00:00:00.000Z', version_id: null, enabled_by: mia.profile,
      })),
      mail_alert_group_channels: [
        { id: channels.on, organization_id: org, team_id: sales, provider: 'generic', name: '工单系统', enabled: true, webhook_hint: 'https://tickets…', encrypted_webhook_url: 'sealed', encrypted_secret: 'sealed' },
        { id: channels.off, organization_id: org, team_id: sales, provider: 'generic', name: '旧工单', enabled: false, encrypted_webhook_url: 'sealed', encrypted_secret: 'sealed' },
      ],
      team_work_assign_rules: [
        rule(rules.bills, '发票给 Bob', 10),
        rule(rules.adaRule, '报价给 Ada', 20, { label_keys: ['quote'], assignee_profile_id: admin.profile }),
        rule(rules.hooked, '采购推工单', 30, { label_keys: ['purchase'], assignee_profile_id: cleo.profile }),
        rule(rules.spare, '离职的规则', 40, { label_keys: ['purchase'], assignee_profile_id: left }),
      ],
      team_work_rule_webhook_targets: [
        { organization_id: org, team_id: sales, rule_id: rules.hooked, channel_id: channels.on },
        { organization_id: org, team_id: sales, rule_id: rules.hooked, channel_id: channels.gone },
      ],
    },
  });
}

const ruleRow = (page, name) => page.getByRole('listitem', { name });
const storedRules = async (standin) => control(standin, 'GET', 'rows/team_work_assign_rules');

async function openPage(world, person, space, query = '') {
  const { page, harness, standin } = world;
  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, person.email, space);
  await page.goto(`${harness}/mail-workflow${query}`);
}

async function switchLanguage(page, name) {
  await page.getByRole('button', { name: /^(账号菜单|Account menu)/ }).click();
  await page.getByRole('button', { name }).click();
  await page.keyboard.press('Escape');
}

test('a team admin builds, reorders, switches and deletes rules', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed, { browser: { viewport: { width: 1280, height: 900 } } });
  const { page, standin, pageErrors } = world;
  await openPage(world, mia, sales, '?labelKey=invoice&new=1');

  // The prefilled new rule: the child label picked.
  const kinds = page.getByRole('region', { name: '哪类邮件' });
  await kinds.getByRole('button', { name: '发票', pressed: true }).waitFor();
  await kinds.getByRole('button', { name: '报价' }).click();
  await kinds.getByRole('button', { name: /快递单/ }).click();
  await page.screenshot({ path: join(artifacts, 'auto-assign-kinds-zh.png'), fullPage: true });
  await assertAccessible(page, 'auto-assign-kinds-zh');
  await page.getByLabel('规则名称').fill('发票给 bob');
  await page.getByRole('button', { name: /^交给谁/ }).click();
  const owner = page.getByRole('region', { name: '交给谁' });
  // Seven members: the search shows, five are listed; the organisation admin is none of them.
  await owner.getByText('显示前 5 人，共 7 人 · 搜索可定位').waitFor();
  await owner.getByLabel('搜姓名 / 邮箱').fill('dan@');
  await owner.getByRole('button', { name: /Dan/ }).click();
  await owner.getByLabel('搜姓名 / 邮箱').fill('ada');
  await owner.getByText('共 1 人').waitFor();
  await owner.getByLabel('搜姓名 / 邮箱').fill('');
  await owner.getByRole('checkbox').first().waitFor();
  assert.equal(await owner.getByText('旧工单').count(), 0);
  await owner.getByText('工单系统').click();
  await page.screenshot({ path: join(artifacts, 'auto-assign-owner-zh.png'), fullPage: true });
  await assertAccessible(page, 'auto-assign-owner-zh');

  // A duplicate name (the other rule's, in other case): the back end's text, the values kept.
  await page.getByRole('button', { name: '保存并启用' }).click();
  await page.getByRole('alert').getByText('同名规则已存在').waitFor();
  assert.equal(await page.getByLabel('规则名称').inputValue(), '发票给 bob');
  await page.getByLabel('规则名称').fill('发票和报价给 Dan');
  await page.getByRole('button', { name: '保存并启用' }).click();
  const saveChanges = page.getByRole('button', { name: '保存修改' });
  await saveChanges.waitFor();
  assert.equal(await saveChanges.isDisabled(), true);
  const made = (await storedRules(standin)).find((r) => r.name === '发票和报价给 Dan');
  assert.deepEqual(made.label_keys, ['invoice', 'quote']);
  assert.equal(made.app_ids.length, 1);
  assert.equal(made.assignee_profile_id, people[4].profile);
  const links = await control(standin, 'GET', 'rows/team_work_rule_webhook_targets');
  assert.deepEqual(links.filter((l) => l.rule_id === made.id).map((l) => l.channel_id), [channels.on]);
  await page.getByLabel('规则名称').fill('发票和报价给 Dan 2');
  assert.equal(await saveChanges.isDisabled(), false);

  // Back to the list (still filtered by the route's label): switch one rule off without a reload,
  // and on again from its editor.
  await page.getByRole('button', { name: '返回列表' }).click();
  await page.getByRole('group', { name: '按分类筛选规则' }).getByRole('button', { name: '全部' }).click();
  await ruleRow(page, '发票和报价给 Dan').waitFor();
  const listGets = [];
  page.on('request', (request) => {
    if (request.method() === 'GET' && new URL(request.url()).pathname === '/api/team-assign-rules') listGets.push(request.url());
  });
  await page.getByRole('switch', { name: '发票给 Bob 启用' }).click();
  await page.getByRole('switch', { name: '发票给 Bob 暂停' }).waitFor();
  assert.deepEqual(listGets, []);
  assert.equal((await storedRules(standin)).find((r) => r.id === rules.bills).enabled, false);
  await ruleRow(page, '发票给 Bob').getByRole('button', { name: '查看 / 修改' }).click();
  await page.getByText('已暂停').waitFor();
  await page.getByRole('button', { name: '启用', exact: true }).click();
  await page.getByText('启用中').waitFor();
  assert.equal((await storedRules(standin)).find((r) => r.id === rules.bills).enabled, true);
  await page.getByRole('button', { name: '返回列表' }).click();

  // The owner who is an organisation admin without a team row has left, as has the other.
  await ruleRow(page, '报价给 Ada').getByText('报价 → 负责人已离开').waitFor();
  await ruleRow(page, '离职的规则').getByText('采购 → 负责人已离开').waitFor();

  // Move the new rule (last) up twice; the order holds after a reload.
  const order = async () => page.getByRole('listitem').evaluateAll((items) => items.map((i) => i.getAttribute('aria-label')));
  await ruleRow(page, '发票和报价给 Dan').getByRole('button', { name: '上移' }).click();
  await until(async () => (await order())[3] === '发票和报价给 Dan');
  await ruleRow(page, '发票和报价给 Dan').getByRole('button', { name: '上移' }).click();
  await until(async () => (await order())[2] === '发票和报价给 Dan');
  await ruleRow(page, '发票给 Bob').getByRole('button', { name: '下移' }).click();
  await until(async () => (await order())[0] === '报价给 Ada');
  const shown = await order();
  await page.goto(`${world.harness}/mail-workflow`);
  await ruleRow(page, '发票给 Bob').waitFor();
  assert.deepEqual(await order(), shown);

  // Delete: declining sends nothing, confirming removes the rule.
  const deletes = async () => (await control(standin, 'GET', 'requests?path=*/team_work_assign_rules')).filter((r) => r.method === 'DELETE').length;
  await ruleRow(page, '离职的规则').getByRole('button', { name: '删除' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: '取消' }).click();
  assert.equal(await deletes(), 0);
  await ruleRow(page, '离职的规则').getByRole('button', { name: '删除' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: '删除' }).click();
  await ruleRow(page, '离职的规则').waitFor({ state: 'detached' });
  assert.equal((await storedRules(standin)).some((r) => r.id === rules.spare), false);

  // The rule linked to a deleted channel: listed as no longer available, saved once unticked.
  await ruleRow(page, '采购推工单').getByRole('button', { name: '查看 / 修改' }).click();
  await page.getByRole('button', { name: /^交给谁/ }).click();
  const gone = page.locator('label').filter({ hasText: '已不可用' });
  // Unticked, it leaves the list: it cannot be ticked again.
  await gone.getByRole('checkbox').click();
  await gone.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: '保存修改' }).click();
  await page.getByRole('status').getByText('已保存').waitFor();
  const hooked = (await control(standin, 'GET', 'rows/team_work_rule_webhook_targets')).filter((l) => l.rule_id === rules.hooked);
  assert.deepEqual(hooked.map((l) => l.channel_id), [channels.on]);
  await page.getByRole('button', { name: '返回列表' }).click();

  // A rule renamed behind the page shows once the window regains focus.
  await control(standin, 'PATCH', `rows/team_work_assign_rules?id.eq=${rules.bills}`, { name: '发票给 Bob（改）' });
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await until(async () => (await page.getByRole('listitem', { name: '发票给 Bob（改）' }).count()) === 1);

  // A filter set: the screenshot in both languages.
  await page.getByRole('group', { name: '按分类筛选规则' }).getByRole('button', { name: '采购' }).click();
  await page.getByText('「采购」有 1 条规则（调整顺序请先选“全部”）').waitFor();
  assert.equal(await page.getByRole('button', { name: '上移' }).count(), 0);
  await page.screenshot({ path: join(artifacts, 'auto-assign-list-zh.png'), fullPage: true });
  await assertAccessible(page, 'auto-assign-list-zh');
  await switchLanguage(page, 'English');
  await page.getByText('1 rule for "采购" (pick All to reorder)').waitFor();
  await page.screenshot({ path: join(artifacts, 'auto-assign-list-en.png'), fullPage: true });
  await assertAccessible(page, 'auto-assign-list-en');
  await page.getByRole('listitem', { name: '采购推工单' }).getByRole('button', { name: 'View / edit' }).click();
  await page.screenshot({ path: join(artifacts, 'auto-assign-kinds-en.png'), fullPage: true });
  await assertAccessible(page, 'auto-assign-kinds-en');
  await page.getByRole('button', { name: /^Assign to/ }).click();
  await page.screenshot({ path: join(artifacts, 'auto-assign-owner-en.png'), fullPage: true });
  await assertAccessible(page, 'auto-assign-owner-en');
  assert.deepEqual(pageErrors, []);
});

test('a dropped switch shows the network text; a member and the personal space only read', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed);
  const { page, standin, harness } = world;
  await openPage(world, mia, sales);
  await ruleRow(page, '发票给 Bob').waitFor();
  // The gateway drops the write: the local API's own text; the page's request fails: the network text.
  // Either way the switch stays as it was.
  // (A dropped reused connection is tried once more by the HTTP agent, so the fault stays until removed.)
  await control(standin, 'POST', 'faults', { path: '*/team_work_assign_rules', method: 'PATCH', drop: true });
  await page.getByRole('switch', { name: '发票给 Bob 启用' }).click();
  await page.getByRole('alert').getByText('连不上 corvane 服务，请检查网络后重试').waitFor();
  await control(standin, 'DELETE', 'faults');
  assert.equal(await page.getByRole('switch', { name: '发票给 Bob 启用' }).getAttribute('aria-checked'), 'true');
  await page.route('**/api/team-assign-rules/*', (route) => route.abort('internetdisconnected'), { times: 1 });
  await page.getByRole('switch', { name: '发票给 Bob 启用' }).click();
  await page.getByRole('alert').getByText('网络连接失败，请稍后重试').waitFor();
  assert.equal(await page.getByRole('switch', { name: '发票给 Bob 启用' }).getAttribute('aria-checked'), 'true');
  assert.equal((await storedRules(standin)).find((r) => r.id === rules.bills).enabled, true);

  // A save the gateway refuses: its text shows through the local API, and nothing is written.
  await page.getByRole('button', { name: '新建规则' }).click();
  await page.getByLabel('规则名称').fill('被拒的规则');
  await page.getByRole('region', { name: '哪类邮件' }).getByRole('button', { name: '采购' }).click();
  await page.getByRole('button', { name: /^交给谁/ }).click();
  await page.getByRole('region', { name: '交给谁' }).getByRole('button', { name: /Bob/ }).click();
  await control(standin, 'POST', 'faults', {
    path: '*/team_work_assign_rules', method: 'POST', status: 403, times: 1,
    body: { code: '42501', message: 'new row violates row-level security policy for table "team_work_assign_rules"' },
  });
  await page.getByRole('button', { name: '保存并启用' }).click();
  const refused = page.getByRole('alert');
  await refused.waitFor();
  assert.notEqual((await refused.textContent()).trim(), '');
  assert.equal(await page.getByLabel('规则名称').inputValue(), '被拒的规则');
  assert.equal((await storedRules(standin)).some((r) => r.name === '被拒的规则'), false);

  // Ann, a member: every rule, read-only, and a query asking for a new rule opens nothing.
  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, ann.email, sales);
  await page.goto(`${harness}/mail-workflow?labelKey=invoice&new=1&suggest=1&labels=invoice&assignee=${bob.profile}&name=x`);
  await page.getByText('你是只读成员，可以查看规则，不能新建、修改或删除。').waitFor();
  await page.getByText('「发票」有 1 条规则（调整顺序请先选“全部”）').waitFor();
  assert.equal(await page.getByRole('switch').count(), 0);
  assert.equal(await page.getByRole('button', { name: '新建规则' }).count(), 0);
  await page.getByRole('button', { name: '全部' }).click();
  await ruleRow(page, '发票给 Bob').getByRole('button', { name: '查看 / 修改' }).click();
  assert.equal(await page.getByLabel('规则名称').getAttribute('readonly'), '');
  assert.equal(await page.getByRole('button', { name: '保存修改' }).count(), 0);
  // Mia's personal space: no rules, nothing to write.
  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, mia.email, personal);
  await page.goto(`${harness}/mail-workflow?new=1`);
  await page.getByText('还没有规则').waitFor();
  await page.getByText('你是只读成员，可以查看规则，不能新建、修改或删除。').waitFor();
  assert.equal(await page.getByRole('button', { name: /新建/ }).count(), 0);
});
