// What a Zedove card shows under "Show senders" and "Show openings": the service's log as a table,
// the time first and the note last, and what the page says when there is nothing or the log fails.
import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen, within } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { expect, test } from "vitest";

import { create_query_client } from "../../frame/query";
import { api_routes, install_bridge, type Handler } from "../../test/bridge_double";
import { CanaryPage } from "./index";

const ALIAS = "0b9a0f4e-3c55-4f0e-9a55-1f4b8d1c2a01";
const WIRE = "5d7c9e21-8b1a-4c3e-a1f0-6e2d9b4c7a02";
const T = "2026-03-01T10:00:00.000Z";

function serve(service: Record<string, Handler>) {
  install_bridge({
    api_request: api_routes({
      "canary.aliases.list": () => ({
        aliases: [
          {
            id: ALIAS,
            address: "shop.k3x9@zedove.example",
            kind: "random",
            label: "Shop",
            serviceDomain: "shop.example",
            status: "active",
            createdAt: T,
            received: 2,
            unexpected: 1,
            lastReceivedAt: T,
            forward: false,
          },
        ],
        domain: "zedove.example",
        limit: 10,
        named: { used: 0, limit: 1 },
        receiving: false,
        forwarding: { available: false, verified: false, to: null },
      }),
      "canary.messages.list": () => ({ messages: [] }),
      "tripwires.list": () => ({
        tripwires: [
          {
            id: WIRE,
            kind: "link",
            label: "Bank login note",
            url: "https://api.lumarth.test/v1/t/abc",
            destination: null,
            status: "active",
            createdAt: T,
            lastTriggeredAt: T,
            triggerCount: 2,
          },
        ],
        limit: 10,
      }),
      ...service,
    }),
  });
  const router = createMemoryRouter([{ path: "*", element: <CanaryPage /> }]);
  render(
    <QueryClientProvider client={create_query_client({ retryDelay: 0 })}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
}

const rows = (table: HTMLElement) =>
  within(table)
    .getAllByRole("row")
    .map((row) => [...row.querySelectorAll("th, td")].map((cell) => cell.textContent));

test("the senders of an address: who mailed it, the ones that are not its service badged", async () => {
  serve({
    "canary.aliases.events": () => ({
      events: [
        { id: "9f1e2d3c-4b5a-4c6d-8e7f-000000000001", kind: "unexpected_sender", senderDomain: "spam.example", occurredAt: T },
        { id: "9f1e2d3c-4b5a-4c6d-8e7f-000000000002", kind: "received", senderDomain: null, occurredAt: T },
      ],
    }),
  });
  fireEvent.click(await screen.findByRole("button", { name: "Show senders" }));
  const table = await screen.findByRole("table");
  const [head, ...body] = rows(table);
  expect(head).toEqual(["When", "From", "Note"]);
  expect(body.map((cells) => cells.slice(1))).toEqual([
    ["spam.example", "Not the service"],
    ["—", ""],
  ]);
});

test("the openings of a tripwire: program, network and the automated ones badged; none and a failure say so", async () => {
  serve({
    "tripwires.hits": () => ({
      hits: [
        { id: "7a6b5c4d-3e2f-4a1b-9c8d-000000000001", occurredAt: T, network: "203.0.113.0/24", client: "Firefox on Linux", automated: false },
        { id: "7a6b5c4d-3e2f-4a1b-9c8d-000000000002", occurredAt: T, network: null, client: "Link preview", automated: true },
      ],
    }),
  });
  fireEvent.click(await screen.findByRole("button", { name: "Show openings" }));
  const [head, ...body] = rows(await screen.findByRole("table"));
  expect(head).toEqual(["When", "Program", "Network", "Note"]);
  expect(body.map((cells) => cells.slice(1))).toEqual([
    ["Firefox on Linux", "203.0.113.0/24", ""],
    ["Link preview", "—", "Automated"],
  ]);
});

test.each([
  { name: "no openings", hits: () => ({ hits: [] }), text: "Nobody has opened it yet." },
  {
    name: "the log failed",
    hits: () => {
      throw { code: "NETWORK_UNAVAILABLE", retryable: true };
    },
    text: "Lumarth can’t connect right now. Check your internet connection and try again.",
  },
])("$name: the card says so in place of the table", async ({ hits, text }) => {
  serve({ "tripwires.hits": hits });
  fireEvent.click(await screen.findByRole("button", { name: "Show openings" }));
  expect(await screen.findByText(text)).toBeTruthy();
  expect(screen.queryByRole("table")).toBeNull();
});

test("a list of addresses that fails says so under “Your addresses”, not away from it", async () => {
  serve({
    "canary.aliases.list": () => {
      throw { code: "SERVICE_UNAVAILABLE", retryable: false };
    },
  });
  const sentence = "Lumarth’s server is temporarily unavailable. Try again in a moment.";
  const section = screen.getByRole("region", { name: "Your addresses" });
  expect((await within(section).findByRole("alert")).textContent).toBe(sentence);
  expect(screen.getAllByText(sentence)).toHaveLength(1);
});
