// The AI rule suggestion of the labels page on the real page and back end (corvane-harness) against
// the stand-in: Mia, team admin of Sales, selects an enabled label without a rule and sees the
// AI's proposal with the estimate over the team's recent mail, refines it in the dialog (which
// cannot be closed while a turn runs), creates it as an auto-assign rule and finds it on the
// auto-assign page; the label then shows no card. A label named by a rule shows none, one covered
// through its parent shows the parent line. A failed first ask offers a retry; a proposal whose
// name a rule already has is refused with the rule route's text and nothing is created. A member,
// a disabled label and the personal space show and send nothing. Screenshots of the card and the
// dialog (zh and en) go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace } from './support.js';
import { startWorld } from './world.js';

const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const personal = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e70';
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const mia = { name: 'Mia', email: 'mia@example.com', profile: uuid(100) };
const ann = { name: 'Ann', email: 'ann@example.com', profile: uuid(101) };
const bob = { name: 'Bob', email: 'bob@example.com', profile: uuid(102) };
const workflow = 'tessaline-mail-workflow-suggest';

const label = (key, name, sort, extra = {}) => ({ organization_id: org, team_id: sales, key, name, sort_order: sort, ...extra });
const minutesAgo = (n) => new Date(Date.now() - n * 60_000).toISOString();

async function seed(standin) {
  for (const p of [mia, ann, bob]) {
    await control(standin, 'POST', 'users', { email: p.email, profile_id: p.profile, display_name: p.name });
  }
  const mails = [
    ['invoice', 'action_required', 'completed'],
    ['invoice', 'reply_required', 'completed'],
    ['invoice', 'fyi', 'completed'],
    ['invoice', 'action_required', 'pending'],
  ].map(([key, action, status], i) => ({
    id: uuid(600 + i), organization_id: org, team_id: sales, subject: `发票 ${i}`, ai_labels: [key],
    action_type: action, processing_status: status, received_at: minutesAgo(10 + i),
  }));
  await control(standin, 'POST', 'seed', {
    memberships: [
      { profile_id: mia.profile, organization_id: org, team_id: sales, role: 'team_admin' },
      { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'member' },
      { profile_id: bob.profile, organization_id: org, team_id: sales, role: 'member' },
      { profile_id: mia.profile, organization_id: org, team_id: personal, role: 'team_admin' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [
        { id: sales, organization_id: org, name: 'Sales', team_type: 'general' },
        { id: personal, organization_id: org, name: '我的', team_type: 'personal' },
      ],
      organization_app_purchases: ['smart-inbox', 'workflow'].map((app_id) => ({ organization_id: org, app_id, enabled: true })),
      team_members: [mia, ann, bob].map((p) => ({ organization_id: org, team_id: sales, profile_id: p.profile, status: 'active' })),
      email_labels: [
        label('invoice', '发票', 10, { color: 'sky' }),
        label('travel', '差旅', 20),
        label('purchase', '采购', 30, { id: uuid(200) }),
        label('quote', '报价', 40, { parent_id: uuid(200) }),
        label('misc', '杂项', 50),
        label('legacy', '旧项目', 60, { enabled: false }),
      ],
      email_messages: mails,
      team_work_assign_rules: [
        { id: uuid(400), organization_id: org, team_id: sales, name: '差旅给 Ann', enabled: true, priority: 10, label_keys: ['travel'], app_ids: [], assignee_profile_id: ann.profile },
        { id: uuid(401), organization_id: org, team_id: sales, name: '采购给 Bob', enabled: true, priority: 20, label_keys: ['purchase'], app_ids: [], assignee_profile_id: bob.profile },
      ],
    },
  });
}

const proposal = (fields = {}) => ({
  ready: true,
  suggestion: {
    name: '发票交给 Bob', label_keys: ['invoice'], assignee_profile_id: bob.profile, notify_via: 'auto', position: 'last',
    reason: '近 30 天 4 封发票', assignee_reason: 'Bob 处理过发票', ...fields,
  },
  reply: '建议把发票交给 Bob',
  replies: ['放到最前', '换个负责人'],
});

function script(standin, data, extra = {}) {
  return control(standin, 'POST', 'scripts', { name: workflow, times: 1, reply: { body: { success: true, data } }, ...extra });
}

const suggestCalls = async (standin) => (await control(standin, 'GET', `requests?path=*/${workflow}`)).length;
const catalogue = (page) => page.getByRole('region', { name: /^(分类目录|Categories)$/ });
const card = (page) => page.getByTestId('wf-suggest');

async function openLabels(world, person, space, key) {
  const { page, harness, standin } = world;
  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, person.email, space);
  await page.goto(`${harness}/email-labels${key ? `?key=${key}` : ''}`);
}

async function switchLanguage(page, name) {
  await page.getByRole('button', { name: /^(账号菜单|Account menu)/ }).click();
  await page.getByRole('button', { name }).click();
  await page.keyboard.press('Escape');
}

test('a team admin refines and creates the suggested rule of a label', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed, { browser: { viewport: { width: 1280, height: 900 } } });
  const { page, standin, harness, pageErrors } = world;
  await script(standin, proposal());
  await openLabels(world, mia, sales, 'invoice');

  // The proposal and the estimate over the team's recent mail: two of the four are to be handled.
  await card(page).getByText('发票交给 Bob').waitFor();
  await card(page).getByText('近 30 天预计进来 2 封').waitFor();
  await card(page).getByText('排在现有规则后面').waitFor();
  await page.screenshot({ path: join(artifacts, 'workflow-suggest-card-zh.png'), fullPage: true });
  await assertAccessible(page, 'workflow-suggest-card-zh');

  // A turn that runs for a while: the dialog stays open whatever closes it otherwise.
  await card(page).getByRole('button', { name: '和 AI 沟通调整' }).click();
  const dialog = page.getByRole('dialog');
  await control(standin, 'POST', 'faults', { path: `*/${workflow}`, delayMs: 1500, times: 1 });
  await script(standin, proposal({ position: 'first', name: '发票优先给 Bob' }));
  await dialog.getByPlaceholder(/例如/).fill('放到最前面');
  await dialog.getByPlaceholder(/例如/).press('Enter');
  await dialog.getByText('AI 正在调整…').waitFor();
  assert.equal(await dialog.getByRole('button', { name: '关闭' }).isDisabled(), true);
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.equal(await dialog.isVisible(), true);
  await dialog.getByText('排在所有规则最前面').waitFor();
  const sent = (await control(standin, 'GET', `requests?path=*/${workflow}`)).at(-1).body.input;
  assert.deepEqual(sent.messages.map((m) => m.content).slice(1), ['建议把发票交给 Bob', '放到最前面']);
  assert.equal(sent.current_draft.name, '发票交给 Bob');
  await page.screenshot({ path: join(artifacts, 'workflow-suggest-dialog-zh.png'), fullPage: true });
  await assertAccessible(page, 'workflow-suggest-dialog-zh');

  // Created from the dialog as an auto-assign rule, never as a mail workflow.
  await dialog.getByRole('button', { name: '按这个建议生成规则' }).click();
  await card(page).getByText('已生成并启用「发票优先给 Bob」').waitFor();
  assert.equal(await dialog.count(), 0);
  const stored = (await control(standin, 'GET', 'rows/team_work_assign_rules')).filter((r) => r.name === '发票优先给 Bob');
  assert.equal(stored.length, 1);
  assert.deepEqual([stored[0].enabled, stored[0].label_keys, stored[0].assignee_profile_id, stored[0].priority], [true, ['invoice'], bob.profile, 0]);
  assert.deepEqual(await control(standin, 'GET', 'rows/mail_workflows'), []);
  await page.goto(`${harness}/mail-workflow`);
  await page.getByText('发票优先给 Bob').first().waitFor();

  // Covered now, and the others as the rules have them.
  const before = await suggestCalls(standin);
  await page.goto(`${harness}/email-labels?key=invoice`);
  await catalogue(page).getByText('发票').waitFor();
  await catalogue(page).getByText('差旅').click();
  await catalogue(page).getByText('报价').click();
  await card(page).getByText('这个分类的邮件由一级分类「采购」的规则「采购给 Bob」接手').waitFor();
  assert.equal(await card(page).count(), 1);
  await catalogue(page).getByText('发票').click();
  await catalogue(page).getByText('差旅').click();
  assert.equal(await card(page).count(), 0);
  // No AI call for covered labels: the answer comes before the AI.
  assert.equal(await suggestCalls(standin), before);

  // A disabled label shows and sends nothing.
  await catalogue(page).getByText('旧项目').click();
  await page.getByRole('heading', { name: '旧项目' }).waitFor();
  assert.equal(await card(page).count(), 0);
  assert.equal(await suggestCalls(standin), before);

  // English.
  await script(standin, proposal({ name: 'Misc to Bob', label_keys: ['misc'] }));
  await switchLanguage(page, 'English');
  await catalogue(page).getByText('杂项').click();
  await card(page).getByText('~0 emails in the last 30 days').waitFor();
  await page.screenshot({ path: join(artifacts, 'workflow-suggest-card-en.png'), fullPage: true });
  await assertAccessible(page, 'workflow-suggest-card-en');
  await card(page).getByRole('button', { name: 'Refine with AI' }).click();
  await page.getByRole('dialog').getByText('Refine the rule suggestion for “杂项”').waitFor();
  await page.screenshot({ path: join(artifacts, 'workflow-suggest-dialog-en.png'), fullPage: true });
  await assertAccessible(page, 'workflow-suggest-dialog-en');
  await page.keyboard.press('Escape');
  assert.deepEqual(pageErrors, []);
});

test('a failed ask retries and a refused create creates nothing', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed, { browser: { viewport: { width: 1280, height: 900 } } });
  const { page, standin } = world;
  await control(standin, 'POST', 'scripts', { name: workflow, times: 1, reply: { status: 503, body: { success: false, code: 'AI_SERVICE_UNAVAILABLE' } } });
  await openLabels(world, mia, sales, 'misc');
  await card(page).getByRole('button', { name: '重试' }).waitFor();
  // The proposal takes an existing rule's name: the rule route refuses it.
  await script(standin, proposal({ name: '差旅给 Ann', label_keys: ['misc'] }));
  await card(page).getByRole('button', { name: '重试' }).click();
  await card(page).getByText('差旅给 Ann').waitFor();
  const rulesBefore = (await control(standin, 'GET', 'rows/team_work_assign_rules')).length;
  await card(page).getByRole('button', { name: '按这个建议生成规则' }).click();
  await card(page).getByText('同名规则已存在').waitFor();
  assert.equal((await control(standin, 'GET', 'rows/team_work_assign_rules')).length, rulesBefore);
});

test('a member and the personal space see and send nothing', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, seed);
  const { page, standin } = world;
  await openLabels(world, ann, sales, 'invoice');
  await catalogue(page).getByText('发票').waitFor();
  await page.getByTestId('label-mail-count').waitFor();
  assert.equal(await card(page).count(), 0);
  const listed = page.waitForResponse((r) => r.url().includes('/api/email-labels?manage=1'));
  await openLabels(world, mia, personal, '');
  await listed;
  // The page has drawn what the answer holds.
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
  assert.equal(await card(page).count(), 0);
  assert.equal(await suggestCalls(standin), 0);
});

// The local gateway's rule-based AI, as `scripts/run` starts it: the proposal is the stand-in's,
// the estimate is over the team's own mail, and the created rule is on the auto-assign page.
test('the local gateway proposes a rule by its own rules', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, async (standin) => {
    await seed(standin);
    await control(standin, 'PATCH', 'settings', { ruleBasedAi: true });
  });
  const { page, standin, harness } = world;
  await openLabels(world, mia, sales, 'invoice');
  await card(page).getByText(/本地替身/).first().waitFor();
  await card(page).getByText('近 30 天预计进来 2 封').waitFor();
  await card(page).getByRole('button', { name: '按这个建议生成规则' }).click();
  await card(page).getByText(/^已生成并启用「发票」$/).waitFor();
  const stored = (await control(standin, 'GET', 'rows/team_work_assign_rules')).filter((r) => r.name === '发票');
  assert.equal(stored.length, 1);
  await page.goto(`${harness}/mail-workflow`);
  await page.getByText('发票', { exact: true }).first().waitFor();
});
