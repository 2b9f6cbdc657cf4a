// The key that seals the local gateway's state file: the file holds sessions, refresh tokens and
// mailbox passwords, so it is written sealed (AES-256-GCM, a random 12-byte nonce, the state
// format's name as associated data) and never in the clear.
//
// The key is 32 random bytes, kept in the desktop keyring (the Secret Service, through
// `secret-tool`, under the attributes application "corvane-local-gateway" and the state folder's
// path) as the program keeps its own session, or, where no keyring answers when the key is made,
// in the file "state.key" beside the state (0600 in the 0700 folder). The sealed file says which
// of the two holds its key, so a keyring that stops answering later is reported, never replaced
// by a new key that would leave the state unreadable.

import { execFileSync } from "node:child_process";
import { createCipheriv, createDecipheriv, randomBytes } from "node:crypto";
import { closeSync, existsSync, fsyncSync, openSync, readFileSync, writeSync } from "node:fs";
import { join, resolve } from "node:path";

export type KeyStore = "keyring" | "file";
export const KEY_FILE = "state.key";
const ASSOCIATED = Buffer.from("corvane-local-gateway-state-v2");
// A keyring that does not answer within this time counts as none when a key is made (secret-tool
// may wait for a Secret Service that D-Bus tries to start). A state whose key the keyring holds
// waits longer, twice, before it gives up: a loaded machine answers slowly, and without the key
// the state cannot be read at all.
const KEYRING_TIMEOUT_MS = 5000;
const KEPT_KEY_TIMEOUT_MS = 20000;

export interface StateKey {
  store: KeyStore;
  key: Buffer;
}

function attributes(dir: string): string[] {
  return ["application", "corvane-local-gateway", "folder", resolve(dir)];
}

function keyFromText(text: string): Buffer | undefined {
  const key = Buffer.from(text.trim(), "base64");
  return key.length === 32 ? key : undefined;
}

/** The key the keyring holds for `dir`; undefined when it holds none or does not answer. */
function keyringKey(dir: string, timeout = KEYRING_TIMEOUT_MS): Buffer | undefined {
  try {
    const out = execFileSync("secret-tool", ["lookup", ...attributes(dir)], {
      timeout,
      stdio: ["ignore", "pipe", "ignore"],
    });
    return keyFromText(out.toString("utf8"));
  } catch {
    return undefined;
  }
}

/** Stores a new key in the keyring; false when no keyring takes it. */
function storeInKeyring(dir: string, key: Buffer): boolean {
  try {
    execFileSync("secret-tool", ["store", "--label=Corvane local gateway state", ...attributes(dir)], {
      timeout: KEYRING_TIMEOUT_MS,
      input: key.toString("base64"),
      stdio: ["pipe", "ignore", "ignore"],
    });
  } catch {
    return false;
  }
  // Read back: a keyring that took the key but cannot give it again is no keyring to rely on.
  return keyringKey(dir)?.equals(key) === true;
}

function fileKey(dir: string): Buffer | undefined {
  const file = join(dir, KEY_FILE);
  if (!existsSync(file)) return undefined;
  const key = keyFromText(readFileSync(file, "utf8"));
  if (key === undefined) throw new Error(`${file} holds no key of 32 bytes`);
  return key;
}

function writeKeyFile(dir: string, key: Buffer): void {
  const fd = openSync(join(dir, KEY_FILE), "wx", 0o600);
  try {
    writeSync(fd, `${key.toString("base64")}\n`);
    fsyncSync(fd);
  } finally {
    closeSync(fd);
  }
}

/** The key of a sealed state that names its store; an error says where it was looked for. */
export function existingKey(dir: string, store: KeyStore): StateKey {
  const key =
    store === "keyring"
      ? (keyringKey(dir, KEPT_KEY_TIMEOUT_MS) ?? keyringKey(dir, KEPT_KEY_TIMEOUT_MS))
      : fileKey(dir);
  if (key !== undefined) return { store, key };
  throw new Error(
    store === "keyring"
      ? `the local gateway's state in ${dir} is sealed with a key in the desktop keyring, which does not give it (is the keyring unlocked?); delete the folder to start afresh`
      : `the local gateway's state in ${dir} is sealed with the key file ${KEY_FILE}, which is missing; delete the folder to start afresh`,
  );
}

/** A key for a state that has none yet: a key file already there, else a new one in the keyring
 * or, without a keyring, in a new key file. */
export function newKey(dir: string): StateKey {
  const kept = fileKey(dir);
  if (kept !== undefined) return { store: "file", key: kept };
  const key = randomBytes(32);
  if (storeInKeyring(dir, key)) return { store: "keyring", key };
  writeKeyFile(dir, key);
  return { store: "file", key };
}

export function seal(key: Buffer, plain: string): string {
  const nonce = randomBytes(12);
  const cipher = createCipheriv("aes-256-gcm", key, nonce);
  cipher.setAAD(ASSOCIATED);
  const body = Buffer.concat([cipher.update(plain, "utf8"), cipher.final(), cipher.getAuthTag()]);
  return `${nonce.toString("base64url")}.${body.toString("base64url")}`;
}

export function unseal(key: Buffer, sealed: string): string {
  const [nonceText, bodyText] = sealed.split(".");
  const nonce = Buffer.from(nonceText ?? "", "base64url");
  const body = Buffer.from(bodyText ?? "", "base64url");
  if (nonce.length !== 12 || body.length < 16) throw new Error("the sealed state is malformed");
  const decipher = createDecipheriv("aes-256-gcm", key, nonce);
  decipher.setAAD(ASSOCIATED);
  decipher.setAuthTag(body.subarray(body.length - 16));
  try {
    return Buffer.concat([decipher.update(body.subarray(0, body.length - 16)), decipher.final()]).toString("utf8");
  } catch {
    throw new Error("the sealed state does not open with its key (a different key, or a damaged file)");
  }
}
