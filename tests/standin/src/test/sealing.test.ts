import assert from "node:assert/strict";
import { createCipheriv, createDecipheriv, createPublicKey, diffieHellman, generateKeyPairSync, hkdfSync, randomBytes } from "node:crypto";
import { describe, it } from "node:test";
import { SEAL_LABELS, decodeBase64Url } from "../sealing.js";
import { useStandin } from "./helpers.js";

// A client's half, as the desktop program does it, to check the control routes end to end.
function clientPair() {
  const { privateKey, publicKey } = generateKeyPairSync("x25519");
  const der = publicKey.export({ format: "der", type: "spki" });
  return { privateKey, publicKey, raw: der.subarray(der.length - 32) };
}

function key(pair: ReturnType<typeof clientPair>, gatewayRaw: Buffer, label: string): Buffer {
  const spki = Buffer.concat([Buffer.from("302a300506032b656e032100", "hex"), gatewayRaw]);
  const shared = diffieHellman({ privateKey: pair.privateKey, publicKey: createPublicKey({ key: spki, format: "der", type: "spki" }) });
  return Buffer.from(hkdfSync("sha256", shared, Buffer.concat([pair.raw, gatewayRaw]), label, 32));
}

describe("sealing", () => {
  const h = useStandin();

  it("keeps four labels of 31, 38, 42 and 48 bytes", () => {
    assert.deepEqual(Object.values(SEAL_LABELS).map((l) => Buffer.byteLength(l)), [31, 38, 42, 48]);
  });

  it("decodes only strict unpadded base64url", () => {
    assert.deepEqual(decodeBase64Url("Zm8"), Buffer.from("fo"));
    for (const bad of ["Zm8=", "Zm9", "Z", "+/+/", "Zh"]) assert.equal(decodeBase64Url(bad), undefined, bad);
  });

  it("opens what a client sealed and seals what a client opens, per purpose", async () => {
    const gatewayRaw = decodeBase64Url((await h.control("GET", "sealing")).json.seal_key)!;
    for (const [purpose, label] of Object.entries(SEAL_LABELS)) {
      const pair = clientPair();
      const k = key(pair, gatewayRaw, label);
      const nonce = randomBytes(12);
      const c = createCipheriv("aes-256-gcm", k, nonce);
      const body = Buffer.concat([c.update("pässword", "utf8"), c.final(), c.getAuthTag()]);
      const sealed = `${nonce.toString("base64url")}.${body.toString("base64url")}`;
      const opened = await h.control("POST", "sealing/open", { client_key: pair.raw.toString("base64url"), purpose, sealed });
      assert.equal(opened.status, 200, purpose);
      assert.equal(opened.json.plaintext, "pässword");

      const reply = await h.control("POST", "sealing/seal", { client_key: pair.raw.toString("base64url"), purpose, plaintext: "{}" });
      const [n, b] = (reply.json.sealed as string).split(".").map((x) => decodeBase64Url(x)!);
      const d = createDecipheriv("aes-256-gcm", k, n);
      d.setAuthTag(b.subarray(b.length - 16));
      assert.equal(Buffer.concat([d.update(b.subarray(0, b.length - 16)), d.final()]).toString(), "{}");
    }
  });

  it("refuses a wrong purpose, a malformed text and a low-order key", async () => {
    const pair = clientPair();
    const clientKey = pair.raw.toString("base64url");
    const sealed = (await h.control("POST", "sealing/seal", { client_key: clientKey, purpose: "mailbox-save", plaintext: "x" })).json.sealed;
    for (const body of [
      { client_key: clientKey, purpose: "attachment-save", sealed },
      { client_key: clientKey, purpose: "mailbox-save", sealed: `${sealed}=` },
      { client_key: clientKey, purpose: "mailbox-save", sealed: sealed.replace(".", "") },
      { client_key: Buffer.alloc(32).toString("base64url"), purpose: "mailbox-save", sealed },
      { client_key: clientKey, purpose: "other", sealed },
    ]) {
      const res = await fetch(`${h.url}/__standin/sealing/open`, { method: "POST", body: JSON.stringify(body) });
      assert.equal(res.status, 400, JSON.stringify(body));
    }
  });
});
