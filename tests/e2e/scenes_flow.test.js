// Custom plug-ins on the apps page, as a newcomer meets them: the real page and back end in
// corvane-harness, the gateway stand-in behind them with its rule-based AI. Mia has a personal
// space with mail from two shops and a public mailbox; she makes a plug-in from two checked
// samples, reopens it refined, switches it on, previews, publishes twice and takes it down; Bob,
// in another organisation, switches the community plug-in on and follows its next version; Vic,
// a viewer of a team, sees no plug-ins at all. Then what goes wrong: a switch whose reply failed
// after it was stored, a publish preview that fails, a bank bill plug-in kept out of the
// community, a prompt draft that fails, and the prompt assistant and the delete confirmation
// walked through. Last, a newcomer of the local gateway (its settings, its rule-based AI) with
// the demo mailbox makes a plug-in from two of its mails and sees its works appear. Screenshots
// in zh and en go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import {
  artifacts, assertAccessible, connectMailServers, control, enterSpace, mailHostsEnvironment, noHarness, noMailServers, root, signInToSpace, startMailServers, until,
} from './support.js';
import { signInByCode, startWorld, switchLanguage } from './world.js';

const mia = { email: 'mia@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516273' };
const bob = { email: 'bob@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516274' };
const vic = { email: 'vic@example.com', profile: '6a1d7c2f-3b5e-4d9f-8c1b-2e3f40516275' };
const org = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d';
const personal = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e60';
const team = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e61';
const bobOrg = '7a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4e';
const bobPersonal = '9c3d4e5f-6a7b-4c8d-9e0f-1a2b3c4d5e62';
const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;

async function seed(standin) {
  for (const user of [mia, bob, vic]) {
    await control(standin, 'POST', 'users', { email: user.email, profile_id: user.profile, display_name: user.email.split('@')[0] });
  }
  await control(standin, 'PATCH', 'settings', { ruleBasedAi: true });
  await control(standin, 'POST', 'seed', {
    memberships: [
      { profile_id: mia.profile, organization_id: org, team_id: personal, role: 'team_admin' },
      { profile_id: vic.profile, organization_id: org, team_id: team, role: 'viewer' },
      { profile_id: bob.profile, organization_id: bobOrg, team_id: bobPersonal, role: 'team_admin' },
    ],
    rows: {
      organizations: [{ id: org, name: 'Org' }, { id: bobOrg, name: 'Bob Org' }],
      teams: [
        { id: personal, organization_id: org, name: '我的', team_type: 'personal' },
        { id: team, organization_id: org, name: 'Sales', team_type: 'general' },
        { id: bobPersonal, organization_id: bobOrg, name: '我的', team_type: 'personal' },
      ],
    },
  });
  const now = Date.now();
  const mails = [
    ['Your order 1001 has shipped', 'Parcel Shop', 'orders@parcel-shop.example'],
    ['Your order 1002 has shipped', 'Parcel Shop', 'orders@parcel-shop.example'],
    ['Invoice for March', 'Acme Billing', 'billing@acme-supplies.example'],
    ['Lunch?', 'Friend', 'friend@gmail.com'],
  ];
  await control(standin, 'POST', 'rows/email_messages', mails.map(([subject, name, address], i) => ({
    id: uuid(i + 1), organization_id: org, team_id: personal, mailbox_id: 'm1', provider_message_id: uuid(i + 1),
    subject, sender_name: name, sender_address: address, body_text: `${subject}. Tracking number 12345.`,
    received_at: new Date(now - (i + 1) * 3600_000).toISOString(), ai_processed_at: new Date(now).toISOString(),
  })));
}

const drawer = (page) => page.getByRole('dialog', { name: /新建自定义插件|编辑插件|New custom plugin|Edit plugin/ });
// The custom plug-ins' own section; the built-in apps' cards stand beside it.
const scenesSection = (page) => page.getByRole('region', { name: /^(自定义插件|Custom plugins)$/ });
const card = (page, name) => scenesSection(page).getByRole('article', { name });

test('a newcomer makes, switches on, shares and takes down a plug-in', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed, { browser: { viewport: { width: 1440, height: 900 } } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, personal);
  await page.goto(`${harness}/apps`);

  // No plug-ins yet: only the create button, no error.
  const create = page.getByRole('button', { name: '新建插件' });
  await create.waitFor();
  assert.equal(await scenesSection(page).getByRole('article').count(), 0);
  assert.equal(await page.getByRole('alert').count(), 0);
  await page.screenshot({ path: join(artifacts, 'scenes-apps-empty-zh.png'), fullPage: true });
  await assertAccessible(page, 'scenes-apps-empty-zh');

  // Create from two checked samples: Save waits for a name and a company sender.
  await create.click();
  const editor = drawer(page);
  await editor.waitFor();
  const save = editor.getByRole('button', { name: '保存', exact: true });
  assert.equal(await save.isDisabled(), true);
  await editor.getByText('插件名称至少写 2 个字').waitFor();
  await editor.getByLabel('插件名称').fill('快');
  await editor.getByLabel('发件地址').fill('friend@gmail.com');
  await editor.getByText('公共邮箱域名已丢掉，请换公司域的样例。').waitFor();
  await editor.getByLabel('插件名称').fill('快递签收');
  await editor.getByText('还要勾一封样例邮件，或填发件地址（gmail 这类公共邮箱不算）').waitFor();
  assert.equal(await save.isDisabled(), true);
  await editor.getByLabel('发件地址').fill('');
  await editor.getByRole('checkbox', { name: /Your order 1001/ }).check();
  await editor.getByRole('checkbox', { name: /Your order 1002/ }).check();
  assert.equal(await editor.getByLabel('发件地址').inputValue(), 'Parcel Shop <orders@parcel-shop.example>');
  await editor.getByText(/会认这些发件域名：parcel-shop\.example/).waitFor();
  await editor.getByLabel('用途说明').fill('Shipping notices from the parcel shop');
  await page.screenshot({ path: join(artifacts, 'scenes-editor-create-zh.png'), fullPage: true });
  await assertAccessible(page, 'scenes-editor-create-zh');
  await save.click();
  await editor.getByText('已保存。AI 正在后台完善配置，稍后重新打开插件即可看到。').first().waitFor();

  // The refinement wrote the stand-in's rule-based draft; reopening shows it.
  const scene = await until(async () => {
    const rows = await control(standin, 'GET', 'rows/user_scenes');
    return rows.length === 1 && rows[0].updated_at !== rows[0].created_at ? rows[0] : null;
  });
  await editor.getByRole('button', { name: '关闭', exact: true }).first().click();
  await until(async () => (await drawer(page).count()) === 0);
  await card(page, '快递签收').getByRole('button', { name: '编辑' }).click();
  await drawer(page).getByLabel('用途说明').waitFor();
  assert.equal(await drawer(page).getByLabel('用途说明').inputValue(), 'Shipping notices from the parcel shop');
  assert.equal(scene.definition_json.titleTemplate, '{name} {subject}');
  await drawer(page).getByText(/会认这些发件域名：parcel-shop\.example/).waitFor();

  // Switch on from the editor: the backfill sentence; then preview the count.
  await drawer(page).getByRole('button', { name: '启用', exact: true }).click();
  await drawer(page).getByText(/^已启用。最近 30 天有 2 封对得上/).waitFor();
  await drawer(page).getByRole('button', { name: '试算' }).click();
  await drawer(page).getByText('会认领 2 封').waitFor();
  await page.screenshot({ path: join(artifacts, 'scenes-editor-preview-zh.png'), fullPage: true });
  await assertAccessible(page, 'scenes-editor-preview-zh');

  // Publish: confirm waits for the preview of what goes public.
  await drawer(page).getByRole('button', { name: '发布到社区' }).click();
  const dialog = page.getByRole('dialog', { name: '发布到社区' });
  await dialog.getByText('parcel-shop.example').first().waitFor();
  await dialog.getByText('勾选的样例邮件，以及你们团队里的邮件、工作和成员，都不会公开；插件的名称和用途说明会随插件公开。').waitFor();
  await page.screenshot({ path: join(artifacts, 'scenes-publish-zh.png'), fullPage: true });
  await assertAccessible(page, 'scenes-publish-zh');
  await dialog.getByRole('button', { name: '确认发布' }).click();
  await page.getByRole('status').getByText('已发布', { exact: true }).waitFor();
  const versions = await control(standin, 'GET', 'rows/user_scene_versions');
  assert.equal(versions.length, 1);
  assert.match(versions[0].description, /Shipping notices|本地替身|local stand-in/);

  // Bob, in another organisation, switches the community plug-in on. The harness is one desktop
  // with one session, so each person signs in before acting.
  const bobPage = await page.context().newPage();
  await signInToSpace(bobPage, harness, standin, bob.email, bobPersonal);
  const bobEnabled = await bobPage.request.patch(`${harness}/api/user-scenes/${scene.id}/enable`, {
    headers: { Origin: harness, 'x-ui-lang': 'zh' }, data: { enabled: true },
  });
  assert.equal(bobEnabled.status(), 200, await bobEnabled.text());

  // Mia publishes a new version. Another person's sign-in on this one desktop starts the page over
  // in that person's space, so Mia opens her plug-in again.
  const reopen = async () => {
    await page.goto(`${harness}/apps`);
    await card(page, '快递签收').getByRole('button', { name: '编辑' }).click();
  };
  await signInToSpace(page, harness, standin, mia.email, personal);
  await reopen();
  await drawer(page).getByRole('button', { name: '发布新版本' }).click();
  const again = page.getByRole('dialog', { name: /新版本/ });
  await again.getByRole('button', { name: '发布新版本' }).click();
  await drawer(page).getByRole('status').getByText('已发布新版本').waitFor();

  // Bob now sees the new version on the card and follows it.
  await signInToSpace(bobPage, harness, standin, bob.email, bobPersonal);
  await bobPage.goto(`${harness}/apps`);
  const bobCard = card(bobPage, '快递签收');
  await bobCard.getByText('有新版本').waitFor();
  await bobCard.getByRole('button', { name: '跟到新版本' }).click();
  await until(async () => (await bobCard.getByText('有新版本').count()) === 0);
  await bobPage.close();

  // Take down and delete ask first (the delete of a published scene is not offered).
  await signInToSpace(page, harness, standin, mia.email, personal);
  await reopen();
  await drawer(page).getByRole('button', { name: '下架' }).click();
  const confirm = page.getByRole('alertdialog');
  await confirm.getByText('下架后别人不能新启用，已经启用的还用原来的版本。').waitFor();
  await confirm.getByRole('button', { name: '下架' }).click();
  await until(async () => (await control(standin, 'GET', 'rows/user_scenes'))[0].status === 'taken_down');
  // The gateway's row changes before its answer reaches the page: until the confirmation has
  // gone, Escape would close it and leave the drawer.
  await confirm.waitFor({ state: 'detached' });

  // Escape closes the drawer; then the page in English. The take-down's answer opens the drawer
  // again under its notice, and an Escape that falls while it is replaced meets no drawer: press
  // again until it has gone.
  await until(async () => {
    if ((await drawer(page).count()) === 0) return true;
    await page.keyboard.press('Escape');
    return (await drawer(page).count()) === 0;
  });
  await page.screenshot({ path: join(artifacts, 'scenes-apps-zh.png'), fullPage: true });
  await assertAccessible(page, 'scenes-apps-zh');
  await page.getByRole('button', { name: '账号菜单' }).click();
  await page.getByRole('button', { name: 'English' }).click();
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'New plugin' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'scenes-apps-en.png'), fullPage: true });
  await assertAccessible(page, 'scenes-apps-en');
  await page.getByRole('button', { name: 'New plugin' }).click();
  await page.getByRole('dialog', { name: 'New custom plugin' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'scenes-editor-create-en.png'), fullPage: true });
  await assertAccessible(page, 'scenes-editor-create-en');
  assert.deepEqual(pageErrors, []);
});

test('a viewer of a team sees no plug-ins and no create button', { skip: noHarness }, async (t) => {
  const { standin, harness, page } = await startWorld(t, seed);
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, vic.email, team);
  await enterSpace(page, harness, team);
  await page.goto(`${harness}/apps`);
  await page.getByRole('heading', { name: '应用中心' }).waitFor();
  const listed = await until(async () => (await control(standin, 'GET', 'requests?path=*')).length > 0);
  assert.ok(listed);
  assert.equal(await page.getByRole('button', { name: '新建插件' }).count(), 0);
  assert.equal(await scenesSection(page).getByRole('article').count(), 0);
});

// Two plug-ins of Mia's: one of a bank's bills (which the built-in bills app covers) and one of
// the parcel shop; a label with a parent over two of the shop's mails for the prompt assistant.
async function seedWithScenes(standin) {
  await seed(standin);
  const definition = (domains, keywords) => ({
    domains, keywords, senderAddresses: [], sampleEmailIds: [],
    fields: [{ name: 'subject', type: 'text', hint: '邮件的主题', label: '主题' }],
    matterKey: ['subject'], titleTemplate: '{name} {subject}', nextStepTemplate: '{subject}', dueDateField: null,
    doneLabel: '已处理', highlight: ['subject'], reminders: null,
  });
  const scene = (n, name, domains, keywords) => ({
    id: uuid(n), organization_id: org, team_id: null, created_by: mia.profile, name, description: name, prompt: name,
    icon: 'Tags', status: 'draft', definition_json: definition(domains, keywords),
  });
  await control(standin, 'POST', 'rows/user_scenes', [
    scene(50, '招行账单', ['cmbchina.com'], ['账单', '还款']),
    scene(51, '快递通知', ['parcel-shop.example'], ['shipped']),
  ]);
  const label = (key, name, extra = {}) => ({ organization_id: org, team_id: personal, key, name, sort_order: 10, ...extra });
  await control(standin, 'POST', 'rows/email_labels', [
    label('shopping', '网购', { id: uuid(900) }),
    label('parcel', '快递', { parent_id: uuid(900) }),
  ]);
  const now = Date.now();
  await control(standin, 'POST', 'rows/email_messages', ['Parcel 2001 is out for delivery', 'Parcel 2002 was delivered'].map((subject, i) => ({
    id: uuid(20 + i), organization_id: org, team_id: personal, mailbox_id: 'm1', provider_message_id: uuid(20 + i),
    subject, sender_name: 'Parcel Notices', sender_address: 'notice@parcel-shop.example', body_text: subject,
    received_at: new Date(now - (i + 10) * 3600_000).toISOString(), ai_processed_at: new Date(now).toISOString(),
    ai_labels: ['parcel'], processing_status: 'completed', handling_state: 'open',
  })));
}

// The `error` text of the next answer of the local API route `path` once `act` has run.
async function errorOf(page, method, path, act) {
  const [response] = await Promise.all([
    page.waitForResponse((r) => r.request().method() === method && new URL(r.url()).pathname === path),
    act(),
  ]);
  assert.ok(response.status() >= 400, `${method} ${path} answered ${response.status()}`);
  const { error } = await response.json();
  assert.ok(typeof error === 'string' && error !== '');
  return error;
}

test('what goes wrong on the way: a stored switch, failed previews and drafts, bills kept out, deleting', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seedWithScenes, { browser: { viewport: { width: 1440, height: 900 } } });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, personal);
  await page.goto(`${harness}/apps`);
  const bills = card(page, '招行账单');
  await bills.getByRole('switch').waitFor();
  assert.equal(await bills.getByRole('switch').isChecked(), false);
  // A plug-in's switch looks like the built-in apps' switches beside it.
  const looks = (locator) => locator.evaluate((el) => {
    const style = getComputedStyle(el);
    return { accent: style.accentColor, width: style.width, height: style.height };
  });
  assert.deepEqual(await looks(bills.getByRole('switch')), await looks(page.getByRole('switch', { name: '智能分类', exact: true })));

  const editor = drawer(page);
  // Publishing, before anything runs the plug-in (nothing else reads it meanwhile): a failed
  // preview keeps confirm disabled with its error; the bill plug-in's preview says why it may not
  // go public. Escape closes only the dialog.
  await bills.getByRole('button', { name: '编辑' }).click();
  await editor.getByLabel('用途说明').waitFor();
  const dialog = page.getByRole('dialog', { name: '发布到社区' });
  await control(standin, 'POST', 'faults', { path: '*/user_scenes', method: 'GET', times: 1, status: 500 });
  const previewError = await errorOf(page, 'GET', `/api/user-scenes/${uuid(50)}/publish-preview`, () =>
    editor.getByRole('button', { name: '发布到社区' }).click());
  await dialog.getByRole('alert').getByText(previewError).waitFor();
  assert.equal(await dialog.getByRole('button', { name: '确认发布' }).isDisabled(), true);
  await dialog.getByRole('button', { name: '关闭' }).click();
  await until(async () => (await dialog.count()) === 0);
  await editor.getByRole('button', { name: '发布到社区' }).click();
  await dialog.getByRole('alert').getByText('这类邮件请启用官方账单管家，不能发到社区').waitFor();
  assert.equal(await dialog.getByRole('button', { name: '确认发布' }).isDisabled(), true);
  await page.keyboard.press('Escape');
  await until(async () => (await dialog.count()) === 0);
  assert.equal(await editor.count(), 1);
  assert.equal((await control(standin, 'GET', 'rows/user_scene_versions')).length, 0);
  await page.keyboard.press('Escape');
  await until(async () => (await drawer(page).count()) === 0);

  // The enable row is written, then the route's reload of it fails: the card asks again and shows
  // the stored "on" with the error.
  await control(standin, 'POST', 'faults', { path: '*/organization_user_scene_enables', method: 'GET', skip: 1, times: 1, status: 500 });
  const enableError = await errorOf(page, 'PATCH', `/api/user-scenes/${uuid(50)}/enable`, () => bills.getByRole('switch').click());
  await bills.getByRole('alert').getByText(enableError).waitFor();
  await until(async () => (await bills.getByRole('switch').isChecked()) && !(await bills.getByRole('switch').isDisabled()));
  const enables = await control(standin, 'GET', 'rows/organization_user_scene_enables');
  assert.deepEqual(enables.map((row) => [row.scene_id, row.enabled]), [[uuid(50), true]]);

  // The prompt assistant while creating: pick a label (shown under its parent), which fills in
  // the senders of its latest mail; a failed draft shows its error; the stand-in's draft is
  // applied and can be undone.
  await page.getByRole('button', { name: '新建插件' }).click();
  await editor.getByLabel('插件名称').waitFor();
  const assistant = editor.getByTestId('prompt-assistant');
  await assistant.getByRole('button', { name: '让 AI 按分类写用途说明' }).click();
  await assistant.getByRole('option', { name: '网购 / 快递' }).click();
  await assistant.getByText('已填入 1 个发件人').waitFor();
  assert.equal(await editor.getByLabel('发件地址').inputValue(), 'Parcel Notices <notice@parcel-shop.example>');
  await assistant.getByLabel('补充要求').fill('派送时间');
  await control(standin, 'POST', 'faults', { path: '*/tessaline-custom-scene-prompt', method: 'POST', times: 1, status: 500 });
  const draftError = await errorOf(page, 'POST', '/api/user-scenes/prompt-draft', () =>
    assistant.getByRole('button', { name: '生成', exact: true }).click());
  await assistant.getByRole('alert').getByText(draftError).waitFor();
  assert.equal(await editor.getByLabel('用途说明').inputValue(), '');
  await assistant.getByRole('button', { name: '生成', exact: true }).click();
  await assistant.getByText('已填入用途说明').waitFor();
  const drafted = await editor.getByLabel('用途说明').inputValue();
  assert.match(drafted, /^识别「快递」类邮件，重点：派送时间.*（本地替身按规则写的提示词）$/);
  assert.equal(await assistant.getByRole('alert').count(), 0);
  await page.screenshot({ path: join(artifacts, 'scenes-prompt-assistant-zh.png'), fullPage: true });
  await assertAccessible(page, 'scenes-prompt-assistant-zh');
  await assistant.getByRole('button', { name: '撤销' }).click();
  assert.equal(await editor.getByLabel('用途说明').inputValue(), '');
  // A click beside the drawer closes it.
  await page.getByTestId('scene-drawer-backdrop').click({ position: { x: 40, y: 400 } });
  await until(async () => (await drawer(page).count()) === 0);

  // In English: the publish dialog of the parcel plug-in, then deleting it, which asks first
  // (Escape in the confirmation keeps the drawer); and the prompt assistant opened.
  await switchLanguage(page, 'English');
  await card(page, '快递通知').getByRole('button', { name: 'Edit' }).click();
  await editor.getByLabel('Purpose').waitFor();
  // The count a preview brings in leaves the footer's buttons where the pointer found them, also
  // with the longer English words.
  const footerButtons = () => editor.locator('footer button').evaluateAll((buttons) =>
    buttons.map((button) => { const box = button.getBoundingClientRect(); return [button.textContent, Math.round(box.x), Math.round(box.y)]; }));
  const buttonsBefore = await footerButtons();
  await editor.getByRole('button', { name: 'Preview', exact: true }).click();
  await editor.getByRole('status').getByText(/^Would claim \d+ emails?$/).waitFor();
  assert.deepEqual(await footerButtons(), buttonsBefore);
  await editor.getByRole('button', { name: 'Publish to community' }).click();
  const dialogEn = page.getByRole('dialog', { name: 'Publish to community' });
  await dialogEn.getByText('parcel-shop.example').first().waitFor();
  await dialogEn.getByText("The sample emails you picked and your team's mail, work and members are not published; the plugin's name and purpose text are published with it.").waitFor();
  await page.screenshot({ path: join(artifacts, 'scenes-publish-en.png'), fullPage: true });
  await assertAccessible(page, 'scenes-publish-en');
  await dialogEn.getByRole('button', { name: 'Cancel' }).click();
  await until(async () => (await dialogEn.count()) === 0);
  const confirm = page.getByRole('alertdialog');
  await editor.getByRole('button', { name: 'Delete', exact: true }).click();
  await confirm.getByText('This cannot be undone. Plugins that already have work can only be turned off.').waitFor();
  await page.keyboard.press('Escape');
  await until(async () => (await confirm.count()) === 0);
  assert.equal(await editor.count(), 1);
  assert.equal((await control(standin, 'GET', 'rows/user_scenes')).length, 2);
  await editor.getByRole('button', { name: 'Delete', exact: true }).click();
  await confirm.getByRole('button', { name: 'Delete', exact: true }).click();
  await until(async () => (await drawer(page).count()) === 0);
  await until(async () => (await card(page, '快递通知').count()) === 0);
  assert.deepEqual((await control(standin, 'GET', 'rows/user_scenes')).map((row) => row.id), [uuid(50)]);
  await page.getByRole('button', { name: 'New plugin' }).click();
  await assistant.getByRole('button', { name: 'Let AI write the purpose from a label' }).click();
  await assistant.getByRole('option', { name: '网购 / 快递' }).click();
  await assistant.getByText('Filled in 1 sender').waitFor();
  await page.screenshot({ path: join(artifacts, 'scenes-prompt-assistant-en.png'), fullPage: true });
  await assertAccessible(page, 'scenes-prompt-assistant-en');
  assert.deepEqual(pageErrors, []);
});

// The first truthy value of `probe`, asked every 250 ms for at most `seconds`: the mail loops of
// a loaded machine take a while to sync the demo mailbox and run the queued jobs.
async function within(seconds, probe) {
  const end = Date.now() + seconds * 1000;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > end) throw new Error(`waited ${seconds} s in vain`);
    await new Promise((resolve) => setTimeout(resolve, 250));
  }
}

test('a newcomer of the local gateway makes a plug-in from two demo mails and sees its works', { skip: noMailServers }, async (t) => {
  const servers = await startMailServers({ fill: [join(root, 'tests', 'fixtures', 'demo')] });
  t.after(servers.stop);
  const { standin, harness, page, pageErrors } = await startWorld(t, async (standin) => {
    // What `--local-gateway` sets.
    await control(standin, 'PATCH', 'settings', {
      ruleBasedAi: true, desktopScreening: true, appsOnEverywhere: ['smart-inbox', 'workflow', 'bills', 'trips'],
      openImDirectory: true, newcomerLanding: '/',
    });
  }, {
    harnessEnv: { CORVANE_HARNESS_MAIL_LOOPS: '1', ...mailHostsEnvironment(servers) },
    browser: { viewport: { width: 1440, height: 900 } },
  });
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInByCode(page, standin, 'nia@example.com');
  await page.waitForURL((url) => url.pathname !== '/login');
  await connectMailServers(page, harness, servers);
  const tom = 'tom@northwind.example';
  await within(120, async () =>
    (await control(standin, 'GET', 'rows/email_messages')).filter((m) => m.sender_address === tom).length === 2);

  // Two of Tom's mails, found by his address, make the plug-in.
  await page.goto(`${harness}/apps`);
  await page.getByRole('button', { name: '新建插件' }).click();
  const editor = drawer(page);
  await editor.getByLabel('插件名称').fill('项目往来');
  await editor.getByLabel('按主题或发件人搜').fill(tom);
  await editor.getByRole('checkbox', { name: /Draft proposal for the library project/ }).check();
  await editor.getByRole('checkbox', { name: /Notes from the planning meeting/ }).check();
  await editor.getByText(/会认这些发件域名：northwind\.example/).waitFor();
  await editor.getByLabel('用途说明').fill('Project mail from Tom at Northwind');
  await editor.getByRole('button', { name: '保存', exact: true }).click();
  await editor.getByText('已保存。AI 正在后台完善配置，稍后重新打开插件即可看到。').first().waitFor();
  const scene = await within(60, async () => {
    const rows = await control(standin, 'GET', 'rows/user_scenes');
    return rows.length === 1 && rows[0].updated_at !== rows[0].created_at ? rows[0] : null;
  });
  // The stand-in's rule-based refinement.
  assert.equal(scene.definition_json.titleTemplate, '{name} {subject}');
  assert.deepEqual(scene.definition_json.domains, ['northwind.example']);

  // Reopened and switched on, its works appear on the works page.
  await editor.getByRole('button', { name: '关闭', exact: true }).first().click();
  await card(page, '项目往来').getByRole('button', { name: '编辑' }).click();
  await drawer(page).getByRole('button', { name: '启用', exact: true }).click();
  await drawer(page).getByText(/^已启用。/).waitFor();
  const works = await within(120, async () => {
    const rows = (await control(standin, 'GET', 'rows/works')).filter((w) => w.app_id === `us:${scene.id}`);
    return rows.length > 0 ? rows : null;
  });
  await page.keyboard.press('Escape');
  await page.goto(`${harness}/works`);
  await page.getByText(works[0].title, { exact: false }).first().waitFor();
  await page.screenshot({ path: join(artifacts, 'scenes-local-gateway-works-zh.png'), fullPage: true });
  await assertAccessible(page, 'scenes-local-gateway-works-zh');
  assert.deepEqual(pageErrors, []);
});
