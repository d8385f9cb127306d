// Pages share only through web/src/ui and web/src/frame: a page that imports from another page
// (or a shared piece that imports from a page) ties the two together, and the next change to one
// breaks the other.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { describe, expect, test } from "vitest";

const PAGES = __dirname;
const UI = resolve(__dirname, "../ui");

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

// The page folder a file lies in ("" for files directly under pages/, null outside pages/).
const page_of = (path: string) => {
  if (!path.startsWith(PAGES + sep)) return null;
  const parts = relative(PAGES, path).split(sep);
  return parts.length > 1 ? parts[0]! : "";
};

const SPECIFIER = /(?:import|export)\s[^'"]*?from\s*["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;

function sibling_imports(file: string, text: string): string[] {
  const own = page_of(file);
  const found: string[] = [];
  for (const match of text.matchAll(SPECIFIER)) {
    const specifier = match[1] ?? match[2]!;
    if (!specifier.startsWith(".")) continue;
    const page = page_of(resolve(dirname(file), specifier));
    if (page === null || page === "" || page === own) continue;
    found.push(`${relative(resolve(PAGES, ".."), file)} imports ${specifier}`);
  }
  return found;
}

describe("pages", () => {
  test("no page imports from another page, and no shared piece from any page", () => {
    // This file's own examples are not imports.
    const files = [...sources(PAGES), ...sources(UI)].filter((file) => file !== __filename);
    const found = files.flatMap((file) => sibling_imports(file, readFileSync(file, "utf8")));
    expect(found).toEqual([]);
  });

  test("the check sees imports from another page, and lets the page's own files and the frame through", () => {
    const file = join(PAGES, "graph", "graph_page.tsx");
    const text = [
      'import { ScoreDial } from "../overview/score_dial";',
      'import { texts } from "./texts";',
      'import { keys } from "../../frame/query_keys";',
      'export { PendingPage } from "../pending_page";',
      'const lazy = import("../fixes/fixes_page");',
    ].join("\n");
    expect(sibling_imports(file, text)).toEqual([
      "pages/graph/graph_page.tsx imports ../overview/score_dial",
      "pages/graph/graph_page.tsx imports ../fixes/fixes_page",
    ]);
    expect(sibling_imports(join(UI, "score_dial.tsx"), 'import { texts } from "../pages/overview/texts";')).toEqual([
      "ui/score_dial.tsx imports ../pages/overview/texts",
    ]);
  });
});
