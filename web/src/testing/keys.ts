import type { KeyInput } from "../pages/inbox/keyboard";

// A key press as the pages' key layers read it: no modifier, not handled yet, on the page body.
export const keyInput = (key: string, over: Partial<KeyInput> = {}): KeyInput => ({
  key,
  metaKey: false,
  ctrlKey: false,
  altKey: false,
  defaultPrevented: false,
  target: document.body,
  ...over,
});
