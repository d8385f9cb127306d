import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import { RouterProvider, createMemoryRouter, type RouteObject } from "react-router";
import { afterEach, describe, expect, test, vi } from "vitest";

import { SIGNED_OUT } from "../commands";
import { install_bridge } from "../test/bridge_double";
import { Body } from "./body";
import { create_query_client } from "./query";
import { keys } from "./query_keys";
import { PageError } from "./page_error";
import { ROUTES } from "./router";
import { Shell } from "./shell";

function mount(path: string, routes: RouteObject[] = ROUTES) {
  const bridge = install_bridge({ log_event: () => null });
  const router = createMemoryRouter(routes, { initialEntries: [path] });
  render(
    <QueryClientProvider client={create_query_client()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return { bridge, router };
}

describe("routes", () => {
  test("every sidebar link leads to a page inside the shell", async () => {
    const { router } = mount("/");
    const links = [...screen.getByRole("navigation", { name: "Main" }).querySelectorAll("a")];
    expect(links).toHaveLength(22);
    for (const link of links) {
      const target = link.getAttribute("href") ?? "";
      await act(() => router.navigate(target));
      expect(screen.queryByText("This page couldn’t be shown")).toBeNull();
      expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
      expect(link.classList.contains("active")).toBe(true);
    }
  });

  test("an unknown path shows the page error and logs its kind as unknown", async () => {
    const { bridge } = mount("/no-such-page");
    expect(await screen.findByRole("heading", { name: "This page couldn’t be shown" })).toBeTruthy();
    await waitFor(() =>
      expect(bridge.calls.filter((c) => c.cmd === "log_event").map((c) => c.args)).toEqual([
        { level: "error", event: "ui.page_failed", fields: { kind: "unknown" } },
      ]),
    );
  });

  test("a page that throws is replaced inside the shell, and the log gets only the error's name", async () => {
    // React reports the caught error on the console; that report is expected here.
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    const Broken = () => {
      throw new RangeError("secret detail about alice@example.test");
    };
    const { bridge } = mount("/", [
      {
        path: "/",
        element: <Shell />,
        errorElement: <PageError />,
        children: [{ errorElement: <PageError />, children: [{ index: true, element: <Broken /> }] }],
      },
    ]);
    expect(await screen.findByRole("heading", { name: "This page couldn’t be shown" })).toBeTruthy();
    // The shell stays around the failed page.
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
    await waitFor(() =>
      expect(bridge.calls.filter((c) => c.cmd === "log_event").map((c) => c.args.fields)).toContainEqual({
        kind: "RangeError",
      }),
    );
    expect(JSON.stringify(bridge.calls)).not.toContain("alice");
  });
});

describe("sessions", () => {
  const SIGNED_IN = { signedIn: true, email: "a@b.test", userId: "u", twoFactorRequired: false };

  function open_window(hash: string) {
    window.history.replaceState(null, "", hash);
    install_bridge({ auth_status: () => SIGNED_IN, app_ready: () => null, log_event: () => null });
    const client = create_query_client({ retryDelay: 0 });
    render(
      <QueryClientProvider client={client}>
        <Body />
      </QueryClientProvider>,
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
