import { defineConfig } from "vitest/config";

export default defineConfig({
  // Modules imported directly see the no-reply notice address the tests' bundle is built with.
  define: { __PLATFORM_NO_REPLY_ADDRESS__: JSON.stringify("notice@platform.test") },
  test: {
    include: ["test/**/*.test.ts"],
    globalSetup: ["test/global-setup.ts"],
    // Beside the other suites on every core a stand-in start can take seconds, and the flows
    // that bundle and run the kit engine several times have needed more than 30 s.
    testTimeout: 120_000,
    hookTimeout: 60_000,
  },
});
