import fc from "fast-check";
import { ZodRealError } from "zod";
import { describe, expect, test } from "vitest";

import { REFUSED, fast_checker } from "./fast_parse";
import { routes } from "./routes";
import { parse, z } from "./zod_mini";

const library = z.core._parse(ZodRealError);

type Def = {
  type: string;
  format?: string;
  shape?: Record<string, z.core.$ZodType>;
  element?: z.core.$ZodType;
  innerType?: z.core.$ZodType;
};
const def_of = (schema: z.core.$ZodType) => (schema as unknown as { _zod: { def: Def; values?: Set<unknown> } })._zod;

// Strings on both sides of each pattern: the forms the service writes, and near misses.
const SAMPLES: Record<string, readonly string[]> = {
  uuid: [
    "5b0e8c4a-3f1d-4a2b-9c6e-7d8f9a0b1c2d",
    "5B0E8C4A-3F1D-4A2B-9C6E-7D8F9A0B1C2D",
    "00000000-0000-0000-0000-000000000000",
    "5b0e8c4a-3f1d-9a2b-9c6e-7d8f9a0b1c2d",
    "5b0e8c4a3f1d4a2b9c6e7d8f9a0b1c2d",
    "",
  ],
  datetime: [
    "2026-06-01T12:00:00Z",
    "2026-06-01T12:00:00.123Z",
    "2026-06-01T12:00:00+02:00",
    "2024-02-29T00:00:00Z",
    "2023-02-29T00:00:00Z",
    "2026-06-01T12:00:00",
    "2026-06-01 12:00:00Z",
    "2026-06-01T24:00:00Z",
  ],
  date: ["2026-06-01", "2026-13-01", "2026-6-1", "2024-02-29"],
};

// Values for a schema, mostly of its shape and now and then not: another type, a missing or an
// extra key, a string beside the pattern.
function values_for(schema: z.core.$ZodType, depth = 0): fc.Arbitrary<unknown> {
  const zod = def_of(schema);
  const def = zod.def;
  let shaped: fc.Arbitrary<unknown>;
  switch (def.type) {
    case "string":
      shaped = def.format !== undefined && SAMPLES[def.format] !== undefined ? fc.constantFrom(...SAMPLES[def.format]!) : fc.string({ maxLength: 6 });
      break;
    case "number":
      shaped = fc.oneof(
        fc.constantFrom(0, 1, 0.5, 3, -0.001, 1.001, -1, 2 ** 53, -0, Number.NaN, Number.POSITIVE_INFINITY),
        fc.integer(),
        fc.double(),
      );
      break;
    case "boolean":
      shaped = fc.boolean();
      break;
    case "enum":
    case "literal":
      shaped = fc.constantFrom(...(zod.values ?? []), "none of them");
      break;
    case "nullable":
      shaped = fc.oneof(fc.constant(null), values_for(def.innerType!, depth));
      break;
    case "array":
      shaped = depth > 3 ? fc.constant([]) : fc.array(values_for(def.element!, depth + 1), { maxLength: 3 });
      break;
    case "object": {
      const fields = Object.fromEntries(Object.entries(def.shape ?? {}).map(([key, field]) => [key, values_for(field, depth + 1)]));
      shaped = fc
        .tuple(
          fc.record(fields),
          fc.oneof(
            { arbitrary: fc.constant(undefined), weight: 8 },
            { arbitrary: fc.constantFrom(...Object.keys(def.shape ?? {}), "extra"), weight: 1 },
          ),
        )
        .map(([record, touched]) => {
          if (touched === undefined) return record;
          const copy: Record<string, unknown> = { ...record };
          if (touched === "extra") copy.extra = 1;
          else delete copy[touched];
          return copy;
        });
      break;
    }
    default:
      shaped = fc.anything();
  }
  return fc.oneof({ arbitrary: shaped, weight: 30 }, { arbitrary: fc.anything({ maxDepth: 1 }), weight: 1 });
}

const outcome = (run: () => unknown) => {
  try {
    return { value: run() };
  } catch (error) {
    return { refused: error instanceof ZodRealError };
  }
};

const plain = Object.entries(routes)
  .map(([id, route]) => [id, (route as { response?: z.core.$ZodType }).response] as const)
  .filter((entry): entry is readonly [string, z.core.$ZodType] => entry[1] !== undefined && fast_checker(entry[1]) !== null);

describe("the quicker parse of plain reply shapes", () => {
  test("covers the findings list and the identity graph", () => {
    const ids = plain.map(([id]) => id);
    expect(ids).toContain("connections.findings.list");
    expect(ids).toContain("graph.get");
  });

  // Same value (the same keys in the same order) where it accepts a reply, and never a reply the
  // library refuses; parse as a whole answers exactly as the library does.
  test.each(plain)("answers as the schema library does for %s", (_id, schema) => {
    const checker = fast_checker(schema)!;
    fc.assert(
      fc.property(values_for(schema), (value) => {
        const expected = outcome(() => library(schema, value));
        const fast = checker(value);
        if (fast !== REFUSED) {
          expect(expected).toHaveProperty("value");
          expect(JSON.stringify(fast)).toBe(JSON.stringify((expected as { value: unknown }).value));
          expect(fast).toStrictEqual((expected as { value: unknown }).value);
        }
        const whole = outcome(() => parse(schema, value));
        expect(whole).toStrictEqual(expected);
      }),
      { numRuns: 150 },
    );
  });
});
