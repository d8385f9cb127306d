import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { describe, expect, test } from "vitest";

import { Sidebar, is_sidebar_shortcut, rail_expanded, rail_resized, rail_toggled } from "./sidebar";

const key = (init: Partial<Parameters<typeof is_sidebar_shortcut>[0]>) => ({
  key: "b",
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  repeat: false,
  ...init,
});

describe("the sidebar shortcut", () => {
  test.each([
    ["Ctrl+B", key({ ctrlKey: true }), true],
    ["Ctrl+B with Caps Lock on", key({ key: "B", ctrlKey: true }), true],
    ["Meta+B", key({ metaKey: true }), true],
    ["Ctrl+Shift+B", key({ key: "B", ctrlKey: true, shiftKey: true }), false],
    ["Ctrl+Alt+B", key({ ctrlKey: true, altKey: true }), false],
    ["a held Ctrl+B repeating", key({ ctrlKey: true, repeat: true }), false],
    ["B alone", key({}), false],
    ["Ctrl+N", key({ key: "n", ctrlKey: true }), false],
  ])("%s", (_name, event, toggles) => {
    expect(is_sidebar_shortcut(event)).toBe(toggles);
  });
});

describe("the rail", () => {
  test("a wide window follows the stored choice; a narrow one folds unless peeked", () => {
    const wide = { wide: true, collapsed: false, peek: false };
    expect(rail_expanded(wide)).toBe(true);
    expect(rail_expanded(rail_toggled(wide))).toBe(false);
    const narrow = rail_resized(wide, false);
    expect(rail_expanded(narrow)).toBe(false);
    const peeked = rail_toggled(narrow);
    expect([rail_expanded(peeked), peeked.collapsed]).toEqual([true, false]);
    // Wide again: the peek is gone and the stored choice rules.
    const back = rail_resized({ ...peeked, collapsed: true }, true);
    expect([rail_expanded(back), back.peek]).toEqual([false, false]);
  });

  function Harness() {
    const shell = useRef<HTMLDivElement>(null);
    return (
      <div ref={shell}>
        <Sidebar shell={shell} />
      </div>
    );
  }

  const mount = () =>
    render(<RouterProvider router={createMemoryRouter([{ path: "*", element: <Harness /> }])} />);

  test("Ctrl+B anywhere in a narrow window peeks without storing anything", () => {
    // jsdom lays nothing out, so the shell measures 0 px wide: a narrow window.
    mount();
    const toggle = () => screen.getByRole("button", { name: /sidebar/ });
    expect(screen.getByRole("button", { name: "Expand sidebar" })).toBe(toggle());
    expect(screen.getByRole("link", { name: "Overview" }).getAttribute("title")).toBe("Overview");
    act(() => {
      fireEvent.keyDown(document.body, { key: "b", ctrlKey: true });
    });
    expect(screen.getByRole("button", { name: "Collapse sidebar" })).toBe(toggle());
    expect(toggle().getAttribute("title")).toBe("Collapse sidebar (Ctrl+B)");
    expect(window.localStorage.getItem("lumarth.sidebar")).toBeNull();
  });
});
