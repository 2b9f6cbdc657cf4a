/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// React Router's package exports name only its development build (with its run-time checks and
// warnings); the production bundle takes its production build instead.
const routerBuild = (file: string) =>
  decodeURIComponent(new URL(`./node_modules/react-router/dist/production/${file}`, import.meta.url).pathname);

// The program embeds the build output and serves it itself, so the bundle is kept to one page, one
// script, one style sheet and one icon under fixed names: no code splitting, no hashes.
export default defineConfig(({ command }) => ({
  base: "/",
  plugins: [tailwindcss()],
  resolve: {
    alias:
      command === "build"
        ? [
            { find: /^react-router$/, replacement: routerBuild("index.mjs") },
            { find: /^react-router\/dom$/, replacement: routerBuild("dom-export.mjs") },
          ]
        : [],
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    cssCodeSplit: false,
    // Anything imported from the sources (pictures, fonts) is inlined rather than emitted as a file.
    assetsInlineLimit: Number.MAX_SAFE_INTEGER,
    // With one chunk there is nothing to preload.
    modulePreload: false,
    rolldownOptions: {
      // "use client" marks modules for server rendering, which this page does not do.
      onwarn(warning, warn) {
        if (warning.code !== "MODULE_LEVEL_DIRECTIVE") warn(warning);
      },
      output: {
        codeSplitting: false,
        entryFileNames: "assets/index.js",
        chunkFileNames: "assets/index.js",
        assetFileNames: "assets/index[extname]",
      },
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    // CI runs these beside the C++ and browser suites on every core; a test that renders a whole
    // page then needs more than vitest's 5 s, and speed is the benchmarks' business, not theirs.
    testTimeout: 30_000,
    setupFiles: ["src/testing/setup.ts"],
  },
}));
