// The bundle's only way out of the engine. Kept as a plain function declaration (not bundled):
// the build writes it at the top of the script, so it is a global before the prelude runs.

interface HostReply {
  ok?: unknown;
  error?: { message?: unknown; code?: unknown; status?: unknown };
}

function __kitHost(op: string, payload?: unknown): unknown {
  const text = __host(op, JSON.stringify(payload === undefined ? null : payload) ?? "null");
  const reply = (text === "" ? null : JSON.parse(text)) as HostReply | null;
  if (reply !== null && typeof reply === "object" && reply.error !== undefined && reply.error !== null) {
    const { message, code, status } = reply.error;
    const error = new Error(typeof message === "string" && message !== "" ? message : "桌面端调用失败") as Error & {
      code?: unknown;
      status?: unknown;
    };
    if (code !== undefined && code !== null) error.code = code;
    if (status !== undefined && status !== null) error.status = status;
    throw error;
  }
  return reply === null || typeof reply !== "object" ? undefined : reply.ok;
}
