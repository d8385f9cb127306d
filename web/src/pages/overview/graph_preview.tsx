// A still picture of the graph for the overview: every node on a fixed spiral, links in their tone.
// The interactive canvas with its force layout belongs to the graph page; selecting anything here
// only leads there.
import type { GraphView } from "../../model";

const GOLDEN_ANGLE = 2.399963;

export function GraphPreview({ view, label, height, onSelect }: { view: GraphView; label: string; height: number; onSelect: () => void }) {
  const sorted = [...view.nodes].sort((a, b) => (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
  const at = new Map(
    sorted.map((node, i) => {
      const radius = 24 * Math.sqrt(i + 1);
      return [node.id, { x: radius * Math.cos(i * GOLDEN_ANGLE), y: radius * Math.sin(i * GOLDEN_ANGLE) }] as const;
    }),
  );
  const extent = Math.max(60, ...[...at.values()].map((p) => Math.max(Math.abs(p.x), Math.abs(p.y)))) + 30;
  return (
    <button type="button" className="lm-graph-preview" style={{ height }} aria-label={label} onClick={onSelect}>
      <svg viewBox={`${-extent} ${-extent} ${2 * extent} ${2 * extent}`} width="100%" height="100%" aria-hidden="true">
        {view.edges.map((edge) => {
          const from = at.get(edge.from);
          const to = at.get(edge.to);
          if (from === undefined || to === undefined) return null;
          return (
            <line
              key={edge.id}
              className={`lm-graph-preview__edge lm-graph-preview__edge--${edge.tone}${edge.dashed ? " lm-graph-preview__edge--dashed" : ""}`}
              x1={from.x}
              y1={from.y}
              x2={to.x}
              y2={to.y}
            />
          );
        })}
        {sorted.map((node) => {
          const p = at.get(node.id)!;
          return (
            <circle
              key={node.id}
              className={`lm-graph-preview__node lm-graph-preview__node--${node.tone}${node.dashed ? " lm-graph-preview__node--dashed" : ""}`}
              cx={p.x}
              cy={p.y}
              r={node.kind === "account" ? 9 : 6}
            />
          );
        })}
      </svg>
    </button>
  );
}
