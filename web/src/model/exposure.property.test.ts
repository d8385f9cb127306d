import fc from "fast-check";
import { describe, expect, test } from "vitest";

import { derive } from "./derive";
import {
  apply_graph_actions,
  score_breakdown,
  to_identity_model,
  type ExposurePath,
  type IdentityGraphInput,
  type Lens,
} from "./index";
import { LENS_RULES, PUBLICITY_WEIGHT, RELATION_WEIGHT } from "./rules";
import { arb_graph, arb_lens } from "./test_arbitraries";

// The paths and score by brute force: every simple chain of links up to the lens length, checked
// against the rules afterwards, without the search's pruning, budget or ordering.
function brute_force(graph: IdentityGraphInput, lens: Lens) {
  const rules = LENS_RULES[lens];
  const nodes = new Map(graph.nodes.map((n) => [n.id, n]));
  const active = (id: string) => nodes.has(id) && nodes.get(id)!.verification !== "dismissed";
  const groupOf = (id: string) => (active(id) ? nodes.get(id)!.groupId : null);
  const isPublic = (id: string) => nodes.get(id)!.publicity === "public";
  const weight = (edgeIndex: number) => {
    const e = graph.edges[edgeIndex]!;
    if (!active(e.from) || !active(e.to) || e.from === e.to) return 0;
    if (rules.relations !== null && !rules.relations.has(e.relation)) return 0;
    if (e.confidence < rules.minConfidence) return 0;
    const publicity = Math.min(PUBLICITY_WEIGHT[nodes.get(e.from)!.publicity], PUBLICITY_WEIGHT[nodes.get(e.to)!.publicity]);
    if (publicity < rules.minPublicityWeight) return 0;
    return Math.min(1, Math.max(0, e.confidence)) * RELATION_WEIGHT[e.relation] * publicity;
  };
  const linkingOk = (a: string, b: string) =>
    graph.separations.some((s) => s.intent === "linking_ok" && ((s.a === a && s.b === b) || (s.a === b && s.b === a)));

  const chains: { nodes: string[]; edges: number[] }[] = [];
  const extend = (nodesSoFar: string[], edgesSoFar: number[]) => {
    if (edgesSoFar.length > 0) chains.push({ nodes: [...nodesSoFar], edges: [...edgesSoFar] });
    if (edgesSoFar.length === rules.maxEdges) return;
    const last = nodesSoFar[nodesSoFar.length - 1]!;
    graph.edges.forEach((e, i) => {
      if (weight(i) <= 0) return;
      const next = e.from === last ? e.to : e.to === last ? e.from : null;
      if (next === null || nodesSoFar.includes(next)) return;
      extend([...nodesSoFar, next], [...edgesSoFar, i]);
    });
  };
  for (const n of graph.nodes) if (active(n.id)) extend([n.id], []);

  const strengthOf = (edges: number[]) => {
    let product = 1;
    const prefixes: number[] = [];
    edges.forEach((e, k) => {
      product *= weight(e);
      prefixes.push(product * Math.pow(0.9, k));
    });
    return prefixes;
  };
  // Paths of equal strength go by their edge text (the id without the sensitive node it reaches).
  const found: (ExposurePath & { key: string; text: string })[] = [];
  for (const chain of chains) {
    const prefixes = strengthOf(chain.edges);
    if (prefixes.some((s) => s < 0.15)) continue;
    const strength = prefixes[prefixes.length - 1]!;
    const first = chain.nodes[0]!;
    const last = chain.nodes[chain.nodes.length - 1]!;
    const interior = chain.nodes.slice(1, -1);
    const edgeIds = chain.edges.map((i) => graph.edges[i]!.id);
    const a = groupOf(first);
    const b = groupOf(last);
    if (a !== null && b !== null && a < b && !linkingOk(a, b) && interior.every((id) => groupOf(id) === null)) {
      found.push({
        id: `cross_group:${edgeIds.join(".")}`,
        text: `cross_group:${edgeIds.join(".")}`,
        kind: "cross_group",
        nodeIds: chain.nodes,
        edgeIds,
        strength,
        severity: "low",
        groupPair: [a, b],
        key: `pair:${a}|${b}`,
      });
    }
    if (nodes.get(first)!.sensitivity >= 0.6 && isPublic(last) && !interior.some(isPublic)) {
      found.push({
        id: `sensitive_reach:${[...edgeIds].reverse().join(".")}>${first}`,
        text: `sensitive_reach:${[...edgeIds].reverse().join(".")}`,
        kind: "sensitive_reach",
        nodeIds: [...chain.nodes].reverse(),
        edgeIds: [...edgeIds].reverse(),
        strength,
        severity: "low",
        sensitiveNodeId: first,
        key: `target:${first}`,
      });
    }
  }
  for (const n of graph.nodes) {
    if (active(n.id) && n.sensitivity >= 0.6 && n.publicity === "public") {
      found.push({
        id: `sensitive_reach:node:${n.id}`,
        text: `sensitive_reach:node:${n.id}`,
        kind: "sensitive_reach",
        nodeIds: [n.id],
        edgeIds: [],
        strength: 1,
        severity: "critical",
        sensitiveNodeId: n.id,
        key: `target:${n.id}`,
      });
    }
  }
  found.sort(
    (x, y) =>
      y.strength - x.strength ||
      (x.text < y.text ? -1 : x.text > y.text ? 1 : 0) ||
      (x.sensitiveNodeId! < y.sensitiveNodeId! ? -1 : 1),
  );
  const perKey = new Map<string, number>();
  const kept = found.filter((p) => {
    const count = perKey.get(p.key) ?? 0;
    perKey.set(p.key, count + 1);
    return count < 50;
  });
  const combine = (values: number[]) =>
    1 - values.sort((x, y) => y - x).slice(0, 3).reduce((product, s) => product * (1 - s), 1);
  const groups = [...new Set(graph.nodes.filter((n) => active(n.id) && n.groupId !== null).map((n) => n.groupId!))].sort();
  const pairValues: number[] = [];
  groups.forEach((a, i) =>
    groups.slice(i + 1).forEach((b) => {
      if (!linkingOk(a, b)) pairValues.push(combine(kept.filter((p) => p.key === `pair:${a}|${b}`).map((p) => p.strength)));
    }),
  );
  const top = [...pairValues].sort((x, y) => y - x).slice(0, 3);
  const groupTerm = top.length === 0 ? 0 : top.reduce((s, v) => s + v, 0) / top.length;
  const sensitive = graph.nodes.filter((n) => active(n.id) && n.sensitivity >= 0.6);
  const sensitiveTerm =
    1 -
    sensitive.reduce(
      (product, n) => product * (1 - Math.min(1, n.sensitivity) * combine(kept.filter((p) => p.key === `target:${n.id}`).map((p) => p.strength))),
      1,
    );
  return {
    paths: kept.map(({ id, nodeIds, edgeIds, strength }) => ({ id, nodeIds, edgeIds, strength })),
    raw: 100 * Math.min(1, 0.55 * groupTerm + 0.45 * sensitiveTerm),
  };
}

function permute<T>(items: readonly T[], keys: readonly number[]): T[] {
  return items
    .map((item, i) => ({ item, key: keys[i % Math.max(1, keys.length)]! * 1000 + i }))
    .sort((a, b) => a.key - b.key)
    .map((entry) => entry.item);
}

describe("exposure model properties", () => {
  test("the derivation matches a brute-force enumeration on small graphs", () => {
    fc.assert(
      fc.property(arb_graph(), arb_lens, (graph, lens) => {
        const breakdown = score_breakdown(to_identity_model(graph), lens);
        const expected = brute_force(graph, lens);
        expect(breakdown.paths.map(({ id, nodeIds, edgeIds, strength }) => ({ id, nodeIds, edgeIds, strength }))).toEqual(
          expected.paths,
        );
        expect(breakdown.raw).toBeCloseTo(expected.raw, 9);
      }),
      { numRuns: 300 },
    );
  }, 60_000);

  test("the order in which the graph lists its nodes and edges changes nothing", () => {
    fc.assert(
      fc.property(arb_graph({ maxNodes: 12, maxEdges: 30 }), arb_lens, fc.array(fc.nat(50), { minLength: 1 }), (graph, lens, keys) => {
        const shuffled = { ...graph, nodes: permute(graph.nodes, keys), edges: permute(graph.edges, [...keys].reverse()) };
        expect(score_breakdown(to_identity_model(shuffled), lens)).toEqual(score_breakdown(to_identity_model(graph), lens));
      }),
      { numRuns: 200 },
    );
  }, 60_000);

  test("every path keeps the shape its kind promises", () => {
    fc.assert(
      fc.property(arb_graph({ maxNodes: 12, maxEdges: 30 }), arb_lens, (graph, lens) => {
        const model = to_identity_model(graph);
        const nodes = new Map(model.nodes.map((n) => [n.id, n]));
        const edges = new Map(model.edges.map((e) => [e.id, e]));
        for (const path of score_breakdown(model, lens).paths) {
          expect(path.strength).toBeGreaterThanOrEqual(0.15);
          expect(path.strength).toBeLessThanOrEqual(1);
          expect(new Set(path.nodeIds).size).toBe(path.nodeIds.length);
          expect(path.edgeIds.length).toBe(path.nodeIds.length - 1);
          expect(path.edgeIds.length).toBeLessThanOrEqual(LENS_RULES[lens].maxEdges);
          path.edgeIds.forEach((id, i) => {
            const e = edges.get(id)!;
            expect([e.from, e.to].sort()).toEqual([path.nodeIds[i]!, path.nodeIds[i + 1]!].sort());
          });
          for (const id of path.nodeIds) expect(nodes.get(id)!.verification).not.toBe("dismissed");
          const first = nodes.get(path.nodeIds[0]!)!;
          const last = nodes.get(path.nodeIds[path.nodeIds.length - 1]!)!;
          const interior = path.nodeIds.slice(1, -1).map((id) => nodes.get(id)!);
          if (path.kind === "cross_group") {
            expect(path.groupPair).toEqual([first.groupId, last.groupId]);
            expect(first.groupId! < last.groupId!).toBe(true);
            for (const n of interior) expect(n.groupId).toBeNull();
          } else {
            expect(first.publicity).toBe("public");
            expect(last.id).toBe(path.sensitiveNodeId);
            expect(last.sensitivity).toBeGreaterThanOrEqual(0.6);
            for (const n of interior) expect(n.publicity).not.toBe("public");
          }
        }
      }),
      { numRuns: 200 },
    );
  }, 60_000);

  test("removing an edge or lowering a confidence never raises the raw score", () => {
    fc.assert(
      fc.property(
        arb_graph({ maxNodes: 10, maxEdges: 24 }),
        arb_lens,
        fc.nat(),
        fc.double({ min: 0, max: 1, noNaN: true }),
        fc.boolean(),
        (graph, lens, pick, factor, remove) => {
          fc.pre(graph.edges.length > 0);
          const model = to_identity_model(graph);
          const target = graph.edges[pick % graph.edges.length]!;
          const after = apply_graph_actions(model, [
            remove
              ? { type: "remove_edge", edgeId: target.id }
              : { type: "set_confidence", edgeId: target.id, confidence: target.confidence * factor },
          ]);
          expect(derive(model, lens).exhausted).toBe(false);
          expect(score_breakdown(after, lens).raw).toBeLessThanOrEqual(score_breakdown(model, lens).raw);
        },
      ),
      { numRuns: 300 },
    );
  }, 60_000);
});
