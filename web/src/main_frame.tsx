// The frame's script, fetched by the first one (main.tsx) once the window is shown: the window
// frame with its spinner, which takes over the first screen the document holds, and the first
// reads of the account status and the settings. The session's part of the frame
// (frame/session.tsx: the query cache, the settings applied, the screen the account status
// decides), the sign-in screen, the signed-in shell and each page are scripts of their own (see
// routes.tsx, the route table handed to the frame here); the route contract comes with the
// signed-in shell, which checks its load-time rules before the shell renders.
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { App } from "./frame/app";
import { send_first_reads } from "./frame/first_reads";
import { ScreensProvider } from "./frame/screens";
import { SCREENS } from "./routes";

const root = document.getElementById("root");
if (root === null) {
  throw new Error("index.html has no #root element");
}
// Rendered and committed at once: the document's first screen is replaced in the same task by the
// frame's own, which is the same, so no frame is ever painted without it.
flushSync(() =>
  createRoot(root).render(
    <StrictMode>
      <ScreensProvider value={SCREENS}>
        <App />
      </ScreensProvider>
    </StrictMode>,
  ),
);
send_first_reads();
