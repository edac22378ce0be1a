import { readdirSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import react from "@vitejs/plugin-react";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

const uiDir = path.dirname(fileURLToPath(import.meta.url));

// "virtual:flag-modules": one loader per two-letter flag image of the
// circle-flags package, read from the package when the page is built. Each
// loader imports the image's address, which the build turns into a module of
// its own, so a flag costs the page nothing until it is first shown. The
// United Nations flag ("un") is the page's fallback, imported directly.
function flagModules(): Plugin {
  const id = "virtual:flag-modules";
  const resolved = `\0${id}`;
  return {
    name: "vesk-flag-modules",
    resolveId: (source) => (source === id ? resolved : undefined),
    load(loading) {
      if (loading !== resolved) return undefined;
      const dir = path.join(uiDir, "node_modules", "circle-flags", "flags");
      const codes = readdirSync(dir)
        .filter((file) => /^[a-z]{2}\.svg$/.test(file) && file !== "un.svg")
        .map((file) => file.slice(0, 2))
        .sort();
      const entries = codes.map((code) => `  "${code}": () => import("circle-flags/flags/${code}.svg?url"),`);
      return `export default {\n${entries.join("\n")}\n};\n`;
    },
  };
}

export default defineConfig({
  base: "/",
  plugins: [react(), flagModules()],
  // A development build of the application loads the page from here, through
  // its own vesk://app origin; the page's module updates come straight from
  // the server.
  server: { port: 1420, strictPort: true, hmr: { host: "localhost", clientPort: 1420, protocol: "ws" } },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page's policy allows only its own script files, never inline
    // script; the on-demand modules have no dependencies to preload.
    modulePreload: false,
    // Every image stays a file of its own (the flags are fetched one at a
    // time, on first use), never a data address inside a script.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}", "scripts/**/*.test.mjs"],
    restoreMocks: true,
    unstubGlobals: true,
    // A test file's first test also loads its modules, which on a busy
    // two-core machine can take longer than the 5 s default.
    testTimeout: 30000,
  },
});
