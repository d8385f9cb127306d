// The schema library's method API, as the tests state their expected schemas in it. The interface
// itself builds its schemas with the functional API (./zod_mini), which carries less of the
// library into the scripts. The document's policy has no 'unsafe-eval', and the library compiles
// a faster parser for every object schema of this API with `new Function` unless it is told not
// to when the schema is built, so the switch is set here, before any module builds a schema.
import { z } from "zod";

z.config({ jitless: true });

export { z };
