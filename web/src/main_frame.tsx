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

import { App, preload_session } from "./frame/app";
import { send_first_reads, send_overview_reads } from "./frame/first_reads";
import { ScreensProvider } from "./frame/screens";
import { preload_overview, preload_sign_in, SCREENS } from "./routes";

// What every start waits on goes out the moment this script has arrived, not once the window
// is shown: the two reads, the session's script, and, once the account status is known, the
// script of the screen it decides (and, where the signed-in shell opens on the overview, the
// overview's script with its full view and its first two service reads). Each is fetched and
// compiled while the window is being shown; the frame takes the account status once the screen's
// script is in, and so renders that screen without a stand-in.
performance.mark("lumarth:frame-script");
send_first_reads((status) => {
  performance.mark("lumarth:auth-status");
  if (!status.signedIn) return preload_sign_in().then(() => performance.mark("lumarth:signin-script"));
  const opens_on_overview = window.location.hash === "" || window.location.hash === "#/";
  if (opens_on_overview) send_overview_reads();
  const shell = import("./frame/session").then((m) =>
    m.preload_signed_in().then((loaded) => {
      if (opens_on_overview) m.prefetch_overview_reads();
      return loaded;
    }),
  );
  return Promise.all([shell, opens_on_overview ? preload_overview() : undefined]);
});
const session = preload_session().catch(() => undefined);

// Called once the window is shown. The session's script is the program's own and is in by then
// (else the frame waits for it, so that its first render holds the session's part and not a
// stand-in); rendered and committed at once, the document's first screen is replaced in the same
// task by the frame's own, so no frame is ever painted without it.
export function start(): void {
  void session.then(render);
}

function render(): void {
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
  performance.mark("lumarth:frame-rendered");
}
