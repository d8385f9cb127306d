import react from "@vitejs/plugin-react";
import type { PreRenderedChunk } from "rollup";
import { defineConfig, type Plugin } from "vite";

// A script that the first one loads later: each page under "page-<folder>-", the others (the
// sign-in screen, the signed-in shell, pieces several pages share, the password estimator's
// "dist-" and "decompress-" chunks) under the name of their main module. "index-" stays the first
// script's alone.
// The route contract (the service's route table, the reply schemas and the schema library) is one
// script of its own, "contract-", fetched with the first page that calls the service. The checks
// of the program's own command replies (contract/reply_check.ts) stay with the first script.
function manual_chunk(id: string): string | undefined {
  if (/\/node_modules\/zod\//.test(id)) return "contract";
  if (/\/src\/contract\/(?:zod_mini|once|shapes|records|values|routes)\.ts$/.test(id)) return "contract";
  if (id.endsWith("/contract/routes.json")) return "contract";
  return undefined;
}

// The page folder whose script a chunk is. A page's index module is the facade of its script, or,
// when the script also hands some of its modules to a script the page fetches later (the
// overview's full view), one of the script's modules.
function page_of(chunk: PreRenderedChunk): string | undefined {
  const ids = chunk.facadeModuleId !== null ? [chunk.facadeModuleId] : chunk.isDynamicEntry ? chunk.moduleIds : [];
  for (const id of ids) {
    const page = id.match(/\/src\/pages\/([^/]+)\/index\.tsx$/);
    if (page) return page[1];
  }
  return undefined;
}

// Such a page script would otherwise be named, and its style sheet with it, after the modules it
// shares ("index"), like the first script's style sheet.
const page_chunk_names: Plugin = {
  name: "lumarth-page-chunk-names",
  enforce: "pre",
  renderChunk(_code, chunk) {
    const page = page_of(chunk);
    if (page !== undefined && chunk.facadeModuleId === null) chunk.name = page;
    return null;
  },
};

function chunk_file_name(chunk: PreRenderedChunk): string {
  const page = page_of(chunk);
  if (page !== undefined) return `assets/page-${page.replaceAll("_", "-")}-[hash:8].js`;
  return chunk.name === "index" ? "assets/shared-[hash:8].js" : "assets/[name]-[hash:8].js";
}

// The document is served under a content security policy of "script-src 'self'; style-src 'self'",
// so the build must not put any script or style inline: no module-preload polyfill, no assets
// turned into data: URLs (fonts would be refused by font-src 'self'). File names carry an
// eight-character content hash so the embedded table and the script hashes change together.
//
// The first script holds only what every start needs (the window frame, the settings it applies,
// the account status); the sign-in screen, the signed-in shell and each page are fetched from the
// program's memory when first shown (the route table, src/routes.tsx), together with their style
// sheets, so a start parses and keeps only the code of what it shows.
export default defineConfig({
  plugins: [react(), page_chunk_names],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: {
      polyfill: false,
      // The first script and the frame's are in every start's module map before any other script
      // is fetched (main.tsx fetches the frame's, which fetches the rest): preloading them again as
      // a dependency of a later script would fetch, parse and wait for them once more.
      resolveDependencies: (_file, deps) => deps.filter((dep) => !/\/(?:index|main_frame)-[^/]*\.js$/.test(dep)),
    },
    sourcemap: false,
    target: "es2022",
    // The password estimator's word lists are one large chunk each; they load on the first rating.
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: chunk_file_name,
        manualChunks: manual_chunk,
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
});
