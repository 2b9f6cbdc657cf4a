// The support storage: one-time signed PUT addresses handed out by "desktop-upload-url", and the
// uploads they received, kept in memory for read-back.

import { createHmac, randomBytes, timingSafeEqual } from "node:crypto";
import { Exchange, sendText } from "./http.js";
import { State } from "./state.js";

export const STORAGE_PREFIX = "/storage/";
export const BUCKET = "corvane-support";
const SIGNED_FOR_SECONDS = 900;
const key = randomBytes(32);

function signature(object: string, kind: string, contentType: string, size: number, expires: number): string {
  return createHmac("sha256", key).update(["PUT", object, kind, contentType, size, expires].join("\n")).digest("hex");
}

/** A signed address on `base` that accepts one PUT of exactly `size` bytes of `contentType`. */
export function signUpload(base: string, object: string, contentType: string, size: number, kind: string): string {
  const expires = Math.floor(Date.now() / 1000) + SIGNED_FOR_SECONDS;
  const params = new URLSearchParams({
    "X-Kind": kind,
    "X-Size": String(size),
    "X-Expires": String(expires),
    "X-Signature": signature(object, kind, contentType, size, expires),
  });
  const path = object.split("/").map(encodeURIComponent).join("/");
  return `${base}${STORAGE_PREFIX}${BUCKET}/${path}?${params.toString()}`;
}

function storageError(ex: Exchange, status: number, code: string, message: string): void {
  const xml = `<?xml version='1.0' encoding='UTF-8'?><Error><Code>${code}</Code><Message>${message}</Message></Error>`;
  sendText(ex.res, status, xml, "application/xml; charset=UTF-8");
}

/** Answers a request under the storage prefix; the body has been read already. */
export function handleStorage(state: State, ex: Exchange): void {
  if (ex.method !== "PUT") {
    storageError(ex, 405, "MethodNotAllowed", "only signed PUT requests are accepted here");
    return;
  }
  const rest = ex.path.slice(STORAGE_PREFIX.length);
  if (!rest.startsWith(`${BUCKET}/`)) {
    storageError(ex, 404, "NoSuchBucket", "the bucket does not exist");
    return;
  }
  let object: string;
  try {
    object = decodeURIComponent(rest.slice(BUCKET.length + 1));
  } catch {
    storageError(ex, 400, "InvalidArgument", "the object name is not valid");
    return;
  }
  const params = new Map(ex.pairs);
  const expires = Number(params.get("X-Expires"));
  const size = Number(params.get("X-Size"));
  const given = params.get("X-Signature") ?? "";
  const contentType = ex.headers["content-type"] ?? "";
  const kind = params.get("X-Kind") ?? "";
  const expected = signature(object, kind, contentType, size, expires);
  if (given.length !== expected.length || !timingSafeEqual(Buffer.from(given), Buffer.from(expected))) {
    // Also the answer when the Content-Type differs from the one the address was signed for.
    storageError(ex, 403, "SignatureDoesNotMatch", "the request signature does not match");
    return;
  }
  if (expires * 1000 <= Date.now()) {
    storageError(ex, 400, "ExpiredToken", "the signed address has expired");
    return;
  }
  if (ex.body.length !== size) {
    storageError(ex, 400, "InvalidArgument", `the body must be exactly ${size} bytes, not ${ex.body.length}`);
    return;
  }
  state.uploads.set(object, {
    object,
    kind,
    contentType,
    bytes: ex.body,
    storedAt: new Date().toISOString(),
  });
  sendText(ex.res, 200, "", "text/plain");
}
