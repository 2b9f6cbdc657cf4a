// The width rules of a list column beside a detail pane: at least 240 px, at most what leaves
// 360 px for the detail, clamped only from a 1024 px window; arrow keys move it by 16 px.

export const minListWidth = 240;
export const minDetailWidth = 360;
export const clampFromWindow = 1024;
export const keyStep = 16;

export function clampListWidth(width: number, containerWidth: number, windowWidth: number): number {
  if (windowWidth < clampFromWindow) return Math.round(width);
  const most = Math.max(minListWidth, containerWidth - minDetailWidth);
  return Math.round(Math.min(most, Math.max(minListWidth, width)));
}

// The width after a key: a number, null for the automatic width, undefined for a key it ignores.
export function widthAfterKey(key: string, width: number): number | null | undefined {
  if (key === "ArrowLeft") return width - keyStep;
  if (key === "ArrowRight") return width + keyStep;
  if (key === "Home" || key === "Escape") return null;
  return undefined;
}

export function storedWidth(storage: Storage, key: string): number | null {
  const value = Number(storage.getItem(key));
  return storage.getItem(key) !== null && Number.isFinite(value) && value > 0 ? value : null;
}
