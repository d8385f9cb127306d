// The ranking benchmark's measurement, the same code in Node and in the program's web view
// (bundled with the model into one script; see measure.mjs). `model` is the interface's exposure
// model with its generated test graphs.

const time = (work) => {
  const start = performance.now();
  work();
  return performance.now() - start;
};

// One generated graph, `rounds` times in alternated order: a derivation of it (the floor), the
// candidate fixes, and rank_fixes of every candidate. Each is timed on a fresh model object, so
// no memo answers for it: the ranking derives the graph itself, as it does on a page.
export function measure(model, { nodes, degree, seed = 1, budget = 250_000, lens = "persistent", rounds = 9 }) {
  const graph = model.generated_graph(nodes, degree, seed);
  const fresh = () => model.to_identity_model({ ...graph });
  const steps = {
    derive: () => {
      const m = fresh();
      return time(() => model.derive(m, lens, budget));
    },
    candidates: () => {
      const m = fresh();
      return time(() => model.candidate_fixes(m));
    },
    rank: () => {
      const m = fresh();
      const fixes = model.candidate_fixes(m);
      return time(() => model.rank_fixes(m, fixes, lens, budget));
    },
  };
  const first = fresh();
  const fixes = model.candidate_fixes(first);
  const ranked = model.rank_fixes(first, fixes, lens, budget);
  // What the ranking answered, so that two versions of the model can be seen to agree: every
  // ranked fix with its numbers, its explanation and the paths it breaks.
  const answer = ranked
    .map((fix) =>
      [fix.id, fix.delta, fix.rank, fix.pathsBroken, fix.maxConfidence, fix.explanation.join("|"), [...model.broken_path_ids(fix)].sort().join(",")].join(" "),
    )
    .join("\n");
  for (const step of Object.values(steps)) step();
  const times = { derive: [], candidates: [], rank: [] };
  const orders = [
    ["derive", "candidates", "rank"],
    ["rank", "candidates", "derive"],
  ];
  for (let round = 0; round < rounds; round++) {
    for (const name of orders[round % 2]) times[name].push(steps[name]());
  }
  return {
    edges: graph.edges.length,
    fixes: fixes.length,
    ranked: ranked.length,
    exhausted: model.derive(fresh(), lens, budget).exhausted,
    answer,
    times,
  };
}
