// Derivation and fix ranking on generated graphs, the fast ranking side by side with the plain
// one. Run with `npm run bench`. Each case gets a fresh model object so no memo answers for it.
import { bench, describe } from "vitest";

import { derive } from "./derive";
import { candidate_fixes, to_identity_model, type IdentityGraphInput } from "./index";
import { rank_fixes, rank_fixes_exhaustive } from "./rank";
import { generated_graph } from "./test_generator";

const CASES: readonly [nodes: number, degree: number][] = [
  [200, 3],
  [200, 8],
  [500, 3],
  [500, 8],
  [1000, 3],
  [1000, 6],
  [1000, 8],
  [2000, 3],
  [2000, 8],
];

const fresh = (graph: IdentityGraphInput) => to_identity_model({ ...graph });

for (const [nodes, degree] of CASES) {
  const graph = generated_graph(nodes, degree, 1);
  const fixCount = candidate_fixes(fresh(graph)).length;
  // The plain ranking takes seconds to minutes on the larger graphs: one timed run is enough.
  const once = { iterations: 1, time: 0, warmupIterations: 0, warmupTime: 0 };
  describe(`${nodes} nodes, ${graph.edges.length} edges, ${fixCount} fixes`, () => {
    bench("derivation (persistent)", () => {
      derive(fresh(graph), "persistent");
    });
    bench("rank_fixes (persistent)", () => {
      const model = fresh(graph);
      rank_fixes(model, candidate_fixes(model), "persistent");
    });
    bench(
      "plain ranking (persistent)",
      () => {
        const model = fresh(graph);
        rank_fixes_exhaustive(model, candidate_fixes(model), "persistent");
      },
      nodes * degree > 3000 ? once : { iterations: 3, time: 0, warmupIterations: 0, warmupTime: 0 },
    );
  });
}
