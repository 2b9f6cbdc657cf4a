import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { InboxList, type ListRow, rowHeight } from "./InboxList";
import { inboxZh } from "./texts";

const row = (id: string): ListRow => ({ item: { id, subject: `邮件 ${id}`, isRead: true }, child: false });
const rowsOf = (...ids: string[]) => ids.map(row);

function List({ rows }: { rows: ListRow[] }) {
  return (
    <InboxList
      rows={rows}
      texts={inboxZh}
      selected=""
      expanded={new Set()}
      manyMailboxes={false}
      loading={false}
      hasMore={false}
      remaining={0}
      scrollTo={null}
      onSelect={() => {}}
      onToggleGroup={() => {}}
      onMore={() => {}}
      empty={null}
    />
  );
}

afterEach(cleanup);

// The list box sits at the top of the jsdom page (its rectangle is all zeros), so a pointer at
// y = 1.5 rows points at the second row shown.
describe("the mail list under the pointer", () => {
  it.each([
    ["a new mail at the top, pointer over the list", true, rowsOf("new", "a", "b", "c"), rowHeight],
    ["two new mails at the top", true, rowsOf("n1", "n2", "a", "b", "c"), 2 * rowHeight],
    // At the top of the list there is nothing to scroll back to: the rows close up.
    ["a mail above the pointer taken away, at the top", true, rowsOf("b", "c"), 0],
    ["a mail added below the pointer", true, rowsOf("a", "b", "c", "d"), 0],
    ["a new mail at the top, pointer elsewhere", false, rowsOf("new", "a", "b", "c"), 0],
  ])("%s", (_name, pointing, after, scrolled) => {
    const { rerender } = render(<List rows={rowsOf("a", "b", "c")} />);
    const list = screen.getByTestId("inbox-list");
    if (pointing) fireEvent.pointerMove(list, { clientY: rowHeight * 1.5 });
    rerender(<List rows={after} />);
    expect(list.scrollTop).toBe(scrolled);
    // The row that was under the pointer still stands under it.
    if (pointing && scrolled > 0) {
      const at = Math.floor((rowHeight * 1.5 + list.scrollTop) / rowHeight);
      expect(after[at]?.item.id).toBe(after.some((r) => r.item.id === "b") ? "b" : undefined);
    }
  });

  it("keeps still once the pointer has left the list", () => {
    const { rerender } = render(<List rows={rowsOf("a", "b", "c")} />);
    const list = screen.getByTestId("inbox-list");
    fireEvent.pointerMove(list, { clientY: rowHeight * 1.5 });
    fireEvent.pointerLeave(list);
    rerender(<List rows={rowsOf("new", "a", "b", "c")} />);
    expect(list.scrollTop).toBe(0);
  });
});
