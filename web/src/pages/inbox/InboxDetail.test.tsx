import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonResponse } from "../../testing/fakeShell";
import { type DetailActions, InboxDetail } from "./InboxDetail";
import type { InboxItem } from "./listState";
import { type InboxSlots, inboxSlots } from "./slots";
import { inboxEn, inboxZh } from "./texts";

const actions = (over: Partial<DetailActions> = {}): DetailActions => ({
  busy: false,
  canAct: true,
  canManageTeam: false,
  personal: false,
  members: [],
  catalogue: [{ key: "finance", name: "财务" }],
  previous: null,
  next: "m2",
  compose: null,
  repliesVersion: 0,
  feedbackEnabled: false,
  onStep: vi.fn(),
  onAction: vi.fn(async () => ({ ok: true })),
  onCancelRun: vi.fn(async () => ({ ok: true })),
  onReassign: vi.fn(async () => ({ ok: true })),
  onDelete: vi.fn(async () => {}),
  onReadMark: vi.fn(),
  onShare: vi.fn(),
  onCompose: vi.fn(),
  onSent: vi.fn(),
  onLabelsSaved: vi.fn(),
  onChanged: vi.fn(),
  notify: vi.fn(),
  ...over,
});

// Slots that show what they were given.
function probes(seen: Record<string, unknown>): InboxSlots {
  const probe =
    (name: string) =>
    (props: object): null => {
      seen[name] = props;
      return null;
    };
  return {
    ...inboxSlots,
    handlingCard: probe("handlingCard"),
    labelEditor: probe("labelEditor"),
    mailWorkflowCard: probe("mailWorkflowCard"),
    composeDialog: probe("composeDialog"),
    sentReplies: null,
  };
}

const item: InboxItem = { id: "m1", subject: "Hello", labels: ["finance"], handlingState: "open", isRead: true };

describe("detail pane", () => {
  beforeEach(() => {
    document.cookie = "tessaline-lang=zh; Path=/";
    vi.stubGlobal("fetch", vi.fn(async () => jsonResponse({ body: "text", html: null })));
  });
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it("hands the slots their props and opens the composer from reply and forward", () => {
    const seen: Record<string, unknown> = {};
    const given = actions();
    const { rerender } = render(
      <InboxDetail texts={inboxZh} item={item} detail={null} onClose={null} onSelect={vi.fn()} actions={given} slots={probes(seen)} />,
    );
    expect(seen.handlingCard).toMatchObject({ item, canAct: true, canManageTeam: false, busy: false });
    expect(seen.labelEditor).toMatchObject({ emailId: "m1", labels: ["finance"], canEdit: true, canCreate: false });
    expect(seen.mailWorkflowCard).toBeUndefined();
    expect(seen.composeDialog).toBeUndefined();
    fireEvent.click(screen.getByText("回复"));
    fireEvent.click(screen.getByText("回复全部"));
    fireEvent.click(screen.getByText("转发"));
    expect(given.onCompose).toHaveBeenNthCalledWith(1, "reply");
    expect(given.onCompose).toHaveBeenNthCalledWith(2, "reply_all");
    expect(given.onCompose).toHaveBeenNthCalledWith(3, "forward");
    fireEvent.click(screen.getByLabelText("下一封"));
    expect(given.onStep).toHaveBeenCalledWith("m2");
    expect((screen.getByLabelText("上一封") as HTMLButtonElement).disabled).toBe(true);

    rerender(
      <InboxDetail
        texts={inboxZh}
        item={{ ...item, mailWorkflow: { runId: "r1", runType: "assignment", status: "pending" } as InboxItem["mailWorkflow"] }}
        detail={{ item, permissions: { canAct: true, canManageTeam: true } }}
        onClose={null}
        onSelect={vi.fn()}
        actions={actions({ compose: "forward" })}
        slots={probes(seen)}
      />,
    );
    expect(seen.composeDialog).toMatchObject({ mode: "forward", emailId: "m1" });
    // The detail's own permissions win over the list's.
    expect(seen.labelEditor).toMatchObject({ canCreate: true });
  });

  it("keeps the actions where they are on a mail with files: its attachments button stands beside the steps", () => {
    const seen: Record<string, unknown> = {};
    const labels = () => [...screen.getByTestId("detail-actions").querySelectorAll("button")].map((b) => b.textContent);
    render(<InboxDetail texts={inboxZh} item={item} detail={null} onClose={null} onSelect={vi.fn()} actions={actions()} slots={probes(seen)} />);
    const plain = labels();
    cleanup();
    render(
      <InboxDetail texts={inboxZh} item={{ ...item, hasAttachments: true }} detail={null} onClose={null} onSelect={vi.fn()} actions={actions()} slots={probes(seen)} />,
    );
    expect(labels()).toEqual(plain);
    expect(screen.getByRole("button", { name: "附件" })).toBeTruthy();
  });

  it("keeps the read toggle one width when the mail turns read: both words are laid out in it, one unseen", () => {
    const seen: Record<string, unknown> = {};
    const toggle = (isRead: boolean) => {
      cleanup();
      render(
        <InboxDetail texts={inboxEn} item={{ ...item, isRead }} detail={null} onClose={null} onSelect={vi.fn()} actions={actions()} slots={probes(seen)} />,
      );
      const words = screen.getByTestId("read-toggle-words");
      return {
        name: words.closest("button")!.getAttribute("aria-label"),
        laidOut: [...words.children].map((word) => word.textContent),
        seen: [...words.children].filter((word) => !word.classList.contains("invisible")).map((word) => word.textContent),
      };
    };
    const unread = toggle(false);
    const read = toggle(true);
    expect(unread).toMatchObject({ name: "Mark as read", seen: ["Mark as read"] });
    expect(read).toMatchObject({ name: "Mark as unread", seen: ["Mark as unread"] });
    // The same words take room either way, so the buttons after it stay where they were.
    expect(read.laidOut).toEqual(unread.laidOut);
    expect(read.laidOut).toEqual(expect.arrayContaining(["Mark as read", "Mark as unread"]));
  });

  it("offers delete to team managers only, and no move menu to a read-only member", () => {
    const seen: Record<string, unknown> = {};
    render(
      <InboxDetail texts={inboxZh} item={item} detail={null} onClose={null} onSelect={vi.fn()} actions={actions({ canAct: false })} slots={probes(seen)} />,
    );
    expect(screen.queryByText("删除")).toBeNull();
    expect(screen.queryByText("移至…")).toBeNull();
    cleanup();
    const given = actions({ canManageTeam: true });
    render(<InboxDetail texts={inboxZh} item={item} detail={null} onClose={null} onSelect={vi.fn()} actions={given} slots={probes(seen)} />);
    fireEvent.click(screen.getByRole("button", { name: "删除" }));
    expect(given.onDelete).toHaveBeenCalled();
    fireEvent.click(screen.getByText("移至…"));
    const current = screen.getByRole("menuitem", { name: /待办/ }) as HTMLButtonElement;
    expect(current.disabled).toBe(true);
    expect(current.textContent).toContain("当前");
    fireEvent.click(screen.getByRole("menuitem", { name: /^已完成/ }));
    expect(given.onAction).toHaveBeenCalledWith("done");
  });

  it("shows the narrow bottom bar by state", () => {
    render(
      <InboxDetail texts={inboxZh} item={{ ...item, handlingState: "done" }} detail={null} onClose={vi.fn()} onSelect={vi.fn()} actions={actions()} slots={{ ...inboxSlots, handlingCard: () => null }} narrow />,
    );
    const bar = screen.getByTestId("detail-bottom-bar");
    expect(bar.textContent).toBe("回复重新打开");
  });

  it("offers the feedback button only when enabled and the user may act, and hands the dialog the mail", () => {
    const cases = [
      { what: "enabled", over: { feedbackEnabled: true }, button: true },
      { what: "the app is off", over: { feedbackEnabled: false }, button: false },
      { what: "a viewer", over: { feedbackEnabled: true, canAct: false }, button: false },
    ];
    for (const row of cases) {
      const seen: Record<string, unknown> = {};
      render(
        <InboxDetail texts={inboxZh} item={item} detail={null} onClose={null} onSelect={vi.fn()} actions={actions(row.over)}
          slots={{ ...probes(seen), feedbackDialog: (props) => { seen.feedbackDialog = props; return null; } }} />,
      );
      const button = screen.queryByRole("button", { name: "AI 判错了" });
      expect(button !== null, row.what).toBe(row.button);
      if (button !== null) {
        expect(button.getAttribute("title")).toContain("和 AI 说说哪里判断不对");
        fireEvent.click(button);
        expect(seen.feedbackDialog).toMatchObject({
          emailId: "m1",
          personal: false,
          mail: { id: "m1", subject: "Hello", labels: ["finance"] },
          catalogue: [{ key: "finance", name: "财务" }],
          canManageTeam: false,
        });
      }
      cleanup();
    }
  });

  it("mounts the team dialog in a team space and the personal chat in the personal space", () => {
    const team = actions({ feedbackEnabled: true });
    render(<InboxDetail texts={inboxZh} item={item} detail={null} onClose={null} onSelect={vi.fn()} actions={team} slots={probes({})} />);
    fireEvent.click(screen.getByRole("button", { name: "AI 判错了" }));
    expect(screen.getByTestId("team-feedback-conversation").textContent).toContain("这封现在打成了『财务』");
    cleanup();
    render(
      <InboxDetail texts={inboxZh} item={item} detail={null} onClose={null} onSelect={vi.fn()} actions={actions({ feedbackEnabled: true, personal: true })} slots={probes({})} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "AI 判错了" }));
    // The personal chat disputes the mail's present handling.
    expect(screen.queryByTestId("team-feedback-conversation")).toBeNull();
    expect(screen.getByRole("dialog", { name: "AI 判错了" }).textContent).toContain("你把这封标成了无需处理。以后这类邮件也不用处理吗？");
    cleanup();
    render(
      <InboxDetail texts={inboxZh} item={{ ...item, handlingState: "no_action" }} detail={null} onClose={null} onSelect={vi.fn()}
        actions={actions({ feedbackEnabled: true, personal: true })} slots={probes({})} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "AI 判错了" }));
    expect(screen.getByRole("dialog", { name: "AI 判错了" }).textContent).toContain("你把这封改成了需要处理。以后这类邮件也要处理吗？");
  });

  it("shows the saved fix as a notice, reloads and marks the button", () => {
    const seen: Record<string, unknown> = {};
    const given = actions({ feedbackEnabled: true });
    render(
      <InboxDetail texts={inboxZh} item={item} detail={null} onClose={null} onSelect={vi.fn()} actions={given}
        slots={{ ...probes(seen), feedbackDialog: (props) => { seen.feedbackDialog = props; return null; } }} />,
    );
    fireEvent.click(screen.getByRole("button", { name: "AI 判错了" }));
    const dialog = seen.feedbackDialog as { onLabelsSaved: (id: string, labels: string[]) => void; onDone: (m: string) => void };
    act(() => dialog.onLabelsSaved("m1", ["bill"]));
    expect(given.onLabelsSaved).toHaveBeenCalledWith(["bill"]);
    act(() => dialog.onDone("已改好。"));
    expect(given.notify).toHaveBeenCalledWith("已改好。", "success");
    expect(given.onChanged).toHaveBeenCalled();
    expect(screen.getByRole("button", { name: "AI 判错了（已反馈）" })).toBeTruthy();
  });
});
