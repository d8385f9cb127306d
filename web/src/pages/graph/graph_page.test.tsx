// What the identity graph page shows a user whose graph holds nothing yet.
import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { expect, test } from "vitest";

import { create_query_client } from "../../frame/query";
import { api_routes, install_bridge } from "../../test/bridge_double";
import { GraphPage } from "./index";

const NODE = {
  id: "00000000-0000-4000-8000-000000000001",
  kind: "account",
  label: "pinterest.com/someone",
  sensitivity: 0.1,
  publicity: "public",
  groupId: null,
  verification: "dismissed",
  provider: null,
  url: null,
  firstSeenAt: "2026-03-01T10:00:00.000Z",
  lastSeenAt: "2026-03-01T10:00:00.000Z",
};

test.each([
  ["no item at all", []],
  ["only items marked as not the user's", [NODE]],
])("a graph with %s says that nothing was found yet and how a scan starts, instead of an empty canvas", async (_name, nodes) => {
  install_bridge({
    api_request: api_routes({
      "graph.get": () => ({ nodes, edges: [], groups: [], separations: [], lastScan: null }),
      "graph.snapshots": () => ({ snapshots: [] }),
      "scans.latest": () => ({ scan: null }),
    }),
  });
  render(
    <QueryClientProvider client={create_query_client({ retryDelay: 0 })}>
      <RouterProvider router={createMemoryRouter([{ path: "*", element: <GraphPage /> }])} />
    </QueryClientProvider>,
  );
  expect(await screen.findByRole("heading", { name: "Nothing found yet" })).toBeTruthy();
  expect(screen.getByText(/Verify an account under Verified accounts, then choose Scan now\./)).toBeTruthy();
  expect(screen.queryByRole("group", { name: "Identity graph" })).toBeNull();
});
