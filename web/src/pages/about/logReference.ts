// The short reference shown after a log upload, made from the uploaded object's name: of its last
// path part, the piece between the first and the second "-", at most 8 characters. Empty when the
// last part has no "-".
export function logReference(objectName: string): string {
  const last = objectName.slice(objectName.lastIndexOf("/") + 1);
  const piece = last.split("-")[1];
  return piece === undefined ? "" : Array.from(piece).slice(0, 8).join("");
}
