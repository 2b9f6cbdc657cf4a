// The opener that the mounted About dialog registers; nothing happens while none is mounted.
let opener: (() => void) | null = null;

export function registerAboutOpener(open: () => void): () => void {
  opener = open;
  return () => {
    if (opener === open) opener = null;
  };
}

export function openAboutDialog(): void {
  opener?.();
}
