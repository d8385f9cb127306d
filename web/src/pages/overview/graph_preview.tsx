// The overview's look at the graph: the graph canvas, still (no zoom, no hover), with the tones
// of the exposure paths. Choosing anything on it opens the graph page.
//
// The preview is drawn in the frame after the one that first shows it: its layout (a force
// simulation run to the end) and its drawing cost about as much as all the rest of the overview's
// first render, and would hold back the frame with the score and the verdict, which are what the
// page is opened for. Until then its pane stands empty at its own size, so nothing moves when the
// drawing comes.
import { useEffect, useMemo, useState } from "react";

import type { IdentityGraph } from "../../contract/records";
import { type ExposurePath, graph_view } from "../../model";
import { GraphCanvas } from "../../ui";

// False until the frame this component was first shown in has been painted.
function use_after_first_paint(): boolean {
  const [painted, setPainted] = useState(false);
  useEffect(() => {
    if (painted) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    // A task queued from a frame's callback runs once that frame is painted.
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setPainted(true));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [painted]);
  return painted;
}

export function GraphPreview({
  graph,
  paths,
  label,
  height,
  onSelect,
}: {
  graph: IdentityGraph;
  paths: readonly ExposurePath[];
  label: string;
  height: number;
  onSelect: () => void;
}) {
  const painted = use_after_first_paint();
  const view = useMemo(() => (painted ? graph_view(graph, paths) : undefined), [painted, graph, paths]);
  if (view === undefined) return <div className="lm-graph" style={{ height }} role="group" aria-label={label} aria-busy="true" />;
  return <GraphCanvas label={label} nodes={view.nodes} edges={view.edges} height={height} onSelect={() => onSelect()} />;
}
