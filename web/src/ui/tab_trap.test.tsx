import { fireEvent, render, screen } from "@testing-library/react";
import { useEffect, useRef } from "react";
import { describe, expect, test } from "vitest";

import { use_focus_return, use_tab_trap } from "./tab_trap";


// A page with controls before and after a modal dialog of two buttons, as the pairing prompt
// stands over the title bar and the page.
function Page({ stops = true }: { stops?: boolean }) {
  const dialog = useRef<HTMLDivElement>(null);
  use_tab_trap(dialog);
  return (
    <>
      <button type="button">Minimize</button>
      <div ref={dialog} role="alertdialog" aria-modal="true" aria-label="Connect?" tabIndex={-1}>
        <p>Connect Chrome to Lumarth?</p>
        {stops && (
          <>
            <button type="button">Not now</button>
            <button type="button" disabled>
              Waiting
            </button>
            <button type="button">Connect</button>
          </>
        )}
      </div>
      <a href="#/settings">Settings</a>
    </>
  );
}

const focused = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent;

// Tab as a browser reports it; Shift+Tab as WebKitGTK does, with the key "Unidentified".
function tab(shift = false) {
  const key = shift ? { key: "Unidentified", code: "Tab", shiftKey: true } : { key: "Tab", code: "Tab" };
  fireEvent.keyDown(document.activeElement ?? document.body, key);
  return focused();
}

describe("a modal dialog's Tab trap", () => {
  test("Tab goes round the dialog's own buttons, skipping a disabled one, and never to the page", () => {
    render(<Page />);
    screen.getByRole("alertdialog").focus();
    expect([tab(), tab(), tab(), tab()]).toEqual(["Not now", "Connect", "Not now", "Connect"]);
  });

  test("Shift+Tab goes round the other way, from the dialog itself to its last button", () => {
    render(<Page />);
    screen.getByRole("alertdialog").focus();
    expect([tab(true), tab(true), tab(true)]).toEqual(["Connect", "Not now", "Connect"]);
    // As other engines name it, too.
    fireEvent.keyDown(document.activeElement!, { key: "Tab", shiftKey: true });
    expect(focused()).toBe("Not now");
  });

  test("a focus left on the page behind is brought back into the dialog", () => {
    render(<Page />);
    screen.getByRole("button", { name: "Minimize" }).focus();
    expect(tab()).toBe("Not now");
    screen.getByRole("link", { name: "Settings" }).focus();
    expect(tab(true)).toBe("Connect");
  });

  test("a dialog without controls keeps the focus on itself", () => {
    render(<Page stops={false} />);
    screen.getByRole("button", { name: "Minimize" }).focus();
    expect(tab()).toBe("Connect?");
    expect(tab(true)).toBe("Connect?");
  });
});

// A page whose dialog opens over it and takes the focus, and closes again.
function Prompting({ open, keepTarget = true }: { open: boolean; keepTarget?: boolean }) {
  return (
    <>
      <input aria-label="Search" />
      {keepTarget && <button type="button">Check now</button>}
      {open && <Dialog />}
    </>
  );
}

function Dialog() {
  use_focus_return();
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.focus(), []);
  return (
    <div ref={box} role="alertdialog" aria-label="Connect?" tabIndex={-1}>
      <button type="button">Not now</button>
    </div>
  );
}

describe("a modal dialog's focus", () => {
  const page_button = () => screen.getByRole("button", { name: "Check now" });
  const text_field = () => screen.getByRole("textbox", { name: "Search" });
  test.each([
    { name: "a button of the page", before: page_button, answered: false },
    { name: "a text field the user was typing in", before: text_field, answered: false },
    { name: "a button of the page, the dialog answered with its own button", before: page_button, answered: true },
    { name: "nothing in particular", before: () => document.body, answered: false },
  ])("goes back where it was when the dialog closes: $name", ({ before, answered }) => {
    const view = render(<Prompting open={false} />);
    before().focus();
    view.rerender(<Prompting open={true} />);
    expect(focused()).toBe("Connect?");
    if (answered) screen.getByRole("button", { name: "Not now" }).focus();
    view.rerender(<Prompting open={false} />);
    expect(document.activeElement).toBe(before());
  });

  test("stays on the body when what had it is gone meanwhile", () => {
    const view = render(<Prompting open={false} />);
    screen.getByRole("button", { name: "Check now" }).focus();
    view.rerender(<Prompting open={true} />);
    view.rerender(<Prompting open={true} keepTarget={false} />);
    view.rerender(<Prompting open={false} keepTarget={false} />);
    expect(document.activeElement).toBe(document.body);
  });
});
