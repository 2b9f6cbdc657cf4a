// The inbox's keys: j/k and the arrows walk the navigation list, x ticks, "/" or Meta/Ctrl+K
// go to the search box. Keys are left alone in text fields, with modifiers, when already handled
// or while a menu or dialog is open.

import type { InboxItem } from "./listState";

export type KeyAction = "next" | "previous" | "tick" | "search" | null;

export interface KeyInput {
  key: string;
  metaKey: boolean;
  ctrlKey: boolean;
  altKey: boolean;
  defaultPrevented: boolean;
  target: EventTarget | null;
}

export function isEditable(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return target.type !== "checkbox" && target.type !== "radio";
  return false;
}

export function keyAction(event: KeyInput, overlayOpen: boolean): KeyAction {
  if (event.defaultPrevented || overlayOpen) return null;
  if ((event.metaKey || event.ctrlKey) && !event.altKey && event.key.toLowerCase() === "k") return "search";
  if (event.metaKey || event.ctrlKey || event.altKey || isEditable(event.target)) return null;
  switch (event.key) {
    case "ArrowDown":
    case "j":
      return "next";
    case "ArrowUp":
    case "k":
      return "previous";
    case "x":
      return "tick";
    case "/":
      return "search";
    default:
      return null;
  }
}

// The mail one step away in the navigation list; stops at the ends, starts at the first.
export function stepSelection(navigation: InboxItem[], selected: string, step: 1 | -1): string {
  if (navigation.length === 0) return selected;
  const at = navigation.findIndex((item) => item.id === selected);
  if (at < 0) return navigation[0]!.id;
  const next = Math.min(navigation.length - 1, Math.max(0, at + step));
  return navigation[next]!.id;
}
