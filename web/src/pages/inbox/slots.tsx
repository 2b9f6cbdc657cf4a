// The places in the inbox where other areas' widgets sit. Each slot is a component with the
// props below; `inboxSlots` holds the one the page mounts, and an area replaces its placeholder
// by putting its own component there (or a caller passes `slots` to `InboxPage`).
//
// A widget that changed mail on the back end calls its `onChanged` (or dispatches the window
// event `inboxReloadEvent`): the page then reloads the list and the open detail at once.
import type { ComponentType } from "react";
import { FinanceCard } from "../ai-guidance/report/FinanceCard";
import { DeletedBin } from "../deleted/DeletedBin";
import { FeedbackChatDialog } from "../feedback/FeedbackChatDialog";
import { TeamFeedbackDialog } from "../feedback/TeamFeedbackDialog";
import { LabelsWidget } from "../labels/LabelsWidget";
import { showNotice } from "../../bridge/notice";
import { useTexts } from "../../i18n/LanguageProvider";
import { ComposeRequestSlot, DetailComposeSlot } from "./compose/detailSlots";
import { QuickCompose } from "./compose/MailComposers";
import { HandlingPanel } from "./handling/HandlingPanel";
import { MoveMenu } from "./handling/MoveMenu";
import { UntaggedBar } from "./untagged/UntaggedBar";
import type { DetailReply } from "./InboxDetail";
import type { InboxItem, InboxMeta } from "./listState";

export const inboxReloadEvent = "inbox:reload";

export function requestInboxReload(): void {
  window.dispatchEvent(new Event(inboxReloadEvent));
}

// The answer of a handling action, as the page gives it back to the widget that asked.
// A notice's second action besides its own (the feedback chat's offer after an action).
export interface NoticeOffer {
  label: string;
  run: () => void;
}

export interface ActionResult {
  ok: boolean;
  // The answer's error text, or the page's own failure text.
  error?: string;
  // The answer as it came (for a widget that reads more of it).
  body?: Record<string, unknown> | null;
}

export interface HandlingCardProps {
  item: InboxItem;
  detail: DetailReply | null;
  canAct: boolean;
  canManageTeam: boolean;
  personal: boolean;
  // True while any action of the page runs: the card's buttons are disabled meanwhile.
  busy: boolean;
  // POST emails/{id}/state with `action` and `fields` ({reason?, scope?}); the page shows the
  // answer's notice (an undo banner after "no_action"), with `offer` as its second action when
  // given, reloads the detail and the list.
  onAction: (action: string, fields?: Record<string, unknown>, offer?: NoticeOffer) => Promise<ActionResult>;
  // The run-cancel request (PATCH alerts with setStatus "cancelled") with the note.
  onCancelRun: (alertId: string, note: string) => Promise<ActionResult>;
  // Moves the mail to the deletion bin, as the header's delete does (with its confirmation).
  onDelete: () => Promise<void>;
  onChanged: () => void;
}

// The header's move menu: four targets and, for team managers, the delete entry.
export interface MoveMenuProps {
  item: InboxItem;
  detail: DetailReply | null;
  canManageTeam: boolean;
  busy: boolean;
  onAction: (action: string, fields?: Record<string, unknown>) => Promise<ActionResult>;
  onDelete: () => Promise<void>;
}

export interface LabelEditorProps {
  emailId: string;
  // The mail's label keys as the list shows them.
  labels: string[];
  // The labels of the space the user may see.
  catalogue: NonNullable<InboxMeta["labels"]>;
  canEdit: boolean;
  // Team managers may create labels from the editor.
  canCreate: boolean;
  // After a saved edit: the page keeps the new keys for the list (and its counts) until the
  // back end's own answer shows them, then reloads.
  onSaved: (labels: string[]) => void;
  // In the personal space a label change offers the feedback chat for the mail of this subject.
  personal?: boolean;
  subject?: string;
}

export interface MailWorkflowCardProps {
  item: InboxItem;
  detail: DetailReply | null;
  // True when the run may be reassigned: run type "assignment", status "pending", and the user
  // is a team manager or the owner.
  canReassign: boolean;
  members: NonNullable<InboxMeta["members"]>;
  // POST mail-workflows/{workflowId}/reassign; the page shows the result texts and reloads.
  onReassign: (workflowId: string, runId: string, assigneeProfileId: string) => Promise<ActionResult>;
  onChanged: () => void;
}

export interface AppCardsProps {
  item: InboxItem;
  detail: DetailReply | null;
  onChanged: () => void;
}

export type ComposeMode = "reply" | "reply_all" | "forward";

export interface ComposeDialogProps {
  mode: ComposeMode;
  emailId: string;
  item: InboxItem;
  detail: DetailReply | null;
  onClose: () => void;
  // After a sent reply or forward: the page reloads the detail (and its sent replies) and the list.
  onSent: () => void;
}

export interface SentRepliesProps {
  emailId: string;
  // Raised after a send so that the history reads again.
  version: number;
}

// A composer opened from the list, without the detail; `onDone` gets whether it was sent.
export interface QuickComposeProps {
  emailId: string;
  mode: ComposeMode;
  onDone: (sent: boolean) => void;
}

export interface FeedbackDialogProps {
  emailId: string;
  // The personal AI feedback dialog in a personal space, the team feedback chat in a team space.
  personal: boolean;
  // The mail as the detail shows it: its label keys and the rule that routed it.
  mail: {
    id: string;
    subject: string;
    labels: string[];
    workflow?: { flowName?: string | null } | null;
    handlingState?: string | null;
  };
  catalogue: NonNullable<InboxMeta["labels"]>;
  members: NonNullable<InboxMeta["members"]>;
  canManageTeam: boolean;
  onClose: () => void;
  // The mail's labels changed: the list and the detail show the new keys.
  onLabelsSaved: (emailId: string, labels: string[]) => void;
  // The fix is saved: the dialog closes, the message is shown as a notice and the detail reloads.
  onDone: (message: string) => void;
}

export interface DeletionBinProps {
  onChanged: () => void;
}

// The untagged bar over the list while the untagged label is the filter and the user may act.
export interface BatchLabellingProps {
  // The untagged label's count in the list reply.
  total: number;
  // The list request's query without its paging; the page mounts a new bar when it changes.
  inbox: string;
  // Refreshes the list.
  onDone: () => void;
}

export interface InboxSlots {
  handlingCard: ComponentType<HandlingCardProps>;
  moveMenu: ComponentType<MoveMenuProps>;
  labelEditor: ComponentType<LabelEditorProps>;
  mailWorkflowCard: ComponentType<MailWorkflowCardProps>;
  appCards: ComponentType<AppCardsProps>;
  composeDialog: ComponentType<ComposeDialogProps>;
  sentReplies: ComponentType<SentRepliesProps> | null;
  quickCompose: ComponentType<QuickComposeProps>;
  feedbackDialog: ComponentType<FeedbackDialogProps>;
  deletionBin: ComponentType<DeletionBinProps>;
  batchLabelling: ComponentType<BatchLabellingProps>;
}

const nothing = () => null;

// The sent messages of the mail with the composers beside them; a send reloads the page.
function SentMessagesSlot(props: SentRepliesProps) {
  return <DetailComposeSlot {...props} onSent={requestInboxReload} />;
}

// The list's quick action: the composer reads the mail itself; a sent mail shows its success text.
function QuickComposeSlot({ emailId, mode, onDone }: QuickComposeProps) {
  const all = useTexts();
  return (
    <QuickCompose
      texts={all.compose}
      emailId={emailId}
      request={mode === "forward" ? { kind: "forward" } : { kind: "reply", mode }}
      detailFailedText={all.inbox.detailFailed}
      bodyFailedText={all.compose.originalReadFailed}
      onDone={(sentText) => {
        if (sentText !== null) showNotice(sentText);
        onDone(sentText !== null);
      }}
    />
  );
}

// A team space opens the team feedback chat; the personal space the personal one, disputing the
// mail's present handling: a mail marked no action should have been handled, any other should not.
function FeedbackDialogSlot(props: FeedbackDialogProps) {
  if (props.personal) {
    return (
      <FeedbackChatDialog
        open
        emailId={props.emailId}
        subject={props.mail.subject}
        intent={{ kind: props.mail.handlingState === "no_action" ? "handle" : "skip" }}
        onClose={props.onClose}
        onChanged={requestInboxReload}
      />
    );
  }
  return (
    <TeamFeedbackDialog
      mail={props.mail}
      catalogue={props.catalogue}
      members={props.members}
      canManageTeam={props.canManageTeam}
      onClose={props.onClose}
      onLabelsSaved={props.onLabelsSaved}
      onDone={props.onDone}
    />
  );
}

function DeletionBinSlot(_: DeletionBinProps) {
  return <DeletedBin />;
}

// The slots as the page mounts them: placeholders until each area puts its widget here.
export const inboxSlots: InboxSlots = {
  handlingCard: HandlingPanel,
  moveMenu: MoveMenu,
  labelEditor: LabelsWidget,
  mailWorkflowCard: nothing,
  appCards: FinanceCard,
  composeDialog: ComposeRequestSlot,
  sentReplies: SentMessagesSlot,
  quickCompose: QuickComposeSlot,
  feedbackDialog: FeedbackDialogSlot,
  deletionBin: DeletionBinSlot,
  batchLabelling: UntaggedBar,
};
