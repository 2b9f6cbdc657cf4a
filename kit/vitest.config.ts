import { defineConfig } from "vitest/config";

export default defineConfig({
  // Modules imported directly see the no-reply notice address the tests' bundle is built with.
  define: { __PLATFORM_NO_REPLY_ADDRESS__: JSON.stringify("notice@platform.test") },
  test: {
    include: ["test/**/*.test.ts"],
    globalSetup: ["test/global-setup.ts"],
    // Beside the other suites on every core a stand-in start can take seconds.
    testTimeout: 30_000,
    hookTimeout: 30_000,
  },
});
