// The service double's letters, read over HTTP as the program reads them: every reply passes the
// route contract, a letter marked sent gets its deadline by its law, an overdue letter reads as
// overdue, and a bad leak date is refused.
import { describe, expect, test } from "vitest";

import { routes } from "../../contract/routes";
import { ServiceDouble } from "../../test/service_double";
import { letter_body, start_form } from "./view_model";

const double = ServiceDouble.for_suite();

const DAY = 24 * 3600 * 1000;

describe("letters in the service double", () => {
  test.each(["demo@lumarth.test", "plain@lumarth.test"])("%s: the list and the data tree pass their schemas", async (email) => {
    const token = await double.sign_in(email);
    const list = routes["letters.list"].response.parse((await double.call("GET", "/v1/letters", token)).json);
    routes["datatree.list"].response.parse((await double.call("GET", "/v1/data-tree", token)).json);
    if (email.startsWith("demo")) {
      expect(new Set(list.letters.map((l) => l.status))).toEqual(new Set(["draft", "sent", "answered"]));
      expect(list.letters.filter((l) => l.overdue)).toHaveLength(1);
      expect(list.letters.some((l) => l.kind === "ccpa_delete" && l.language === "de")).toBe(true);
    } else {
      expect(list.letters).toEqual([]);
    }
  });

  test("the form's letter is saved as a draft; sent sets sentAt and dueAt by its law; answered sets answeredAt", async () => {
    const token = await double.sign_in("plain@lumarth.test");
    const form = { ...start_form(new URLSearchParams("kind=erasure&company=Shop")), contact: "privacy@shop.example", name: "Mira", identifiersText: "a@b.example" };
    const created = await double.call("POST", "/v1/letters", token, routes["letters.create"].body.parse(letter_body(form)));
    expect(created.status).toBe(201);
    const draft = routes["letters.create"].response.parse(created.json);
    expect(draft).toMatchObject({ status: "draft", sentAt: null, dueAt: null, overdue: false, identifiers: ["a@b.example"] });

    const sentAt = "2025-01-31T10:00:00.000Z";
    const sent = routes["letters.update"].response.parse(
      (await double.call("PATCH", `/v1/letters/${draft.id}`, token, { status: "sent", sentAt })).json,
    );
    // One calendar month from 31 January is the last day of February.
    expect(sent).toMatchObject({ status: "sent", sentAt, dueAt: "2025-02-28T10:00:00.000Z", overdue: true });

    const ccpa = routes["letters.create"].response.parse(
      (await double.call("POST", "/v1/letters", token, letter_body({ ...form, kind: "ccpa_know" }))).json,
    );
    const before = Date.now();
    const ccpaSent = routes["letters.update"].response.parse(
      (await double.call("PATCH", `/v1/letters/${ccpa.id}`, token, { status: "sent" })).json,
    );
    expect(Date.parse(ccpaSent.dueAt!) - Date.parse(ccpaSent.sentAt!)).toBe(45 * DAY);
    expect(Date.parse(ccpaSent.sentAt!)).toBeGreaterThanOrEqual(before - 1000);
    expect(ccpaSent.overdue).toBe(false);

    const answered = routes["letters.update"].response.parse(
      (await double.call("PATCH", `/v1/letters/${draft.id}`, token, { status: "answered" })).json,
    );
    expect(answered.answeredAt).not.toBeNull();
    expect(answered.overdue).toBe(false);
    expect((await double.call("DELETE", `/v1/letters/${draft.id}`, token)).status).toBe(204);
    expect((await double.call("DELETE", `/v1/letters/${draft.id}`, token)).status).toBe(404);
  });

  test.each(["2025-13-45", "2025-02-29", "2025-3-1"])("leakedOn %s is refused", async (leakedOn) => {
    const token = await double.sign_in("plain@lumarth.test");
    const body = { kind: "leak_source", language: "en", company: "S", contact: "a@b.example", name: "M", identifiers: [], reference: null, leakedTo: null, leakedOn, note: null };
    const reply = await double.call("POST", "/v1/letters", token, body);
    expect(reply.status).toBe(400);
    expect(reply.json).toMatchObject({ code: "VALIDATION_FAILED", issues: [{ path: "leakedOn", code: "invalid_format" }] });
  });
});
