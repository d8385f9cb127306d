// The one import of the schema library. The document's policy has no 'unsafe-eval', and the
// library compiles a faster parser for every object schema with `new Function` unless it is told
// not to when the schema is built, so the switch is set here, before any module builds a schema:
// every schema module imports `z` from this file, which the module graph evaluates first.
import { z } from "zod";

z.config({ jitless: true });

export { z };
