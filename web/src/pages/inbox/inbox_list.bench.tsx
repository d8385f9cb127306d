// The inbox list at 1000 rows (20 pages of 50): appending the 20th page and moving the focus with
// Arrow Down, against the floor of a static listbox of 1000 plain rows. Each case keeps its list
// mounted between iterations (Vitest's bench passes no per-iteration set-up), so the page case
// measures one cycle of appending the 20th page and dropping it again, and the floor appends and
// removes 50 plain rows. Run with `npm run bench -- src/pages/inbox`.
import { act, fireEvent, render } from "@testing-library/react";
import { bench, describe } from "vitest";

import type { InboxListItem } from "./calls";
import { MessageList } from "./message_list";

const ROWS = 1000;
const PAGE = 50;

const items: InboxListItem[] = Array.from({ length: ROWS }, (_, i) => ({
  uid: 100_000 - i,
  from: { name: i % 3 === 0 ? null : `Sender ${i}`, address: `sender${i}@mail.example` },
  to: null,
  subject: `Subject of mail number ${i}, long enough to be cut off at the end of the row`,
  date: new Date(Date.UTC(2025, 0, 1) + i * 3_600_000).toISOString(),
  size: 2048 + i,
  hasAttachments: i % 7 === 0,
  listUnsubscribe: i % 5 === 0,
  seen: i % 4 !== 0,
}));
const first19 = items.slice(0, ROWS - PAGE);
const noop = () => {};
const list = (rows: readonly InboxListItem[]) => <MessageList items={rows} openUid={null} label="Inbox" onOpen={noop} />;

function static_rows(rows: readonly InboxListItem[]): HTMLLIElement[] {
  return rows.map((item) => {
    const li = document.createElement("li");
    li.setAttribute("role", "option");
    li.tabIndex = -1;
    li.textContent = `${item.from.address} ${item.subject}`;
    return li;
  });
}

describe("append the 20th page", () => {
  let view: ReturnType<typeof render> | null = null;
  bench("inbox list: 950 → 1000 rows → 950", () => {
    view ??= render(list(first19));
    view.rerender(list(items));
    view.rerender(list(first19));
  });

  let floor: HTMLUListElement | null = null;
  bench("floor: static listbox, 50 rows appended and removed", () => {
    if (floor === null) {
      floor = document.createElement("ul");
      floor.setAttribute("role", "listbox");
      floor.append(...static_rows(first19));
      document.body.append(floor);
    }
    const page = static_rows(items.slice(ROWS - PAGE));
    floor.append(...page);
    for (const li of page) li.remove();
  });
});

describe("Arrow Down at 1000 rows", () => {
  let listbox: HTMLElement | null = null;
  let steps = 0;
  bench("inbox list", () => {
    if (listbox === null) {
      // The container's own listbox: the page case's list is still mounted in the same body.
      listbox = render(list(items)).container.querySelector<HTMLElement>("[role=listbox]")!;
      act(() => (listbox!.firstElementChild as HTMLElement).focus());
    }
    steps += 1;
    fireEvent.keyDown(listbox, { key: steps % ROWS === 0 ? "Home" : "ArrowDown" });
  });

  let rows: HTMLLIElement[] = [];
  let at = 0;
  bench("floor: static listbox", () => {
    if (rows.length === 0) {
      const ul = document.createElement("ul");
      ul.setAttribute("role", "listbox");
      rows = static_rows(items);
      ul.append(...rows);
      document.body.append(ul);
      ul.addEventListener("keydown", (event) => {
        if (event.key !== "ArrowDown") return;
        const next = at + 1 === ROWS ? 0 : at + 1;
        rows[at]!.tabIndex = -1;
        rows[next]!.tabIndex = 0;
        rows[next]!.focus();
        at = next;
      });
      rows[0]!.focus();
    }
    fireEvent.keyDown(rows[at]!, { key: "ArrowDown" });
  });
});
