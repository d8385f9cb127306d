import { fireEvent, render, screen } from "@testing-library/react";
import { useRef } from "react";
import { describe, expect, test } from "vitest";

import { use_tab_trap } from "./tab_trap";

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
