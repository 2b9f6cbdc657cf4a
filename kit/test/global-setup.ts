// Builds the real bundle and the tests' bundle once for the whole run, as CMake builds them.
import { execFileSync } from "node:child_process";
import { mkdirSync } from "node:fs";
import { BUNDLE_DIR, KIT_BUNDLE, KIT_DIR, KIT_TEST_BUNDLE, NO_REPLY_ADDRESS } from "./paths";

function bundle(address: string, args: string[]): void {
  execFileSync(process.execPath, ["build.mjs", ...args], {
    cwd: KIT_DIR,
    env: { ...process.env, CORVANE_PLATFORM_NO_REPLY_ADDRESS: address },
  });
}

export default function setup(): void {
  mkdirSync(BUNDLE_DIR, { recursive: true });
  bundle("", [KIT_BUNDLE]);
  bundle(NO_REPLY_ADDRESS, [KIT_TEST_BUNDLE, "--entry", "test/flow-entry.ts"]);
}
