// The question the program asks when the extension in a browser wants to pair: shown over every
// signed-in page, answered once, never asked again for the same request.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { useEffect, useRef, useState } from "react";

import { commands } from "../../commands";
import { keys } from "../../frame/query_keys";
import { listen_event } from "../../ipc";
import { Button } from "../../ui";
import type { PairRequest } from "./calls";
import { bridge_status_query } from "./queries";
import { texts } from "./texts";
import { browser_name, pair_request, shown_request } from "./view_model";

// Subscribes to a program event for as long as the component is mounted.
function use_event(event: string, handler: (payload: unknown) => void) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let stop: (() => void) | null = null;
    let gone = false;
    listen_event(event, (payload) => latest.current(payload)).then(
      (unlisten) => (gone ? unlisten() : (stop = unlisten)),
      () => undefined,
    );
    return () => {
      gone = true;
      stop?.();
    };
  }, [event]);
}

export function PairingPrompt() {
  const client = useQueryClient();
  const status = useQuery(bridge_status_query);
  const [announced, setAnnounced] = useState<PairRequest | null>(null);
  const [settled, setSettled] = useState<ReadonlySet<string>>(() => new Set());
  const settle = (id: string) => setSettled((old) => new Set(old).add(id));

  use_event("bridge://pair-request", (payload) => {
    const request = pair_request(payload);
    if (request !== null) setAnnounced(request);
  });
  use_event("bridge://pair-closed", (payload) => {
    const id = (payload as { requestId?: unknown } | null)?.requestId;
    if (typeof id === "string") settle(id);
  });
  use_event("bridge://paired", () => {
    void client.invalidateQueries({ queryKey: keys.connections });
    void client.invalidateQueries({ queryKey: keys.bridgeStatus });
  });

  const request = shown_request(announced, status.data?.pending ?? null, settled);
  // The program raises its window for a request, possibly while the user is typing elsewhere: the
  // dialog itself takes the focus, never its Connect button, so a stray key approves nothing.
  const dialog = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (request !== null) dialog.current?.focus();
  }, [request?.requestId]);

  const answer = (accept: boolean) => {
    if (request === null) return;
    settle(request.requestId);
    // The prompt is gone whatever the program answers: a request that timed out meanwhile is
    // closed there already.
    void commands.bridgeAnswer(request.requestId, accept).catch(() => undefined);
  };
  // Escape means "Not now" wherever the focus is while the prompt is up. Enter never approves,
  // not even on a focused Connect button: approving takes a click or Space on that button.
  const decline = useRef(answer);
  decline.current = answer;
  useEffect(() => {
    if (request === null) return;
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
  }, [request?.requestId]);

  if (request === null) return null;
  const name = browser_name(request.browser);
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
