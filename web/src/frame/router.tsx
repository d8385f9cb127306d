// The hash router: index.html#/graph is the Identity graph. One root route renders the shell; its
// single path-less child holds the pages, so a failing page is replaced inside the shell and a
// failing shell (or an unknown address, which matches no route) replaces everything below the
// title bar.
//
// Each page's code is a script of its own, fetched the first time its route is visited and kept
// from then on: a start loads only the page it shows. The router resolves a page's script before
// it moves there, so the page that was shown stays until the next one can draw; a script that
// cannot be loaded shows the page error like any page that fails.
import type { ComponentType } from "react";
import { createHashRouter, type RouteObject } from "react-router";

import { ALL_NAV } from "./nav";
import { PageError } from "./page_error";
import { Shell } from "./shell";

type PageLoader = () => Promise<ComponentType>;

// The pages built so far, by path ("" is the index route, the Overview); every other path of the
// sidebar shows the pending page.
export const PAGES: Readonly<Record<string, PageLoader>> = {
  "": () => import("../pages/overview").then((m) => m.OverviewPage),
  accounts: () => import("../pages/accounts").then((m) => m.AccountsPage),
  canary: () => import("../pages/canary").then((m) => m.CanaryPage),
  connect: () => import("../pages/connect").then((m) => m.ConnectPage),
  connections: () => import("../pages/connections").then((m) => m.ConnectionsPage),
  "data-tree": () => import("../pages/data_tree").then((m) => m.DataTreePage),
  fixes: () => import("../pages/fixes").then((m) => m.FixesPage),
  graph: () => import("../pages/graph").then((m) => m.GraphPage),
  inbox: () => import("../pages/inbox").then((m) => m.InboxPage),
  ledger: () => import("../pages/ledger").then((m) => m.LedgerPage),
  letters: () => import("../pages/letters").then((m) => m.LettersPage),
  lock: () => import("../pages/lock").then((m) => m.LockPage),
  mirror: () => import("../pages/mirror").then((m) => m.MirrorPage),
  paths: () => import("../pages/paths").then((m) => m.PathsPage),
  post: () => import("../pages/post").then((m) => m.PostPage),
  radar: () => import("../pages/radar").then((m) => m.RadarPage),
  reborn: () => import("../pages/reborn").then((m) => m.RebornPage),
  relay: () => import("../pages/relay").then((m) => m.RelayPage),
  reports: () => import("../pages/reports").then((m) => m.ReportsPage),
  settings: () => import("../pages/settings").then((m) => m.SettingsPage),
  split: () => import("../pages/split").then((m) => m.SplitPage),
  watch: () => import("../pages/watch").then((m) => m.WatchPage),
};

function page_route(path: string, label: string): RouteObject {
  const load: PageLoader =
    PAGES[path] ??
    (() =>
      import("../pages/pending_page").then(({ PendingPage }) => {
        const Pending = () => <PendingPage title={label} />;
        return Pending;
      }));
  const lazy = async () => ({ Component: await load() });
  return path === "" ? { index: true, lazy } : { path, lazy };
}

export const PAGE_ROUTES: RouteObject[] = ALL_NAV.map((entry) => page_route(entry.path, entry.label));

export const ROUTES: RouteObject[] = [
  {
    path: "/",
    element: <Shell />,
    errorElement: <PageError />,
    // While the first page's script arrives (a few milliseconds, from memory) the shell stands
    // with an empty content area.
    children: [{ errorElement: <PageError />, hydrateFallbackElement: <></>, children: PAGE_ROUTES }],
  },
];

export function create_router() {
  return createHashRouter(ROUTES);
}
