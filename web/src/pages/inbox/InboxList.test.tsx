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

describe("a step of the selection", () => {
  const rows = rowsOf("a", "b", "c", "d", "e", "f");
  const none = new Set<string>();
  // The page hands the list new callbacks on every render. Each row drawn asks the row action for
  // its buttons, so the action's calls tell which rows were drawn.
  const list = (selected: string, rowAction: (item: { id: string }) => null, seen: string[] = [], tag = "") => (
    <InboxList
      rows={rows}
      texts={inboxZh}
      selected={selected}
      expanded={none}
      manyMailboxes={false}
      loading={false}
      hasMore={false}
      remaining={0}
      scrollTo={null}
      onSelect={(id) => seen.push(`${tag} select ${id}`)}
      onToggleGroup={() => {}}
      onMore={() => {}}
      onTick={(id, range) => seen.push(`${tag} tick ${id} ${range}`)}
      ticked={none}
      rowAction={rowAction}
      empty={null}
    />
  );

  it("draws again only the row it leaves and the row it reaches", () => {
    const drawn: string[] = [];
    const action = (item: { id: string }) => {
      drawn.push(item.id);
      return null;
    };
    const { rerender } = render(list("b", action));
    expect(drawn).toEqual(["a", "b", "c", "d", "e", "f"]);
    drawn.length = 0;
    rerender(list("c", action));
    expect(drawn.sort()).toEqual(["b", "c"]);
    const shown = screen.getAllByRole("row");
    expect(shown.map((row) => row.getAttribute("aria-selected"))).toEqual(["false", "false", "true", "false", "false", "false"]);
    expect(shown.map((row) => row.tabIndex)).toEqual([-1, -1, 0, -1, -1, -1]);
  });

  it("calls the callbacks of the list's latest render", () => {
    const seen: string[] = [];
    const action = () => null;
    const { rerender } = render(list("", action, seen, "first"));
    rerender(list("", action, seen, "second"));
    fireEvent.click(screen.getAllByRole("row")[1]!);
    fireEvent.click(screen.getAllByTestId("row-tick")[2]!, { shiftKey: true });
    expect(seen).toEqual(["second select b", "second tick c true"]);
  });
});
