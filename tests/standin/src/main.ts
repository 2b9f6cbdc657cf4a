// Command line: node dist/main.js [--port N] [--project NAME] [--max-seconds S] [--max-requests N]
//                                 [--ignore-stdin] [--state-dir DIR] [--print-codes] [--local-gateway]
// Prints the base address as the first line of standard output, then serves until its lifetime
// ends, its standard input closes (so a test process that dies takes it down), or it gets
// SIGINT/SIGTERM. For the local gateway of `scripts/run`: --state-dir keeps the state in DIR over
// restarts (and with --port, a leftover stand-in of that state holding the port is stopped; another
// program holding it ends this one with status 3), --print-codes writes each sign-in code and each invitation it issues to standard error, --local-gateway
// answers the AI workflows by plain rules (local_ai.ts) with screening and the smart-inbox and
// workflow apps on for everyone, so that a person trying the program sees mail sorted without a model.

import { describeHolder, isStandinFor, portHolder } from "./port_holder.js";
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

/** Exit status when the asked-for port is held by a program that is not a stand-in of this state. */
const PORT_TAKEN = 3;

const processGone = (pid: number): boolean => {
  try {
    process.kill(pid, 0);
    return false;
  } catch {
    return true;
  }
};

/**
 * Frees the asked-for port of a state folder's own leftover stand-in (one still saving as its run
 * ends, or one whose run was killed): asks it to stop and waits, at most 10 s, for it to go.
 * Anything else holding the port is named, and the process ends with PORT_TAKEN so that its
 * caller (scripts/run) moves to another port.
 */
async function takeOverPort(port: number, stateDir: string): Promise<void> {
  const holder = portHolder(port);
  if (holder === undefined || !isStandinFor(holder, process.argv[1]!, stateDir)) {
    process.stderr.write(`standin: port ${port} is held by ${describeHolder(holder)}, not by a local gateway of this state\n`);
    process.exit(PORT_TAKEN);
  }
  process.stderr.write(`standin: port ${port} is held by a leftover local gateway of this state (process ${holder.pid}); stopping it\n`);
  process.kill(holder.pid, "SIGTERM");
  for (let waited = 0; !processGone(holder.pid); waited += 50) {
    if (waited >= 10_000) {
      process.stderr.write(`standin: the leftover local gateway (process ${holder.pid}) did not stop\n`);
      process.exit(1);
    }
    await new Promise((r) => setTimeout(r, 50));
  }
}

async function main(): Promise<void> {
  const args = parseArgs(process.argv.slice(2));
  const start = () => startStandin({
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
          // Due reminders and assignment notices reach the person in the app, as the bell shows.
          sendReminders: true,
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
  let standin: Awaited<ReturnType<typeof startStandin>>;
  try {
    standin = await start();
  } catch (err) {
    const taken = (err as NodeJS.ErrnoException).code === "EADDRINUSE";
    if (!taken || args.stateDir === undefined || args.port === 0) throw err;
    await takeOverPort(args.port, args.stateDir);
    standin = await start();
  }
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
