// The overview drawn in full, once the graph is in: the score under the chosen lens, a preview
// of the graph, the best fix, connections, recent activity and the strongest exposure paths. Its
// script (the graph canvas with its layout among it) is fetched while the page waits for the
// graph, so the page's first paint does not wait for it.
import { useMutation, useQuery, useQueryClient } from "@tanstack/react-query";
import { useState } from "react";
import { Link, useNavigate } from "react-router";

import { call_route_ui } from "../../contract/call";
import type { IdentityGraph } from "../../contract/records";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { ConnectionsPanel } from "../../frame/connections_panel";
import { use_latest_scan } from "../../frame/latest_scan";
import { simulate_link } from "../../frame/nav";
import { keys } from "../../frame/query_keys";
import { ScanControl } from "../../frame/scan_control";
import { use_now } from "../../ui/use_now";
import {
  describe_path,
  graph_view,
  type IdentityModel,
  type Lens,
  type RankedFix,
  type ScoreBreakdown,
} from "../../model";
import {
  Button,
  EstimatedChange,
  InlineError,
  LensControl,
  PathRibbon,
  scan_running,
  ScoreDial,
  SeverityBadge,
  Skeleton,
  Timeline,
  keep_terms_whole,
} from "../../ui";
import { GraphPreview } from "./graph_preview";
import { texts } from "./texts";
import { first_paths, recent_activity, score_after_fix, score_verdict } from "./view_model";

function RecommendedFix({ fix, score }: { fix: RankedFix; score: number }) {
  const client = useQueryClient();
  const navigate = useNavigate();
  const [startedId, setStartedId] = useState<string | null>(null);
  const start = useMutation({
    mutationFn: () =>
      call_route_ui(routes["actions.start"], {
        body: {
          fixId: fix.id,
          kind: fix.kind,
          title: fix.title,
          // The service takes 0 to 100 points; a fix listed for the paths it breaks may score less.
          estimatedDelta: Math.min(100, Math.max(0, fix.delta)),
        },
      }),
    onSuccess: () => {
      setStartedId(fix.id);
      void client.invalidateQueries({ queryKey: keys.actions });
    },
  });
  const started = startedId === fix.id;
  return (
    <section className="lm-section lm-overview__panel" aria-labelledby="lm-overview-fix">
      <h2 id="lm-overview-fix">{texts.recommendedFix}</h2>
      <p className="lm-overview__fix-title">{keep_terms_whole(fix.title)}</p>
      <ul className="lm-overview__explanation">
        {fix.explanation.map((line) => (
          <li key={line}>{keep_terms_whole(line)}</li>
        ))}
      </ul>
      <EstimatedChange before={score} after={score_after_fix(score, fix.delta)} />
      <div className="lm-row">
        <Button onClick={() => void navigate(simulate_link(fix.id))}>{texts.simulate}</Button>
        <Button variant="primary" disabled={started} loading={start.isPending} onClick={() => start.mutate()}>
          {started ? texts.started : texts.startFix}
        </Button>
      </div>
      {start.isError && <InlineError>{error_text(start.error)}</InlineError>}
    </section>
  );
}

function ExposurePaths({ identity, breakdown }: { identity: IdentityModel; breakdown: ScoreBreakdown }) {
  const paths = breakdown.paths;
  return (
    <section className="lm-section lm-overview__panel" aria-labelledby="lm-overview-paths">
      <header className="lm-overview__section-header">
        <h2 id="lm-overview-paths">{texts.exposurePaths}</h2>
        {paths.length > 0 && <Link to="/paths">{texts.seeAll(paths.length)}</Link>}
      </header>
      {paths.length === 0 ? (
        <p className="lm-muted">{texts.noPaths}</p>
      ) : (
        <ul className="lm-list lm-overview__paths">
          {first_paths(paths).map((path) => {
            const description = describe_path(identity, path);
            return (
              <li key={path.id} className="lm-stack">
                <div className="lm-row">
                  <SeverityBadge severity={path.severity} />
                  <span>{keep_terms_whole(description.summary)}</span>
                </div>
                {description.steps.length > 0 && <PathRibbon description={description} compact />}
              </li>
            );
          })}
        </ul>
      )}
    </section>
  );
}

export default function FullOverview({
  graph,
  identity,
  breakdown,
  fixes,
  lens,
  onLens,
}: {
  graph: IdentityGraph;
  identity: IdentityModel;
  breakdown: ScoreBreakdown;
  fixes: readonly RankedFix[] | undefined;
  lens: Lens;
  onLens: (lens: Lens) => void;
}) {
  const navigate = useNavigate();
  const scan = use_latest_scan().data?.scan;
  const actions = useQuery({ queryKey: keys.actions, queryFn: () => call_route_ui(routes["actions.list"]) });
  const now = use_now(60_000);
  const verdict = score_verdict(breakdown, graph);
  const best = fixes?.[0];
  return (
    <>
      <section className="lm-section lm-overview__status">
        <ScoreDial score={breakdown.score} size={300} scanning={scan_running(scan)} />
        <div className="lm-stack lm-grow">
          <p className={`lm-overview__verdict lm-overview__verdict--${verdict.tone}`}>{verdict.headline}</p>
          <p className="lm-overview__score">
            <span className="lm-engraved">{breakdown.score}</span> {texts.linkabilityOutOf}
          </p>
          <p>{verdict.detail}</p>
          <LensControl value={lens} onChange={onLens} />
          <p className="lm-muted">{texts.caveat}</p>
          <ScanControl />
        </div>
      </section>

      <section className="lm-section lm-overview__panel" aria-labelledby="lm-overview-graph">
        <header className="lm-overview__section-header">
          <h2 id="lm-overview-graph">{texts.previewHeading}</h2>
          <Link to="/graph">{texts.openGraph}</Link>
        </header>
        <GraphPreview
          view={graph_view(graph, breakdown.paths)}
          label={texts.previewLabel}
          height={320}
          onSelect={() => void navigate("/graph")}
        />
      </section>

      {fixes === undefined ? (
        <Skeleton width="100%" height={180} />
      ) : (
        best !== undefined && <RecommendedFix fix={best} score={breakdown.score} />
      )}

      <ConnectionsPanel />

      <section className="lm-section lm-overview__panel" aria-labelledby="lm-overview-activity">
        <h2 id="lm-overview-activity">{texts.recentActivity}</h2>
        <Timeline
          entries={recent_activity(graph, scan, actions.data?.actions, now)}
          emptyText={texts.noRecentActivity}
          now={now}
        />
      </section>

      <ExposurePaths identity={identity} breakdown={breakdown} />
    </>
  );
}
