import { act } from "@testing-library/react";
import { vi } from "vitest";
import { setShellTransport, type ShellEventHandler } from "../bridge/shell";

type Command = (args: Record<string, unknown>) => unknown;

// A fake desktop shell for tests: commands answered by the given functions (a thrown value
// becomes the command's rejection), events delivered with `emit`, every call recorded.
export class FakeShell {
  calls: { name: string; args: Record<string, unknown> }[] = [];
  private handlers = new Map<string, Set<ShellEventHandler>>();

  constructor(
    public commands: Record<string, Command> = {},
    public readonly apiOrigin = "quillnest://localhost",
  ) {}

  install(): this {
    setShellTransport({
      apiOrigin: this.apiOrigin,
      invoke: async (name, args) => {
        this.calls.push({ name, args });
        const command = this.commands[name];
        if (!command) throw `没有这个命令：${name}`;
        return command(args);
      },
      listen: async (name, handler) => {
        let set = this.handlers.get(name);
        if (!set) this.handlers.set(name, (set = new Set()));
        set.add(handler);
        return () => set.delete(handler);
      },
    });
    return this;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of Array.from(this.handlers.get(event) ?? [])) handler({ event, payload });
  }

  listening(event: string): number {
    return this.handlers.get(event)?.size ?? 0;
  }

  callsOf(name: string): Record<string, unknown>[] {
    return this.calls.filter((call) => call.name === name).map((call) => call.args);
  }
}

// Lets pending promise callbacks run (several rounds, for chains of awaits).
export async function settle(rounds = 10): Promise<void> {
  for (let i = 0; i < rounds; i++) await Promise.resolve();
}

// Moves the fake timers `ms` ahead inside act and lets the promises they started settle; with
// `nextTick`, then also runs the 0 ms timers those promises set (the pages' next-tick loads).
export async function flushTimers(ms = 0, { rounds = 30, nextTick = false } = {}): Promise<void> {
  await act(async () => {
    vi.advanceTimersByTime(ms);
    await settle(rounds);
    if (nextTick) {
      vi.advanceTimersByTime(0);
      await settle(rounds);
    }
  });
}

export function jsonResponse(body: unknown, status = 200, headers: Record<string, string> = {}): Response {
  return new Response(JSON.stringify(body), {
    status,
    headers: { "Content-Type": "application/json", ...headers },
  });
}
