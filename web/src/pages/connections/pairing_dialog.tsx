// The pairing prompt's dialog: which browser asks, and the two answers.
import { useEffect, useRef } from "react";

import { Button } from "../../ui/button";
import { use_focus_return, use_tab_trap } from "../../ui/tab_trap";
import "./connections.css";
import { texts } from "./texts";
import { browser_name } from "./view_model";

export default function PairingDialog({ browser, answer }: { browser: string; answer: (accept: boolean) => void }) {
  // Answered or closed by the program, the prompt hands the focus back to what had it before.
  use_focus_return();
  // The program raises its window for a request, possibly while the user is typing elsewhere: the
  // dialog itself takes the focus, never its Connect button, so a stray key approves nothing.
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    dialog.current?.focus();
  }, []);
  // Modal: Tab and Shift+Tab stay among its two answers, never reaching the title bar or the page.
  use_tab_trap(dialog);
  // Escape means "Not now" wherever the focus is while the prompt is up. Enter never approves,
  // not even on a focused Connect button: approving takes a click or Space on that button.
  const decline = useRef(answer);
  decline.current = answer;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Enter" && dialog.current?.contains(event.target as Node | null)) {
        event.preventDefault();
        return;
      }
      if (event.key !== "Escape") return;
      event.preventDefault();
      decline.current(false);
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, []);

  const name = browser_name(browser);
  return (
    <div className="lm-pairing-backdrop">
      <div
        className="lm-pairing"
        ref={dialog}
        tabIndex={-1}
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="lm-pairing-title"
        aria-describedby="lm-pairing-text"
      >
        <h2 id="lm-pairing-title">{texts.promptTitle(name)}</h2>
        <p id="lm-pairing-text">{texts.promptText(name)}</p>
        <div className="lm-row lm-pairing__buttons">
          <Button variant="ghost" onClick={() => answer(false)}>
            {texts.notNow}
          </Button>
          <Button variant="primary" onClick={() => answer(true)}>
            {texts.connect}
          </Button>
        </div>
      </div>
    </div>
  );
}
