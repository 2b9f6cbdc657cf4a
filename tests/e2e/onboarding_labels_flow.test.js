// The setup guide's smart categories step as a new team admin meets it: the real page and back end
// in corvane-harness, the gateway stand-in behind them with the smart-inbox app on, a team with
// forty analysed mails and no labels. The admin signs in by code, types a requirement, lets the AI
// (a scripted reply) suggest a catalogue while the timed view runs on the page's clock, unticks
// one label, adds one, confirms, and watches the past mail being sorted on the classifier's
// seeded answers until the finished state shows the chips. The English run first waits for the
// mail of a connected mailbox and meets a label another admin made meanwhile; a third run has the
// first sorting request fail and recovers with "重试". Screenshots go to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, enterSpace, noHarness, until } from './support.js';
import { mia, org, sales, scriptWorkflow, seedSalesAdmin, signInByCode, startWorld } from './world.js';

const uuid = (n) => `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`;
const hour = 3600_000;
const mailCount = 40;

// The kinds of mail in the team, each with the label the classifier answers for it once the
// labels exist; "hiring" is the label the admin unticks, so its mails stay without labels.
const kinds = ['quote', 'sample', 'payment', 'reconcile', 'news', 'logistics', 'hiring', 'inquiry'];
const subjectOf = (n) => `${kinds[n % kinds.length]} mail ${n}`;

const names = {
  zh: {
    inquiry: '客户询价', quote: '报价单', sample: '样品', finance: '财务', payment: '付款', reconcile: '对账',
    news: '订阅资讯', hiring: '招聘', logistics: '物流',
  },
  en: {
    inquiry: 'Inquiries', quote: 'Quotes', sample: 'Samples', finance: 'Finance', payment: 'Payments',
    reconcile: 'Reconciliation', news: 'Newsletters', hiring: 'Hiring', logistics: 'Logistics',
  },
};

// The plan of the adjustment chat: the samples merged into the quotes, the newsletters renamed.
const renamed = { zh: '行业资讯', en: 'Industry news' };

// The label each kind of mail ends in, before or after the adjustment.
function labelsOf(lang, adjusted) {
  const n = { ...names[lang] };
  if (adjusted) Object.assign(n, { sample: n.quote, news: renamed[lang] });
  return n;
}

// The labels confirming creates, each with its parent (null at the top).
function createdLabels(n, adjusted) {
  const children = [[n.quote, n.inquiry], ...(adjusted ? [] : [[n.sample, n.inquiry]]), [n.payment, n.finance], [n.reconcile, n.finance]];
  return [...[n.inquiry, n.finance, n.news, n.logistics].map((name) => [name, null]), ...children];
}

const texts = {
  zh: {
    requirement: '财务相关分成付款和对账',
    requirementsLabel: '分类要求（选填）',
    suggest: '让 AI 归纳分类',
    intro: `已同步 ${mailCount} 封邮件，还没有你自己的分类`,
    analyzing: `AI 正在阅读 ${mailCount} 封样本邮件`,
    reading: '正在阅读：',
    steps: ['0% · 读取样本邮件', '21% · 按业务事项归纳分类', '60% · 为每个分类写说明', '92% · 为每个分类写说明'],
    waited: '已等待 3 秒，通常需要 20–30 秒',
    waitedLong: '已等待 45 秒，比平时慢一些，请再稍等，不要关闭页面',
    banner: `AI 从 ${mailCount} 封样本里归纳出 4 个分类。可以改名、改说明、取消勾选或新增；说明会交给 AI 作为打分类的依据。`,
    chip: '样本中 8 封 · 20%',
    readOnly: '这类邮件通常只需阅读，可以不为它配置派单',
    deselect: '取消选择',
    select: '选择',
    add: '新增分类',
    name: '分类名',
    description: '告诉 AI 什么样的邮件属于这个分类',
    logisticsDescription: '发货、到货和物流跟踪',
    footer: (k, p) => `已选 ${k} 个分类，样本中约 ${p}% 的邮件能分进来；其余邮件不打分类。`,
    confirm: (k) => `确认 ${k} 个分类，开始整理邮件`,
    sorting: '正在按新分类整理历史邮件',
    done: '分类已建立',
    doneSorted: (k, n) => `已按 ${k} 个分类整理 ${n} 封历史邮件，新邮件会自动打分类。`,
    retry: '重试',
    skip: '跳过，稍后再整理',
    adjust: '调整分类',
    adjustTitle: '告诉 AI 想怎么调整整体分类结构',
    adjustAsk: '样品并进报价单，订阅资讯改名叫行业资讯',
    adjustSend: '按要求调整',
    adjustReply: '把「样品」并入「报价单」，「订阅资讯」改名为「行业资讯」',
    adjustApply: '应用到列表（2 处）',
    applied: '已按 AI 方案调整 2 处，请检查后再确认。',
    mergedChip: '样本中 7 封 · 18%',
  },
  en: {
    requirement: 'Split finance into payments and reconciliation',
    requirementsLabel: 'Category requirements (optional)',
    suggest: 'Let AI suggest categories',
    syncing: 'Syncing your mail',
    intro: `${mailCount} emails synced, no categories of your own yet`,
    analyzing: `AI is reading ${mailCount} sample emails`,
    reading: 'Reading: ',
    steps: ['0% · Read sample emails', '21% · Group by business topic', '60% · Write a description for each category',
      '92% · Write a description for each category'],
    waited: '3s elapsed. This usually takes 20–30 seconds.',
    waitedLong: '45s elapsed. Taking longer than usual. Please keep this page open.',
    banner: `AI found 4 categories in ${mailCount} sample emails. Rename, edit, untick or add more — descriptions tell AI what belongs in each category.`,
    chip: '8 in sample · 20%',
    readOnly: 'Mail like this is usually just read — you can skip setting up assignment for it',
    deselect: 'Deselect',
    select: 'Select',
    add: 'Add category',
    name: 'Category name',
    description: 'Tell AI which emails belong here',
    logisticsDescription: 'Shipping, delivery and tracking',
    footer: (k, p) => `${k} categories selected, covering about ${p}% of the sample. Other mail stays uncategorized.`,
    confirm: (k) => `Confirm ${k} categories and sort mail`,
    sorting: 'Sorting past mail into the new categories',
    done: 'Categories created',
    doneSorted: (k, n) => `${n} past emails sorted into ${k} categories. New mail is categorized automatically.`,
    adjust: 'Adjust categories',
    adjustTitle: 'Tell AI how to adjust the catalog structure',
    adjustAsk: 'Merge samples into quotes and rename newsletters to industry news',
    adjustSend: 'Propose changes',
    adjustReply: 'Samples go into Quotes; Newsletters become Industry news',
    adjustApply: 'Apply to list (2)',
    applied: 'Applied 2 AI changes. Check the list before confirming.',
    mergedChip: '7 in sample · 18%',
  },
};

function mails() {
  const now = Date.now();
  const rows = [];
  for (let n = 1; n <= mailCount; n++) {
    const at = new Date(now - n * hour).toISOString();
    rows.push({
      id: uuid(n), organization_id: org, team_id: sales, subject: subjectOf(n), sender_name: 'Bob',
      sender_address: 'bob@example.com', received_at: at, ai_labels: [], ai_summary: `summary of mail ${n}`,
      processing_status: 'completed', ai_processed_at: at, handling_state: 'open',
    });
  }
  return rows;
}

// A new user: the stand-in knows the address, the team and the membership, nothing more.
function seed({ withMail, mailboxConnected }) {
  return async (standin) => {
    await seedSalesAdmin(standin);
    if (mailboxConnected) {
      await control(standin, 'POST', 'rows/mailbox_connections', [
        { id: uuid(700), organization_id: org, team_id: sales, email: 'sales@example.com', provider: 'imap', status: 'connected' },
      ]);
    }
    if (withMail) await control(standin, 'POST', 'rows/email_messages', mails());
  };
}

// The catalogue the suggestion workflow answers: sorted by the route (recommended first, then by
// count), the rows come as inquiry, finance, hiring, news.
function suggestion(lang) {
  const n = names[lang];
  return {
    groups: [
      { name: n.news, description: 'newsletters', color: 'indigo', count: 5, recommended: false, note: 'the AI note' },
      { name: n.hiring, description: 'CVs and interviews', color: 'rose', count: 2 },
      {
        name: n.finance, description: 'money in and out', color: 'emerald', count: 6,
        children: [{ name: n.payment, count: 3 }, { name: n.reconcile, count: 2 }],
      },
      {
        name: n.inquiry, description: 'customers asking', color: 'sky', count: 8,
        examples: [subjectOf(7), subjectOf(23), subjectOf(7), subjectOf(15)],
        children: [{ name: n.quote, description: 'price requests', count: 4 }, { name: n.sample, count: 3 }],
      },
    ],
  };
}

const scriptSuggestion = (standin, lang) => scriptWorkflow(standin, 'tessaline-label-suggestion', suggestion(lang));

const teamLabels = async (standin) => (await control(standin, 'GET', 'rows/email_labels')).filter((r) => r.team_id === sales);
const gatewayMails = async (standin) => (await control(standin, 'GET', 'rows/email_messages')).filter((r) => r.team_id === sales);

// The classifier can only name labels once they exist (their keys are made when they are
// created), so its calls wait at the stand-in until the flow has seeded an answer per mail for
// the labels the admin chose; answers `release`, which lets them go.
async function holdClassifier(standin) {
  const [id] = (await control(standin, 'POST', 'faults', { path: '/workflow/*/desktop-orl-classify', hold: true })).ids ?? [];
  assert.ok(Number.isInteger(id), 'the hold fault has an id');
  return async (labels, expectedLabels) => {
    const rows = await until(async () => {
      const labels = await teamLabels(standin);
      return labels.length === expectedLabels ? labels : undefined;
    });
    const keyOf = new Map(rows.map((r) => [r.name, r.key]));
    const answers = [];
    for (let n = 1; n <= mailCount; n++) {
      const key = keyOf.get(labels[kinds[n % kinds.length]]);
      if (key !== undefined) answers.push({ email_id: uuid(n), classification: { key } });
    }
    await control(standin, 'POST', 'rows/orl_classify_answers', answers);
    await control(standin, 'POST', `faults/${id}/release`);
    return keyOf;
  };
}

// Offsets the page posted to the relabel route, in the order sent (watched, not changed).
function watchRelabelOffsets(page, harness) {
  const offsets = [];
  page.on('request', (request) => {
    if (request.url() === `${harness}/api/onboarding/labels/relabel`) offsets.push(JSON.parse(request.postData()).offset);
  });
  return offsets;
}

async function openAsNewAdmin(page, harness, standin, lang) {
  // The page's timers run on a clock the flow moves on.
  await page.clock.install();
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInByCode(page, standin, mia.email);
  await page.waitForURL((url) => url.pathname === '/dashboard');
  // Signing up made the user a personal space too; the team is the other space they are in.
  await enterSpace(page, harness, sales);
  if (lang === 'en') await page.context().addCookies([{ name: 'tessaline-lang', value: 'en', url: harness }]);
  await page.goto(`${harness}/onboarding/labels`);
}

// A screenshot of the page state, which is then checked with axe-core (`pausedClock` as there).
async function shot(page, name, lang, { pausedClock = false } = {}) {
  await page.screenshot({ path: join(artifacts, `onboarding-labels-${name}-${lang}.png`), fullPage: true });
  await assertAccessible(page, `onboarding-labels-${name}-${lang}`, { pausedClock });
}
const card = (page, id) => page.locator(`li[data-row="${id}"]`);

// From the intro: the requirement, the timed analysing view while the suggestion waits at the
// stand-in, and the review list it turns into.
async function suggestAndReview(page, standin, lang) {
  const t = texts[lang];
  await page.getByRole('heading', { name: t.intro }).waitFor();
  await page.getByLabel(t.requirementsLabel).fill(t.requirement);
  await page.getByText(`${t.requirement.length}/500`).waitFor();
  await shot(page, 'intro', lang);

  await scriptSuggestion(standin, lang);
  const [held] = (await control(standin, 'POST', 'faults', { path: '/workflow/*/tessaline-label-suggestion', hold: true, times: 1 })).ids;
  // The clock stands still while the view is read: every second and subject below is one the
  // flow moved on.
  await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000);
  await page.getByRole('button', { name: t.suggest }).click();
  await page.getByRole('heading', { name: t.analyzing }).waitFor();
  const progress = (text) => page.getByRole('progressbar', { name: text });
  await progress(t.steps[0]).waitFor();
  await page.getByText(`${t.reading}${subjectOf(1)}`).waitFor();
  await page.clock.runFor(1200);
  await page.getByText(`${t.reading}${subjectOf(2)}`).waitFor();
  await page.clock.runFor(1800);
  await progress(t.steps[1]).waitFor();
  await page.getByText(t.waited).waitFor();
  await shot(page, 'analyzing', lang, { pausedClock: true });
  await page.clock.runFor(9000);
  await progress(t.steps[2]).waitFor();
  await page.clock.runFor(33_000);
  await progress(t.steps[3]).waitFor();
  assert.match(await page.getByText(t.waitedLong).getAttribute('class'), /text-amber/);

  await control(standin, 'POST', `faults/${held}/release`);
  await page.getByText(t.banner).waitFor();
  await page.clock.resume();
  const sent = await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-suggestion');
  assert.equal(sent.length, 1);
  assert.ok(JSON.stringify(sent[0].body).includes(JSON.stringify(t.requirement)), JSON.stringify(sent[0].body));
}

// The review as the admin leaves it: hiring unticked, logistics added. Answers how many labels
// confirming creates.
async function untickAndAdd(page, lang) {
  const t = texts[lang];
  const n = names[lang];
  const rowNames = [];
  for (const id of ['s0', 's1', 's2', 's3']) rowNames.push(await card(page, id).getByRole('textbox', { name: t.name, exact: true }).first().inputValue());
  assert.deepEqual(rowNames, [n.inquiry, n.finance, n.hiring, n.news]);
  await card(page, 's0').getByText(t.chip).waitFor();
  assert.equal(await card(page, 's0').getByText(subjectOf(7), { exact: true }).count(), 1);
  await card(page, 's3').getByText(t.readOnly).waitFor();
  assert.equal(await card(page, 's3').getByText('the AI note').count(), 0);
  // 33 of the 40 sample mails fall into the eight named rows.
  await page.getByText(t.footer(8, 83)).waitFor();

  // Unticking a parent unticks its sub-labels; ticking a sub-label ticks the parent again.
  const ticked = (scope, yes) => scope.getByRole('checkbox', { name: yes ? t.deselect : t.select, exact: true });
  const finance = card(page, 's1');
  await finance.getByRole('checkbox').first().click();
  await until(async () => (await ticked(finance, false).count()) === 3);
  await finance.locator('li[data-row="s1-0"]').getByRole('checkbox').click();
  await until(async () => (await ticked(finance, true).count()) === 2);
  assert.equal(await finance.locator('li[data-row="s1-1"]').getByRole('checkbox').isChecked(), false);
  await finance.locator('li[data-row="s1-1"]').getByRole('checkbox').click();

  await ticked(card(page, 's2'), true).click();
  await ticked(card(page, 's2'), false).waitFor();

  await page.getByRole('button', { name: t.add }).click();
  const added = page.locator('li[data-row^="c"]');
  await added.getByRole('textbox', { name: t.name, exact: true }).fill(n.logistics);
  await added.getByRole('textbox', { name: t.description, exact: true }).fill(t.logisticsDescription);
  // 31 of 40: the hiring row's two mails are out, the new row brings none.
  await page.getByText(t.footer(8, 78)).waitFor();
  await shot(page, 'review', lang);
  return 8;
}

// The adjustment chat over the draft rows, the AI's plan scripted: the samples go into the quotes
// and the newsletters are renamed. Applying it changes the rows only; the catalogue stays empty.
async function adjustInDialog(page, standin, lang) {
  const t = texts[lang];
  await scriptWorkflow(standin, 'tessaline-label-catalog-adjust', {
    ready: true,
    reply: t.adjustReply,
    replies: [],
    operations: [
      { type: 'merge', sourceKey: 's0-1', targetKey: 's0-0', reason: 'same kind of mail' },
      { type: 'update', key: 's3', name: renamed[lang], reason: 'a clearer name' },
    ],
  });
  await page.getByRole('button', { name: t.adjust, exact: true }).click();
  const dialog = page.getByRole('dialog', { name: t.adjustTitle });
  await dialog.getByRole('textbox').fill(t.adjustAsk);
  await dialog.getByRole('button', { name: t.adjustSend }).click();
  await dialog.getByText(t.adjustReply).waitFor();
  await shot(page, 'adjust', lang);
  await dialog.getByRole('button', { name: t.adjustApply }).click();
  await dialog.waitFor({ state: 'detached' });

  await page.getByText(t.applied).waitFor();
  assert.equal(await card(page, 's3').getByRole('textbox', { name: t.name, exact: true }).first().inputValue(), renamed[lang]);
  assert.equal(await card(page, 's0').locator('li[data-row]').count(), 1);
  await card(page, 's0').locator('li[data-row="s0-0"]').getByText(t.mergedChip).waitFor();
  // Seven rows now hold the same 31 of the 40 sample mails.
  await page.getByText(t.footer(7, 78)).waitFor();
  const [turn] = await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-catalog-adjust');
  assert.ok(JSON.stringify(turn.body).includes('"s0-1"'), JSON.stringify(turn.body).slice(0, 500));
  assert.deepEqual(await teamLabels(standin), []);
  return 7;
}

// What the stand-in holds once the chosen labels were made: the tops, their sub-labels under
// them, the hand-made row's description, the suggestion's examples joined by line feeds.
async function assertCatalogue(standin, lang, adjusted) {
  const n = labelsOf(lang, adjusted);
  const rows = await teamLabels(standin);
  const byName = new Map(rows.map((r) => [r.name, r]));
  const created = createdLabels(n, adjusted);
  assert.deepEqual(rows.map((r) => r.name).sort(), created.map(([name]) => name).sort());
  for (const [name, parent] of created) {
    assert.equal(byName.get(name).parent_id ?? null, parent === null ? null : byName.get(parent).id, name);
  }
  assert.equal(byName.get(n.logistics).description, texts[lang].logisticsDescription);
  assert.equal(byName.get(n.inquiry).examples, `${subjectOf(7)}\n${subjectOf(23)}\n${subjectOf(15)}`);
}

// Every mail of a chosen kind carries its label; the hiring mails stay without one.
async function assertSorted(standin, labels, keyOf) {
  for (const mail of await gatewayMails(standin)) {
    const n = Number(mail.id.slice(-12));
    const key = keyOf.get(labels[kinds[n % kinds.length]]);
    assert.deepEqual(mail.ai_labels, key === undefined ? [] : [key], `mail ${n}`);
  }
}

async function assertDone(page, lang, adjusted) {
  const t = texts[lang];
  const created = createdLabels(labelsOf(lang, adjusted), adjusted);
  await page.getByRole('heading', { name: t.done }).waitFor();
  await page.getByText(t.doneSorted(created.length, mailCount)).waitFor();
  const chips = await page.locator('ul li').allTextContents();
  for (const [name] of created) {
    assert.ok(chips.includes(name), `chip ${name} in ${JSON.stringify(chips)}`);
  }
  await shot(page, 'done', lang);
}

test('a new team admin gets a first catalogue from the AI and sorts the past mail into it', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed({ withMail: true }), {
    browser: { viewport: { width: 1280, height: 900 } },
  });
  const offsets = watchRelabelOffsets(page, harness);
  await openAsNewAdmin(page, harness, standin, 'zh');
  await suggestAndReview(page, standin, 'zh');
  await untickAndAdd(page, 'zh');
  const chosen = await adjustInDialog(page, standin, 'zh');

  // One later batch fails once on the way; the page repeats it by itself.
  const answer = await holdClassifier(standin);
  await control(standin, 'POST', 'faults', { path: '*/email_messages', method: 'PATCH', skip: 20, times: 1, status: 500, body: { message: 'boom' } });
  await page.getByRole('button', { name: texts.zh.confirm(chosen) }).click();
  await page.getByRole('heading', { name: texts.zh.sorting }).waitFor();
  await page.getByText(`0/${mailCount}`).waitFor();
  await page.getByRole('list', { name: texts.zh.sorting }).getByText(names.zh.logistics).waitFor();
  await shot(page, 'sorting', 'zh');
  await assertCatalogue(standin, 'zh', true);
  const keyOf = await answer(labelsOf('zh', true), chosen);

  await assertDone(page, 'zh', true);
  await assertSorted(standin, labelsOf('zh', true), keyOf);
  assert.deepEqual(offsets.slice(0, 3).sort((a, b) => a - b), [0, 15, 30]);
  assert.equal(offsets.length, 4, JSON.stringify(offsets));
  assert.ok([15, 30].includes(offsets[3]), JSON.stringify(offsets));
  assert.deepEqual(pageErrors, []);
});

test('in English, the page waits for the first mail and counts a label made meanwhile as created', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed({ withMail: false, mailboxConnected: true }), {
    browser: { viewport: { width: 1280, height: 900 } },
  });
  const en = texts.en;
  await openAsNewAdmin(page, harness, standin, 'en');
  await page.getByRole('heading', { name: en.syncing }).waitFor();
  await shot(page, 'syncing', 'en');
  // The mailbox's mail arrives; the next 10-second reading of the page data finds it.
  await control(standin, 'POST', 'rows/email_messages', mails());
  await page.clock.runFor(10_000);
  await suggestAndReview(page, standin, 'en');
  await untickAndAdd(page, 'en');
  const chosen = await adjustInDialog(page, standin, 'en');

  // Another admin makes "Finance" while this one reviews: it counts as created and its
  // sub-labels go under it.
  await control(standin, 'POST', 'rows/email_labels', [
    { id: uuid(800), organization_id: org, team_id: sales, key: 'finance', name: 'finance', color: 'amber', sort_order: 10 },
  ]);
  const answer = await holdClassifier(standin);
  await page.getByRole('button', { name: en.confirm(chosen) }).click();
  await page.getByRole('heading', { name: en.sorting }).waitFor();
  await shot(page, 'sorting', 'en');
  const labels = await until(async () => {
    const rows = await teamLabels(standin);
    return rows.length === chosen ? rows : undefined;
  });
  const finance = labels.filter((r) => r.name.trim().toLowerCase() === 'finance');
  assert.equal(finance.length, 1);
  for (const child of [names.en.payment, names.en.reconcile]) {
    assert.equal(labels.find((r) => r.name === child).parent_id, uuid(800), child);
  }
  const keyOf = await answer(labelsOf('en', true), chosen);
  await page.getByRole('heading', { name: en.done }).waitFor();
  await page.getByText(en.doneSorted(chosen, mailCount)).waitFor();
  await shot(page, 'done', 'en');
  await assertSorted(standin, labelsOf('en', true), keyOf);
  assert.deepEqual(pageErrors, []);
});

test('a first sorting request that fails is started again from the first batch by 重试', { skip: noHarness }, async (t) => {
  const { standin, harness, page, pageErrors } = await startWorld(t, seed({ withMail: true }), {
    browser: { viewport: { width: 1280, height: 900 } },
  });
  const zh = texts.zh;
  const offsets = watchRelabelOffsets(page, harness);
  await openAsNewAdmin(page, harness, standin, 'zh');
  await suggestAndReview(page, standin, 'zh');
  const chosen = await untickAndAdd(page, 'zh');

  const answer = await holdClassifier(standin);
  await control(standin, 'POST', 'faults', { path: '*/email_messages', method: 'PATCH', times: 1, status: 500, body: { message: 'boom' } });
  await page.getByRole('button', { name: zh.confirm(chosen) }).click();
  const keyOf = await answer(labelsOf('zh', false), chosen);

  // The first batch failed: its error, the amber bar and the two ways on.
  const failure = page.getByRole('alert');
  await failure.waitFor();
  assert.notEqual((await failure.textContent()).trim(), '');
  assert.match(await page.getByRole('progressbar').locator('div').getAttribute('class'), /bg-amber/);
  await page.getByRole('button', { name: zh.skip }).waitFor();
  await shot(page, 'sort-failed', 'zh');
  assert.deepEqual(offsets, [0]);

  await page.getByRole('button', { name: zh.retry }).click();
  await assertDone(page, 'zh', false);
  await assertSorted(standin, labelsOf('zh', false), keyOf);
  assert.deepEqual([offsets[0], offsets[1], ...offsets.slice(2).sort((a, b) => a - b)], [0, 0, 15, 30]);
  assert.deepEqual(pageErrors, []);
});
