// The first script: the window frame with its spinner, which has the window shown, and the first
// reads of the account status and the settings. The session's part of the frame (frame/session.tsx:
// the query cache, the settings applied, the screen the account status decides), the sign-in
// screen, the signed-in shell and each page are scripts of their own (see frame/body.tsx and
// frame/router.tsx); the route contract comes with the signed-in shell, which checks its
// load-time rules before the shell renders.
import "@fontsource-variable/mona-sans/wdth.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/ui.css";
import "./styles/frame.css";
import "./styles/signin.css";
import "./styles/print.css";

import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { App } from "./frame/app";
import { send_first_reads } from "./frame/first_reads";

const root = document.getElementById("root");
if (root === null) {
  throw new Error("index.html has no #root element");
}
const app = createRoot(root);
// The first screen is rendered and committed while this script runs, not in a task of its own
// after it: the window is shown from that commit (frame/app.tsx), so this is on every start's way.
flushSync(() =>
  app.render(
    <StrictMode>
      <App />
    </StrictMode>,
  ),
);
// After app_ready, so that the window is shown first.
send_first_reads();
