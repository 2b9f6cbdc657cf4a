import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { jsonResponse } from "../../testing/fakeShell";
import { type DetailActions, InboxDetail } from "./InboxDetail";
import type { InboxItem } from "./listState";
import { type InboxSlots, inboxSlots } from "./slots";
import { inboxZh } from "./texts";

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
});
