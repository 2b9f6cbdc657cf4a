import { useEffect } from "react";

// What the dialog is opened for: skipping a work, with the work's title.
export interface FeedbackIntent {
  kind: "skip";
  title: string;
}

export interface FeedbackChatDialogProps {
  open: boolean;
  emailId: string;
  subject: string;
  intent: FeedbackIntent;
  onClose: () => void;
  // Called only after the dialog changed something; this form changes nothing.
  onChanged?: () => void;
}

// The personal feedback chat ("AI 判错了"). Until its conversation exists it shows nothing: once
// opened it closes at once, and it never reports a change, as it makes none.
export function FeedbackChatDialog({ open, onClose }: FeedbackChatDialogProps) {
  useEffect(() => {
    if (open) onClose();
  }, [open, onClose]);
  return null;
}
