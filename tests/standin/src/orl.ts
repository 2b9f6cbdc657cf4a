// The ORL classifier: the named function "desktop-orl-classify", which names one label of the
// team's catalogue for one mail. The stand-in has no classifier of its own: a test seeds the
// answer per mail (the mail id inside the request id "desktop:<mail id>:<hash>") or per subject as
// rows of `orl_classify_answers`, and reads every call back from `orl_classify_calls`, which keeps
// the input without its access token. Both tables are the tests' own: no client reads or writes
// them through the gateway.
//
// An answer row: `email_id` or `subject` (the mail id wins when both rows match), then what to
// answer, each optional: `status` (default 200), `success` (any JSON, default true), `code`,
// `classification` (the object under "data"), `min_confidence` (beside "success") and
// `latency_ms`. A call that no row matches answers 503 ORL_UNAVAILABLE, except on the local
// gateway (the setting `ruleBasedAi`), where the classifier is the rules of local_ai_labels.ts
// over the enabled labels of the mail's team: the first label they give, with probability 0.9,
// else a classification of no label.

import { TABLES, TableOptions } from "./schema.js";
import { insertRows } from "./tables.js";
import { matchLabels, promptLabels } from "./local_ai_labels.js";
import { domainOf } from "./label_rule_match.js";
import type { State } from "./state.js";
import { JsonObject, Row, dbTimestamp } from "./util.js";
import { Answer, registerWorkflow } from "./workflows.js";

const ORL_TABLES: TableOptions[] = [
  { name: "orl_classify_answers", scope: "open", accessRule: () => () => "none" },
  { name: "orl_classify_calls", scope: "open", idKind: "serial", accessRule: () => () => "none" },
];
TABLES.push(...ORL_TABLES);

/** The mail id inside "desktop:<mail id>:<16 hex digits>", or undefined for another shape. */
export function orlMailId(requestId: unknown): string | undefined {
  if (typeof requestId !== "string" || !requestId.startsWith("desktop:")) return undefined;
  const end = requestId.lastIndexOf(":");
  return end > "desktop:".length - 1 ? requestId.slice("desktop:".length, end) : undefined;
}

function answerFor(rows: Row[], mailId: string | undefined, subject: unknown): Row | undefined {
  return (
    (mailId === undefined ? undefined : rows.find((r) => r.email_id === mailId)) ??
    (typeof subject === "string" ? rows.find((r) => r.subject === subject && r.email_id == null) : undefined)
  );
}

/** The rules' classification of one mail against its team's enabled labels. */
function ruleBasedClassification(state: State, mailId: string | undefined, email: JsonObject): JsonObject | null {
  const mail = mailId === undefined ? undefined : state.tableRows("email_messages").find((r) => r.id === mailId);
  if (mail === undefined) return null;
  const labels = promptLabels(state.tableRows("email_labels").filter((l) => l.team_id === mail.team_id));
  const text = (value: unknown) => (typeof value === "string" ? value : "");
  const sender = text(email.sender) || text(mail.sender_address);
  const [first] = matchLabels(text(email.subject), `${sender}\n${text(email.body)}`, labels, 1, domainOf(sender));
  return first === undefined ? null : { key: first.key, probability: 0.9 };
}

registerWorkflow("desktop-orl-classify", ({ state, input, actor }): Answer => {
  const { access_token: _token, ...kept } = input;
  const email = (typeof input.email === "object" && input.email !== null && !Array.isArray(input.email)
    ? input.email
    : {}) as JsonObject;
  insertRows(
    state,
    state.tables.get("orl_classify_calls")!,
    [{ ...kept, profile_id: actor.profileId, at: dbTimestamp() }],
    undefined,
  );

  const row = answerFor(state.tableRows("orl_classify_answers"), orlMailId(input.request_id), email.subject);
  if (row === undefined && state.settings.ruleBasedAi) {
    const classification = ruleBasedClassification(state, orlMailId(input.request_id), email);
    return { status: 200, body: { success: true, data: { classification } } };
  }
  if (row === undefined) {
    return { status: 503, body: { success: false, code: "ORL_UNAVAILABLE", error: "no classifier answer seeded" } };
  }
  const body: JsonObject = { success: Object.hasOwn(row, "success") ? row.success! : true };
  if (Object.hasOwn(row, "code")) body.code = row.code!;
  if (Object.hasOwn(row, "min_confidence")) body.min_confidence = row.min_confidence!;
  if (Object.hasOwn(row, "classification")) body.data = { classification: row.classification! };
  const latency = typeof row.latency_ms === "number" && row.latency_ms > 0 ? row.latency_ms : undefined;
  return { status: typeof row.status === "number" ? row.status : 200, body, delayMs: latency };
});
