// A team admin refines one label's rule in a chat with the AI, as a new user would: the real page
// and back end in corvane-harness, the gateway stand-in with its suggestion tables and procedures
// behind them, the AI's replies scripted. One run accepts an edited draft, one loses the draft to
// an edit made behind the page, one follows a draft the AI marked as a structure issue into the
// structure discussion, publishes its plan and lands back in the rule discussion. Screenshots go
// to build/e2e/.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { artifacts, assertAccessible, control, noHarness, signInToSpace, until } from './support.js';
import { mia, org, sales, seedSalesAdmin, startWorld } from './world.js';

const suggestionId = '3b2a1c0d-9e8f-4a7b-8c6d-5e4f3a2b1c0d';
const mailId = '1e2d3c4b-5a69-4788-9a0b-c1d2e3f4a5b6';
const goneMail = '2f3e4d5c-6b7a-4899-8a1b-d2e3f4a5b6c7';
const stale = '生成期间分类规则或纠错素材发生了变化，未保存这版草稿。请按最新内容重新生成。';

const label = (key, name, sort, extra = {}) => ({
  organization_id: org,
  team_id: sales,
  key,
  name,
  sort_order: sort,
  ...extra,
});

// The team, a small catalogue and, with `pending`, the AI's unfinished suggestion for 发票 with
// two corrections behind it.
function seeding(pending) {
  return async (standin) => {
    await seedSalesAdmin(standin);
    await control(standin, 'POST', 'rows/email_labels', [
      label('invoice', '发票', 10, { color: 'sky', description: '供应商开来的发票', examples: '发票 0042' }),
      label('travel', '差旅', 20, { color: 'emerald' }),
    ]);
    if (pending === null) return;
    await control(standin, 'POST', 'rows/email_messages', {
      id: mailId,
      organization_id: org,
      team_id: sales,
      subject: '三月机票发票',
      sender_name: '航旅客服',
      sender_address: 'service@air.example',
      ai_labels: ['travel'],
      received_at: '2026-03-02T08:00:00.000Z',
    });
    await control(standin, 'POST', 'rows/email_label_rule_suggestions', {
      id: suggestionId,
      organization_id: org,
      team_id: sales,
      label_key: 'invoice',
      current_description: '供应商开来的发票',
      current_examples: '发票 0042',
      proposed_description: '',
      proposed_examples: '',
      reason: '机票发票被分到了差旅',
      status: 'pending',
      generation_status: 'generating',
      revision: 0,
      evidence_updated_at: '2026-03-02T09:00:00.000Z',
      created_at: '2026-03-02T09:00:00.000Z',
      ...pending,
    });
    await control(standin, 'POST', 'rows/email_label_rule_suggestion_evidence', [
      {
        suggestion_id: suggestionId,
        email_message_id: mailId,
        effect: 'include',
        source_label_keys: ['travel'],
        target_label_keys: ['invoice'],
        instruction: '机票发票也是发票',
        created_at: '2026-03-02T08:30:00.000Z',
      },
      {
        suggestion_id: suggestionId,
        email_message_id: goneMail,
        effect: 'exclude',
        source_label_keys: ['invoice'],
        target_label_keys: [],
        instruction: null,
        created_at: '2026-03-02T08:40:00.000Z',
      },
    ]);
  };
}

// The rule chat's next AI reply.
function scriptRule(standin, data, extra = {}) {
  return control(standin, 'POST', 'scripts', {
    name: 'tessaline-label-rule-optimize',
    times: 1,
    reply: { body: { success: true, data }, ...extra },
  });
}

async function openDialog(t, pending) {
  const world = await startWorld(t, seeding(pending), { browser: { viewport: { width: 1440, height: 960 } } });
  const { page, harness, standin } = world;
  await page.goto(`${harness}/`);
  await page.waitForURL((url) => url.pathname === '/login');
  await signInToSpace(page, harness, standin, mia.email, sales);
  await page.goto(`${harness}/email-labels?key=invoice`);
  const button = page.getByRole('button', { name: 'AI 优化规则' });
  await until(async () => (await button.count()) === 1 && (await button.isEnabled()));
  assert.equal(await button.getAttribute('title'), 'AI 只生成草稿，不会自动修改分类。请检查后再采用。');
  return world;
}

const dialogOf = (page) => page.getByRole('dialog', { name: '判断规则优化建议 · 发票' });

test('a team admin talks a rule into shape, edits the draft and accepts it', { skip: noHarness }, async (t) => {
  const { page, standin, database, pageErrors } = await openDialog(t, {});
  await scriptRule(standin, {
    reply: '我看了现有规则和 2 条纠错。机票发票算不算发票？',
    replies: ['算，供应商开的都算'],
  });
  await scriptRule(standin, {
    reply: '草稿好了，请检查。',
    ready: true,
    suggestion: {
      label_key: 'invoice',
      description: '供应商和航旅平台开具的发票',
      examples: ['三月机票发票'],
      reason: '两次纠错都指向开票方',
    },
  });
  await page.getByRole('button', { name: 'AI 优化规则' }).click();
  const dialog = dialogOf(page);
  await dialog.getByText('我看了现有规则和 2 条纠错。机票发票算不算发票？').waitFor();
  // The hidden opening request never shows.
  assert.equal(await dialog.getByText('请先研究当前分类规则').count(), 0);
  await dialog.getByRole('button', { name: '算，供应商开的都算' }).click();
  const card = dialog.getByTestId('rule-review');
  await card.waitFor();
  assert.equal(await card.getByRole('textbox', { name: '建议规则' }).inputValue(), '供应商和航旅平台开具的发票');
  assert.equal(await card.getByRole('textbox', { name: '正例邮件' }).inputValue(), '发票 0042\n三月机票发票');
  await card.getByRole('link', { name: '三月机票发票' }).waitFor();
  await card.getByText('来源邮件已删除').waitFor();
  await card.getByText('原分类：差旅').waitFor();
  await page.screenshot({ path: join(artifacts, 'rule-optimize-review-zh.png'), fullPage: true });
  await assertAccessible(page, 'rule-optimize-review-zh');

  await card.getByRole('textbox', { name: '建议规则' }).fill('供应商和航旅平台开具的发票和收据');
  await card.getByRole('button', { name: '采用修改后的规则' }).click();
  await page.getByText('分类判断规则已更新，新邮件会使用新规则；如需处理旧邮件，可点击“整理历史邮件”。').waitFor();
  await dialog.waitFor({ state: 'detached' });
  // The job is read at once (waiting out the program's own writes): the processing round works
  // it off a few seconds later.
  const queued = execFileSync('sqlite3', ['-cmd', '.timeout 5000', database, 'SELECT label_keys FROM orl_reclassify_jobs'])
    .toString()
    .trim();
  assert.equal(queued, '["invoice"]');
  const row = (await control(standin, 'GET', 'rows/email_labels')).find((l) => l.key === 'invoice');
  assert.equal(row.description, '供应商和航旅平台开具的发票和收据');
  assert.equal(row.examples, '发票 0042\n三月机票发票');
  // The page reads the catalogue again after the accept; on a busy machine that answer may come
  // after the dialog has gone.
  await until(async () => (await page.getByLabel('分类判断规则').inputValue()) === '供应商和航旅平台开具的发票和收据');
  assert.deepEqual(pageErrors, []);
});

test('a draft made while the label changed behind the page is dropped as stale', { skip: noHarness }, async (t) => {
  const { page, standin, pageErrors } = await openDialog(t, null);
  await scriptRule(standin, { reply: '当前规则很短。你希望发票包括收据吗？' });
  await scriptRule(
    standin,
    {
      reply: '草稿好了',
      ready: true,
      suggestion: { label_key: 'invoice', description: '发票和收据', examples: [], reason: '' },
    },
    { delayMs: 4000 },
  );
  await page.getByRole('button', { name: 'AI 优化规则' }).click();
  const dialog = dialogOf(page);
  await dialog.getByText('当前规则很短。你希望发票包括收据吗？').waitFor();
  await dialog.getByRole('textbox').fill('包括收据');
  await dialog.getByRole('button', { name: '发送' }).click();
  // While the AI thinks, someone else edits the label.
  await until(async () => (await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-rule-optimize')).length === 2);
  await control(standin, 'PATCH', 'rows/email_labels?key.eq=invoice', { description: '别人刚改过的规则' });
  await dialog.getByText(stale).waitFor();
  assert.equal(await dialog.getByTestId('rule-review').count(), 0);
  assert.deepEqual(await control(standin, 'GET', 'rows/email_label_rule_suggestions'), []);
  assert.deepEqual(pageErrors, []);
});

test('a draft the AI marked as a structure issue leads into the structure discussion and back', { skip: noHarness }, async (t) => {
  const { page, standin, pageErrors } = await openDialog(t, {
    generation_status: 'conflict',
    revision: 1,
    proposed_description: '发票（含机票）',
    proposed_examples: '三月机票发票',
  });
  await page.getByRole('button', { name: 'AI 优化规则' }).click();
  const dialog = dialogOf(page);
  const box = dialog.getByTestId('rule-structure-box');
  await box.getByText('机票发票被分到了差旅').waitFor();
  const card = dialog.getByTestId('rule-review');
  assert.equal(await card.getByRole('button', { name: '采用并保存' }).isDisabled(), true);
  await dialog.getByRole('button', { name: '重新讨论分类边界' }).waitFor();
  await page.screenshot({ path: join(artifacts, 'rule-optimize-structure-box-zh.png'), fullPage: true });
  await assertAccessible(page, 'rule-optimize-structure-box-zh');
  assert.equal((await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-rule-optimize')).length, 0);

  // The structure discussion gets the findings and answers with a plan, shown as a preview.
  await control(standin, 'POST', 'scripts', {
    name: 'tessaline-label-catalog-adjust',
    times: 1,
    reply: {
      body: {
        success: true,
        data: {
          ready: true,
          reply: '建议把「发票」改名为「票据」，机票发票也归这里。',
          replies: [],
          operations: [{ type: 'update', key: 'invoice', name: '票据' }],
        },
      },
    },
  });
  await box.getByRole('button', { name: '在当前弹窗继续调整分类结构' }).click();
  const structure = page.getByRole('dialog', { name: '告诉 AI 想怎么调整整体分类结构 · 发票' });
  await structure.getByText('建议把「发票」改名为「票据」，机票发票也归这里。').waitFor();
  await structure.getByRole('region', { name: '调整后的分类' }).waitFor();
  const handOver = (await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-catalog-adjust'))[0].body.input.messages;
  assert.equal(handOver[0].content, '来自规则优化的判断：当前关注「发票」；机票发票被分到了差旅');
  await page.screenshot({ path: join(artifacts, 'rule-optimize-structure-preview-zh.png'), fullPage: true });
  await assertAccessible(page, 'rule-optimize-structure-preview-zh');

  // Published, the rule discussion starts again on the renamed label.
  await scriptRule(standin, { reply: '结构已更新。「票据」也包括机票发票吗？' });
  await structure.getByRole('button', { name: '确认并发布 1 处修改' }).click();
  await page.getByText('分类目录已发布，共完成 1 处修改').waitFor();
  const again = page.getByRole('dialog', { name: '判断规则优化建议 · 票据' });
  await again.getByText('结构已更新。「票据」也包括机票发票吗？').waitFor();
  assert.equal((await control(standin, 'GET', 'rows/email_labels')).find((l) => l.key === 'invoice').name, '票据');
  const restart = (await control(standin, 'GET', 'requests?path=/workflow/*/tessaline-label-rule-optimize'))[0].body.input.messages;
  assert.deepEqual(restart, [
    {
      role: 'user',
      content:
        '分类结构已经按刚才确认的方案更新。请基于最新分类目录和已有纠错素材重新研究当前分类规则，先说明结构变化后的核心判断，再一次只问一个关键问题。',
    },
  ]);
  assert.deepEqual(pageErrors, []);
});
