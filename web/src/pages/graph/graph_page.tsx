// The identity graph as an interactive network under the chosen observer lens: filter it, inspect
// one item, confirm or reject what a scan found, put items into identity groups, and replay
// earlier scans.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useId, useMemo, useState } from "react";

import { shell } from "../../commands";
import { call_route_ui } from "../../contract/call";
import type { GraphNode, IdentityGraph } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { keys } from "../../frame/query_keys";
import { ScanControl } from "../../frame/scan_control";
import { use_exposure_model } from "../../frame/use_exposure_model";
import { graph_view, score_breakdown, to_identity_model, type Lens } from "../../model";
import {
  Badge,
  Button,
  EmptyState,
  InlineError,
  LensControl,
  SegmentedControl,
  Skeleton,
} from "../../ui";
import { InteractiveGraphCanvas } from "../../ui/graph_zoom";
import { texts, why_found } from "./texts";
import {
  FILTER_OPTIONS,
  filter_view,
  group_choice,
  node_facts,
  nothing_found,
  profile_url,
  relationships,
  replay_index,
  replay_positions,
  type GraphFilter,
  type Snapshot,
} from "./view_model";

type NodeChange = { verification: "confirmed_by_user" | "dismissed" } | { groupId: string | null };

function Inspector({ graph, node, onClose }: { graph: IdentityGraph; node: GraphNode; onClose: () => void }) {
  const client = useQueryClient();
  const groupField = useId();
  const update = useMutation({
    mutationFn: (body: NodeChange) => call_route_ui(routes["graph.nodes.update"], { params: { id: node.id }, body }),
    onSuccess: () => client.invalidateQueries({ queryKey: keys.graph }),
  });
  const pendingGroup =
    update.isPending && update.variables !== undefined && "groupId" in update.variables ? update.variables.groupId : undefined;
  const groupValue = (pendingGroup !== undefined ? pendingGroup : node.groupId) ?? "";
  const url = profile_url(node);
  const links = relationships(graph, node.id);
  return (
    <aside className="lm-graph-page__inspector" aria-label={texts.inspector}>
      <header className="lm-graph-page__inspector-header">
        <h2>{node.label}</h2>
        <button type="button" className="lm-link-button" onClick={onClose}>
          {texts.close}
        </button>
      </header>
      <dl className="lm-graph-page__facts">
        {node_facts(node).map((fact) => (
          <div key={fact.term}>
            <dt>{fact.term}</dt>
            <dd>{fact.value}</dd>
          </div>
        ))}
      </dl>
      {node.verification === "discovered" && (
        <div className="lm-stack lm-graph-page__question">
          <p>
            {why_found(node.kind)}
            {texts.onlyYou}
          </p>
          <div className="lm-row">
            <Button
              size="small"
              loading={update.isPending && update.variables !== undefined && "verification" in update.variables && update.variables.verification === "confirmed_by_user"}
              disabled={update.isPending}
              onClick={() => update.mutate({ verification: "confirmed_by_user" })}
            >
              {texts.thisIsMine}
            </Button>
            <Button
              size="small"
              variant="ghost"
              loading={update.isPending && update.variables !== undefined && "verification" in update.variables && update.variables.verification === "dismissed"}
              disabled={update.isPending}
              onClick={() => update.mutate({ verification: "dismissed" })}
            >
              {texts.notMine}
            </Button>
          </div>
        </div>
      )}
      <div className="lm-field">
        <label htmlFor={groupField}>{texts.identityGroup}</label>
        <div className="lm-field__control">
          <select
            id={groupField}
            className="lm-graph-page__select"
            value={groupValue}
            disabled={update.isPending}
            onChange={(event) => update.mutate({ groupId: group_choice(event.target.value, graph.groups) })}
          >
            <option value="">{texts.noGroup}</option>
            {graph.groups.map((group) => (
              <option key={group.id} value={group.id}>
                {group.name}
              </option>
            ))}
          </select>
        </div>
      </div>
      {update.isError && <InlineError>{error_text(update.error)}</InlineError>}
      <section className="lm-stack lm-graph-page__links" aria-labelledby={`${groupField}-links`}>
        <h3 id={`${groupField}-links`}>{texts.relationships}</h3>
        {links.length === 0 ? (
          <p className="lm-muted">{texts.noRelationships}</p>
        ) : (
          <ul className="lm-list">
            {links.map((link) => (
              <li key={link.edgeId} className="lm-graph-page__link">
                <span className="lm-muted">{link.relation}</span>
                <span className="lm-grow">{link.other}</span>
                <span className="lm-engraved">{link.confidence}</span>
              </li>
            ))}
          </ul>
        )}
      </section>
      {url !== null && (
        <Button size="small" variant="ghost" onClick={() => void shell.openUrl(url).catch(() => undefined)}>
          {texts.openProfile}
        </Button>
      )}
    </aside>
  );
}

function ExposureReplay({
  snapshots,
  lens,
  picked,
  onPick,
}: {
  snapshots: readonly Snapshot[];
  lens: Lens;
  picked: string | null;
  onPick: (id: string | null) => void;
}) {
  const heading = useId();
  const positions = replay_positions(snapshots, lens);
  if (positions === null) return null;
  const index = replay_index(positions, picked);
  const at = positions[index]!;
  return (
    <section className="lm-section lm-graph-page__replay" aria-labelledby={heading}>
      <h2 id={heading}>{texts.replay}</h2>
      <input
        type="range"
        className="lm-graph-page__range"
        min={0}
        max={positions.length - 1}
        step={1}
        value={index}
        aria-labelledby={heading}
        aria-valuetext={at.text}
        onChange={(event) => onPick(positions[Number(event.target.value)]?.snapshotId ?? null)}
      />
      <p className="lm-muted">{at.text}</p>
    </section>
  );
}

export function GraphPage() {
  const [lens, setLens] = useState<Lens>("persistent");
  const [filter, setFilter] = useState<GraphFilter>("all");
  const [selected, setSelected] = useState<string | null>(null);
  const [picked, setPicked] = useState<string | null>(null);
  const model = use_exposure_model(lens);
  const snapshots = useQuery({
    queryKey: keys.snapshots,
    queryFn: () => call_route_ui(routes["graph.snapshots"]),
  });
  const snapshot = useQuery({
    queryKey: ["snapshot", picked],
    queryFn: () => call_route_ui(routes["graph.snapshots.get"], { params: { id: picked! } }),
    enabled: picked !== null,
  });
  const earlier = picked !== null ? snapshot.data : undefined;
  const earlierModel = useMemo(() => (earlier === undefined ? undefined : to_identity_model(earlier)), [earlier]);

  const source = earlier ?? model.graph;
  const breakdown = earlierModel !== undefined ? score_breakdown(earlierModel, lens) : model.breakdown;
  const view = useMemo(() => {
    if (source === undefined || breakdown === undefined) return undefined;
    return filter_view(graph_view(source, breakdown.paths), filter, breakdown.paths);
  }, [source, breakdown, filter]);

  const failure = model.query.isError ? model.query.error : model.modelError;
  const selectedNode =
    picked === null && selected !== null ? model.graph?.nodes.find((node) => node.id === selected) : undefined;

  let content;
  if (failure !== undefined) {
    content = <InlineError>{error_text(failure)}</InlineError>;
  } else if (view === undefined || model.graph === undefined) {
    content = <Skeleton width="100%" height={560} />;
  } else if (picked === null && nothing_found(model.graph)) {
    content = <EmptyState title={texts.emptyTitle} description={texts.emptyDescription} />;
  } else {
    content = (
      <>
        <div className="lm-graph-page__toolbar">
          <LensControl value={lens} onChange={setLens} />
          <SegmentedControl label={texts.showLabel} options={FILTER_OPTIONS} value={filter} onChange={setFilter} />
          {picked !== null && (
            <div className="lm-row">
              <Badge tone="protected">{texts.earlierScan}</Badge>
              <button type="button" className="lm-link-button" onClick={() => setPicked(null)}>
                {texts.backToNow}
              </button>
            </div>
          )}
        </div>
        {snapshot.isError && <InlineError>{error_text(snapshot.error)}</InlineError>}
        <div className={`lm-graph-page__body${selectedNode !== undefined ? " lm-graph-page__body--inspecting" : ""}`}>
          <InteractiveGraphCanvas
            label={texts.canvasLabel}
            nodes={view.nodes}
            edges={view.edges}
            selectedId={picked === null ? selected : null}
            onSelect={picked === null ? setSelected : undefined}
            height={600}
          />
          {selectedNode !== undefined && (
            <Inspector key={selectedNode.id} graph={model.graph} node={selectedNode} onClose={() => setSelected(null)} />
          )}
        </div>
        <ExposureReplay snapshots={snapshots.data?.snapshots ?? []} lens={lens} picked={picked} onPick={setPicked} />
      </>
    );
  }

  return (
    <div className="lm-page lm-graph-page">
      <header className="lm-page-header lm-graph-page__header">
        <div className="lm-stack lm-grow">
          <h1>{texts.title}</h1>
          <p className="lm-muted">{texts.lead}</p>
        </div>
        <ScanControl />
      </header>
      {content}
    </div>
  );
}
