// The interface's route contract (web/src/contract/routes.ts) bundled for Node with the esbuild of
// the interface's own tools, so that a suite reads a service reply exactly as a page does: the
// program hands the page the service's JSON as it came, and the page parses it with the route's
// reply schema (unknown members dropped, a wrong shape refused) before anything else sees it.

import { mkdtempSync, rmSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const WEB = fileURLToPath(new URL("../../../web/", import.meta.url));

let loaded;

function contract() {
  loaded ??= (async () => {
    const { build } = await import(pathToFileURL(createRequire(join(WEB, "package.json")).resolve("esbuild")).href);
    const folder = mkdtempSync(join(tmpdir(), "lumarth-contract-"));
    try {
      const outfile = join(folder, "routes.mjs");
      await build({
        entryPoints: [join(WEB, "src/contract/routes.ts")],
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
  })();
  return loaded;
}

// The route's path and method as the interface knows them.
export async function route(id) {
  const { routes } = await contract();
  const found = routes[id];
  if (!found) throw new Error(`the interface has no route ${id}`);
  return found;
}

// `reply` as the page sees it after its reply schema for route `id`; throws where the page would
// show its error instead.
export async function asPageReads(id, reply) {
  return (await route(id)).response.parse(reply);
}
