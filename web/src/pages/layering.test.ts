// The interface's arrows run one way: main → routes → pages → frame → ui → model → contract → ipc.
// A piece that imports from a layer above its own ties the two together: the next change up there
// breaks it, and a shared piece that reaches into the frame can no longer be used without the
// whole frame. The frame knows no page: the route table at the root names the pages, the sign-in
// screen and the pairing prompt and hands them to the frame. Inside the page layer, no page
// imports from another page either.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join, relative, resolve, sep } from "node:path";
import { describe, expect, test } from "vitest";

const SRC = resolve(__dirname, "..");
const PAGES = join(SRC, "pages");

function sources(folder: string): string[] {
  return readdirSync(folder).flatMap((name) => {
    const path = join(folder, name);
    if (statSync(path).isDirectory()) return name === "node_modules" ? [] : sources(path);
    return /\.(ts|tsx)$/.test(name) ? [path] : [];
  });
}

// Layers from the bottom up, each by the paths below web/src that belong to it (the first match
// counts, so ui/base/ comes before ui/). ui/base holds the formatting and platform helpers that
// the shared pieces need: it stands below them and above the model.
const LAYERS: readonly (readonly [string, readonly string[]])[] = [
  ["ipc", ["ipc.ts"]],
  ["contract", ["contract/", "commands.ts"]],
  ["model", ["model/"]],
  ["ui/base", ["ui/base/"]],
  ["ui", ["ui/"]],
  ["frame", ["frame/"]],
  ["pages", ["pages/", "signin/"]],
  ["routes", ["routes.tsx"]],
  ["main", ["main.tsx", "main_frame.tsx"]],
];

const posix = (path: string) => path.split(sep).join("/");

// The layer of a path below web/src (with or without its extension), or null for what stands
// outside the layers: test support, styles, pictures, files outside web/src.
function layer_of(path: string): number | null {
  const rel = posix(relative(SRC, path));
  if (rel.startsWith("..")) return null;
  for (const [index, [, prefixes]] of LAYERS.entries()) {
    for (const prefix of prefixes) {
      if (prefix.endsWith("/") ? rel.startsWith(prefix) : rel === prefix || `${rel}.ts` === prefix || `${rel}.tsx` === prefix) {
        return index;
      }
    }
  }
  return null;
}

// The page folder a file lies in ("" for files directly under pages/, null outside pages/).
const page_of = (path: string) => {
  if (!path.startsWith(PAGES + sep)) return null;
  const parts = relative(PAGES, path).split(sep);
  return parts.length > 1 ? parts[0]! : "";
};

const SPECIFIER = /(?:import|export)\s[^'"]*?from\s*["']([^"']+)["']|import\(\s*["']([^"']+)["']\s*\)/g;

function wrong_imports(file: string, text: string): string[] {
  const own = layer_of(file);
  const ownPage = page_of(file);
  const name = posix(relative(SRC, file));
  const found: string[] = [];
  for (const match of text.matchAll(SPECIFIER)) {
    const specifier = match[1] ?? match[2]!;
    if (!specifier.startsWith(".")) continue;
    const target = resolve(dirname(file), specifier);
    const page = page_of(target);
    if (page !== null && page !== "" && ownPage !== null && page !== ownPage) {
      found.push(`${name} imports another page: ${specifier}`);
      continue;
    }
    const theirs = layer_of(target);
    if (own === null || theirs === null || theirs <= own) continue;
    found.push(`${name} (${LAYERS[own]![0]}) imports ${specifier} (${LAYERS[theirs]![0]})`);
  }
  return found;
}

describe("layering", () => {
  test("every file imports only from its own layer or those below it, and no page from another page", () => {
    // This file's own examples are not imports.
    const files = sources(SRC).filter((file) => file !== __filename);
    const found = files.flatMap((file) => wrong_imports(file, readFileSync(file, "utf8")));
    expect(found).toEqual([]);
  });

  test("the check sees imports upward and from another page, and lets the page's own files and lower layers through", () => {
    const page = join(PAGES, "graph", "graph_page.tsx");
    const text = [
      'import { ScoreDial } from "../overview/score_dial";',
      'import { texts } from "./texts";',
      'import { keys } from "../../frame/query_keys";',
      'import { Button } from "../../ui";',
      'export { PendingPage } from "../pending_page";',
      'const lazy = import("../fixes/fixes_page");',
    ].join("\n");
    expect(wrong_imports(page, text)).toEqual([
      "pages/graph/graph_page.tsx imports another page: ../overview/score_dial",
      "pages/graph/graph_page.tsx imports another page: ../fixes/fixes_page",
    ]);

    const ui = join(SRC, "ui", "scan_control.tsx");
    expect(
      wrong_imports(
        ui,
        [
          'import { keys } from "../frame/query_keys";',
          'import { texts } from "../pages/overview/texts";',
          'import { error_text } from "./base/error_text";',
          'import { graph_view } from "../model";',
          'import { routes } from "../contract/routes";',
          'import { install_bridge } from "../test/bridge_double";',
        ].join("\n"),
      ),
    ).toEqual([
      "ui/scan_control.tsx (ui) imports ../frame/query_keys (frame)",
      "ui/scan_control.tsx (ui) imports ../pages/overview/texts (pages)",
    ]);

    expect(wrong_imports(join(SRC, "ui", "base", "format.ts"), 'import { Button } from "../button";')).toEqual([
      "ui/base/format.ts (ui/base) imports ../button (ui)",
    ]);
    expect(wrong_imports(join(SRC, "model", "rank.ts"), 'import { format_date } from "../ui/base/format";')).toEqual([
      "model/rank.ts (model) imports ../ui/base/format (ui/base)",
    ]);
    expect(wrong_imports(join(SRC, "contract", "call.ts"), 'import { commands } from "../commands";\nimport { invoke_command } from "../ipc";')).toEqual([]);
    expect(wrong_imports(join(SRC, "ipc.ts"), 'import { routes } from "./contract/routes";')).toEqual([
      "ipc.ts (ipc) imports ./contract/routes (contract)",
    ]);
  });

  test("no file of the frame names a page, the sign-in screen or the route table; the route table names them all", () => {
    expect(wrong_imports(join(SRC, "frame", "router.tsx"), 'const load = () => import("../pages/graph");')).toEqual([
      "frame/router.tsx (frame) imports ../pages/graph (pages)",
    ]);
    expect(wrong_imports(join(SRC, "frame", "body.tsx"), 'const SignIn = lazy(() => import("../signin/sign_in"));')).toEqual([
      "frame/body.tsx (frame) imports ../signin/sign_in (pages)",
    ]);
    expect(wrong_imports(join(SRC, "frame", "signed_in.tsx"), 'import { PairingPrompt } from "../pages/connections/prompt";')).toEqual([
      "frame/signed_in.tsx (frame) imports ../pages/connections/prompt (pages)",
    ]);
    expect(wrong_imports(join(SRC, "frame", "app.tsx"), 'import { SCREENS } from "../routes";')).toEqual([
      "frame/app.tsx (frame) imports ../routes (routes)",
    ]);
    expect(wrong_imports(join(SRC, "pages", "graph", "index.tsx"), 'import { PAGES } from "../../routes";')).toEqual([
      "pages/graph/index.tsx (pages) imports ../../routes (routes)",
    ]);
    expect(
      wrong_imports(
        join(SRC, "routes.tsx"),
        ['const graph = () => import("./pages/graph");', 'import { SignIn } from "./signin/sign_in";', 'import type { Screens } from "./frame/screens";'].join("\n"),
      ),
    ).toEqual([]);
    expect(wrong_imports(join(SRC, "routes.tsx"), 'import { SCREENS } from "./main_frame";')).toEqual([
      "routes.tsx (routes) imports ./main_frame (main)",
    ]);
    expect(wrong_imports(join(SRC, "main_frame.tsx"), 'import { SCREENS } from "./routes";')).toEqual([]);
  });
});
