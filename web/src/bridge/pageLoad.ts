// Full page loads (not route changes inside the page). Kept behind one object so tests can watch
// them: jsdom does not navigate.
export const pageLoad = {
  // Loads `address`, adding a history entry.
  assign(address: string): void {
    window.location.assign(address);
  },
  // Loads `address` in place of the current page in the history.
  replace(address: string): void {
    window.location.replace(address);
  },
};
