// Every exposure path of the current graph under the chosen lens, strongest first: how each one
// forms, and the fixes that would break it, each a way into the simulator.
import { useMemo, useState } from "react";
import { Link } from "react-router";

import { error_text } from "../../ui/base/error_text";
import { simulate_link } from "../../frame/nav";
import { use_exposure_model } from "../../frame/use_exposure_model";
import { describe_path, type Lens } from "../../model";
import { EmptyState, InlineError, LensControl, PathRibbon, SeverityBadge, Skeleton, fix_delta, keep_terms_whole } from "../../ui";
import { texts } from "./texts";
import { breaking_fixes, chips_for, path_heading, strength_text } from "./view_model";

export function PathsPage() {
  const [lens, setLens] = useState<Lens>("persistent");
  const model = use_exposure_model(lens);
  const { identity, fixes, breakdown, graph } = model;
  // Paths show as soon as the graph is derived; the fixes that break them follow the ranking.
  const breaking = useMemo(
    () => (identity !== undefined && fixes !== undefined ? breaking_fixes(identity, fixes, lens) : undefined),
    [identity, fixes, lens],
  );
  const failure = model.query.isError ? model.query.error : model.modelError;

  let content;
  if (failure !== undefined) {
    content = <InlineError>{error_text(failure)}</InlineError>;
  } else if (identity === undefined || breakdown === undefined || graph === undefined) {
    content = <Skeleton width="100%" height={400} />;
  } else if (breakdown.paths.length === 0) {
    content = <EmptyState title={texts.emptyTitle} description={texts.emptyDescription} />;
  } else {
    content = (
      <ol className="lm-list lm-paths__list">
        {breakdown.paths.map((path) => {
          const description = describe_path(identity, path);
          const chips = breaking === undefined ? [] : chips_for(breaking, path);
          return (
            <li key={path.id} className="lm-paths__item">
              <div className="lm-paths__title">
                <SeverityBadge severity={path.severity} />
                <h2>{path_heading(path, graph.groups)}</h2>
                <span className="lm-paths__strength lm-engraved">{strength_text(path)}</span>
              </div>
              <p className="lm-paths__summary">{keep_terms_whole(description.summary)}</p>
              {description.steps.length > 0 && <PathRibbon description={description} />}
              {chips.length > 0 && (
                <div className="lm-paths__fixes">
                  <span className="lm-muted">{texts.breaksWith}</span>
                  <ul className="lm-list lm-paths__chips">
                    {chips.map((fix) => (
                      <li key={fix.id}>
                        <Link className="lm-paths__chip" to={simulate_link(fix.id)}>
                          <span>{keep_terms_whole(fix.title)}</span> <span className="lm-engraved">{fix_delta(fix.delta)}</span>
                        </Link>
                      </li>
                    ))}
                  </ul>
                </div>
              )}
            </li>
          );
        })}
      </ol>
    );
  }

  return (
    <div className="lm-page lm-paths">
      <header className="lm-page-header lm-paths__header">
        <div className="lm-stack lm-grow">
          <h1>{texts.title}</h1>
          <p className="lm-muted">{texts.lead}</p>
        </div>
        <LensControl value={lens} onChange={setLens} />
      </header>
      {content}
    </div>
  );
}
