import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter, useLocation } from "react-router";
import { describe, expect, test } from "vitest";

import { create_query_client } from "../../frame/query";
import { send_overview_reads } from "../../frame/first_reads";
import { prefetch_graph_and_accounts } from "../../frame/use_exposure_model";
import { api_routes, install_bridge, type Handler } from "../../test/bridge_double";
import { OverviewPage } from "./index";

const id = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
const T = "2026-03-01T10:00:00.000Z";

function node(n: number, fields: Record<string, unknown>) {
  return {
    id: id(n),
    kind: "account",
    label: `node ${n}`,
    sensitivity: 0,
    publicity: "public",
    groupId: null,
    verification: "confirmed_by_user",
    provider: null,
    url: null,
    firstSeenAt: T,
    lastSeenAt: T,
    ...fields,
  };
}

// Personal and Work joined through a shared username, and a public real name.
const GRAPH = {
  nodes: [
    node(1, { label: "github.com/me", groupId: id(102), verification: "verified" }),
    node(2, { kind: "username", label: "me" }),
    node(3, { label: "reddit.com/u/me", groupId: id(101) }),
    node(4, { kind: "real_name", label: "Me Myself", sensitivity: 0.8 }),
  ],
  edges: [
    { id: id(11), from: id(1), to: id(2), relation: "belongs_to", confidence: 1, firstSeenAt: T },
    { id: id(12), from: id(2), to: id(3), relation: "same_username", confidence: 0.9, firstSeenAt: T },
  ],
  groups: [
    { id: id(101), name: "Personal", kind: "personal" },
    { id: id(102), name: "Work", kind: "work" },
  ],
  separations: [],
  lastScan: null,
};

const PROVIDERS = [
  { id: "github", name: "GitHub", category: "work", handleHint: "", bioField: "bio", available: true, verifyWith: ["bio", "browser"], scannedBy: "lumarth" },
  { id: "x", name: "X", category: "personal", handleHint: "", bioField: "bio", available: true, verifyWith: ["browser"], scannedBy: "browser" },
];

function serve(overrides: Record<string, Handler> = {}) {
  return install_bridge({
    api_request: api_routes({
      "graph.get": () => GRAPH,
      "accounts.list": () => ({ accounts: [] }),
      "scans.latest": () => ({ scan: null }),
      "actions.list": () => ({ actions: [] }),
      "connections.list": () => ({ browsers: [], mailboxes: [] }),
      "connections.findings.list": () => ({ findings: [] }),
      "accounts.providers": () => ({ providers: PROVIDERS }),
      ...overrides,
    }),
  });
}

function Where() {
  const location = useLocation();
  return <p>at {location.pathname + location.search}</p>;
}

function mount(client = create_query_client({ retryDelay: 0 })) {
  const router = createMemoryRouter([
    { path: "/", element: <OverviewPage /> },
    { path: "*", element: <Where /> },
  ]);
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

const routeCalls = (bridge: ReturnType<typeof install_bridge>, route: string) =>
  bridge.calls.filter((call) => call.args.route === route);

describe("overview", () => {
  // A start sends the two reads either with the account status's answer, before the scripts that
  // check them are in, or once the signed-in shell is in; either way the page asks for neither
  // again. A read sent at the start serves only that start: a later prefetch asks afresh, and one
  // the service refused is asked again when the page shows.
  test.each([
    { name: "sent once the shell is in", sent_at_start: false, refused: false, graph_calls: 1, second_prefetch: 2 },
    { name: "sent with the account status", sent_at_start: true, refused: false, graph_calls: 1, second_prefetch: 2 },
    { name: "sent with the account status and refused", sent_at_start: true, refused: true, graph_calls: 2, second_prefetch: 3 },
  ])("shows the graph and accounts a start fetched ahead: $name", async ({ sent_at_start, refused, graph_calls, second_prefetch }) => {
    let refusals = refused ? 1 : 0;
    const bridge = serve({
      "graph.get": () => {
        if (refusals > 0) {
          refusals -= 1;
          throw { code: "SERVICE_UNAVAILABLE", retryable: true };
        }
        return GRAPH;
      },
    });
    if (sent_at_start) send_overview_reads();
    const client = create_query_client({ retryDelay: 0 });
    await prefetch_graph_and_accounts(client);
    mount(client);
    expect(await screen.findByText("Highly linkable")).toBeTruthy();
    expect([routeCalls(bridge, "graph.get").length, routeCalls(bridge, "accounts.list").length]).toEqual([graph_calls, 1]);

    await prefetch_graph_and_accounts(create_query_client({ retryDelay: 0 }));
    expect(routeCalls(bridge, "graph.get").length).toBe(second_prefetch);
  });

  test("shows the verdict of the lens, derives again for another lens without fetching, and starts the best fix", async () => {
    const bridge = serve({
      "actions.start": (args) => ({
        id: id(500),
        ...(args.body as object),
        status: "in_progress",
        createdAt: T,
        updatedAt: T,
      }),
    });
    mount();
    expect(await screen.findByText("Highly linkable")).toBeTruthy();
    expect(screen.getByRole("img", { name: "Linkability 76 of 100 (Lumarth estimate)" })).toBeTruthy();
    expect(
      screen.getByText(
        "1 exposure path connects your Personal and Work identities. Your real name can be reached from public profiles.",
      ),
    ).toBeTruthy();

    const fix = (await screen.findByRole("heading", { name: "Recommended fix" })).closest("section")!;
    // The address is held whole inside the title, in a box of its own.
    expect(within(fix).getByText((_, el) => el?.tagName === "P" && el.textContent === "Remove reddit.com/u/me")).toBeTruthy();
    expect(within(within(fix).getByRole("group", { name: "Estimated change" })).getByText("\u221240")).toBeTruthy();
    fireEvent.click(within(fix).getByRole("button", { name: "Start fix" }));
    const started = await within(fix).findByRole("button", { name: "Started" });
    expect((started as HTMLButtonElement).disabled).toBe(true);
    expect(routeCalls(bridge, "actions.start")[0]!.args.body).toEqual({
      fixId: `remove_profile:${id(3)}`,
      kind: "remove_profile",
      title: "Remove reddit.com/u/me",
      estimatedDelta: 40,
    });

    fireEvent.click(screen.getByRole("radio", { name: "Casual search" }));
    expect(await screen.findByText("Moderately linkable")).toBeTruthy();
    expect(screen.getByText("Your real name can be reached from public profiles.")).toBeTruthy();
    expect(routeCalls(bridge, "graph.get")).toHaveLength(1);
  }, 20_000);

  test("lists the strongest paths and leads to all of them and to the simulator", async () => {
    serve();
    mount();
    const paths = (await screen.findByRole("heading", { name: "Exposure paths" })).closest("section")!;
    expect(within(paths).getByText("Me Myself is publicly visible.")).toBeTruthy();
    expect(within(paths).getByRole("list", { name: "reddit.com/u/me can be connected to github.com/me in 2 steps." })).toBeTruthy();
    fireEvent.click(await screen.findByRole("button", { name: "Simulate" }));
    expect(await screen.findByText(`at /fixes?select=remove_profile%3A${id(3)}`)).toBeTruthy();
  }, 20_000);

  test("a graph that cannot be loaded leaves only its sentence", async () => {
    serve({
      "graph.get": () => {
        throw { code: "NETWORK_UNAVAILABLE", retryable: false };
      },
    });
    mount();
    expect(
      (await screen.findByRole("alert")).textContent,
    ).toBe("Lumarth can’t connect right now. Check your internet connection and try again.");
    expect(screen.queryByRole("img")).toBeNull();
  }, 20_000);

  test("with accounts but nothing verified in the map yet, it offers the first scan and the connections", async () => {
    const bridge = serve({
      "graph.get": () => ({ ...GRAPH, nodes: [], edges: [] }),
      "accounts.list": () => ({
        accounts: [{ id: id(60), provider: "github", handle: "me", profileUrl: "https://github.com/me", groupId: null, verifiedAt: T, verificationMethod: "bio_code" }],
      }),
      "scans.start": () => ({ id: id(70), status: "queued", trigger: "manual", startedAt: null, finishedAt: null, score: null, errorCode: null }),
    });
    mount();
    expect(await screen.findByRole("heading", { name: "Map what connects to you" })).toBeTruthy();
    expect(screen.getByText("No scan yet")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Scan now" }));
    expect(await screen.findByText("Checking your verified profiles…")).toBeTruthy();
    expect(routeCalls(bridge, "scans.start")).toHaveLength(1);

    const tiles = await screen.findByText("0 browsers connected");
    const browserTile = tiles.closest("button")!;
    const capabilities = browserTile.querySelectorAll(".lm-capability");
    expect([...capabilities].map((c) => c.textContent)).toEqual([
      "Zedove addresses filled into sign-up forms (not available yet)",
      "One-click account verification on 2 platforms (not available yet)",
      "A warning before you link your identities, on supported platforms where you’re signed in (not available yet)",
      "Photo data removed before uploads (off until you switch it on in the extension) (not available yet)",
    ]);
    expect(screen.getByText("0 services have your address").closest("button")!.textContent).toContain(
      "Connect a mailbox to find them.",
    );
  }, 20_000);
});
