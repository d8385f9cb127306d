import { StrictMode } from "react";
import { createRoot } from "react-dom/client";

import { Placeholder } from "./placeholder";
import "./styles.css";

const root = document.getElementById("root");
if (root === null) {
  throw new Error("index.html has no #root element");
}
createRoot(root).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
