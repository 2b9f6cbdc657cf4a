// The gateway's half of sealing secrets with the desktop client: X25519 between the client's key
// and the gateway's, HKDF-SHA256 (salt: client public key, then gateway public key; info: the
// purpose's label) to a 32-byte key, AES-256-GCM with a random 12-byte nonce and no associated
// data. A sealed text is base64url(nonce) "." base64url(ciphertext + tag), both unpadded.
//
// Written on node:crypto on its own, so that a C++ test checks the client against an independent
// implementation of the same scheme, in both directions.

import { createCipheriv, createDecipheriv, createPrivateKey, createPublicKey, diffieHellman, hkdfSync, KeyObject, randomBytes } from "node:crypto";

/** HKDF info per purpose; the desktop client keeps the same four texts. */
export const SEAL_LABELS = {
  "mailbox-save": "corvane-seal-v01:mailbox-upload",
  "mailbox-credentials": "corvane-seal-v01:mailbox-password-open",
  "attachment-save": "corvane-seal-v01:attachment-password-store",
  "attachment-candidates": "corvane-seal-v01:attachment-passwords-candidates",
} as const;

export type SealPurpose = keyof typeof SEAL_LABELS;

export function isSealPurpose(value: unknown): value is SealPurpose {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(SEAL_LABELS, value);
}

export class SealError extends Error {}

/** Strict unpadded base64url: only the URL-safe alphabet, no "=", canonical trailing bits. */
export function decodeBase64Url(text: string): Buffer | undefined {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return undefined;
  const bytes = Buffer.from(text, "base64url");
  return bytes.toString("base64url") === text ? bytes : undefined;
}

const x25519Private = (secret: Buffer): KeyObject => {
  // A PKCS#8 wrapper around the raw 32-byte X25519 scalar.
  const prefix = Buffer.from("302e020100300506032b656e04220420", "hex");
  return createPrivateKey({ key: Buffer.concat([prefix, secret]), format: "der", type: "pkcs8" });
};

const x25519Public = (raw: Buffer): KeyObject => {
  const prefix = Buffer.from("302a300506032b656e032100", "hex");
  return createPublicKey({ key: Buffer.concat([prefix, raw]), format: "der", type: "spki" });
};

const rawPublic = (key: KeyObject): Buffer => {
  const der = key.export({ format: "der", type: "spki" });
  return der.subarray(der.length - 32);
};

/** A fixed gateway key pair: the stand-in holds no real secret. */
const GATEWAY_SECRET = Buffer.from("6f1c2a9e4b7d03f85a21c6e9d4b80f37a2c5e18b9d60f4a7c3e2b1d09f8e7a65", "hex");
const gatewayPrivate = x25519Private(GATEWAY_SECRET);
const gatewayPublicRaw = rawPublic(createPublicKey(gatewayPrivate));

/** The gateway's public key as the client receives it ("seal_key"). */
export const GATEWAY_PUBLIC_KEY = gatewayPublicRaw.toString("base64url");

function parseKey(text: string): Buffer {
  const raw = decodeBase64Url(text.replace(/=+$/, ""));
  if (raw === undefined || raw.length !== 32) throw new SealError("client key is not 32 bytes of base64url");
  return raw;
}

function cipherKey(clientPublic: Buffer, purpose: SealPurpose): Buffer {
  let shared: Buffer;
  try {
    shared = diffieHellman({ privateKey: gatewayPrivate, publicKey: x25519Public(clientPublic) });
  } catch {
    throw new SealError("client key is of low order");
  }
  if (shared.every((b) => b === 0)) throw new SealError("client key is of low order");
  const salt = Buffer.concat([clientPublic, gatewayPublicRaw]);
  return Buffer.from(hkdfSync("sha256", shared, salt, Buffer.from(SEAL_LABELS[purpose], "ascii"), 32));
}

/** Seals `plaintext` (UTF-8) to the client's key with the gateway's key. */
export function sealToClient(clientKey: string, purpose: SealPurpose, plaintext: string): string {
  const key = cipherKey(parseKey(clientKey), purpose);
  const nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  const body = Buffer.concat([cipher.update(Buffer.from(plaintext, "utf8")), cipher.final(), cipher.getAuthTag()]);
  return `${nonce.toString("base64url")}.${body.toString("base64url")}`;
}

/** Opens a text the client sealed to the gateway's key with its own `clientKey`. */
export function openFromClient(clientKey: string, purpose: SealPurpose, sealed: string): string {
  const key = cipherKey(parseKey(clientKey), purpose);
  const dot = sealed.indexOf(".");
  if (dot < 0) throw new SealError("sealed text has no '.'");
  const nonce = decodeBase64Url(sealed.slice(0, dot));
  const body = decodeBase64Url(sealed.slice(dot + 1));
  if (nonce === undefined || nonce.length !== 12 || body === undefined) throw new SealError("sealed text is malformed");
  if (body.length < 16) throw new SealError("sealed text does not open");
  const decipher = createDecipheriv("aes-256-gcm", key, nonce);
  decipher.setAuthTag(body.subarray(body.length - 16));
  try {
    return Buffer.concat([decipher.update(body.subarray(0, body.length - 16)), decipher.final()]).toString("utf8");
  } catch {
    throw new SealError("sealed text does not open");
  }
}
