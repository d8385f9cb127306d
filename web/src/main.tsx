// Order matters: the schema library is configured by the first import of the contract, and the
// contract is built (and its load-time rules checked) before anything renders.
import "./contract/routes";

import "@fontsource-variable/mona-sans/wdth.css";
import "./styles/tokens.css";
import "./styles/base.css";
import "./styles/ui.css";
import "./styles/frame.css";
import "./styles/signin.css";
import "./styles/print.css";

import { QueryClientProvider } from "@tanstack/react-query";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { App } from "./frame/app";
import { create_query_client } from "./frame/query";

const root = document.getElementById("root");
if (root === null) {
  throw new Error("index.html has no #root element");
}
const client = create_query_client();
createRoot(root).render(
  <StrictMode>
    <QueryClientProvider client={client}>
      <App />
    </QueryClientProvider>
  </StrictMode>,
);
