// Checks for the replies of the program's own commands: a few plain records that every start
// reads (the account status, the settings), so the check is a handful of small functions rather
// than the schema library, which the first script would otherwise have to carry. A check returns
// the value as the interface keeps it (an object holds only the keys its check names, as a
// schema's parse would leave it) or throws a ReplyMismatch naming where the reply went wrong.

export class ReplyMismatch extends Error {
  override name = "ReplyMismatch";
  constructor(readonly path: string) {
    super(`The program's reply does not have the expected shape at ${path || "its top"}`);
  }
}

export type Check<T> = (value: unknown, path: string) => T;
export type Checked<C> = C extends Check<infer T> ? T : never;

export const string: Check<string> = (value, path) => {
  if (typeof value !== "string") throw new ReplyMismatch(path);
  return value;
};

export const boolean: Check<boolean> = (value, path) => {
  if (typeof value !== "boolean") throw new ReplyMismatch(path);
  return value;
};

export const nothing: Check<null> = (value, path) => {
  if (value !== null) throw new ReplyMismatch(path);
  return null;
};

export function nullable<T>(check: Check<T>): Check<T | null> {
  return (value, path) => (value === null ? null : check(value, path));
}

export function one_of<const T extends readonly string[]>(values: T): Check<T[number]> {
  return (value, path) => {
    if (typeof value !== "string" || !values.includes(value)) throw new ReplyMismatch(path);
    return value as T[number];
  };
}

export function literal<const T extends string>(expected: T): Check<T> {
  return (value, path) => {
    if (value !== expected) throw new ReplyMismatch(path);
    return expected;
  };
}

type Fields = Record<string, Check<unknown>>;
type Record_<F extends Fields> = { [K in keyof F]: Checked<F[K]> };

function is_record(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

// Every named key must be present (a missing key reads as undefined, which no check accepts);
// keys the check does not name are left out of the result.
export function record<F extends Fields>(fields: F): Check<Record_<F>> {
  const names = Object.keys(fields);
  return (value, path) => {
    if (!is_record(value)) throw new ReplyMismatch(path);
    const out: Record<string, unknown> = {};
    for (const name of names) {
      const own = Object.hasOwn(value, name) ? value[name] : undefined;
      out[name] = fields[name]!(own, path === "" ? name : `${path}.${name}`);
    }
    return out as Record_<F>;
  };
}

// One of several records told apart by the string under `key`.
export function variants<K extends string, V extends Record<string, Check<Record<K, string>>>>(
  key: K,
  byValue: V,
): Check<Checked<V[keyof V]>> {
  return (value, path) => {
    const tag = is_record(value) && Object.hasOwn(value, key) ? value[key] : undefined;
    if (typeof tag !== "string" || !Object.hasOwn(byValue, tag)) {
      throw new ReplyMismatch(path === "" ? key : `${path}.${key}`);
    }
    return byValue[tag]!(value, path) as Checked<V[keyof V]>;
  };
}

// Runs a check on a whole reply.
export function check_reply<T>(check: Check<T>, value: unknown): T {
  return check(value, "");
}
