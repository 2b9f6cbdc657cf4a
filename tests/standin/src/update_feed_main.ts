// Command line: node dist/update_feed_main.js --root DIR --cert FILE --key FILE [--max-seconds S]
// The updater tests' feed host (update_feed.ts). Prints its address as the first line of standard
// output, then serves until its lifetime ends, its standard input closes (so a test process that
// dies takes it down), or it gets SIGINT/SIGTERM.

import { startFeedHost } from "./update_feed.js";

function usage(message: string): never {
  process.stderr.write(`update-feed: ${message}\nusage: update_feed_main.js --root DIR --cert FILE --key FILE [--max-seconds S]\n`);
  process.exit(2);
}

async function main(): Promise<void> {
  const argv = process.argv.slice(2);
  const values: Record<string, string> = {};
  for (let i = 0; i < argv.length; i += 2) {
    const flag = argv[i]!;
    const value = argv[i + 1];
    if (!["--root", "--cert", "--key", "--max-seconds"].includes(flag)) usage(`unknown option ${flag}`);
    if (value === undefined) usage(`${flag} needs a value`);
    values[flag] = value;
  }
  for (const needed of ["--root", "--cert", "--key"]) if (values[needed] === undefined) usage(`${needed} is needed`);
  const maxSeconds = values["--max-seconds"] === undefined ? 300 : Number(values["--max-seconds"]);
  if (!Number.isInteger(maxSeconds) || maxSeconds < 1 || maxSeconds > 86_400) usage("--max-seconds takes 1 to 86400");
  const host = await startFeedHost({
    root: values["--root"]!,
    cert: values["--cert"]!,
    key: values["--key"]!,
    maxSeconds,
    onStop: (reason) => {
      process.stderr.write(`update-feed: stopped (${reason})\n`);
      process.exit(0);
    },
  });
  process.stdout.write(`${host.url}\n`);
  process.stdin.on("end", () => void host.stop("stdin closed"));
  process.stdin.on("close", () => void host.stop("stdin closed"));
  process.stdin.on("error", () => void host.stop("stdin closed"));
  process.stdin.resume();
  process.on("SIGTERM", () => void host.stop("SIGTERM"));
  process.on("SIGINT", () => void host.stop("SIGINT"));
}

main().catch((err: unknown) => {
  process.stderr.write(`update-feed: ${err instanceof Error ? err.message : String(err)}\n`);
  process.exit(1);
});
