// The hash router: index.html#/graph is the Identity graph. One root route renders the shell; its
// single path-less child holds the pages, so a failing page is replaced inside the shell and a
// failing shell (or an unknown address, which matches no route) replaces everything below the
// title bar.
import { createHashRouter, type RouteObject } from "react-router";

import { OverviewPage } from "../pages/overview";
import { PendingPage } from "../pages/pending_page";
import { ALL_NAV } from "./nav";
import { PageError } from "./page_error";
import { Shell } from "./shell";

export const PAGE_ROUTES: RouteObject[] = [
  { index: true, element: <OverviewPage /> },
  ...ALL_NAV.filter((entry) => entry.path !== "").map((entry) => ({
    path: entry.path,
    element: <PendingPage title={entry.label} />,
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
