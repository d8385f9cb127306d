// The interface's route contract (web/src/contract/routes.ts) bundled for Node
// (web/e2e/lib/ts_bundle.mjs), so that a suite reads a service reply exactly as a page does: the
// program hands the page the service's JSON as it came, and the page parses it with the route's
// reply schema (unknown members dropped, a wrong shape refused) before anything else sees it.

import { import_bundled } from "../../../web/e2e/lib/ts_bundle.mjs";

let loaded;

function contract() {
  loaded ??= import_bundled('export * from "./contract/routes.ts";', "contract");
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
