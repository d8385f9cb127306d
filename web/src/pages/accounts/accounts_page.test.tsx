// Where the verified accounts page says that a read failed: in the section the read feeds.
import { QueryClientProvider } from "@tanstack/react-query";
import { render, screen, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { expect, test } from "vitest";

import { create_query_client } from "../../frame/query";
import { api_routes, install_bridge } from "../../test/bridge_double";
import { AccountsPage } from "./index";

test("providers that fail to load are reported in “Verify an account”, whose picker they feed", async () => {
  install_bridge({
    api_request: api_routes({
      "accounts.list": () => ({ accounts: [] }),
      "groups.list": () => ({ groups: [] }),
      "connections.list": () => ({ browsers: [], mailboxes: [] }),
      "accounts.providers": () => {
        throw { code: "SERVICE_UNAVAILABLE", retryable: false };
      },
    }),
  });
  render(
    <QueryClientProvider client={create_query_client({ retryDelay: 0 })}>
      <RouterProvider router={createMemoryRouter([{ path: "*", element: <AccountsPage /> }])} />
    </QueryClientProvider>,
  );
  const sentence = "Lumarth’s server is temporarily unavailable. Try again in a moment.";
  const section = screen.getByRole("region", { name: "Verify an account" });
  expect((await within(section).findByRole("alert")).textContent).toBe(sentence);
  expect(screen.getAllByText(sentence)).toHaveLength(1);
});
