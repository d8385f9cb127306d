// The hash router: index.html#/graph is the Identity graph. One root route renders the shell; its
// single path-less child holds the pages, so a failing page is replaced inside the shell and a
// failing shell (or an unknown address, which matches no route) replaces everything below the
// title bar.
import type { ReactElement } from "react";
import { createHashRouter, type RouteObject } from "react-router";

import { FixesPage } from "../pages/fixes";
import { GraphPage } from "../pages/graph";
import { OverviewPage } from "../pages/overview";
import { PathsPage } from "../pages/paths";
import { PendingPage } from "../pages/pending_page";
import { SplitPage } from "../pages/split";
import { ALL_NAV } from "./nav";
import { PageError } from "./page_error";
import { Shell } from "./shell";

// The pages built so far; every other sidebar entry shows the pending page.
const PAGES: Readonly<Record<string, ReactElement>> = {
  graph: <GraphPage />,
  paths: <PathsPage />,
  fixes: <FixesPage />,
  split: <SplitPage />,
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
