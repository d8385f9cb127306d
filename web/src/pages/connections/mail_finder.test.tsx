// The mail finder draws only the rows near the window; these tests hold it to showing the user the
// same list as if every row were drawn: its place in the whole list on every row, every row
// reachable with the keyboard in order, and all of them on paper.
import { QueryClient, QueryClientProvider } from "@tanstack/react-query";
import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { MemoryRouter } from "react-router";
import { describe, expect, test } from "vitest";

import type { MailFinding } from "../../contract/records";
import { FinderList, row_range } from "./mail_finder";

const NOW = Date.parse("2026-06-01T12:00:00Z");

// `count` services, one open account finding each, newest first in the order of their number.
function findings(count: number): MailFinding[] {
  return Array.from({ length: count }, (_, i) => ({
    id: `f-${i}`,
    connectionId: "m1",
    kind: "account",
    domain: `service-${String(i).padStart(3, "0")}.example`,
    category: null,
    firstSeenAt: "2025-01-01T00:00:00Z",
    lastSeenAt: new Date(NOW - (i + 1) * 60_000).toISOString(),
    count: 1,
    status: "open",
  }));
}

function mount(list: MailFinding[]) {
  return render(
    <QueryClientProvider client={new QueryClient()}>
      <MemoryRouter>
        <FinderList findings={list} filter="all" now={NOW} />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const drawn = () =>
  screen.getAllByRole("listitem").map((item) => ({
    domain: item.querySelector(".lm-connections-row__title")!.textContent,
    at: item.getAttribute("aria-posinset"),
    of: item.getAttribute("aria-setsize"),
  }));

describe("row_range", () => {
  // Ten rows of 100 px and a few of other heights; the window grown by 800 px on each side, at
  // least 24 rows from the first in view.
  const offsets = (heights: number[]) => heights.reduce((acc, h) => [...acc, acc.at(-1)! + h], [0]);
  const even = offsets(Array.from({ length: 100 }, () => 100));
  test.each([
    { name: "at the top: the window and the overscan below it", view: [0, 800], focus: null, range: [0, 24] },
    { name: "scrolled to the middle: rows on both sides", view: [5000, 5800], focus: null, range: [42, 66] },
    { name: "at the end: never fewer than 24 rows", view: [9600, 10400], focus: null, range: [76, 100] },
    { name: "below the list: its last rows", view: [20000, 20800], focus: null, range: [76, 100] },
    { name: "the focused row far above stays, with its neighbours", view: [5000, 5800], focus: 3, range: [1, 66] },
    { name: "the focused row far below stays, with its neighbours", view: [0, 800], focus: 90, range: [0, 93] },
  ])("$name", ({ view, focus, range }) => {
    const { start, end } = row_range(even, { top: view[0]!, bottom: view[1]! }, focus);
    expect([start, end]).toEqual(range);
  });

  test("tall rows above the window count with their height", () => {
    const tall = offsets([3000, 3000, ...Array.from({ length: 60 }, () => 50)]);
    // The window starts 200 px into the third row: the second row's bottom edge (6000) lies within
    // the 800 px above it, the first row's (3000) does not.
    expect(row_range(tall, { top: 6200, bottom: 7000 }, null)).toEqual({ start: 1, end: 38 });
  });

  test("an empty list draws nothing", () => {
    expect(row_range([0], { top: 0, bottom: 800 }, null)).toEqual({ start: 0, end: 0 });
  });
});

describe("the finder's list", () => {
  test("draws the first rows of a long list, each saying where it stands in the whole list", () => {
    mount(findings(500));
    const rows = drawn();
    expect(rows.length).toBeGreaterThanOrEqual(24);
    expect(rows.length).toBeLessThan(100);
    expect(rows[0]).toEqual({ domain: "service-000.example", at: "1", of: "500" });
    expect(rows.at(-1)).toEqual({ domain: `service-${String(rows.length - 1).padStart(3, "0")}.example`, at: String(rows.length), of: "500" });
    // The rows not drawn keep their place: the list is as tall as if they were there.
    const list = screen.getByRole("list");
    expect(parseFloat(list.style.paddingBottom)).toBeGreaterThan(0);
    expect(parseFloat(list.style.paddingTop)).toBe(0);
  });

  test("a short list is drawn whole", () => {
    mount(findings(10));
    expect(drawn().map((r) => r.at)).toEqual(["1", "2", "3", "4", "5", "6", "7", "8", "9", "10"]);
    expect(screen.getByRole("list").style.paddingBottom).toBe("0px");
  });

  test("the keyboard walks on past the last row drawn: the focused row's neighbours are drawn", () => {
    mount(findings(500));
    let last = screen.getAllByRole("listitem").at(-1)!;
    const lastIndex = Number(last.getAttribute("aria-posinset"));
    // Tab reaches the last button of the last row drawn; the next row is there to take it.
    const buttons = within(last).getAllByRole("button");
    act(() => buttons.at(-1)!.focus());
    const after = drawn();
    expect(after.at(-1)!.at).toBe(String(lastIndex + 2));
    // And so on from that row: each step keeps the row ahead drawn.
    last = screen.getAllByRole("listitem").at(-1)!;
    act(() => within(last).getAllByRole("button")[0]!.focus());
    expect(drawn().at(-1)!.at).toBe(String(lastIndex + 4));
    // Leaving the list lets the window shrink back to what is in view.
    act(() => (document.activeElement as HTMLElement).blur());
    expect(drawn().at(-1)!.at).toBe(String(lastIndex));
  });

  test("printing draws every row, and the list shrinks back afterwards", () => {
    mount(findings(300));
    const before = drawn().length;
    act(() => {
      fireEvent(window, new Event("beforeprint"));
    });
    expect(drawn()).toHaveLength(300);
    expect(screen.getByRole("list").style.paddingBottom).toBe("0px");
    act(() => {
      fireEvent(window, new Event("afterprint"));
    });
    expect(drawn()).toHaveLength(before);
  });
});
