// The hash router: index.html#/graph is the Identity graph. One root route renders the shell; its
// single path-less child holds the pages, so a failing page is replaced inside the shell and a
// failing shell (or an unknown address, which matches no route) replaces everything below the
// title bar.
//
// Each page's code is a script of its own, fetched the first time its route is visited and kept
// from then on: a start loads only the page it shows. The router resolves a page's script before
// it moves there, so the page that was shown stays until the next one can draw; a script that
// cannot be loaded shows the page error like any page that fails. Which script a path loads is
// the route table's (routes.tsx), handed in as `page`.
import { createHashRouter, type RouteObject } from "react-router";

import { ALL_NAV, type NavEntry } from "./nav";
import { PageError } from "./page_error";
import type { PageLoader } from "./screens";
import { Shell } from "./shell";

function page_route(entry: NavEntry, page: (entry: NavEntry) => PageLoader): RouteObject {
  const load = page(entry);
  // A lazy route renders only once the router has resolved it, a render after the shell's own.
  const ready = load.loaded?.();
  const route = ready !== undefined ? { Component: ready } : { lazy: async () => ({ Component: await load() }) };
  return entry.path === "" ? { index: true, ...route } : { path: entry.path, ...route };
}

// The routes of a signed-in session: the shell with one route per sidebar entry.
export function routes_of(page: (entry: NavEntry) => PageLoader): RouteObject[] {
  return [
    {
      path: "/",
      element: <Shell />,
      errorElement: <PageError />,
      // While the first page's script arrives (a few milliseconds, from memory) the shell stands
      // with an empty content area.
      children: [
        {
          errorElement: <PageError />,
          hydrateFallbackElement: <></>,
          children: ALL_NAV.map((entry) => page_route(entry, page)),
        },
      ],
    },
  ];
}

export function create_router(page: (entry: NavEntry) => PageLoader) {
  return createHashRouter(routes_of(page));
}
