// The ranked fixes of the persistent lens: pick any combination and see what it would change before
// changing anything, start the chosen ones, and follow them until a scan confirms them.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useId, useMemo, useState } from "react";
import { useSearchParams } from "react-router";

import { call_route_ui } from "../../contract/call";
import type { IdentityGraph } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { use_latest_scan } from "../../frame/latest_scan";
import { keys } from "../../frame/query_keys";
import { use_exposure_model } from "../../frame/use_exposure_model";
import { candidate_fixes, graph_view, type IdentityModel, type RankedFix } from "../../model";
import {
  Badge,
  Button,
  EmptyState,
  EstimatedChange,
  GraphCanvas,
  InlineError,
  ScoreDial,
  Skeleton,
  fix_delta,
  keep_terms_whole,
} from "../../ui";
import { EFFORT_LABEL, PROGRESS, texts } from "./texts";
import {
  action_progress,
  barely_moves,
  done_actions,
  in_progress_actions,
  initial_selection,
  outcome,
  selected_fixes,
  simulate_selection,
  score_holds,
  start_fixes,
  toggle,
  without,
} from "./view_model";

function FixRow({ fix, position, checked, onToggle }: { fix: RankedFix; position: number; checked: boolean; onToggle: () => void }) {
  const id = useId();
  return (
    <li className={`lm-fixes__row${checked ? " lm-fixes__row--selected" : ""}`}>
      <input id={id} type="checkbox" checked={checked} onChange={onToggle} aria-describedby={`${id}-about`} />
      <span className="lm-fixes__position lm-engraved" aria-hidden="true">
        {position}
      </span>
      <div className="lm-fixes__about">
        <label htmlFor={id} className="lm-fixes__title">
          {keep_terms_whole(fix.title)}
        </label>
        <div id={`${id}-about`} className="lm-stack">
          {fix.how !== undefined && <p className="lm-fixes__how">{keep_terms_whole(fix.how)}</p>}
          {barely_moves(fix) && <p className="lm-fixes__how lm-muted">{texts.barelyMoves}</p>}
          <ul className="lm-fixes__facts">
            {fix.explanation.map((line) => (
              <li key={line}>{keep_terms_whole(line)}</li>
            ))}
            <li>{EFFORT_LABEL[fix.effort]}</li>
          </ul>
        </div>
      </div>
      <span className="lm-fixes__delta lm-engraved">{fix_delta(fix.delta)}</span>
    </li>
  );
}

function Simulator({
  graph,
  identity,
  selected,
  onStarted,
  onClear,
}: {
  graph: IdentityGraph;
  identity: IdentityModel;
  selected: readonly RankedFix[];
  onStarted: (ids: readonly string[]) => void;
  onClear: () => void;
}) {
  const client = useQueryClient();
  const heading = useId();
  const simulation = useMemo(() => simulate_selection(identity, selected), [identity, selected]);
  const result = outcome(simulation);
  const view = useMemo(
    () => graph_view(graph, simulation.after.paths, simulation.changedEdgeIds),
    [graph, simulation],
  );
  const start = useMutation({
    mutationFn: () => start_fixes(selected, (body) => call_route_ui(routes["actions.start"], { body })),
    onSuccess: (done) => {
      // Whatever was started leaves the selection, also when a later one was refused, so that
      // trying again starts only the rest.
      if (done.error === undefined) onClear();
      else onStarted(done.started);
      void client.invalidateQueries({ queryKey: keys.actions });
    },
  });
  const failure = start.data?.error;
  return (
    <aside className="lm-fixes__simulator" aria-labelledby={heading}>
      <h2 id={heading} className="lm-visually-hidden">
        {texts.simulation}
      </h2>
      <div className="lm-fixes__dial">
        <ScoreDial score={simulation.before.score} ghost={simulation.after.score} size={220} />
        <EstimatedChange before={simulation.before.score} after={simulation.after.score} />
      </div>
      {selected.length === 0 ? (
        <p className="lm-muted">{texts.selectSome}</p>
      ) : (
        <div className="lm-row lm-fixes__outcomes">
          <Badge tone="verified">{texts.pathsBreak(result.broken)}</Badge>
          <Badge tone="protected">{texts.pathsWeaken(result.weakened)}</Badge>
          <Badge>{texts.linksChange(result.changedLinks)}</Badge>
        </div>
      )}
      {score_holds(simulation) && <p className="lm-muted">{texts.scoreHolds(simulation.after.score)}</p>}
      <GraphCanvas label={texts.simulatedGraph} nodes={view.nodes} edges={view.edges} height={260} />
      {failure !== undefined && <InlineError>{error_text(failure)}</InlineError>}
      {start.isError && <InlineError>{error_text(start.error)}</InlineError>}
      <div className="lm-row">
        <Button variant="primary" disabled={selected.length === 0} loading={start.isPending} onClick={() => start.mutate()}>
          {texts.start(selected.length)}
        </Button>
        <Button variant="ghost" disabled={start.isPending} onClick={onClear}>
          {texts.clear}
        </Button>
      </div>
      <p className="lm-muted lm-fixes__caveat">{texts.caveat}</p>
    </aside>
  );
}

function ActionProgress({ identity }: { identity: IdentityModel }) {
  const client = useQueryClient();
  const actions = useQuery({ queryKey: keys.actions, queryFn: () => call_route_ui(routes["actions.list"]) });
  const scan = use_latest_scan().data?.scan;
  const candidates = useMemo(() => new Set(candidate_fixes(identity).map((fix) => fix.id)), [identity]);
  const update = useMutation({
    mutationFn: ({ id, status }: { id: string; status: "in_progress" | "completed" | "dismissed" }) =>
      call_route_ui(routes["actions.update"], { params: { id }, body: { status } }),
    onSettled: () => client.invalidateQueries({ queryKey: keys.actions }),
  });
  const list = actions.data?.actions ?? [];
  const open = in_progress_actions(list);
  const done = done_actions(list);
  if (open.length === 0 && done.length === 0) {
    return actions.isError ? <InlineError>{error_text(actions.error)}</InlineError> : null;
  }
  const busy = (id: string) => update.isPending && update.variables?.id === id;
  return (
    <div className="lm-stack lm-fixes__progress">
      {update.isError && <InlineError>{error_text(update.error)}</InlineError>}
      {open.length > 0 && (
        <section className="lm-fixes__panel" aria-labelledby="lm-fixes-in-progress">
          <h2 id="lm-fixes-in-progress">{texts.inProgress}</h2>
          <p className="lm-muted">{texts.inProgressText}</p>
          <ul className="lm-list lm-fixes__actions">
            {open.map((action) => (
              <li key={action.id}>
                <span className="lm-grow">{keep_terms_whole(action.title)}</span>
                <Button size="small" loading={busy(action.id)} onClick={() => update.mutate({ id: action.id, status: "completed" })}>
                  {texts.markDone}
                </Button>
                <Button size="small" variant="ghost" disabled={busy(action.id)} onClick={() => update.mutate({ id: action.id, status: "dismissed" })}>
                  {texts.remove}
                </Button>
              </li>
            ))}
          </ul>
        </section>
      )}
      {done.length > 0 && (
        <section className="lm-fixes__panel" aria-labelledby="lm-fixes-done">
          <h2 id="lm-fixes-done">{texts.done}</h2>
          <p className="lm-muted">{texts.doneText}</p>
          <ul className="lm-list lm-fixes__actions">
            {done.map((action) => {
              const progress = action_progress(action, scan, candidates);
              return (
                <li key={action.id}>
                  <span className="lm-grow">{keep_terms_whole(action.title)}</span>
                  <Badge tone={PROGRESS[progress].tone}>{PROGRESS[progress].text}</Badge>
                  {progress === "still_found" && (
                    <Button
                      size="small"
                      variant="ghost"
                      loading={busy(action.id)}
                      onClick={() => update.mutate({ id: action.id, status: "in_progress" })}
                    >
                      {texts.workOnIt}
                    </Button>
                  )}
                </li>
              );
            })}
          </ul>
        </section>
      )}
    </div>
  );
}

export function FixesPage() {
  const [search] = useSearchParams();
  const [selection, setSelection] = useState(() => initial_selection(search));
  const model = use_exposure_model("persistent");
  const { graph, identity, fixes } = model;
  const selected = useMemo(() => (fixes === undefined ? [] : selected_fixes(fixes, selection)), [fixes, selection]);
  const failure = model.query.isError ? model.query.error : model.modelError;

  let content;
  if (failure !== undefined) {
    content = <InlineError>{error_text(failure)}</InlineError>;
  } else if (graph === undefined || identity === undefined || fixes === undefined) {
    content = <Skeleton width="100%" height={480} />;
  } else {
    content = (
      <div className={`lm-fixes__layout${fixes.length === 0 ? " lm-fixes__layout--alone" : ""}`}>
        <div className="lm-stack lm-fixes__main">
          {fixes.length === 0 ? (
            <EmptyState title={texts.emptyTitle} description={texts.emptyDescription} />
          ) : (
            <ol className="lm-list lm-fixes__list" aria-label={texts.fixesLabel}>
              {fixes.map((fix, index) => (
                <FixRow
                  key={fix.id}
                  fix={fix}
                  position={index + 1}
                  checked={selection.has(fix.id)}
                  onToggle={() => setSelection((current) => toggle(current, fix.id))}
                />
              ))}
            </ol>
          )}
          <ActionProgress identity={identity} />
        </div>
        {fixes.length > 0 && (
          <Simulator
            graph={graph}
            identity={identity}
            selected={selected}
            onStarted={(ids) => setSelection((current) => without(current, ids))}
            onClear={() => setSelection(new Set())}
          />
        )}
      </div>
    );
  }

  return (
    <div className="lm-page lm-fixes">
      <header className="lm-page-header">
        <h1>{texts.title}</h1>
        <p className="lm-muted">{texts.lead}</p>
      </header>
      {content}
    </div>
  );
}
