// A schema built the first time it is asked for, and the same one on every ask after it. A build
// that throws leaves nothing behind, so the next ask tries again.
export function built_once<T>(build: () => T): () => T {
  let built: { readonly schema: T } | undefined;
  return () => (built ??= { schema: build() }).schema;
}
