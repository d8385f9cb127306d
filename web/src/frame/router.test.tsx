import { QueryClientProvider } from "@tanstack/react-query";
import { act, render, screen, waitFor } from "@testing-library/react";
import { RouterProvider, createMemoryRouter, type RouteObject } from "react-router";
import { describe, expect, test, vi } from "vitest";

import { install_bridge } from "../test/bridge_double";
import { type NavEntry } from "./nav";
import { create_query_client } from "./query";
import { PageError } from "./page_error";
import { routes_of } from "./router";
import { Shell } from "./shell";

// Stand-ins for the pages: the frame is tested without any of them.
const standIn = (entry: NavEntry) => async () => {
  const StandIn = () => <h1>{`stand-in for ${entry.label}`}</h1>;
  return StandIn;
};

function mount(path: string, routes: RouteObject[] = routes_of(standIn)) {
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
  test("every sidebar link leads to the page handed in for it, inside the shell", async () => {
    const { router } = mount("/");
    const links = [...screen.getByRole("navigation", { name: "Main" }).querySelectorAll("a")];
    expect(links).toHaveLength(22);
    for (const link of links) {
      const target = link.getAttribute("href") ?? "";
      await act(() => router.navigate(target));
      expect(await screen.findByRole("heading", { level: 1, name: `stand-in for ${link.textContent}` })).toBeTruthy();
      expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
      expect(link.classList.contains("active")).toBe(true);
    }
  });

  test.each([
    ["in already: drawn with the shell in the router's first render", true],
    ["still to come: the shell first, the page once it has arrived", false],
  ])("a page whose script is %s", async (_name, ahead) => {
    const pages = (entry: NavEntry) => {
      const Page = () => <h1>{`page ${entry.label}`}</h1>;
      return Object.assign(async () => Page, { loaded: () => (ahead ? Page : undefined) });
    };
    mount("/", routes_of(pages));
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
    expect(screen.queryByRole("heading", { level: 1, name: "page Overview" }) !== null).toBe(ahead);
    expect(await screen.findByRole("heading", { level: 1, name: "page Overview" })).toBeTruthy();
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

  test("a page whose script cannot be loaded shows the page error inside the shell", async () => {
    vi.spyOn(console, "error").mockImplementation(() => undefined);
    vi.spyOn(console, "warn").mockImplementation(() => undefined);
    mount("/", routes_of(() => () => Promise.reject(new TypeError("Importing a module script failed."))));
    expect(await screen.findByRole("heading", { name: "This page couldn’t be shown" })).toBeTruthy();
    expect(screen.getByRole("navigation", { name: "Main" })).toBeTruthy();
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
