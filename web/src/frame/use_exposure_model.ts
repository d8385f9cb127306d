// The identity graph and everything the model derives from it under one lens. The graph is fetched
// once and cached; a new lens only derives again. Fixes are ranked in slices so that a large graph
// never holds up the page: until the ranking is done `fixes` is undefined. The ranking's code, the
// larger part of the model's, is fetched with the first ranking, so a page shows what it derived
// without waiting for it.
import { type QueryClient, useQuery } from "@tanstack/react-query";
import { useEffect, useMemo, useState } from "react";

import { call_route_ui, checked_reply } from "../contract/call";
import type { IdentityGraph } from "../contract/records";
import { type RouteDefinition, type RouteShape, routes } from "../contract/routes";
import { send_route_call } from "../ipc";
import { take_overview_read } from "./first_reads";
import { keys } from "./query_keys";
import {
  candidate_fixes,
  score_breakdown,
  to_identity_model,
  type Fix,
  type IdentityModel,
  type Lens,
  type RankedFix,
  type ScoreBreakdown,
} from "../model";

type Ranking = typeof import("../model/rank");
// Set once the ranking's script has loaded; nothing can have been ranked before.
let ranking_code: Ranking | undefined;
const load_ranking = (): Promise<Ranking> =>
  import("../model/rank").then((code) => (ranking_code = code));
const cached_ranking = (...args: Parameters<Ranking["cached_ranking"]>) => ranking_code?.cached_ranking(...args);

const fetch_graph = () => call_route_ui(routes["graph.get"]);

export function use_graph() {
  return useQuery({ queryKey: keys.graph, queryFn: fetch_graph });
}

// The graph and the accounts, the reads the overview shows first, fetched into the cache ahead of
// the page: a start that opens signed in on the overview has sent them with the account status's
// answer (first_reads), and they are checked here once the signed-in shell's script is in, while
// the page's own script is still on its way, instead of once the page has rendered. The page then
// finds them fresh and does not ask again. Without reads sent ahead, they are sent here.
export function prefetch_graph_and_accounts(client: QueryClient): Promise<unknown> {
  const read = <S extends RouteShape>(route: RouteDefinition<S>, sent: Promise<unknown> | undefined) =>
    checked_reply(route, sent ?? send_route_call(route.id));
  return Promise.all([
    client.prefetchQuery({
      queryKey: keys.graph,
      queryFn: () => read(routes["graph.get"], take_overview_read("graph.get")),
    }),
    client.prefetchQuery({
      queryKey: keys.accounts,
      queryFn: () => read(routes["accounts.list"], take_overview_read("accounts.list")),
    }),
  ]);
}

interface Derived {
  identity: IdentityModel;
  breakdown: ScoreBreakdown;
  candidates: readonly Fix[];
}

export interface ExposureModel {
  query: ReturnType<typeof use_graph>;
  graph: IdentityGraph | undefined;
  identity: IdentityModel | undefined;
  breakdown: ScoreBreakdown | undefined;
  fixes: readonly RankedFix[] | undefined;
  // A graph the model refuses (ids listed twice) or a ranking that failed.
  modelError: unknown;
}

export function use_exposure_model(lens: Lens): ExposureModel {
  const query = use_graph();
  const graph = query.data;
  const derived = useMemo((): Derived | { error: unknown } | undefined => {
    if (graph === undefined) return undefined;
    try {
      const identity = to_identity_model(graph);
      return { identity, breakdown: score_breakdown(identity, lens), candidates: candidate_fixes(identity) };
    } catch (error) {
      return { error };
    }
  }, [graph, lens]);
  const ok = derived !== undefined && "identity" in derived ? derived : undefined;

  const [ranking, setRanking] = useState<{ for: Derived; fixes?: readonly RankedFix[]; error?: unknown }>();
  useEffect(() => {
    if (ok === undefined || cached_ranking(ok.identity, ok.candidates, lens) !== undefined) return;
    const controller = new AbortController();
    load_ranking()
      .then((code) => code.rank_fixes_async(ok.identity, ok.candidates, lens, { signal: controller.signal }))
      .then(
        (fixes) => setRanking({ for: ok, fixes }),
        (error: unknown) => {
          if (!controller.signal.aborted) setRanking({ for: ok, error });
        },
      );
    return () => controller.abort();
  }, [ok, lens]);

  const fixes =
    ok === undefined
      ? undefined
      : (cached_ranking(ok.identity, ok.candidates, lens) ?? (ranking?.for === ok ? ranking.fixes : undefined));
  const modelError =
    derived !== undefined && "error" in derived ? derived.error : ranking?.for === ok ? ranking?.error : undefined;
  return {
    query,
    graph,
    identity: ok?.identity,
    breakdown: ok?.breakdown,
    fixes,
    modelError,
  };
}
