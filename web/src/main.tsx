// The first script: the window frame, the settings it applies and the account status. The
// sign-in screen, the signed-in shell and each page are scripts of their own (see frame/body.tsx
// and frame/router.tsx); the route contract comes with the signed-in shell, which checks its
// load-time rules before the shell renders.
import "@fontsource-variable/mona-sans/wdth.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/ui.css";
import "./styles/frame.css";
import "./styles/signin.css";
import "./styles/print.css";

import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";

import { App } from "./frame/app";
import { create_query_client } from "./frame/query";

const root = document.getElementById("root");
if (root === null) {
  throw new Error("index.html has no #root element");
}
const client = create_query_client();
const app = createRoot(root);
// The first screen is rendered and committed while this script runs, not in a task of its own
// after it: the window is shown from that commit (frame/body.tsx), so this is on every start's way.
flushSync(() =>
  app.render(
    <StrictMode>
      <QueryClientProvider client={client}>
        <App />
      </QueryClientProvider>
    </StrictMode>,
  ),
);
