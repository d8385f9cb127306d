// The index page: the linkability score under the chosen observer lens, scans, a preview of the
// graph, the best fix, connections, recent activity and the strongest exposure paths.
import { useQuery } from "@tanstack/react-query";
import { Suspense, useState } from "react";

import { call_route_ui } from "../../contract/call";
import { routes } from "../../contract/routes";
import { error_text } from "../../ui/base/error_text";
import { ConnectionsPanel } from "../../frame/connections_panel";
import { lazy_screen } from "../../frame/lazy_screen";
import { keys } from "../../frame/query_keys";
import { ScanControl } from "../../frame/scan_control";
import { SetupHub } from "../../frame/setup_hub";
import { use_exposure_model } from "../../frame/use_exposure_model";
import type { Lens } from "../../model";
import { EmptyState, InlineError, Skeleton } from "../../ui/feedback";
import { texts } from "./texts";
import { overview_view } from "./view_model";

// The full overview's script, fetched as soon as the page's own has arrived, while the graph is on
// its way.
const full_overview = lazy_screen(() => import("./full_overview").then((m) => m.default));
const FullOverview = full_overview.Component;
full_overview.preload().catch(() => undefined);

export function OverviewPage() {
  const [lens, setLens] = useState<Lens>("persistent");
  const model = use_exposure_model(lens);
  const accounts = useQuery({ queryKey: keys.accounts, queryFn: () => call_route_ui(routes["accounts.list"]) });
  const failure = model.query.isError
    ? model.query.error
    : model.modelError !== undefined
      ? model.modelError
      : accounts.isError
        ? accounts.error
        : undefined;
  const view = overview_view({
    graphFailed: failure !== undefined,
    graph: model.identity === undefined ? undefined : model.graph,
    accounts: accounts.data?.accounts,
  });
  let content;
  switch (view) {
    case "error":
      content = <InlineError>{error_text(failure)}</InlineError>;
      break;
    case "loading":
      content = <Skeleton width="100%" height={320} />;
      break;
    case "first_scan":
      content = (
        <>
          <EmptyState title={texts.emptyTitle} description={texts.emptyDescription} action={<ScanControl variant="primary" />} />
          <ConnectionsPanel />
        </>
      );
      break;
    case "setup":
      content = <SetupHub level={2} />;
      break;
    case "full":
      content = (
        <Suspense fallback={<Skeleton width="100%" height={320} />}>
          <FullOverview
            graph={model.graph!}
            identity={model.identity!}
            breakdown={model.breakdown!}
            fixes={model.fixes}
            lens={lens}
            onLens={setLens}
          />
        </Suspense>
      );
      break;
  }
  return (
    <div className="lm-page lm-overview">
      <h1 className="lm-visually-hidden">Overview</h1>
      {content}
    </div>
  );
}
