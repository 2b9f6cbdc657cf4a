// One factor for every deadline of the browser and desktop flows. The flows wait for events; a
// deadline only ends a wait that would otherwise hang, and it must hold on a machine that runs
// builds or the other suites beside them. CORVANE_TEST_TIME_SCALE sets the factor; without it
// the factor follows the machine's load per core at the moment a wait starts (1 when idle, at
// most 4), so a quiet machine still fails fast. The cores are those this process may run on: a run
// pinned to two cores of a larger machine carries that machine's load on two.
import { availableParallelism, loadavg } from 'node:os';

export function timeScale() {
  const chosen = Number(process.env.CORVANE_TEST_TIME_SCALE);
  if (Number.isFinite(chosen) && chosen > 0) return chosen;
  const perCore = loadavg()[0] / Math.max(1, availableParallelism());
  return Math.min(4, Math.max(1, perCore));
}

/** A deadline of `ms` on an idle machine, stretched by the factor. */
export const scaled = (ms) => Math.round(ms * timeScale());
