// The page's workflow estimate presenter over the largest suggestion reply the back end sends
// (2,000 mails, 50 rules, 500 labels), beside JSON.parse of the same body in the same run.
// Targets: under 3x that parse and under 50 ms. A benchmark, not a test: run it with
// `node bench/workflow_estimate_bench.js`; it prints the medians, and one "bench:" line of
// figures that scripts/bench-report reads.
// target: workflow_estimate presenter_ms / parse_ms < 3
// target: workflow_estimate presenter_ms < 50 ms
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const ts = createRequire(join(root, 'web', 'package.json'))('typescript');

// The presenter as the page runs it, compiled from its source.
const scratch = mkdtempSync(join(tmpdir(), 'corvane-estimate-bench-'));
let presenter;
try {
  const source = readFileSync(join(root, 'web/src/pages/mail-workflow/workflowEstimate.ts'), 'utf8');
  const { outputText } = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ES2022, target: ts.ScriptTarget.ES2022 } });
  const file = join(scratch, 'workflowEstimate.mjs');
  writeFileSync(file, outputText);
  presenter = await import(pathToFileURL(file).href);
} finally {
  rmSync(scratch, { recursive: true, force: true });
}

const catalog = Array.from({ length: 500 }, (_, i) => ({ key: `k${i}`, parentKey: i % 5 === 0 || i < 50 ? null : `k${i % 50}` }));
const workflows = Array.from({ length: 50 }, (_, i) => ({
  id: `w${i}`, name: `规则 ${i}`, enabled: i % 7 !== 0, priority: (i % 10) * 10,
  labelKeys: Array.from({ length: 8 }, (_, k) => `k${(i * 13 + k * 7) % 500}`), assigneeProfileId: `p${i}`, notifyVia: 'auto',
}));
const actions = ['action_required', 'reply_required', 'fyi', 'noise', null];
const emails = Array.from({ length: 2000 }, (_, i) => ({
  id: `00000000-0000-4000-8000-${String(i).padStart(12, '0')}`, labels: [`k${i % 500}`, `k${(i * 3) % 500}`],
  actionType: actions[i % 5], importance: 'medium', pending: i % 11 === 0,
}));
const body = {
  coverage: { workflows: [], disabled: 0 }, parentName: null, cached: false, reply: '', replies: [], ready: true,
  suggestion: { name: '新规则', labelKeys: ['k1', 'k2', 'k3'], priority: 50 }, estimate: null,
  matching: { days: 30, draft: { name: '新规则', labelKeys: ['k1', 'k2', 'k3', 'k4', 'k5'], priority: 50 }, workflows, emails, catalog },
};
const text = JSON.stringify(body);

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const runs = 30;
const parse = [];
const present = [];
for (let i = 0; i < runs; i++) {
  let start = performance.now();
  JSON.parse(text);
  parse.push(performance.now() - start);
  const response = new Response(text, { status: 200, headers: { 'content-type': 'application/json' } });
  start = performance.now();
  const shown = await presenter.presentWorkflowEstimate('/api/mail-workflows/suggest', response);
  await shown.text();
  present.push(performance.now() - start);
}
const p = median(parse);
const e = median(present);
console.log(`body ${Math.round(text.length / 1024)} KiB; JSON.parse median ${p.toFixed(2)} ms; presenter median ${e.toFixed(2)} ms; ratio ${(e / p).toFixed(2)} (targets: < 3, < 50 ms)`);
console.log(`bench: workflow_estimate presenter_ms=${e} parse_ms=${p}`);
