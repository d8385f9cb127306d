// The month field of the monthly report never names a month the page does not show.
import { QueryClientProvider } from "@tanstack/react-query";
import { fireEvent, render, screen } from "@testing-library/react";
import { RouterProvider, createMemoryRouter } from "react-router";
import { expect, test } from "vitest";

import { create_query_client } from "../../frame/query";
import { api_routes, install_bridge } from "../../test/bridge_double";
import { ReportsPage } from "./index";
import { report_month } from "./view_model";

test("a future month typed into the field is put back to the current month, which the report shows", async () => {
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
  const current = report_month(Date.now());
  const field = screen.getByLabelText<HTMLInputElement>("Month");
  await screen.findByRole("alert");
  const [year] = current.split("-").map(Number);
  fireEvent.change(field, { target: { value: `${year! + 1}-01` } });
  expect(field.value).toBe(current);
  expect(asked.every((month) => month === current)).toBe(true);
});
