import react from "@vitejs/plugin-react";
import { defineConfig } from "vite";

// The document is served under a content security policy of "script-src 'self'; style-src 'self'",
// so the build must not put any script or style inline: no module-preload polyfill, no assets
// turned into data: URLs (fonts would be refused by font-src 'self'). File names carry an
// eight-character content hash so the embedded table and the script hashes change together.
export default defineConfig({
  plugins: [react()],
  base: "/",
  build: {
    outDir: "dist",
    assetsDir: "assets",
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
    target: "es2022",
    // The bundle is read from memory inside the program, never over a network, so one larger
    // script costs nothing; only the password estimator is split off, because few runs need it.
    chunkSizeWarningLimit: 2048,
    rollupOptions: {
      output: {
        entryFileNames: "assets/[name]-[hash:8].js",
        chunkFileNames: "assets/[name]-[hash:8].js",
        assetFileNames: "assets/[name]-[hash:8][extname]",
      },
    },
  },
});
