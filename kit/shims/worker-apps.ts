// No app adds job types of its own on the desktop.
export function appJobDefinition(): null {
  return null;
}
