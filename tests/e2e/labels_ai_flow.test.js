// The labels page's AI tools as a team admin and a member meet them: the real page and back end
// in corvane-harness, the gateway stand-in behind them with the smart-inbox app on and a small
// catalogue. The admin restructures the catalogue in a chat with the AI (scripted replies),
// publishes the plan, meets a catalogue that changed behind the page, and tries the catalogue on
// a pasted mail; the member meets the route's refusal. Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, until } from './support.js';
import { startWorld } from './world.js';

const mia = { email: 'mia@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516273' };
const ann = { email: 'ann@example.com', profile: '5f0c6b1e-2a4d-4c8e-9b7a-1d2e3f405162' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const sales = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e6f';
const parentId = '00000000-0000-4000-8000-000000000900';

const label = (key, name, sort, extra = {}) => ({ organization_id: org, team_id: sales, key, name, sort_order: sort, ...extra });

async function seed(standin) {
  for (const user of [mia, ann]) {
    await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user.email.split('@')[0] });
  }
  await control(standin, 'POST', 'seed', {
    memberships: [
      { profile_id: mia.profile, organization_id: org, team_id: sales, role: 'team_admin' },
      { profile_id: ann.profile, organization_id: org, team_id: sales, role: 'member' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }],
      teams: [{ id: sales, organization_id: org, name: 'Sales', team_type: 'general' }],
      organization_app_purchases: [{ organization_id: org, app_id: 'smart-inbox', enabled: true }],
    },
  });
  await control(standin, 'POST', 'rows/email_labels', [
    label('purchase', '采购', 10, { id: parentId, color: 'amber' }),
    label('invoice', '发票', 20, { parent_id: parentId, color: 'sky', description: '供应商开来的发票' }),
    label('quote', '报价', 30, { parent_id: parentId, color: 'teal' }),
    label('news', '资讯', 40, { color: 'indigo' }),
    label('press', '媒体', 50, { color: 'rose' }),
    label('travel', '差旅', 60, { color: 'emerald' }),
  ]);
}

const catalogue = (page) => page.getByRole('region', { name: /^(分类目录|Categories)$/ });
const entry = (page, name) => catalogue(page).getByRole('button', { name: new RegExp(`^${name}`) });
const labelRows = async (standin) => (await control(standin, 'GET', 'rows/email_labels')).filter((row) => row.team_id === sales);

async function signedIn(t, who) {
  const world = await startWorld(t, seed, { browser: { viewport: { width: 1440, height: 900 } } });
  const { page, harness, standin } = world;
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, who.email, sales);
  await page.goto(`${harness}/email-labels`);
  await catalogue(page).waitFor();
  return world;
}

// The catalogue adjustment workflow's next answer.
function scriptAdjust(standin, data, extra = {}) {
  return control(standin, 'POST', 'scripts', {
    name: 'tessaline-label-catalog-adjust',
    times: 1,
    reply: { body: { success: true, data } },
    ...extra,
  });
}

test('a team admin tries the catalogue on a pasted mail', { skip: noHarness }, async (t) => {
  const { standin, page, pageErrors } = await signedIn(t, mia);
  await control(standin, 'POST', 'scripts', {
    name: 'tessaline-label-classify',
    times: 1,
    reply: {
      body: {
        success: true,
        data: {
          labels: [
            { key: 'invoice', reason: '正文里有发票号和金额' },
            { key: 'travel', reason: '提到了机票报销' },
          ],
          note: '',
        },
      },
    },
  });
  await page.getByRole('button', { name: '测试分类' }).click();
  const dialog = page.getByRole('dialog', { name: '测试分类' });
  await dialog.getByRole('button', { name: '运行测试' }).click();
  await dialog.getByText('请填写邮件正文').waitFor();
  await dialog.getByLabel('主题').fill('三月机票发票');
  await dialog.getByLabel('正文').fill('您好，附件是三月的机票发票，发票号 0042，金额 1,280 元。');
  await dialog.getByRole('button', { name: '运行测试' }).click();
  const result = dialog.getByRole('region', { name: '预计分类' });
  await result.getByText('正文里有发票号和金额').waitFor();
  assert.deepEqual(await result.getByTestId('test-hit-chip').allTextContents(), ['发票', '差旅']);
  await result.getByText('提到了机票报销').waitFor();
  const sent = await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-classify');
  assert.equal(sent.length, 1);
  await page.screenshot({ path: join(artifacts, 'labels-test-zh.png'), fullPage: true });
  await assertAccessible(page, 'labels-test-zh');
  await dialog.getByRole('button', { name: '关闭' }).last().click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(pageErrors, []);
});

test('a team admin restructures the catalogue with the AI and publishes the plan', { skip: noHarness }, async (t) => {
  const { standin, page, pageErrors } = await signedIn(t, mia);
  await control(standin, 'POST', 'rows/email_messages', [
    { id: '00000000-0000-4000-8000-000000000a01', organization_id: org, team_id: sales, subject: '媒体采访邀请', ai_labels: ['press'], received_at: '2026-03-01T08:00:00.000Z' },
  ]);
  await scriptAdjust(standin, {
    ready: true,
    reply: '把「媒体」并入「资讯」，「差旅」改名为「出差」',
    replies: ['再合并一些'],
    operations: [
      { type: 'merge', sourceKey: 'press', targetKey: 'news', reason: '内容相近' },
      { type: 'update', key: 'travel', name: '出差', reason: '名字更短' },
    ],
  });
  await page.getByRole('button', { name: '调整架构' }).click();
  const dialog = page.getByRole('dialog', { name: '告诉 AI 想怎么调整整体分类结构' });
  await dialog.getByRole('textbox').fill('把媒体并入资讯，差旅改名叫出差');
  await dialog.getByRole('button', { name: '按要求调整' }).click();
  await dialog.getByText('把「媒体」并入「资讯」，「差旅」改名为「出差」').waitFor();
  await dialog.getByText('调整后的分类').waitFor();
  await page.screenshot({ path: join(artifacts, 'labels-adjust-preview-zh.png'), fullPage: true });
  await assertAccessible(page, 'labels-adjust-preview-zh');
  await dialog.getByRole('button', { name: '确认并发布 2 处修改' }).click();
  await page.getByText('分类目录已发布，共完成 2 处修改').waitFor();
  await dialog.waitFor({ state: 'detached' });
  await entry(page, '出差').waitFor();
  assert.equal(await entry(page, '媒体').count(), 0);

  // The stand-in's catalogue and mail hold the change; the AI saw the catalogue and the mail.
  const rows = await labelRows(standin);
  assert.equal(rows.some((row) => row.key === 'press'), false);
  assert.equal(rows.find((row) => row.key === 'travel').name, '出差');
  const mails = await control(standin, 'GET', 'rows/email_messages');
  assert.deepEqual(mails.find((m) => m.subject === '媒体采访邀请').ai_labels, ['news']);
  const [turn] = await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-catalog-adjust');
  assert.equal(turn.body.input.labels.length, 6);
  assert.equal(turn.body.input.sample_emails[0].subject, '媒体采访邀请');
  await page.screenshot({ path: join(artifacts, 'labels-adjust-published-zh.png'), fullPage: true });
  await assertAccessible(page, 'labels-adjust-published-zh');
  assert.deepEqual(pageErrors, []);
});

const adjustPlan = {
  ready: true,
  reply: '把「媒体」并入「资讯」',
  replies: [],
  operations: [{ type: 'merge', sourceKey: 'press', targetKey: 'news', reason: '内容相近' }],
};

test('a member may open the adjustment but meets the route refusal in the dialog', { skip: noHarness }, async (t) => {
  const { standin, page, pageErrors } = await signedIn(t, ann);
  await page.getByRole('button', { name: '调整架构' }).click();
  const dialog = page.getByRole('dialog', { name: '告诉 AI 想怎么调整整体分类结构' });
  await dialog.getByRole('textbox').fill('把媒体并入资讯');
  await dialog.getByRole('button', { name: '按要求调整' }).click();
  await dialog.getByRole('alert').getByText('只读成员不能执行这项 AI 分类操作').waitFor();
  // The refused turn gives the text back and never reaches the AI.
  assert.equal(await dialog.getByRole('textbox').inputValue(), '把媒体并入资讯');
  assert.deepEqual(await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-catalog-adjust'), []);
  assert.equal((await labelRows(standin)).length, 6);
  await page.screenshot({ path: join(artifacts, 'labels-adjust-member-zh.png'), fullPage: true });
  await assertAccessible(page, 'labels-adjust-member-zh');
  assert.deepEqual(pageErrors, []);
});

test('a catalogue changed behind the page refuses the publish until a new turn', { skip: noHarness }, async (t) => {
  const { standin, page, pageErrors } = await signedIn(t, mia);
  await scriptAdjust(standin, adjustPlan);
  await page.getByRole('button', { name: '调整架构' }).click();
  const dialog = page.getByRole('dialog', { name: '告诉 AI 想怎么调整整体分类结构' });
  await dialog.getByRole('textbox').fill('把媒体并入资讯');
  await dialog.getByRole('button', { name: '按要求调整' }).click();
  await dialog.getByText('调整后的分类').waitFor();
  // The changed-only view of the preview hides the untouched top-level labels.
  await dialog.getByRole('button', { name: '只看有变化的' }).click();
  await dialog.getByRole('button', { name: /^其余 \d+ 个一级分类不变/ }).waitFor();
  await page.screenshot({ path: join(artifacts, 'labels-adjust-changed-only-zh.png'), fullPage: true });
  await assertAccessible(page, 'labels-adjust-changed-only-zh');

  // Someone renames a label and adds one while the plan is discussed.
  await control(standin, 'PATCH', 'rows/email_labels?key.eq=travel', { name: '旅行' });
  await control(standin, 'POST', 'rows/email_labels', [label('legal', '法务', 70, { color: 'slate' })]);
  await dialog.getByRole('button', { name: '确认并发布 1 处修改' }).click();
  await dialog.getByRole('alert').getByText('分类目录在讨论期间发生了变化，请重新生成方案').waitFor();
  // The plan is dropped and the dialog stays open over the reloaded catalogue.
  await until(async () => (await dialog.getByRole('button', { name: /^确认并发布/ }).count()) === 0);
  assert.ok((await labelRows(standin)).some((row) => row.key === 'press'));

  await scriptAdjust(standin, adjustPlan);
  await dialog.getByRole('textbox').fill('还是把媒体并入资讯');
  await dialog.getByRole('button', { name: '按要求调整' }).click();
  await dialog.getByRole('button', { name: '确认并发布 1 处修改' }).click();
  await page.getByText('分类目录已发布，共完成 1 处修改').waitFor();
  await dialog.waitFor({ state: 'detached' });
  const rows = await labelRows(standin);
  assert.equal(rows.some((row) => row.key === 'press'), false);
  assert.equal(rows.find((row) => row.key === 'travel').name, '旅行');
  assert.ok(rows.some((row) => row.key === 'legal'));
  // The second turn already started from the reloaded catalogue.
  const turns = await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-catalog-adjust');
  assert.equal(turns.length, 2);
  assert.equal(turns[1].body.input.labels.length, 7);
  assert.ok(turns[1].body.input.labels.some((l) => l.name === '旅行'));
  assert.deepEqual(pageErrors, []);
});

test('the adjustment dialog speaks English on the English page', { skip: noHarness }, async (t) => {
  const { standin, page, pageErrors } = await signedIn(t, mia);
  await page.getByRole('button', { name: '账号菜单' }).click();
  await page.getByRole('button', { name: 'English' }).click();
  await page.keyboard.press('Escape');
  await catalogue(page).and(page.getByRole('region', { name: 'Categories' })).waitFor();
  await scriptAdjust(standin, adjustPlan);
  await page.getByRole('button', { name: 'Adjust structure' }).click();
  const dialog = page.getByRole('dialog', { name: 'Tell AI how to adjust the catalog structure' });
  await dialog.getByRole('textbox').fill('Merge press into news');
  await dialog.getByRole('button', { name: 'Propose changes' }).click();
  await dialog.getByText('Categories after changes').waitFor();
  await dialog.getByRole('button', { name: 'Show changed only' }).waitFor();
  await dialog.getByRole('button', { name: 'Confirm and publish 1 change', exact: true }).waitFor();
  await page.screenshot({ path: join(artifacts, 'labels-adjust-preview-en.png'), fullPage: true });
  await assertAccessible(page, 'labels-adjust-preview-en');
  await dialog.getByRole('button', { name: 'Confirm and publish 1 change', exact: true }).click();
  await page.getByText('Category catalog published with 1 change', { exact: true }).waitFor();
  assert.equal((await labelRows(standin)).some((row) => row.key === 'press'), false);
  assert.deepEqual(pageErrors, []);
});
