// Stored procedures under "rpc/<name>", registered by name. Subsystems add theirs with
// `registerRpc`; tests can also script a procedure's reply through the control API.

import { Actor } from "./schema.js";
import { State } from "./state.js";
import { Json, JsonObject } from "./util.js";

export interface RpcContext {
  state: State;
  actor: Actor;
  /** The posted argument object ({} for an empty body). */
  args: JsonObject;
}

/**
 * A procedure answers its result, sent with status 200 (undefined: 204 with no body). To refuse,
 * it throws a `GatewayFailure` (see `pgFailure` in query.ts) with the status and body to send.
 */
export type RpcHandler = (ctx: RpcContext) => Json | undefined | Promise<Json | undefined>;

const registry = new Map<string, RpcHandler>();

export function registerRpc(name: string, handler: RpcHandler): void {
  registry.set(name, handler);
}

export function unregisterRpc(name: string): void {
  registry.delete(name);
}

export function findRpc(name: string): RpcHandler | undefined {
  return registry.get(name);
}

export function rpcNames(): string[] {
  return [...registry.keys()].sort();
}
