import { cleanup, render } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { FeedbackChatDialog } from "./FeedbackChatDialog";

afterEach(cleanup);

describe("the feedback chat dialog", () => {
  it("closes at once when opened and never reports a change", () => {
    const onClose = vi.fn();
    const onChanged = vi.fn();
    const props = { emailId: "m1", subject: "<b>促销</b>", intent: { kind: "skip" as const, title: "促销" }, onClose, onChanged };
    const view = render(<FeedbackChatDialog open={false} {...props} />);
    expect(onClose).not.toHaveBeenCalled();
    view.rerender(<FeedbackChatDialog open {...props} />);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(onChanged).not.toHaveBeenCalled();
    expect(view.container.innerHTML).toBe("");
  });
});
