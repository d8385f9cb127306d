// The letters word for word: one golden text per template and per reminder variant (golden/*.txt,
// read against the legal wording when they change), and the rules that pick a template, build the
// identifiers block and write long dates.
import { describe, expect, test } from "vitest";

import { compose_letter, compose_reminder, long_date, type LetterInput } from "./compose";
import { LETTER_KINDS } from "./kinds";

const BASE: LetterInput = {
  kind: "access",
  language: "en",
  company: "Pizza Example GmbH",
  name: "Mira Kade",
  identifiers: ["mira.k@posteo.example", "+49 151 23456789"],
  reference: "K-4711",
  leakedTo: null,
  leakedOn: null,
};

const LEAK: Partial<LetterInput> = {
  reference: "shop-7k2m@zedove.lumarth.test",
  leakedTo: "spam-sender.example",
  leakedOn: "2025-03-02",
};

const golden = (name: string) => `./golden/${name}.txt`;
const whole = ({ subject, text }: { subject: string; text: string }) => `${subject}\n\n${text}`;

describe("compose_letter", () => {
  for (const language of ["en", "de"] as const) {
    test.each(LETTER_KINDS)(`%s (${language}) reads as its golden text`, async (kind) => {
      const letter = compose_letter({ ...BASE, kind, language, ...(kind === "leak_source" ? LEAK : {}) });
      await expect(whole(letter)).toMatchFileSnapshot(golden(`${kind}.${language}`));
    });
  }

  test("a leak letter without address, sender or day names them in general words", async () => {
    for (const language of ["en", "de"] as const) {
      const letter = compose_letter({ ...BASE, kind: "leak_source", language, reference: null, identifiers: [] });
      await expect(whole(letter)).toMatchFileSnapshot(golden(`leak_source.bare.${language}`));
    }
  });

  test("a ccpa_delete letter asked for in German is English throughout, its identifiers block too", () => {
    const letter = compose_letter({ ...BASE, kind: "ccpa_delete", language: "de" });
    expect(letter).toEqual(compose_letter({ ...BASE, kind: "ccpa_delete", language: "en" }));
    expect(letter.text).toContain("To find me in your records, please use these details:\n- mira.k@posteo.example");
    expect(letter.text).toContain("- Customer or reference number: K-4711");
    expect(letter.text).not.toMatch(/Referenznummer|Damit Sie|Grüßen/);
  });

  test("a leak letter never adds the customer-number line, even with a reference", () => {
    for (const language of ["en", "de"] as const) {
      const letter = compose_letter({ ...BASE, kind: "leak_source", language, ...LEAK });
      expect(letter.text).not.toMatch(/reference number|Referenznummer/);
      expect(letter.text).toContain("shop-7k2m@zedove.lumarth.test");
    }
  });

  test("without identifiers or reference there is no block at all", () => {
    const letter = compose_letter({ ...BASE, identifiers: [], reference: null });
    expect(letter.text).not.toContain("please use these details");
    expect(letter.text).toContain("about the logic involved.\n\nPlease answer within one month");
  });

  test("an empty reference adds no line; the reference alone makes a block", () => {
    expect(compose_letter({ ...BASE, identifiers: [], reference: "" }).text).not.toContain("- ");
    expect(compose_letter({ ...BASE, identifiers: [], reference: "R1" }).text).toContain(
      "please use these details:\n- Customer or reference number: R1\n\n",
    );
  });

  test("the text ends with the name and one line break", () => {
    expect(compose_letter(BASE).text.endsWith("Kind regards,\nMira Kade\n")).toBe(true);
    expect(compose_letter({ ...BASE, language: "de" }).text.endsWith("Mit freundlichen Grüßen\nMira Kade\n")).toBe(true);
  });
});

describe("compose_reminder", () => {
  const SENT = { sentAt: "2025-01-31T23:30:00.000Z", dueAt: "2025-02-28T23:30:00.000Z" };
  const variants = [
    { name: "gdpr.en", letter: { ...BASE, kind: "erasure" as const } },
    { name: "gdpr.de", letter: { ...BASE, kind: "erasure" as const, language: "de" as const } },
    { name: "ccpa.en", letter: { ...BASE, kind: "ccpa_know" as const } },
    // A California letter asked for in German is reminded in English, under the CCPA.
    { name: "ccpa.de", letter: { ...BASE, kind: "ccpa_opt_out" as const, language: "de" as const } },
  ];
  test.each(variants)("$name reads as its golden text", async ({ name, letter }) => {
    const reminder = compose_reminder({ ...letter, ...SENT });
    await expect(whole(reminder)).toMatchFileSnapshot(golden(`reminder.${name}`));
    expect(reminder.text.endsWith(compose_letter(letter).text)).toBe(true);
  });
});

describe("long dates", () => {
  const rows = [
    { name: "English, UTC day", value: "2025-03-02", language: "en" as const, want: "2 March 2025" },
    { name: "German, UTC day", value: "2025-03-02", language: "de" as const, want: "2. März 2025" },
    { name: "late evening UTC stays on its day", value: "2025-01-31T23:30:00.000Z", language: "en" as const, want: "31 January 2025" },
    { name: "an offset is taken into account", value: "2025-02-01T00:30:00+01:00", language: "de" as const, want: "31. Januar 2025" },
    { name: "not a date", value: "2025-13-45", language: "en" as const, want: null },
  ];
  test.each(rows)("$name", ({ value, language, want }) => {
    expect(long_date(value, language)).toBe(want);
  });
});
