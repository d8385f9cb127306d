// A quicker path to the schema library's parse for the plain shapes most replies are made of.
//
// Without code generation (the document's policy forbids it) the library checks a reply field by
// field through its general machinery, which in the web view costs about 20 µs for each entry of
// a findings list and far more for a large identity graph. The shapes here (objects without extra
// keys kept, arrays, strings with no checks or a pattern-only format, enumerations, literals,
// numbers with bounds, safe integers, booleans, nullable values) are checked directly, with the schema's own
// patterns and value sets, and give the value the library would give: new objects holding only the
// schema's keys in its order, new arrays. A schema with anything else is left to the library, and
// so is every reply this path does not accept, so that a refused reply fails with the library's own
// error and a reply the library would accept in some way this path does not know is never lost.
import type { z } from "zod/mini";

type Checker = (value: unknown) => unknown;

// What a checker answers for a value it does not accept.
export const REFUSED: unique symbol = Symbol("refused");

// Formats whose whole check is their pattern.
const PATTERN_FORMATS = new Set(["uuid", "guid", "datetime", "date"]);

interface Internals {
  readonly def: {
    readonly type: string;
    readonly checks?: readonly { readonly _zod: Internals }[];
    readonly coerce?: boolean;
    readonly format?: string;
    readonly pattern?: RegExp;
    readonly check?: string;
    readonly value?: unknown;
    readonly inclusive?: boolean;
    readonly shape?: Readonly<Record<string, { readonly _zod: Internals }>>;
    readonly catchall?: unknown;
    readonly element?: { readonly _zod: Internals };
    readonly innerType?: { readonly _zod: Internals };
  };
  readonly traits: ReadonlySet<string>;
  readonly values?: ReadonlySet<unknown>;
}

const compiled = new WeakMap<object, Checker | null>();

// The checker of a schema, or null when some part of it is left to the library.
export function fast_checker(schema: z.core.$ZodType): Checker | null {
  return checker_of((schema as unknown as { _zod: Internals })._zod);
}

function checker_of(zod: Internals): Checker | null {
  let found = compiled.get(zod);
  if (found === undefined) {
    found = compile(zod);
    compiled.set(zod, found);
  }
  return found;
}

function compile(zod: Internals): Checker | null {
  const def = zod.def;
  const checks = def.checks ?? [];
  switch (def.type) {
    case "string": {
      if (def.coerce === true || checks.length > 0) return null;
      if (!zod.traits.has("$ZodCheck")) return (value) => (typeof value === "string" ? value : REFUSED);
      const pattern = def.pattern;
      if (def.check !== "string_format" || !PATTERN_FORMATS.has(def.format ?? "") || pattern === undefined) return null;
      return (value) => {
        if (typeof value !== "string") return REFUSED;
        pattern.lastIndex = 0;
        return pattern.test(value) ? value : REFUSED;
      };
    }
    case "number": {
      if (def.coerce === true || zod.traits.has("$ZodCheck")) return null;
      // Safe integers and bounds (a unit interval, a count that is not negative).
      let whole = false;
      let min = Number.NEGATIVE_INFINITY;
      let max = Number.POSITIVE_INFINITY;
      let minInclusive = true;
      let maxInclusive = true;
      for (const check of checks) {
        const c = check._zod.def;
        if (c.check === "number_format" && c.format === "safeint") whole = true;
        else if (c.check === "greater_than" && typeof c.value === "number") {
          // Every bound must hold: the tighter one counts.
          minInclusive = c.value > min ? c.inclusive === true : c.value === min ? minInclusive && c.inclusive === true : minInclusive;
          min = Math.max(min, c.value);
        } else if (c.check === "less_than" && typeof c.value === "number") {
          maxInclusive = c.value < max ? c.inclusive === true : c.value === max ? maxInclusive && c.inclusive === true : maxInclusive;
          max = Math.min(max, c.value);
        } else return null;
      }
      return (value) =>
        typeof value === "number" &&
        Number.isFinite(value) &&
        (!whole || Number.isSafeInteger(value)) &&
        (minInclusive ? value >= min : value > min) &&
        (maxInclusive ? value <= max : value < max)
          ? value
          : REFUSED;
    }
    case "boolean":
      if (def.coerce === true || checks.length > 0) return null;
      return (value) => (typeof value === "boolean" ? value : REFUSED);
    case "enum":
    case "literal": {
      const values = zod.values;
      if (checks.length > 0 || values === undefined) return null;
      return (value) => (values.has(value) ? value : REFUSED);
    }
    case "nullable": {
      const inner = def.innerType === undefined ? null : checker_of(def.innerType._zod);
      if (checks.length > 0 || inner === null) return null;
      return (value) => (value === null ? null : inner(value));
    }
    case "array": {
      const element = def.element === undefined ? null : checker_of(def.element._zod);
      if (checks.length > 0 || element === null) return null;
      return (value) => {
        if (!Array.isArray(value)) return REFUSED;
        const out = new Array<unknown>(value.length);
        for (let i = 0; i < value.length; i++) {
          const item = element(value[i]);
          if (item === REFUSED) return REFUSED;
          out[i] = item;
        }
        return out;
      };
    }
    case "object": {
      const shape = def.shape;
      if (checks.length > 0 || def.catchall !== undefined || shape === undefined) return null;
      if (Object.getOwnPropertySymbols(shape).length > 0) return null;
      const keys = Object.keys(shape).filter((key) => key !== "__proto__");
      const fields: Checker[] = [];
      for (const key of keys) {
        const field = checker_of(shape[key]!._zod);
        if (field === null) return null;
        fields.push(field);
      }
      return (value) => {
        if (typeof value !== "object" || value === null || Array.isArray(value)) return REFUSED;
        const input = value as Record<string, unknown>;
        const out: Record<string, unknown> = {};
        for (let i = 0; i < keys.length; i++) {
          // Every field here refuses undefined, so a missing key is refused as the library does.
          const item = fields[i]!(input[keys[i]!]);
          if (item === REFUSED) return REFUSED;
          out[keys[i]!] = item;
        }
        return out;
      };
    }
    default:
      return null;
  }
}
