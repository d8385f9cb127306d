// The overview's look at the graph: the graph canvas, still (no zoom, no hover), with the tones
// of the exposure paths. Choosing anything on it opens the graph page.
import type { GraphView } from "../../model";
import { GraphCanvas } from "../../ui";

export function GraphPreview({ view, label, height, onSelect }: { view: GraphView; label: string; height: number; onSelect: () => void }) {
  return <GraphCanvas label={label} nodes={view.nodes} edges={view.edges} height={height} onSelect={() => onSelect()} />;
}
