import { fireEvent, render, screen, within } from "@testing-library/react";
import { describe, expect, test } from "vitest";

import type { InboxListItem } from "./calls";
import { MessageList } from "./message_list";

// Rows are drawn in groups of a page (50); these lists span several groups.
const item = (uid: number): InboxListItem => ({
  uid,
  from: { name: `Sender ${uid}`, address: `s${uid}@x.example` },
  to: null,
  subject: `Subject ${uid}`,
  date: null,
  size: 100,
  hasAttachments: false,
  listUnsubscribe: false,
  seen: true,
});
const newest_first = (from: number, count: number) => Array.from({ length: count }, (_, i) => item(from - i));

const options = () => within(screen.getByRole("listbox")).getAllByRole("option");
const subjects = () => options().map((o) => o.querySelector(".lm-inbox__subject")!.textContent);
const tabbable = () => options().filter((o) => o.tabIndex === 0);
const list = (items: readonly InboxListItem[], openUid: number | null, onOpen = (_: InboxListItem) => {}) => (
  <MessageList items={items} openUid={openUid} label="Inbox" onOpen={onOpen} />
);

describe("message list across groups of rows", () => {
  test("focus and the open row move across a group's edge; one row is tabbable", () => {
    const opened: number[] = [];
    const items = newest_first(120, 120);
    const { rerender } = render(list(items, null, (i) => opened.push(i.uid)));
    const listbox = screen.getByRole("listbox");

    fireEvent.click(options()[49]!);
    expect(opened).toEqual([71]);
    rerender(list(items, 71, (i) => opened.push(i.uid)));
    fireEvent.keyDown(listbox, { key: "ArrowDown" });
    expect(document.activeElement).toBe(options()[50]);
    expect(tabbable()).toEqual([options()[50]]);
    fireEvent.keyDown(listbox, { key: "Enter" });
    expect(opened).toEqual([71, 70]);
    rerender(list(items, 70, (i) => opened.push(i.uid)));
    expect(options().filter((o) => o.getAttribute("aria-selected") === "true")).toEqual([options()[50]]);

    fireEvent.keyDown(listbox, { key: "End" });
    expect(document.activeElement).toBe(options()[119]);
    fireEvent.keyDown(listbox, { key: "ArrowUp" });
    fireEvent.keyDown(listbox, { key: "Home" });
    expect(document.activeElement).toBe(options()[0]);
    expect(tabbable()).toEqual([options()[0]]);
  });

  test("an older page is added below; a list that shifted (new mail on top) shows every row in its new place", () => {
    const first = newest_first(120, 50);
    const { rerender } = render(list(first, 100));
    rerender(list([...first, ...newest_first(70, 50)], 100));
    expect(subjects()).toEqual(newest_first(120, 100).map((i) => i.subject));

    // Reloaded after a new mail: every row moves down by one, across the groups' edges.
    const shifted = newest_first(121, 100);
    rerender(list(shifted, 100));
    expect(subjects()).toEqual(shifted.map((i) => i.subject));
    expect(options().filter((o) => o.getAttribute("aria-selected") === "true").map((o) => o.textContent)).toEqual([
      expect.stringContaining("Subject 100"),
    ]);
    expect(tabbable()).toHaveLength(1);
  });
});
