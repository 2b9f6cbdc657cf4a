// Bundles the works kit into one classic script (no module syntax) that the embedded engine
// evaluates as a plain script; the script defines the global `kit`.
// Usage: node build.mjs [output file]   (default dist/kit.js)
import { build } from "esbuild";

const outfile = process.argv[2] ?? "dist/kit.js";

await build({
  entryPoints: ["src/index.ts"],
  outfile,
  bundle: true,
  format: "iife",
  platform: "neutral",
  target: "es2022",
  charset: "utf8",
  legalComments: "none",
  logLevel: "warning",
});
