// Imports interface sources (TypeScript) into a Node test: the given entry module is bundled with
// the esbuild that Vite brings along into a temporary file, which is imported and then removed.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

import { build } from "esbuild";

// The interface's sources; the entry's imports are relative to this folder.
const SOURCES = resolve(import.meta.dirname, "../../src");

// `entry` is the text of a TypeScript module, e.g. `export * from "./model/index.ts";`.
export async function import_bundled(entry, name) {
  const folder = mkdtempSync(join(tmpdir(), `lumarth-${name}-`));
  try {
    const outfile = join(folder, `${name}.mjs`);
    await build({
      stdin: { contents: entry, resolveDir: SOURCES, loader: "ts", sourcefile: `${name}_entry.ts` },
      bundle: true,
      format: "esm",
      platform: "node",
      outfile,
      logLevel: "error",
    });
    return await import(pathToFileURL(outfile).href);
  } finally {
    rmSync(folder, { recursive: true, force: true });
  }
}
