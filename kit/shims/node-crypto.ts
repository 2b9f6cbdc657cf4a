// The part of Node's crypto module the kit uses: random UUIDs and SHA digests, both from the host.

export function randomUUID(): string {
  return __kitHost("uuid") as string;
}

export interface Hash {
  update(value: unknown): Hash;
  digest(encoding?: string): string;
}

export function createHash(algorithm: string): Hash {
  const pieces: string[] = [];
  const hash: Hash = {
    update(value: unknown) {
      pieces.push(String(value));
      return hash;
    },
    digest(encoding?: string) {
      return __kitHost("hash", { algorithm, text: pieces.join(""), encoding: encoding ?? "hex" }) as string;
    },
  };
  return hash;
}
