// Stands in for markers and packages that have no work on the desktop.
export {};
