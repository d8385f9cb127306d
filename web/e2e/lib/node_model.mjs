// The interface's exposure model, bundled for Node, so that a suite can compute what a page
// should show from the same graph the page was given. The bundle is made once per process from
// web/src/model, together with the graph reply's schema from web/src/contract (lib/ts_bundle.mjs).
//
// The overview does not hand the service's reply to the model as it arrives: the route call reads
// it through the reply's schema first (fields the interface does not know are dropped, a reply of
// the wrong shape is refused). The functions here read the graph the same way, so a reply the
// page would refuse fails here too instead of yielding a score the page never shows.
import { import_bundled } from "./ts_bundle.mjs";

const ENTRY = `
export * from "./model/index.ts";
export { IdentityGraph } from "./contract/records.ts";
`;

let loaded;

export function load_model() {
  loaded ??= import_bundled(ENTRY, "model");
  return loaded;
}

// The graph as the overview holds it: the "graph.get" reply read through its schema.
export async function page_graph(reply) {
  const model = await load_model();
  return model.IdentityGraph().parse(reply);
}

// The score the overview's dial names for a graph as the service sends it, under a lens.
export async function model_score(graph, lens = "persistent") {
  const model = await load_model();
  const identity = model.to_identity_model(await page_graph(graph));
  return model.score_breakdown(identity, lens).score;
}

// What the overview derives for a lens: the score breakdown (score and exposure paths) and the
// ranked fixes, best first (the page recommends the first).
export async function model_view(graph, lens = "persistent") {
  const model = await load_model();
  const identity = model.to_identity_model(await page_graph(graph));
  const breakdown = model.score_breakdown(identity, lens);
  const fixes = model.rank_fixes(identity, model.candidate_fixes(identity), lens);
  return { score: breakdown.score, paths: breakdown.paths, fixes };
}

// The dial's accessible name for a score.
export const dial_name = (score) => `Linkability ${Math.round(score)} of 100 (Lumarth estimate)`;

// What the simulator shows for a selection of fix ids under the persistent lens: the ranked fixes
// that are selected, in rank order, their actions simulated together; the scores before and after.
export async function model_simulation(graph, fixIds) {
  const model = await load_model();
  const identity = model.to_identity_model(await page_graph(graph));
  const ranked = model.rank_fixes(identity, model.candidate_fixes(identity), "persistent");
  const selected = ranked.filter((fix) => fixIds.includes(fix.id));
  const simulation = model.simulate_fixes(identity, selected.flatMap((fix) => fix.actions), "persistent");
  return { selected: selected.map((fix) => fix.id), before: simulation.before.score, after: simulation.after.score };
}

// The dial's accessible name with a simulated score beside the current one.
export const simulated_dial_name = (score, ghost) =>
  Math.round(score) === Math.round(ghost)
    ? dial_name(score)
    : `Linkability ${Math.round(score)} of 100, simulated ${Math.round(ghost)} (Lumarth estimate)`;
