// The net effect of one fix's actions on one model, as marks on the engine's nodes and edges.
//
// The ranking reads the effects of thousands of fixes one after another. Each fix bumps the epoch
// and writes its marks over those of the fix before, so nothing is allocated or cleared per fix.
// The rules are those of action_effects (actions.ts): the same actions give the same removed
// nodes and edges, the same publicity and the same confidences.
import { check_action } from "./actions";
import { publicity_level, type Engine } from "./engine";
import { PUBLICITY_ORDER, lens_weight } from "./rules";
import type { GraphAction } from "./types";

export class FixMarks {
  epoch = 0;
  // Equal to the epoch: removed by this fix (an edge also when one of its ends is).
  readonly nodeRemoved: Int32Array;
  readonly edgeRemoved: Int32Array;
  // Equal to the epoch: nodePublicity / edgeConfidence hold what this fix asks for.
  readonly nodeAsked: Int32Array;
  readonly nodePublicity: Int8Array;
  readonly edgeAsked: Int32Array;
  readonly edgeConfidence: Float64Array;
  // Each node and edge at most once per fix.
  readonly removedNodes: Int32Array;
  removedNodeCount = 0;
  readonly removedEdges: Int32Array;
  removedEdgeCount = 0;
  readonly askedNodes: Int32Array;
  askedNodeCount = 0;
  readonly askedEdges: Int32Array;
  askedEdgeCount = 0;

  // Every edge of the model at each node (also those the lens does not see), as action_effects
  // finds them: a node's own loop once.
  readonly incidentStart: Int32Array;
  readonly incident: Int32Array;
  readonly confidence: Float64Array;
  // The largest confidence among a node's edges (0 for none).
  readonly nodeMaxConfidence: Float64Array;

  constructor(private readonly engine: Engine) {
    const n = engine.nodeCount;
    const m = engine.model.edges.length;
    this.nodeRemoved = new Int32Array(n);
    this.edgeRemoved = new Int32Array(m);
    this.nodeAsked = new Int32Array(n);
    this.nodePublicity = new Int8Array(n);
    this.edgeAsked = new Int32Array(m);
    this.edgeConfidence = new Float64Array(m);
    this.removedNodes = new Int32Array(n);
    this.removedEdges = new Int32Array(m);
    this.askedNodes = new Int32Array(n);
    this.askedEdges = new Int32Array(m);

    const edges = engine.model.edges;
    this.confidence = new Float64Array(m);
    for (let e = 0; e < m; e++) this.confidence[e] = edges[e]!.confidence;
    // A node's own loop counts once.
    const count = new Int32Array(n + 1);
    for (let e = 0; e < m; e++) {
      const from = engine.edgeFrom[e]!;
      const to = engine.edgeTo[e]!;
      if (from >= 0) count[from + 1] = count[from + 1]! + 1;
      if (to >= 0 && to !== from) count[to + 1] = count[to + 1]! + 1;
    }
    for (let v = 0; v < n; v++) count[v + 1] = count[v + 1]! + count[v]!;
    this.incidentStart = count.slice();
    this.incident = new Int32Array(count[n]!);
    this.nodeMaxConfidence = new Float64Array(n);
    const fill = count.subarray(0, n);
    const add = (v: number, e: number) => {
      this.incident[fill[v]!++] = e;
      if (this.confidence[e]! > this.nodeMaxConfidence[v]!) this.nodeMaxConfidence[v] = this.confidence[e]!;
    };
    for (let e = 0; e < m; e++) {
      const from = engine.edgeFrom[e]!;
      const to = engine.edgeTo[e]!;
      if (from >= 0) add(from, e);
      if (to >= 0 && to !== from) add(to, e);
    }
  }

  // Marks the effects of `actions` under a new epoch. Throws ModelInputError for an action the
  // model does not know, as action_effects does.
  read(actions: readonly GraphAction[]): void {
    const engine = this.engine;
    const epoch = ++this.epoch;
    this.removedNodeCount = 0;
    this.removedEdgeCount = 0;
    this.askedNodeCount = 0;
    this.askedEdgeCount = 0;
    for (const action of actions) {
      check_action(action);
      switch (action.type) {
        case "remove_node": {
          const v = engine.nodeIndex.get(action.nodeId);
          if (v === undefined || this.nodeRemoved[v] === epoch) break;
          this.nodeRemoved[v] = epoch;
          this.removedNodes[this.removedNodeCount++] = v;
          for (let k = this.incidentStart[v]!; k < this.incidentStart[v + 1]!; k++) this.remove_edge(this.incident[k]!);
          break;
        }
        case "remove_edge": {
          const e = engine.edgeIndex.get(action.edgeId);
          if (e !== undefined) this.remove_edge(e);
          break;
        }
        case "set_publicity": {
          const v = engine.nodeIndex.get(action.nodeId);
          if (v === undefined || this.nodeRemoved[v] === epoch) break;
          const asked = publicity_level(action.publicity);
          if (this.nodeAsked[v] !== epoch) {
            this.nodeAsked[v] = epoch;
            this.nodePublicity[v] = engine.publicity[v]!;
            this.askedNodes[this.askedNodeCount++] = v;
          }
          if (asked < this.nodePublicity[v]!) this.nodePublicity[v] = asked;
          break;
        }
        case "set_confidence": {
          const e = engine.edgeIndex.get(action.edgeId);
          if (e === undefined || this.edgeRemoved[e] === epoch) break;
          if (this.edgeAsked[e] !== epoch) {
            this.edgeAsked[e] = epoch;
            this.edgeConfidence[e] = this.confidence[e]!;
            this.askedEdges[this.askedEdgeCount++] = e;
          }
          this.edgeConfidence[e] = Math.max(0, Math.min(this.edgeConfidence[e]!, action.confidence));
          break;
        }
      }
    }
  }

  private remove_edge(e: number): void {
    if (this.edgeRemoved[e] === this.epoch) return;
    this.edgeRemoved[e] = this.epoch;
    this.removedEdges[this.removedEdgeCount++] = e;
  }

  // Whether the fix really changes the node's publicity (asked for less and not removed).
  publicity_changed(v: number): boolean {
    return this.nodeAsked[v] === this.epoch && this.nodeRemoved[v] !== this.epoch && this.nodePublicity[v] !== this.engine.publicity[v];
  }

  confidence_changed(e: number): boolean {
    return this.edgeAsked[e] === this.epoch && this.edgeRemoved[e] !== this.epoch && this.edgeConfidence[e] !== this.confidence[e];
  }

  // The node's publicity level once the fix is made (for a node it keeps).
  publicity_after(v: number): number {
    return this.nodeAsked[v] === this.epoch ? this.nodePublicity[v]! : this.engine.publicity[v]!;
  }

  confidence_after(e: number): number {
    return this.edgeAsked[e] === this.epoch ? this.edgeConfidence[e]! : this.confidence[e]!;
  }

  // The edge's weight under the engine's lens once the fix is made.
  weight_after(e: number): number {
    if (this.edgeRemoved[e] === this.epoch) return 0;
    const engine = this.engine;
    return lens_weight(
      engine.rules,
      engine.model.edges[e]!.relation,
      this.confidence_after(e),
      PUBLICITY_ORDER[this.publicity_after(engine.edgeFrom[e]!)]!,
      PUBLICITY_ORDER[this.publicity_after(engine.edgeTo[e]!)]!,
    );
  }

  // The largest confidence, before the fix, among the edges it changes: removed edges (those at a
  // removed node too), edges whose confidence drops and edges at a node that becomes less public.
  max_changed_confidence(): number {
    let max = 0;
    for (let i = 0; i < this.removedEdgeCount; i++) {
      const confidence = this.confidence[this.removedEdges[i]!]!;
      if (confidence > max) max = confidence;
    }
    for (let i = 0; i < this.askedEdgeCount; i++) {
      const e = this.askedEdges[i]!;
      if (this.confidence_changed(e) && this.confidence[e]! > max) max = this.confidence[e]!;
    }
    for (let i = 0; i < this.askedNodeCount; i++) {
      const v = this.askedNodes[i]!;
      if (this.publicity_changed(v) && this.nodeMaxConfidence[v]! > max) max = this.nodeMaxConfidence[v]!;
    }
    return max;
  }
}
