// A modal dialog keeps the keyboard inside it: Tab and Shift+Tab go round its own controls and
// never out to the page or the title bar behind it, whatever has the focus when they are pressed;
// and once it closes, the focus goes back to where it was before the dialog opened.
import { type RefObject, useEffect, useState } from "react";

const FOCUSABLE = [
  "a[href]",
  "button:not([disabled])",
  "input:not([disabled]):not([type='hidden'])",
  "select:not([disabled])",
  "textarea:not([disabled])",
  "iframe",
  "[contenteditable='true']",
  "[tabindex]",
].join(", ");

// The controls inside `box` that Tab reaches, in the order it reaches them (document order;
// positive tab indexes are not used in this interface).
export function tab_stops(box: HTMLElement): HTMLElement[] {
  return [...box.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (element) => element.tabIndex >= 0 && element.closest("[hidden], [inert]") === null,
  );
}

// Where Tab (or Shift+Tab, `back`) moves the focus from `from` inside `box`: the next stop, round
// from the last to the first; from anywhere else (the box itself, the page behind), the first
// stop, or the last going back. The box itself when it holds no stop.
export function next_stop(box: HTMLElement, from: Element | null, back: boolean): HTMLElement {
  const stops = tab_stops(box);
  if (stops.length === 0) return box;
  const at = from instanceof HTMLElement ? stops.indexOf(from) : -1;
  if (at < 0) return back ? stops.at(-1)! : stops[0]!;
  return stops[(at + (back ? -1 : 1) + stops.length) % stops.length]!;
}

// The Tab key, with or without Shift. WebKitGTK names Shift+Tab's key "Unidentified" (GTK sends
// it as ISO_Left_Tab); its code still says which key it was.
export function is_tab(event: Pick<KeyboardEvent, "key" | "code">): boolean {
  return event.key === "Tab" || event.code === "Tab";
}

// Holds Tab and Shift+Tab inside the element `box` refers to while the calling component is mounted.
export function use_tab_trap(box: RefObject<HTMLElement | null>) {
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (!is_tab(event) || event.altKey || event.ctrlKey || event.metaKey) return;
      const element = box.current;
      if (element === null) return;
      event.preventDefault();
      next_stop(element, document.activeElement, event.shiftKey).focus();
    };
    // Capturing, so that no handler of the page behind sees the key first.
    document.addEventListener("keydown", onKey, true);
    return () => document.removeEventListener("keydown", onKey, true);
  }, [box]);
}

// Gives the focus back, when the calling component unmounts, to the element that held it when the
// component first rendered (before the dialog took it). Without this a closed dialog leaves the
// focus on the document's body, and the next Tab starts again from the top of the window. An
// element that has left the document meanwhile has nothing to give back to.
export function use_focus_return() {
  const [before] = useState(() => document.activeElement);
  useEffect(
    () => () => {
      if (before instanceof HTMLElement && before !== document.body && before.isConnected) {
        before.focus({ preventScroll: true });
      }
    },
    [before],
  );
}
