// The month field of the monthly report never names a month the page does not show.
import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { afterEach, expect, test, vi } from "vitest";

import { create_query_client } from "../../frame/query";
import { api_routes, install_bridge } from "../../test/bridge_double";
import { ReportsPage } from "./index";
import { report_month } from "./view_model";

// The page with a service that refuses every report, and the months it was asked for.
function open_page() {
  const asked: string[] = [];
  install_bridge({
    api_request: api_routes({
      "reports.monthly": ({ query }) => {
        asked.push(String((query as { month?: string } | null)?.month));
        throw { code: "SERVICE_UNAVAILABLE", retryable: false };
      },
    }),
  });
  render(
    <QueryClientProvider client={create_query_client({ retryDelay: 0 })}>
      <RouterProvider router={createMemoryRouter([{ path: "*", element: <ReportsPage /> }])} />
    </QueryClientProvider>,
  );
  return { asked, field: screen.getByLabelText<HTMLInputElement>("Month") };
}

afterEach(() => vi.useRealTimers());

test("a future month typed into the field is put back to the current month, which the report shows", async () => {
  const { asked, field } = open_page();
  const current = report_month(Date.now());
  await screen.findByRole("alert");
  const [year] = current.split("-").map(Number);
  fireEvent.change(field, { target: { value: `${year! + 1}-01` } });
  expect(field.value).toBe(current);
  expect(asked.every((month) => month === current)).toBe(true);
});

test("typed key by key, each month the field passes through is the one the heading names and the report asks for", async () => {
  // Only the clock's date is fixed: the queries keep their real timers.
  vi.useFakeTimers({ toFake: ["Date"] });
  vi.setSystemTime(Date.UTC(2026, 11, 15, 20, 0));
  const { asked, field } = open_page();
  await screen.findByRole("alert");
  // What WebKitGTK's month field holds after each key of "2031-07" typed into its year: the year
  // grows digit by digit, 2031 is put back to the current month, and "07" starts a year afresh.
  const steps = [
    { value: "0002-12", title: "December 0002" },
    { value: "0020-12", title: "December 0020" },
    { value: "0203-12", title: "December 0203" },
    { value: "2031-12", field: "2026-12", title: "December 2026" },
    { value: "0001-12", title: "December 0001" },
    { value: "0007-12", title: "December 0007" },
  ];
  for (const step of steps) {
    fireEvent.change(field, { target: { value: step.value } });
    const shown = step.field ?? step.value;
    expect(field.value).toBe(shown);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(`Monthly report · ${step.title}`);
    await screen.findByRole("alert");
    expect(asked.at(-1)).toBe(shown);
  }
});
