// The schema library's functional API, which the route contract and the pages' reply schemas are
// built with. A schema of this API carries only the checks it names, so the script holds just the
// parts of the library in use; the method API of ./zod brings every check, conversion and the
// JSON Schema export along with its first schema.
import { ZodRealError } from "zod";
import * as z from "zod/mini";

import { REFUSED, fast_checker } from "./fast_parse";

// The library builds no parser with `new Function` for these schemas; the switch is kept off all
// the same, since the document's policy has no 'unsafe-eval'.
z.config({ jitless: true });

// A schema's parse, refusing with the library's ZodError as the method API's schemas do, so a
// reply of the wrong shape fails alike whichever API its schema was written in. Plain shapes take
// the quicker path of fast_parse.ts first; it gives the same value or leaves the reply to the
// library.
const library_parse: <T extends z.core.$ZodType>(schema: T, value: unknown) => z.output<T> = z.core._parse(ZodRealError);

export function parse<T extends z.core.$ZodType>(schema: T, value: unknown): z.output<T> {
  const fast = fast_checker(schema);
  if (fast !== null) {
    const checked = fast(value);
    if (checked !== REFUSED) return checked as z.output<T>;
  }
  return library_parse(schema, value);
}

export { z };
