// Command line: node dist/main.js [--port N] [--project NAME] [--max-seconds S] [--max-requests N]
//                                 [--ignore-stdin] [--state-dir DIR] [--print-codes] [--local-gateway]
// Prints the base address as the first line of standard output, then serves until its lifetime
// ends, its standard input closes (so a test process that dies takes it down), or it gets
// SIGINT/SIGTERM. For the local gateway of `scripts/run`: --state-dir keeps the state in DIR over
// restarts, --print-codes writes each sign-in code and each invitation it issues to standard error, --local-gateway
// answers the AI workflows by plain rules (local_ai.ts) with screening and the smart-inbox and
// workflow apps on for everyone, so that a person trying the program sees mail sorted without a model.

import { startStandin } from "./standin.js";

interface Args {
  port: number;
  project: string;
  maxSeconds: number;
  maxRequests: number;
  ignoreStdin: boolean;
  stateDir: string | undefined;
  printCodes: boolean;
  localGateway: boolean;
}

function usage(message: string): never {
  process.stderr.write(
    `standin: ${message}\nusage: main.js [--port N] [--project NAME] [--max-seconds S] [--max-requests N] [--ignore-stdin] [--state-dir DIR] [--print-codes] [--local-gateway]\n`,
  );
  process.exit(2);
}

function parseArgs(argv: string[]): Args {
  const args: Args = { port: 0, project: "corvane-test", maxSeconds: 600, maxRequests: 100_000, ignoreStdin: false, stateDir: undefined, printCodes: false, localGateway: false };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i]!;
    if (flag === "--ignore-stdin") {
      args.ignoreStdin = true;
      continue;
    }
    if (flag === "--print-codes") {
      args.printCodes = true;
      continue;
    }
    if (flag === "--local-gateway") {
      args.localGateway = true;
      continue;
    }
    const value = argv[++i];
    if (value === undefined) usage(`${flag} needs a value`);
    const whole = (min: number, max: number): number => {
      if (!/^\d+$/.test(value) || Number(value) < min || Number(value) > max) {
        usage(`${flag} takes a whole number from ${min} to ${max}`);
      }
      return Number(value);
    };
    switch (flag) {
      case "--port":
        args.port = whole(0, 65535);
        break;
      case "--project":
        args.project = value;
        break;
      case "--max-seconds":
        // Up to about 23 days (the longest a Node.js timer waits); the local gateway runs as
        // long as the program.
        args.maxSeconds = whole(1, 2_000_000);
        break;
      case "--state-dir":
        if (value === "") usage("--state-dir needs a folder");
        args.stateDir = value;
        break;
      case "--max-requests":
        args.maxRequests = whole(1, 100_000_000);
        break;
      default:
        usage(`unknown option ${flag}`);
    }
  }
  return args;
}

async function main(): Promise<void> {
  const args = parseArgs(process.argv.slice(2));
  const standin = await startStandin({
    port: args.port,
    project: args.project,
    maxSeconds: args.maxSeconds,
    maxRequests: args.maxRequests,
    stateDir: args.stateDir,
    settings: args.localGateway
      ? {
          ruleBasedAi: true,
          desktopScreening: true,
          appsOnEverywhere: ["smart-inbox", "workflow", "bills", "trips"],
          openImDirectory: true,
          // A newcomer of the local gateway starts on the setup guide, which leads to each step.
          newcomerLanding: "/",
        }
      : undefined,
    onCodeSent: args.printCodes ? (email, code) => process.stderr.write(`sign-in code for ${email}: ${code}\n`) : undefined,
    onInvitation: args.printCodes ? (email, team) => process.stderr.write(`invitation for ${email} to ${team}: sign in as ${email} to accept\n`) : undefined,
    onStop: (reason) => {
      process.stderr.write(`standin: stopped (${reason})\n`);
      process.exit(0);
    },
  });
  process.stdout.write(`${standin.url}\n`);
  if (!args.ignoreStdin) {
    process.stdin.on("end", () => void standin.stop("stdin closed"));
    process.stdin.on("close", () => void standin.stop("stdin closed"));
    process.stdin.on("error", () => void standin.stop("stdin closed"));
    process.stdin.resume();
  }
  process.on("SIGTERM", () => void standin.stop("SIGTERM"));
  process.on("SIGINT", () => void standin.stop("SIGINT"));
}

main().catch((err: unknown) => {
  process.stderr.write(`standin: ${err instanceof Error ? err.message : String(err)}\n`);
  process.exit(1);
});
