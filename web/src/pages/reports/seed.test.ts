// The service double's monthly reports: any month up to the current one passes the contract, and
// the current month's demo figures show every kind of comparison the page draws.
import { describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";

const double = ServiceDouble.for_suite();

const month_of = (ms: number) => new Date(ms).toISOString().slice(0, 7);

describe("monthly reports at the double", () => {
  test("every month of the last three years, for both accounts, passes the schema", async () => {
    for (const email of ["demo@lumarth.test", "plain@lumarth.test"]) {
      const token = await double.sign_in(email);
      const now = new Date();
      for (let back = 0; back < 36; back += 1) {
        const month = month_of(Date.UTC(now.getUTCFullYear(), now.getUTCMonth() - back, 1));
        const reply = await double.call("GET", `/v1/reports/monthly?month=${month}`, token);
        expect(reply.status, month).toBe(200);
        expect(routes["reports.monthly"].response.parse(reply.json).month).toBe(month);
      }
    }
  }, 30_000);

  test("this month's demo report has a score, its breaches with advice, and an overdue letter", async () => {
    const token = await double.sign_in("demo@lumarth.test");
    const report = routes["reports.monthly"].response.parse(
      (await double.call("GET", `/v1/reports/monthly?month=${month_of(Date.now())}`, token)).json,
    );
    expect(report.current.score).not.toBeNull();
    expect(report.protectedNow.lettersOverdue).toBeGreaterThan(0);
    expect(report.breaches.length).toBe(report.current.newBreaches);
    for (const breach of report.breaches) {
      expect(report.recommendations.some((text) => text.includes(breach.domain)), breach.domain).toBe(true);
    }
    expect(report.recommendations.length).toBeGreaterThan(0);
  }, 20_000);

  test.each([
    ["a month of the future", () => month_of(Date.UTC(new Date().getUTCFullYear() + 1, 0, 1)), "invalid"],
    ["month 13", () => "2025-13", "invalid_format"],
    ["no leading zero", () => "2025-3", "invalid_format"],
  ])("%s is refused", async (_name, month, code) => {
    const token = await double.sign_in("plain@lumarth.test");
    const reply = await double.call("GET", `/v1/reports/monthly?month=${month()}`, token);
    expect(reply.status).toBe(400);
    expect(reply.json).toMatchObject({ code: "VALIDATION_FAILED", issues: [{ path: "month", code }] });
  }, 20_000);
});
