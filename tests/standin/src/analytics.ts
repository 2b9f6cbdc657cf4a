// The usage collection function "analytics-collect": batches of usage events from the desktop's
// analytics thread. A signed-in call carries the bearer token (header and body alike); a signed-out
// one carries the client key instead, which the gateway treats as a public identifier: it accepts
// only the two anonymous events with it, and only so many per install id. The events it took are
// kept in the read-only table `standin_analytics_events` (GET /__standin/rows/…), so the local
// gateway shows what the desktop sent.

import { checkAccessToken } from "./auth.js";
import { TABLES, TableOptions } from "./schema.js";
import { insertRows } from "./tables.js";
import { Json, JsonObject, isObject } from "./util.js";
import { SESSIONLESS, registerWorkflow } from "./workflows.js";

export const ANALYTICS_COLLECT = "analytics-collect";
SESSIONLESS.add(ANALYTICS_COLLECT);

const EVENTS: TableOptions = { name: "standin_analytics_events", scope: "open", readOnly: true, idKind: "serial" };
if (!TABLES.some((t) => t.name === EVENTS.name)) TABLES.push(EVENTS);

const ANONYMOUS = new Set(["app_first_launch", "app_session_started"]);
/** Anonymous events taken per install id with the client key, before the gateway says no more. */
export const ANONYMOUS_PER_INSTALL = 20;

const refuse = (status: number, error: string) => ({ status, body: { error } });

registerWorkflow(ANALYTICS_COLLECT, ({ state, input, headers }) => {
  const events: Json[] = Array.isArray(input.events) ? input.events : [];
  let via: "token" | "client_key";
  let profileId: string | null = null;
  if (typeof input.access_token === "string") {
    const auth = checkAccessToken(state, headers);
    if (!auth.ok || auth.token !== input.access_token) return refuse(401, "access token not recognised");
    if (input.client_key !== undefined) return refuse(400, "client_key goes only without a token");
    via = "token";
    profileId = auth.actor.profileId;
  } else {
    const key = state.settings.analyticsClientKey;
    if (key === "" || input.client_key !== key) return refuse(403, "unknown client key");
    if (headers.authorization !== undefined) return refuse(400, "a token goes in the body as well");
    const install = typeof input.install_id === "string" ? input.install_id : "";
    const named = events.filter(isObject);
    if (named.some((e) => typeof e.event_name !== "string" || !ANONYMOUS.has(e.event_name) || e.install_id !== install))
      return refuse(403, "only anonymous events of the install go without a sign-in");
    const taken = state.tableRows(EVENTS.name).filter((r) => r.via === "client_key" && r.install_id === install).length;
    if (taken + named.length > ANONYMOUS_PER_INSTALL) return refuse(429, "too many anonymous events");
    via = "client_key";
  }
  const rows = events.filter(isObject).map((event: JsonObject) => ({
    batch_id: typeof input.batch_id === "string" ? input.batch_id : null,
    via,
    profile_id: profileId,
    install_id: typeof event.install_id === "string" ? event.install_id : null,
    event_name: typeof event.event_name === "string" ? event.event_name : null,
    event,
  }));
  if (rows.length > 0) insertRows(state, state.tables.get(EVENTS.name)!, rows, undefined);
  return { status: 202, body: { accepted: rows.length, rejected: [] } };
});
