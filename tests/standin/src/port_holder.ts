// Who listens on a TCP port of this machine, read from /proc (Linux): the local gateway keeps its
// port from run to run, and when that port is taken it must tell a leftover of its own (which it
// may stop) from another program (which it must leave alone).

import { readFileSync, readdirSync, readlinkSync } from "node:fs";
import { resolve } from "node:path";

export interface PortHolder {
  pid: number;
  /** The command line, its arguments split. */
  argv: string[];
  /** The holder's working folder, for its relative arguments; empty when unreadable. */
  cwd: string;
}

/** The socket inodes listening on `port` (IPv4 and IPv6). */
function listeningInodes(port: number): Set<string> {
  const inodes = new Set<string>();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text: string;
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const fields = line.trim().split(/\s+/);
      if (fields.length < 10) continue;
      const local = fields[1]!;
      const listening = fields[3] === "0A";
      if (listening && parseInt(local.slice(local.lastIndexOf(":") + 1), 16) === port) inodes.add(fields[9]!);
    }
  }
  return inodes;
}

/**
 * The process that listens on `port`, when it can be told: a process of another user (whose
 * descriptors cannot be read) gives undefined, as does a port nobody listens on.
 */
export function portHolder(port: number): PortHolder | undefined {
  const inodes = listeningInodes(port);
  if (inodes.size === 0) return undefined;
  const sockets = new Set([...inodes].map((inode) => `socket:[${inode}]`));
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    let fds: string[];
    try {
      fds = readdirSync(`/proc/${entry}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      let target: string;
      try {
        target = readlinkSync(`/proc/${entry}/fd/${fd}`);
      } catch {
        continue;
      }
      if (!sockets.has(target)) continue;
      let argv: string[] = [];
      let cwd = "";
      try {
        argv = readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").filter((a) => a !== "");
        cwd = readlinkSync(`/proc/${entry}/cwd`);
      } catch {
        // gone meanwhile, or not ours to read: the pid still names it
      }
      return { pid: Number(entry), argv, cwd };
    }
  }
  return undefined;
}

/** Whether the holder runs the program `script` (this stand-in's main) with its state in `stateDir`. */
export function isStandinFor(holder: PortHolder, script: string, stateDir: string): boolean {
  const at = holder.argv.indexOf("--state-dir");
  if (holder.cwd === "" || at < 0 || holder.argv[1] === undefined) return false;
  const given = holder.argv[at + 1];
  return resolve(holder.cwd, holder.argv[1]) === resolve(script) && given !== undefined && resolve(holder.cwd, given) === resolve(stateDir);
}

/** The holder in a few words for the terminal: its pid and program, never its other arguments. */
export function describeHolder(holder: PortHolder | undefined): string {
  if (holder === undefined) return "a program of another user";
  const program = holder.argv.slice(0, 2).join(" ");
  return `process ${holder.pid}${program === "" ? "" : ` (${program})`}`;
}
