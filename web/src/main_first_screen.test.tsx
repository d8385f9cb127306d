// The document's first screen (index.html), with which the window is shown before any React runs,
// must be what the frame renders first: the frame's script replaces it with its own, and any
// difference would show as a jump in the window's first moments.
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, test } from "vitest";

import { App } from "./frame/app";

const INDEX = readFileSync(resolve(__dirname, "../index.html"), "utf8");

// The document's #root as written, without the comments around it.
function document_first_screen(): string {
  const body = new DOMParser().parseFromString(INDEX, "text/html");
  return body.getElementById("root")!.innerHTML;
}

// One form for both: attributes as the DOM serialises them, the picture by its source file, and
// the title bar's system left out (the test environment's user agent is not the program's).
function normalised(markup: string): string {
  const holder = document.createElement("div");
  holder.innerHTML = markup;
  holder.querySelectorAll("link").forEach((link) => link.remove());
  for (const img of holder.querySelectorAll("img")) {
    img.setAttribute("src", img.getAttribute("src")!.replace(/^\.?\//, ""));
  }
  holder.querySelectorAll("[data-os]").forEach((node) => node.setAttribute("data-os", "*"));
  return holder.innerHTML;
}

describe("the document's first screen", () => {
  test("is the frame's first render, the title bar and the spinner", () => {
    expect(normalised(document_first_screen())).toBe(normalised(renderToStaticMarkup(<App />)));
  });

  test("names the system the program runs on, as the title bar does in WebKitGTK", () => {
    const os = new DOMParser().parseFromString(INDEX, "text/html").querySelector("[data-os]");
    expect(os?.getAttribute("data-os")).toBe("linux");
  });

  test("is taken over by the frame, not kept beside it", () => {
    const root = document.createElement("div");
    root.innerHTML = document_first_screen();
    document.body.append(root);
    try {
      const app = createRoot(root);
      flushSync(() => app.render(<App />));
      expect(root.querySelectorAll(".lm-window")).toHaveLength(1);
      expect(root.querySelectorAll("[aria-busy='true']")).toHaveLength(1);
      app.unmount();
    } finally {
      root.remove();
    }
  });
});
