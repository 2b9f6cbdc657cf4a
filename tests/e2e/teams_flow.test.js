// The teams page, the invitation banner and the account menu's team entries on the real page and
// back end (corvane-harness) against the stand-in's team model. Olga owns the account Acme (its
// personal space) with the teams Sales (two mailboxes, one of them revoked, and an invitation in
// each delivery state) and Finance; Ada is an account admin, Tom the team admin of Sales, Max a
// member, Vic a viewer and Aud an auditor of the account in Sales. Screenshots of the team list,
// the members tab, the invite result and the banner in both languages go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { artifacts, control, noHarness, startWorld } from './world.js';
import { assertAccessible, signInToSpace, until, wrappedButtons } from './support.js';

const org = '3a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d4e';
const personal = '3b1d2e3f-5a6b-4c7d-9e8f-0a1b2c3d4e5f';
const sales = '3c2e3f4a-6b7c-4d8e-8f9a-1b2c3d4e5f60';
const finance = '3d3f4a5b-7c8d-4e9f-9a0b-2c3d4e5f6a71';
const people = {
  olga: { email: 'olga@acme.test', profile: '4a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d41', name: 'Olga' },
  ada: { email: 'ada@acme.test', profile: '4a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d42', name: 'Ada' },
  tom: { email: 'tom@acme.test', profile: '4a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d43', name: 'Tom' },
  max: { email: 'max@acme.test', profile: '4a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d44', name: 'Max' },
  vic: { email: 'vic@acme.test', profile: '4a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d45', name: 'Vic' },
  aud: { email: 'aud@acme.test', profile: '4a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d46', name: 'Aud' },
};
const bob = { email: 'bob@example.com', profile: '4a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d47' };
const bobOrg = '3e4a5b6c-8d9e-4f0a-8b1c-3d4e5f6a7b82';
const bobPersonal = '3f5b6c7d-9e0f-4a1b-9c2d-4e5f6a7b8c93';

async function seedAcme(standin, { invitations = true } = {}) {
  for (const p of Object.values(people)) {
    await control(standin, 'POST', 'users', { email: p.email, profile_id: p.profile, display_name: p.name });
  }
  const member = (p, team, role) => ({ profile_id: p.profile, organization_id: org, team_id: team, role });
  const now = new Date().toISOString();
  await control(standin, 'POST', 'seed', {
    settings: { teamChainLimit: 3 },
    memberships: [
      member(people.olga, personal, 'team_admin'),
      member(people.olga, sales, 'team_admin'),
      member(people.ada, finance, 'member'),
      member(people.tom, sales, 'team_admin'),
      member(people.max, sales, 'member'),
      member(people.vic, sales, 'viewer'),
      member(people.aud, sales, 'member'),
    ],
    rows: {
      organizations: [{ id: org, name: 'Acme' }],
      teams: [
        { id: personal, organization_id: org, name: '我的', team_type: 'personal' },
        { id: sales, organization_id: org, name: 'Sales', team_type: 'sales', created_by: people.olga.profile },
        { id: finance, organization_id: org, name: 'Finance', team_type: 'finance' },
      ],
      organization_members: [
        { organization_id: org, profile_id: people.ada.profile, role: 'admin', status: 'active' },
        { organization_id: org, profile_id: people.tom.profile, role: 'member', status: 'active' },
        { organization_id: org, profile_id: people.max.profile, role: 'member', status: 'active' },
        { organization_id: org, profile_id: people.vic.profile, role: 'member', status: 'active' },
        { organization_id: org, profile_id: people.aud.profile, role: 'auditor', status: 'active' },
      ],
      mailbox_connections: [
        { id: '5a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d41', organization_id: org, team_id: sales, email: 'sales@acme.test', status: 'connected' },
        { id: '5a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d42', organization_id: org, team_id: sales, email: 'old@acme.test', status: 'revoked' },
      ],
      team_invitations: invitations
        ? ['sent', 'failed', 'pending'].map((delivery, i) => ({
            id: `6a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d4${i}`,
            organization_id: org,
            team_id: sales,
            email: `${delivery}@example.com`,
            role: 'member',
            status: 'pending',
            delivery,
            token: `token${i}`,
            created_by: people.olga.profile,
            created_at: now,
          }))
        : [],
    },
  });
}

// The `desktop-teams` payloads the stand-in received after request number `after`.
async function teamCalls(standin, after = 0) {
  const received = await control(standin, 'GET', 'requests?path=*/desktop-teams');
  return received.filter((r) => r.seq > after).map((r) => ({ method: r.body.method, body: r.body.body }));
}

async function lastSeq(standin) {
  const received = await control(standin, 'GET', 'requests');
  return received.length === 0 ? 0 : received[received.length - 1].seq;
}

// The page's list of teams (the frame's navigation is the other complementary region).
const teamList = (page) => page.getByRole('main').getByRole('complementary');

async function switchLanguage(page, name) {
  await page.getByRole('button', { name: /^(账号菜单|Account menu)/ }).click();
  await page.getByRole('button', { name }).click();
  await page.keyboard.press('Escape');
}

async function openTeams(world, person, space) {
  const { page, harness, standin } = world;
  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, person.email, space);
  await page.goto(`${harness}/teams`);
}

test("an owner manages the account's teams", { skip: noHarness }, async (t) => {
  const world = await startWorld(t, (standin) => seedAcme(standin), { browser: { viewport: { width: 1280, height: 900 } } });
  const { page, standin } = world;
  await openTeams(world, people.olga, personal);

  const list = teamList(page);
  await list.getByRole('button', { name: /Sales/ }).waitFor();
  assert.equal(await page.getByTestId('team-usage').textContent(), '已有 2 条，最多 3 条');
  // Olga counts as manager of Finance without being its member: two people can enter it.
  await list.getByRole('button', { name: /Finance/ }).getByText('我加入的团队 · 2 人可进入 · 0 个邮箱').waitFor();
  await page.screenshot({ path: join(artifacts, 'teams-list-zh.png') });
  await assertAccessible(page, 'teams-list-zh');

  // A name the platform refuses: its text in the dialog, the typed values kept.
  await page.getByRole('button', { name: '添加团队' }).click();
  const create = page.getByRole('dialog', { name: '添加团队' });
  await create.getByLabel('团队名称').fill('sales');
  await create.getByLabel('说明（可选）').fill('我们的运营');
  await create.getByLabel('业务类型').selectOption('operations');
  await create.getByRole('button', { name: '创建' }).click();
  await create.getByRole('alert').getByText('已经有叫“sales”的团队了').waitFor();
  assert.equal(await create.getByLabel('说明（可选）').inputValue(), '我们的运营');
  assert.equal(await create.getByLabel('业务类型').inputValue(), 'operations');

  await create.getByLabel('团队名称').fill(' Ops ');
  await create.getByRole('button', { name: '创建' }).click();
  await create.waitFor({ state: 'detached' });
  await page.getByText('已新建团队“Ops”。可以在右边给它加成员，或点“进入这个团队”开始使用。').waitFor();
  await page.getByRole('heading', { name: 'Ops' }).waitFor();
  await until(async () => (await page.getByTestId('team-usage').textContent()) === '已有 3 条，最多 3 条');
  assert.equal(await page.getByRole('button', { name: '添加团队' }).isDisabled(), true);
  const made = (await teamCalls(standin)).filter((c) => c.method === 'POST').pop();
  assert.deepEqual(made.body, { name: ' Ops ', description: '我们的运营', teamType: 'operations' });

  // A type change on Sales: one live mailbox, the platform asks, confirming sends the flag.
  await list.getByRole('button', { name: /Sales/ }).click();
  await page.getByRole('button', { name: '修改名称、业务类型和说明' }).click();
  const edit = page.getByRole('dialog', { name: '修改团队' });
  await edit.getByLabel('业务类型').selectOption('finance');
  await edit.getByText('这个团队已接入 1 个邮箱，改业务类型会影响财务菜单和资金事件识别，保存时需要再确认一次。').waitFor();
  let before = await lastSeq(standin);
  await edit.getByRole('button', { name: '保存' }).click();
  const ask = page.getByRole('alertdialog', { name: '修改业务类型？' });
  await ask.getByText(/已接入 1 个邮箱/).waitFor();
  await ask.getByRole('button', { name: '确认修改' }).click();
  await edit.waitFor({ state: 'detached' });
  const patches = (await teamCalls(standin, before)).filter((c) => c.method === 'PATCH');
  assert.equal(patches.length, 2);
  assert.equal(patches[0].body.confirmTypeChange, undefined);
  assert.equal(patches[1].body.confirmTypeChange, true);
  await page.getByText('业务类型：财务').waitFor();

  // The members tab: pending invitations first, the resend only for a mail that went wrong.
  const pending = page.getByTestId('pending-invitation');
  await pending.filter({ hasText: 'failed@example.com' }).getByRole('button', { name: '重发' }).waitFor();
  assert.equal(await pending.filter({ hasText: 'pending@example.com' }).getByRole('button', { name: '重发' }).count(), 0);
  await page.getByText('待加入（3 人，还没接受邀请）').waitFor();
  const aud = page.getByTestId('team-member').filter({ hasText: 'Aud' });
  await aud.getByText('只读', { exact: true }).waitFor();
  assert.equal(await aud.getByRole('combobox').count(), 0);
  await page.screenshot({ path: join(artifacts, 'teams-members-zh.png'), fullPage: true });
  await assertAccessible(page, 'teams-members-zh');

  // A role at once; a removal only after the confirmation.
  before = await lastSeq(standin);
  await page.getByRole('combobox', { name: 'Max的团队角色' }).selectOption('viewer');
  await until(async () => (await teamCalls(standin, before)).some((c) => c.body?.action === 'updateMember'));
  const role = (await teamCalls(standin, before)).find((c) => c.body?.action === 'updateMember');
  assert.deepEqual(role.body, { action: 'updateMember', teamId: sales, profileId: people.max.profile, role: 'viewer' });

  const vic = page.getByTestId('team-member').filter({ hasText: 'Vic' });
  before = await lastSeq(standin);
  await vic.getByRole('button', { name: '移出这个团队' }).click();
  await page.getByRole('alertdialog', { name: '把成员移出团队？' }).getByRole('button', { name: '取消' }).click();
  assert.deepEqual((await teamCalls(standin, before)).filter((c) => c.method === 'DELETE'), []);
  await vic.getByRole('button', { name: '移出这个团队' }).click();
  await page.getByRole('alertdialog', { name: '把成员移出团队？' }).getByRole('button', { name: '确认移出' }).click();
  await vic.waitFor({ state: 'detached' });

  await pending.filter({ hasText: 'failed@example.com' }).getByRole('button', { name: '重发' }).click();
  await page.getByText('已重新排队，邀请邮件将在 1 分钟内发到 failed@example.com。').waitFor();

  // An invite with blanks: sent as typed, shown trimmed; without the invite base no link.
  await page.getByRole('button', { name: '邀请成员' }).click();
  const invite = page.getByRole('dialog', { name: '邀请成员' });
  await invite.getByLabel('成员邮箱').fill('  new@example.com ');
  await invite.getByRole('button', { name: '添加' }).click();
  await invite.getByText('邀请已创建，邀请邮件将在 1 分钟内发到 new@example.com。').waitFor();
  assert.equal(await invite.getByLabel('一次性邀请链接').count(), 0);
  const [sent] = await control(standin, 'GET', 'requests?path=*/desktop-team-invite');
  assert.equal(sent.body.body.email, '  new@example.com ');
  assert.deepEqual(sent.body.body.chains, [{ id: sales, role: 'member' }]);
  await invite.getByRole('button', { name: '完成' }).click();

  // Archiving a team with mailboxes is refused with the platform's text.
  await page.getByRole('button', { name: '归档团队' }).click();
  await page.getByRole('alertdialog', { name: '归档这个团队？' }).getByRole('button', { name: '确认归档' }).click();
  await page.getByRole('alert').getByText('团队下还有邮箱，不能归档，请先删除这个团队的邮箱').waitFor();

  // A network failure changes nothing.
  await page.route('**/api/teams', (route) => (route.request().method() === 'PATCH' ? route.abort() : route.continue()));
  await page.getByRole('button', { name: '修改名称、业务类型和说明' }).click();
  await edit.getByLabel('团队名称').fill('Sales 2');
  await edit.getByRole('button', { name: '保存' }).click();
  await edit.getByRole('alert').getByText('网络连接失败，请稍后重试').waitFor();
  await edit.getByRole('button', { name: '取消' }).click();
  await page.unroute('**/api/teams');
  await page.getByRole('heading', { name: 'Sales', exact: true }).waitFor();

  await switchLanguage(page, 'English');
  await page.getByText('Pending (4, invite not accepted yet)').waitFor();
  await page.screenshot({ path: join(artifacts, 'teams-members-en.png'), fullPage: true });
  await assertAccessible(page, 'teams-members-en');
  await teamList(page).getByText('Teams I created · 1 person can enter · 0 mailboxes').waitFor();
  await page.screenshot({ path: join(artifacts, 'teams-list-en.png') });
  await assertAccessible(page, 'teams-list-en');
  // The longer English labels keep to one line on a desktop's width.
  const size = page.viewportSize();
  await page.setViewportSize({ width: 1600, height: 900 });
  assert.deepEqual(await wrappedButtons(page), []);
  await page.setViewportSize(size);
  await switchLanguage(page, '中文');

  // Entering Ops, then archiving it from inside: the page is replaced by the reply's path.
  await teamList(page).getByRole('button', { name: /Ops/ }).click();
  await page.getByRole('button', { name: '进入这个团队' }).click();
  const spaceFile = join(dirname(world.database), 'quillnest.space');
  const ops = (await control(standin, 'GET', 'rows/teams')).find((r) => r.name === 'Ops').id;
  await until(() => existsSync(spaceFile) && readFileSync(spaceFile, 'utf8') === ops);
  await page.getByRole('heading', { name: 'Ops' }).waitFor();
  await until(async () => (await teamList(page).count()) === 0);
  const depth = await page.evaluate(() => history.length);
  await page.getByRole('button', { name: '归档团队' }).click();
  await page.getByRole('alertdialog', { name: '归档这个团队？' }).getByRole('button', { name: '确认归档' }).click();
  await page.waitForURL((url) => url.pathname === '/dashboard');
  assert.equal(await page.evaluate(() => history.length), depth);
  assert.equal(existsSync(spaceFile), false);
  assert.deepEqual(world.pageErrors, []);
});

test('the invite link comes from the invite base, and copying it', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, (standin) => seedAcme(standin, { invitations: false }), {
    harnessEnv: { CORVANE_INVITE_BASE_URL: 'https://app.example/' },
  });
  const { page, context, harness } = world;
  await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: harness });
  await openTeams(world, people.olga, personal);
  await teamList(page).getByRole('button', { name: /Sales/ }).click();
  await page.getByRole('button', { name: '邀请成员' }).click();
  const invite = page.getByRole('dialog', { name: '邀请成员' });
  await invite.getByLabel('成员邮箱').fill('cy@example.com');
  await invite.getByRole('button', { name: '添加' }).click();
  const link = invite.getByLabel('一次性邀请链接');
  await link.waitFor();
  assert.match(await link.inputValue(), /^https:\/\/app\.example\/invite\/[A-Za-z0-9_-]+$/);
  await invite.getByRole('button', { name: '复制链接' }).click();
  await invite.getByText('邀请链接已复制，有效期 7 天。').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await link.inputValue());
  await page.screenshot({ path: join(artifacts, 'teams-invite-result-zh.png') });
  await assertAccessible(page, 'teams-invite-result-zh');

  // Neither the clipboard nor the copy command may: the dialog says to copy by hand.
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new Error('denied'));
    document.execCommand = () => false;
  });
  await invite.getByRole('button', { name: '复制链接' }).click();
  await invite.getByText('浏览器不允许自动复制，请手动复制链接').waitFor();

  await invite.getByRole('button', { name: '继续添加' }).click();
  assert.equal(await invite.getByLabel('成员邮箱').inputValue(), '');
  await invite.getByRole('button', { name: '取消' }).click();
  await switchLanguage(page, 'English');
  await page.getByRole('button', { name: 'Invite member' }).click();
  const english = page.getByRole('dialog', { name: 'Invite member' });
  await english.getByLabel('Member email').fill('dee@example.com');
  await english.getByRole('button', { name: 'Add' }).click();
  await english.getByText('Invite created. The invite email will be sent to dee@example.com within a minute.').waitFor();
  await page.screenshot({ path: join(artifacts, 'teams-invite-result-en.png') });
  await assertAccessible(page, 'teams-invite-result-en');
});

test('an invited person joins from the banner and the account menu', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, async (standin) => {
    await seedAcme(standin, { invitations: false });
    await control(standin, 'POST', 'users', { email: bob.email, profile_id: bob.profile, display_name: 'Bob' });
    await control(standin, 'POST', 'seed', {
      memberships: [{ profile_id: bob.profile, organization_id: bobOrg, team_id: bobPersonal, role: 'team_admin' }],
      rows: {
        organizations: [{ id: bobOrg, name: bob.email }],
        teams: [{ id: bobPersonal, organization_id: bobOrg, name: '我的', team_type: 'personal' }],
        team_invitations: [sales, finance].map((team, i) => ({
          id: `7a0c1d2e-4f5a-4b6c-8d7e-9f0a1b2c3d4${i}`,
          organization_id: org,
          team_id: team,
          email: bob.email,
          role: 'member',
          status: 'pending',
          delivery: 'sent',
          token: `bob${i}`,
          created_by: people.olga.profile,
          created_at: new Date().toISOString(),
        })),
      },
    });
  });
  const { page, harness, standin } = world;
  await page.goto(`${harness}/login`);
  await signInToSpace(page, harness, standin, bob.email, bobPersonal);
  await page.goto(`${harness}/dashboard`);

  const banner = page.getByTestId('invitation-banner');
  await banner.getByText('Acme 邀请你以「成员」身份加入（团队：Sales）').waitFor();
  await page.screenshot({ path: join(artifacts, 'teams-banner-zh.png') });
  await assertAccessible(page, 'teams-banner-zh');
  await banner.getByRole('button', { name: '暂不加入' }).click();
  await banner.getByText('Acme 邀请你以「成员」身份加入（团队：Finance）').waitFor();
  await page.reload();
  await banner.getByText('Acme 邀请你以「成员」身份加入（团队：Finance）').waitFor();
  await switchLanguage(page, 'English');
  await banner.getByText('Acme invited you to join as Member (teams: Finance)').waitFor();
  await page.screenshot({ path: join(artifacts, 'teams-banner-en.png') });
  await assertAccessible(page, 'teams-banner-en');
  await switchLanguage(page, '中文');

  // The account menu lists both, the one put off included.
  await page.getByRole('button', { name: /^账号菜单/ }).click();
  const menu = page.getByRole('menu');
  await menu.getByRole('group', { name: '待加入的账户邀请' }).getByText('Acme').first().waitFor();
  assert.equal(await menu.getByRole('menuitem', { name: '加入', exact: true }).count(), 2);
  await page.keyboard.press('Escape');

  // A reply that would leave the app lands on the inbox.
  await page.route('**/api/invitations/accept', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ success: true, redirect: 'https://example.org/' }) }),
  );
  await banner.getByRole('button', { name: '加入', exact: true }).click();
  await page.waitForURL((url) => url.pathname === '/inbox' && url.origin === harness);
  await page.unroute('**/api/invitations/accept');

  // Joining for real: the space is the team's.
  await page.goto(`${harness}/dashboard`);
  await banner.getByRole('button', { name: '加入', exact: true }).click();
  await page.waitForURL((url) => url.pathname === '/inbox');
  const spaceFile = join(dirname(world.database), 'quillnest.space');
  await until(() => existsSync(spaceFile) && readFileSync(spaceFile, 'utf8') === finance);

  // "Create team" from a team space goes to the personal space first.
  await page.getByRole('button', { name: /^账号菜单/ }).click();
  await page.getByRole('menuitem', { name: '创建团队' }).click();
  await page.waitForURL((url) => url.pathname === '/dashboard');
  await page.getByRole('dialog', { name: '添加团队' }).waitFor();
  assert.equal(existsSync(spaceFile), false, 'the personal space is the default one');
  assert.deepEqual(world.pageErrors, []);
});

test('roles: a viewer reads, a personal-space user without the account is sent away', { skip: noHarness }, async (t) => {
  const vicOrg = '3a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c60';
  const vicPersonal = '3a9b8c7d-6e5f-4a3b-8c2d-1e0f9a8b7c6d';
  const world = await startWorld(t, async (standin) => {
    await seedAcme(standin);
    // Vic's own space belongs to an account she does not manage.
    await control(standin, 'POST', 'seed', {
      memberships: [{ profile_id: people.vic.profile, organization_id: vicOrg, team_id: vicPersonal, role: 'viewer' }],
      rows: {
        organizations: [{ id: vicOrg, name: 'Elsewhere' }],
        teams: [{ id: vicPersonal, organization_id: vicOrg, name: '我的', team_type: 'personal' }],
        organization_members: [{ organization_id: vicOrg, profile_id: people.vic.profile, role: 'member', status: 'active' }],
      },
    });
  });
  const { page, harness } = world;
  await openTeams(world, people.vic, sales);
  // A viewer who may not manage the team is sent to the inbox.
  await page.waitForURL((url) => url.pathname === '/inbox');

  // Tom manages Sales: every write control of the team, none of the account's.
  await page.goto(`${harness}/login`);
  await openTeams(world, people.tom, sales);
  await page.getByRole('heading', { name: 'Sales', exact: true }).waitFor();
  await page.getByRole('button', { name: '邀请成员' }).waitFor();
  assert.equal(await page.getByRole('button', { name: '归档团队' }).count(), 0);
  assert.equal(await page.getByRole('button', { name: '修改名称、业务类型和说明' }).count(), 0);

  await page.goto(`${harness}/login`);
  await openTeams(world, people.vic, vicPersonal);
  await page.waitForURL((url) => url.pathname === '/dashboard');
});

test('a queued invitation mail makes the page look again every 30 seconds until it went out', { skip: noHarness }, async (t) => {
  const world = await startWorld(t, (standin) => seedAcme(standin));
  const { page, standin } = world;
  await page.clock.install();
  await openTeams(world, people.olga, personal);
  const queued = page.getByTestId('pending-invitation').filter({ hasText: 'pending@example.com' });
  await queued.getByText('邀请邮件排队中，1 分钟内发出').waitFor();
  const reads = async () => (await teamCalls(standin)).filter((c) => c.method === 'GET').length;

  const first = await reads();
  await page.clock.fastForward(30_000);
  await until(async () => (await reads()) > first);

  await control(standin, 'PATCH', 'rows/team_invitations?email.eq=pending@example.com', { delivery: 'sent' });
  await until(async () => {
    await page.clock.fastForward(30_000);
    return (await queued.getByText('邀请邮件已发出').count()) === 1;
  });
  const settled = await reads();
  await page.clock.fastForward(120_000);
  await new Promise((resolve) => setTimeout(resolve, 1_000));
  assert.equal(await reads(), settled);
});
