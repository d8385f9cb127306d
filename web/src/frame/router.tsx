// The hash router: index.html#/graph is the Identity graph. One root route renders the shell; its
// single path-less child holds the pages, so a failing page is replaced inside the shell and a
// failing shell (or an unknown address, which matches no route) replaces everything below the
// title bar.
import type { ReactNode } from "react";
import { createHashRouter, type RouteObject } from "react-router";

import { AccountsPage } from "../pages/accounts";
import { CanaryPage } from "../pages/canary";
import { ConnectPage } from "../pages/connect";
import { ConnectionsPage } from "../pages/connections";
import { DataTreePage } from "../pages/data_tree";
import { FixesPage } from "../pages/fixes";
import { GraphPage } from "../pages/graph";
import { InboxPage } from "../pages/inbox";
import { LedgerPage } from "../pages/ledger";
import { LettersPage } from "../pages/letters";
import { LockPage } from "../pages/lock";
import { MirrorPage } from "../pages/mirror";
import { OverviewPage } from "../pages/overview";
import { PathsPage } from "../pages/paths";
import { PendingPage } from "../pages/pending_page";
import { PostPage } from "../pages/post";
import { RadarPage } from "../pages/radar";
import { RebornPage } from "../pages/reborn";
import { RelayPage } from "../pages/relay";
import { ReportsPage } from "../pages/reports";
import { SettingsPage } from "../pages/settings";
import { SplitPage } from "../pages/split";
import { WatchPage } from "../pages/watch";
import { ALL_NAV } from "./nav";
import { PageError } from "./page_error";
import { Shell } from "./shell";

// The pages built so far, by path; every other path shows the pending page.
const PAGES: Readonly<Record<string, ReactNode>> = {
  accounts: <AccountsPage />,
  canary: <CanaryPage />,
  connect: <ConnectPage />,
  connections: <ConnectionsPage />,
  "data-tree": <DataTreePage />,
  fixes: <FixesPage />,
  graph: <GraphPage />,
  inbox: <InboxPage />,
  ledger: <LedgerPage />,
  letters: <LettersPage />,
  lock: <LockPage />,
  mirror: <MirrorPage />,
  paths: <PathsPage />,
  post: <PostPage />,
  radar: <RadarPage />,
  reborn: <RebornPage />,
  relay: <RelayPage />,
  reports: <ReportsPage />,
  settings: <SettingsPage />,
  split: <SplitPage />,
  watch: <WatchPage />,
};

export const PAGE_ROUTES: RouteObject[] = [
  { index: true, element: <OverviewPage /> },
  ...ALL_NAV.filter((entry) => entry.path !== "").map((entry) => ({
    path: entry.path,
    element: PAGES[entry.path] ?? <PendingPage title={entry.label} />,
  })),
];

export const ROUTES: RouteObject[] = [
  {
    path: "/",
    element: <Shell />,
    errorElement: <PageError />,
    children: [{ errorElement: <PageError />, children: PAGE_ROUTES }],
  },
];

export function create_router() {
  return createHashRouter(ROUTES);
}
