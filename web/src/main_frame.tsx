// The frame's script, fetched by the first one (main.tsx) as soon as that runs, while the first
// screen's type and picture are still arriving: the window frame with its spinner, which takes
// over the first screen the document holds, and the first reads of the account status and the
// settings. The session's part of the frame (frame/session.tsx: the query cache, the settings
// applied, the screen the account status decides), the sign-in screen, the signed-in shell and
// each page are scripts of their own (see routes.tsx, the route table handed to the frame here);
// the route contract comes with the signed-in shell, which checks its load-time rules before the
// shell renders.
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { App } from "./frame/app";
import { first_auth_status, send_first_reads } from "./frame/first_reads";
import { ScreensProvider } from "./frame/screens";
import { SCREENS } from "./routes";

// What every start waits on goes out the moment this script has arrived, not once the window
// is shown: the two reads, the session's script, and, once the account status is known, the
// script of the screen it decides (and the overview's, where the signed-in shell opens on it).
// Each is fetched and compiled while the window is being shown, where before each waited for the
// one before it; the frame finds them loaded when it renders them.
send_first_reads();
void import("./frame/session").catch(() => undefined);
void first_auth_status()
  ?.then(async (status): Promise<unknown> => {
    if (!status.signedIn) return import("./signin/sign_in");
    const opens_on_overview = window.location.hash === "" || window.location.hash === "#/";
    return Promise.all([import("./frame/signed_in"), opens_on_overview ? import("./pages/overview") : undefined]);
  })
  .catch(() => undefined);

// Called once the window is shown: rendered and committed at once, the document's first screen is
// replaced in the same task by the frame's own, which is the same, so no frame is ever painted
// without it.
export function start(): void {
  const root = document.getElementById("root");
  if (root === null) {
    throw new Error("index.html has no #root element");
  }
  flushSync(() =>
    createRoot(root).render(
      <StrictMode>
        <ScreensProvider value={SCREENS}>
          <App />
        </ScreensProvider>
      </StrictMode>,
    ),
  );
}
