/// <reference types="vitest/config" />
import tailwindcss from "@tailwindcss/vite";
import { defineConfig } from "vite";

// The program embeds the build output and serves it itself, so the bundle is kept to one page, one
// script, one style sheet and one icon under fixed names: no code splitting, no hashes.
export default defineConfig({
  base: "/",
  plugins: [tailwindcss()],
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
  },
});
