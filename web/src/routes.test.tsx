// The route table with the real screens: every sidebar entry has its own page, and the sign-in
// screen and the session's pages take turns as the account status changes.
import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { afterEach, describe, expect, test } from "vitest";

import { SIGNED_OUT } from "./commands";
import { Body } from "./frame/body";
import { ALL_NAV } from "./frame/nav";
import { create_query_client } from "./frame/query";
import { keys } from "./frame/query_keys";
import { routes_of } from "./frame/router";
import { ScreensProvider } from "./frame/screens";
import { PAGES, SCREENS } from "./routes";
import { install_bridge } from "./test/bridge_double";

describe("the route table", () => {
  test("names a page of its own for every sidebar entry, and none beyond them", () => {
    expect(Object.keys(PAGES).sort()).toEqual(ALL_NAV.map((entry) => entry.path).sort());
  });

  test("every sidebar link leads to its page inside the shell", async () => {
    install_bridge({ log_event: () => null });
    const router = createMemoryRouter(routes_of(SCREENS.page), { initialEntries: ["/"] });
    render(
      <QueryClientProvider client={create_query_client()}>
        <RouterProvider router={router} />
      </QueryClientProvider>,
    );
    const links = [...screen.getByRole("navigation", { name: "Main" }).querySelectorAll("a")];
    expect(links).toHaveLength(ALL_NAV.length);
    for (const link of links) {
      await act(() => router.navigate(link.getAttribute("href") ?? ""));
      expect(screen.queryByText("This page couldn’t be shown")).toBeNull();
      expect(screen.queryByText("Not available yet")).toBeNull();
      expect(link.classList.contains("active")).toBe(true);
    }
  });
});

describe("sessions", () => {
  const SIGNED_IN = { signedIn: true, email: "a@b.test", userId: "u", twoFactorRequired: false };

  function open_window(hash: string) {
    window.history.replaceState(null, "", hash);
    install_bridge({ auth_status: () => SIGNED_IN, app_ready: () => null, log_event: () => null });
    const client = create_query_client({ retryDelay: 0 });
    render(
      <ScreensProvider value={SCREENS}>
        <QueryClientProvider client={client}>
          <Body />
        </QueryClientProvider>
      </ScreensProvider>,
    );
    return client;
  }

  afterEach(() => window.history.replaceState(null, "", window.location.pathname));

  test("a sign-in after a sign-out starts at the overview, not on the page the last session left", async () => {
    const client = open_window("#/settings");
    // Opened signed in (a start or a reload): the page the address names.
    await screen.findByRole("navigation", { name: "Main" });
    expect(window.location.hash).toBe("#/settings");
    expect(screen.queryByRole("heading", { level: 1, name: "Overview" })).toBeNull();

    act(() => client.setQueryData(keys.auth, SIGNED_OUT));
    expect(await screen.findByRole("heading", { name: "Sign in" })).toBeTruthy();
    act(() => client.setQueryData(keys.auth, SIGNED_IN));
    expect(await screen.findByRole("heading", { level: 1, name: "Overview" })).toBeTruthy();
    expect(window.location.hash).toBe("#/");
  });
});
