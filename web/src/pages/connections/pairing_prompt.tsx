// The question the program asks when the extension in a browser wants to pair: shown over every
// signed-in page, answered once, never asked again for the same request. The shell keeps only the
// listening part; the dialog, with the page's texts and style sheet, is fetched the first time a
// request is to be shown.
import { useQuery, useQueryClient } from "@tanstack/react-query";
import { lazy, Suspense, useEffect, useRef, useState } from "react";

import { commands } from "../../commands";
import { keys } from "../../frame/query_keys";
import { listen_event } from "../../ipc";
import type { PairRequest } from "./calls";
import { pair_request, shown_request } from "./pairing";
import { bridge_status_query } from "./queries";

const PairingDialog = lazy(() => import("./pairing_dialog"));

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
  const answer = (accept: boolean) => {
    if (request === null) return;
    settle(request.requestId);
    // The prompt is gone whatever the program answers: a request that timed out meanwhile is
    // closed there already.
    void commands.bridgeAnswer(request.requestId, accept).catch(() => undefined);
  };

  if (request === null) return null;
  // Nothing stands in while the dialog's script arrives (from memory, a few milliseconds); it
  // takes the focus and the Escape key once it is up.
  return (
    <Suspense fallback={null}>
      <PairingDialog key={request.requestId} browser={request.browser} answer={answer} />
    </Suspense>
  );
}
