// A whole browser test world in one call: a fresh stand-in, the harness against it and a browser
// page on the harness, and signing in by e-mail code as a person does. Built on support.js.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { control, flowScratch, launchBrowser, startHarness, startStandin, until } from './support.js';

export { artifacts, control, harnessBinary, noHarness, noMailServers, startServer } from './support.js';

// Everything is undone when the test `t` ends (last first). `prepare(standinAddress)` seeds the
// stand-in before the harness starts. Options: `harnessEnv` (more harness variables), `browser`
// (launchBrowser's options) and `mirror(databasePath)`, which writes rows into the program's own
// database before the flow starts: a first start of the harness migrates that database and
// stops, the rows go in, and the flow's harness starts on them. Answers {standin, harness,
// context, page, pageErrors, database} (the program's database file, to read back with sqlite3).
export async function startWorld(t, prepare = async () => {}, { harnessEnv = {}, browser = {}, mirror } = {}) {
  const { scratch, cleanups } = flowScratch(t, 'corvane-e2e-');
  const database = join(scratch, 'data', 'Corvane', 'quillnest.db');

  const standin = await startStandin();
  cleanups.push(standin.stop);
  await control(standin.address, 'POST', 'reset');
  await prepare(standin.address);

  if (mirror) {
    const first = await startHarness(scratch, standin.address, harnessEnv);
    // The harness prints its address before the back end has migrated the database; its API
    // answers 503 until then, and a stop before it leaves the schema half built.
    await until(async () => (await fetch(`${first.address}/api/desktop/shell`)).status !== 503);
    await first.stop();
    mirror(database);
  }
  const harness = await startHarness(scratch, standin.address, harnessEnv);
  cleanups.push(harness.stop);

  const { context, page } = await launchBrowser(scratch, harness.address, browser);
  cleanups.push(() => context.close());
  const pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  return { standin: standin.address, harness: harness.address, context, page, pageErrors, database };
}

// From the sign-in page: asks for a code for `email`, reads it from the stand-in and signs in.
export async function signInByCode(page, standin, email) {
  await page.getByLabel('邮箱').fill(email);
  await page.getByRole('checkbox').click();
  await page.getByRole('button', { name: '发送验证码' }).click();
  await page.getByLabel('6 位验证码').waitFor();
  const sent = await control(standin, 'GET', `login-codes?email=${encodeURIComponent(email)}`);
  assert.match(sent.code, /^\d{6}$/);
  await page.getByLabel('6 位验证码').fill(sent.code);
  await page.getByRole('button', { name: '验证并登录' }).click();
}
