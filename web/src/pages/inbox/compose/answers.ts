// The composers' requests and how their answers are read. An answer is read as text first, so
// that an empty body and a body that is not JSON can be told apart from a JSON answer: the texts
// shown for them differ.

export type AnswerBody = Record<string, unknown>;

export interface Answer {
  status: number;
  ok: boolean;
  // "json": a JSON object; "empty": no body at all; "invalid": a body that is not a JSON object.
  kind: "json" | "empty" | "invalid";
  body: AnswerBody;
}

export async function readAnswer(response: Response): Promise<Answer> {
  const base = { status: response.status, ok: response.ok };
  let text = "";
  try {
    text = await response.text();
  } catch {
    return { ...base, kind: "invalid", body: {} };
  }
  if (text.trim() === "") return { ...base, kind: "empty", body: {} };
  try {
    const value: unknown = JSON.parse(text);
    if (typeof value === "object" && value !== null && !Array.isArray(value))
      return { ...base, kind: "json", body: value as AnswerBody };
  } catch {
    // falls through: not JSON
  }
  return { ...base, kind: "invalid", body: {} };
}

// The answer's "error" when it is a text that is not blank.
export function errorOf(answer: Answer | null): string {
  const error = answer?.body.error;
  return typeof error === "string" && error.trim() !== "" ? error : "";
}

export function succeeded(answer: Answer): boolean {
  return answer.ok && answer.body.success === true;
}

function emailPath(emailId: string, rest: string): string {
  return `/api/emails/${encodeURIComponent(emailId)}/${rest}`;
}

export async function postReply(emailId: string, form: FormData): Promise<Answer> {
  return readAnswer(await fetch(emailPath(emailId, "reply"), { method: "POST", body: form }));
}

export async function postForward(emailId: string, form: FormData): Promise<Answer> {
  return readAnswer(await fetch(emailPath(emailId, "forward"), { method: "POST", body: form }));
}

export async function postDraft(
  emailId: string,
  request: { mode: string; draft: string; instruction: string },
  signal: AbortSignal,
): Promise<Answer> {
  return readAnswer(
    await fetch(emailPath(emailId, "reply-draft"), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(request),
      signal,
    }),
  );
}

// The sent history is counted in the cache's inbox group, but a composer must see the send it
// just made: "fresh=1" makes the cache go to the network (and store the answer under the path
// without the marker, which the back end ignores).
export async function fetchSentHistory(emailId: string): Promise<Answer> {
  return readAnswer(await fetch(`${emailPath(emailId, "reply")}?fresh=1`));
}

export async function fetchSignature(mailboxId: string): Promise<Answer> {
  return readAnswer(await fetch(`/api/mailboxes/${encodeURIComponent(mailboxId)}/signature`));
}

export async function fetchMailDetail(emailId: string): Promise<Answer> {
  return readAnswer(await fetch(`/api/inbox/${encodeURIComponent(emailId)}`));
}

export async function fetchBody(emailId: string): Promise<Answer> {
  return readAnswer(await fetch(emailPath(emailId, "body"), { method: "POST" }));
}

export async function fetchAttachments(emailId: string): Promise<Answer> {
  return readAnswer(await fetch(emailPath(emailId, "attachments")));
}
