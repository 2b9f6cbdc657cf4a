// The works kit's entry: everything the host calls hangs off the global `kit`.
export interface Kit {
  readonly version: string;
}

declare global {
  // eslint-disable-next-line no-var
  var kit: Kit;
}

globalThis.kit = Object.freeze({ version: "0" });
