// The page frame shows the latest notice as a floating error message that the user can dismiss;
// an empty text shows nothing.
export const noticeEvent = "corvane:notice";

export function showNotice(text: string): void {
  window.dispatchEvent(new CustomEvent(noticeEvent, { detail: text }));
}
