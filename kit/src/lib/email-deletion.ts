// Mails in the deletion bin are left out of every read and write that must skip them.
export const NOT_DELETED: Readonly<Record<string, string>> = Object.freeze({ "deleted_at.is": "null" });
