// Derivation and fix ranking on generated graphs, the fast ranking side by side with the plain
// one. Run with `npm run bench`. Each case gets a fresh model object so no memo answers for it.
import { bench, describe } from "vitest";

import { derive } from "./derive";
import { candidate_fixes, to_identity_model, type IdentityGraphInput } from "./index";
import { rank_fixes, rank_fixes_exhaustive } from "./rank";
import { SEARCH_BUDGET } from "./rules";
import { generated_graph } from "./test_generator";

// The last case caps the search budget so that it runs out, as it does on the densest real
// graphs: the ranking then has to replay the shared budget search by search.
const CASES: readonly [nodes: number, degree: number, budget: number][] = [
  [200, 3, SEARCH_BUDGET],
  [200, 8, SEARCH_BUDGET],
  [500, 3, SEARCH_BUDGET],
  [500, 8, SEARCH_BUDGET],
  [1000, 3, SEARCH_BUDGET],
  [1000, 6, SEARCH_BUDGET],
  [1000, 8, SEARCH_BUDGET],
  [2000, 3, SEARCH_BUDGET],
  [2000, 8, SEARCH_BUDGET],
  [1000, 6, 5_000],
];

const fresh = (graph: IdentityGraphInput) => to_identity_model({ ...graph });

for (const [nodes, degree, budget] of CASES) {
  const graph = generated_graph(nodes, degree, 1);
  const fixCount = candidate_fixes(fresh(graph)).length;
  // The plain ranking takes seconds to minutes on the larger graphs: one timed run is enough.
  const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };
  const capped = budget === SEARCH_BUDGET ? "" : `, budget ${budget}`;
  describe(`${nodes} nodes, ${graph.edges.length} edges, ${fixCount} fixes${capped}`, () => {
    bench("derivation (persistent)", () => {
      derive(fresh(graph), "persistent", budget);
    });
    bench("rank_fixes (persistent)", () => {
      const model = fresh(graph);
      rank_fixes(model, candidate_fixes(model), "persistent", budget);
    });
    bench(
      "plain ranking (persistent)",
      () => {
        const model = fresh(graph);
        rank_fixes_exhaustive(model, candidate_fixes(model), "persistent", budget);
      },
      nodes * degree > 3000 ? once : { iterations: 3, time: 0, warmupIterations: 0, warmupTime: 0 },
    );
  });
}
