// Bundles the works kit into one classic script (no module syntax) that the embedded engine
// evaluates as a plain script, in this order: a header comment with the host contract, the global
// `__kitHost`, the prelude in one function scope, then `var kit`, the export object of src/entry.
//
// Usage: node build.mjs [output file] [--entry file]
//   default output dist/kit.js; --entry builds another entry the same way (the tests' bundle,
//   which exposes the modules their flow tests call).
// CORVANE_PLATFORM_NO_REPLY_ADDRESS, when set at build time, is the platform's no-reply notice
// address (empty otherwise).
import { build, transform } from "esbuild";
import { readFile } from "node:fs/promises";

const args = process.argv.slice(2);
const entryAt = args.indexOf("--entry");
const entry = entryAt >= 0 ? args.splice(entryAt, 2)[1] : "src/entry.ts";
const outfile = args[0] ?? "dist/kit.js";

// The language level of the engine the desktop embeds (SpiderMonkey 102).
const target = "firefox102";

const header = `/*
 * Corvane works kit. Host contract: __host(op, jsonText) answers a JSON text, either
 * {"ok": value} or {"error": {"message": text, "code": text or null, "status": number}}.
 */`;

const kitHost = (
  await transform(await readFile("prelude/kit-host.ts", "utf8"), { loader: "ts", target, charset: "utf8" })
).code;

const prelude = await build({
  entryPoints: ["prelude/prelude.ts"],
  bundle: true,
  write: false,
  format: "iife",
  platform: "neutral",
  target,
  charset: "utf8",
  legalComments: "none",
  logLevel: "warning",
});

await build({
  entryPoints: [entry],
  outfile,
  bundle: true,
  format: "iife",
  globalName: "kit",
  platform: "neutral",
  target,
  charset: "utf8",
  legalComments: "none",
  logLevel: "warning",
  // The prelude's own strictness directive would be a stray statement in the middle of the script.
  banner: {
    js: [header, kitHost.trimEnd(), prelude.outputFiles[0].text.replace(/^"use strict";\n/, "").trimEnd()].join("\n"),
  },
  define: {
    __PLATFORM_NO_REPLY_ADDRESS__: JSON.stringify(process.env.CORVANE_PLATFORM_NO_REPLY_ADDRESS ?? ""),
  },
});
